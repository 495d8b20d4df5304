#!/usr/bin/env bash
# The Debian package of this build: cpack makes it in a throw-away folder and
# dpkg-deb unpacks it there. It holds exactly the program (stripped), the
# manual page and the documents, with the project's version and the
# dependencies the program needs; the unpacked program reports that version,
# and in demo mode inside a private tmux server it connects to its practice
# platform on 127.0.0.1 and quits with exit code 0.
# With Ninja, cpack builds nothing: it takes what the `all` target made.
# Usage: package_test.sh BUILD_DIR PROJECT_VERSION SOURCE_DIR PATH_TO_cpack
set -euo pipefail

build=$(realpath "$1")
version=$2
source_dir=$(realpath "$3")
cpack=$4
work=$(mktemp -d)
bin=$work/root/usr/bin/vellomar-tui
source "$(dirname "$0")/tmux_session.sh"
trap 'cleanup; rm -rf "$work"' EXIT

# --- the package --------------------------------------------------------------

"$cpack" --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(tail -20 "$work/cpack.log")"
deb=$work/cpack/vellomar-tui_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "cpack made no $(basename "$deb"): $(ls "$work/cpack")"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == vellomar-tui ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version), expected $version"
# Found by dpkg-shlibdeps (libc6, libsqlite3-0) and named by hand (the rest).
depends=$(field Depends)
for need in libc6 libsqlite3-0 libcurl4 libsecret-1-0 tzdata; do
  grep -qE "(^|, )$need( |,|$)" <<<"$depends" || fail "Depends lacks $need: $depends"
done
[[ $(field Recommends) == *gnome-keyring* ]] || fail "Recommends lacks gnome-keyring: $(field Recommends)"

dpkg-deb -x "$deb" "$work/root"
expected="usr/bin/vellomar-tui
usr/share/doc/vellomar-tui/README.md
usr/share/doc/vellomar-tui/changelog.gz
usr/share/doc/vellomar-tui/config.example.toml
usr/share/doc/vellomar-tui/copyright
usr/share/man/man1/vellomar-tui.1.gz"
files=$(cd "$work/root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[[ $files == "$expected" ]] || fail "the package holds:"$'\n'"$files"$'\n'"expected:"$'\n'"$expected"

doc=$work/root/usr/share/doc/vellomar-tui
gzip -dc "$work/root/usr/share/man/man1/vellomar-tui.1.gz" | cmp -s - "$source_dir/tui/vellomar-tui.1" ||
  fail "the packaged manual page is not tui/vellomar-tui.1"
cmp -s "$doc/config.example.toml" "$source_dir/config.example.toml" || fail "config.example.toml differs"
cmp -s "$doc/README.md" "$source_dir/README.md" || fail "README.md differs"
changelog=$(gzip -dc "$doc/changelog.gz")
[[ $changelog == "vellomar-tui ($version) "* ]] || fail "the changelog is not of $version: ${changelog%%$'\n'*}"
grep -q "^Copyright: " "$doc/copyright" || fail "the copyright file names no copyright"
[[ $(file -b "$bin") == *", stripped"* ]] || fail "the program is not stripped: $(file -b "$bin")"

# --- the unpacked program -----------------------------------------------------

shown=$("$bin" --version) || fail "--version failed"
[[ $shown == "vellomar-tui $version" || $shown == "vellomar-tui $version "* ]] ||
  fail "--version shows '$shown', expected vellomar-tui $version"

start demo --demo
wait_until 15 screen_has demo " DEMO " || fail "the header does not show the demo" demo
# The demo connects by itself as it starts.
wait_until 30 screen_has demo " CONNECTED " || fail "the demo did not connect" demo
tm send-keys -t demo q
finished demo 0

echo "package test passed: $(basename "$deb")"
