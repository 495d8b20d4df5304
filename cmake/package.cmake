# The Debian package vellomar-tui (scripts/package makes it with cpack): the
# program, its manual page and its documents, at the GNUInstallDirs places;
# nothing else of the build is installed. dpkg-shlibdeps finds the libraries
# the program links; the ones it opens at run time (libcurl, libsecret) and
# the data it reads (tzdata) are named here.
include(GNUInstallDirs)

set(VELLOMAR_PACKAGE_MAINTAINER "vellomar maintainers <maintainers@users.noreply.c-seed-df97f3fb.example>"
    CACHE STRING "Maintainer field of the Debian package")

# The same folder modes whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(vellomar_package_files ${PROJECT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${vellomar_package_files})

# The changelog's date honours SOURCE_DATE_EPOCH (scripts/package sets it to
# the last commit's time).
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELLOMAR_PACKAGE_MAINTAINER}")
string(TIMESTAMP VELLOMAR_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${vellomar_package_files}/changelog @ONLY)

# gzip -n leaves out the name and time stamp, so equal sources give equal bytes.
function(vellomar_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()
vellomar_gzip(${PROJECT_SOURCE_DIR}/tui/vellomar-tui.1 ${vellomar_package_files}/vellomar-tui.1.gz)
vellomar_gzip(${vellomar_package_files}/changelog ${vellomar_package_files}/changelog.gz)
add_custom_target(vellomar-tui-package-files ALL
  DEPENDS ${vellomar_package_files}/vellomar-tui.1.gz ${vellomar_package_files}/changelog.gz)

set(vellomar_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/vellomar-tui)
install(TARGETS vellomar-tui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${vellomar_package_files}/vellomar-tui.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES
  ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/config.example.toml
  ${PROJECT_SOURCE_DIR}/packaging/copyright
  ${vellomar_package_files}/changelog.gz
  DESTINATION ${vellomar_docdir})

# The long description is README's first paragraph, without Markdown's backticks.
file(READ ${PROJECT_SOURCE_DIR}/README.md vellomar_readme)
string(REGEX MATCH "\n\n([^\n]+\n)+" vellomar_first_paragraph "${vellomar_readme}")
string(STRIP "${vellomar_first_paragraph}" vellomar_first_paragraph)
string(REPLACE "`" "" vellomar_first_paragraph "${vellomar_first_paragraph}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellomar-tui)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keyboard-driven trading terminal for the text console")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${vellomar_first_paragraph}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libsecret-1-0, tzdata")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libsecret-tools")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
