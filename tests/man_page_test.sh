#!/usr/bin/env bash
# The manual page against the program: every option `vellomar-tui --help`
# lists has an entry under OPTIONS, every entry there is an option the
# program takes, the same for `vellomar-tui journal --help` and the JOURNAL
# section, and groff renders the page without a warning.
# Usage: man_page_test.sh PATH_TO_vellomar-tui PATH_TO_vellomar-tui.1
set -euo pipefail

bin=$1
page=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "FAIL: $1" >&2
  exit 1
}

# Plain ASCII text: \- becomes -, no bold or underline sequences.
groff -man -Tascii -P-cbou -ww "$page" >"$tmp/page.txt" 2>"$tmp/warnings" || fail "groff failed on $page"
[[ ! -s $tmp/warnings ]] || fail "groff warns about $page: $(<"$tmp/warnings")"

# check_section SECTION ARGS...: the options that `$bin ARGS... --help` lists
# against the entries of the page's SECTION.
check_section() {
  local section=$1
  shift
  local -a listed documented
  # Help lines start with the option names: "  -c,--config CONFIG ...".
  "$bin" "$@" --help >"$tmp/help.txt" || fail "$bin $* --help failed"
  mapfile -t listed < <(grep -E '^ +-' "$tmp/help.txt" | awk '{print $1}' | tr ',' '\n')

  # Entries start at the tag indent: "       -c, --config CONFIG".
  sed -n "/^$section\$/,/^[A-Z]/p" "$tmp/page.txt" >"$tmp/options.txt"
  mapfile -t documented < <(grep -oE '^ {7}-[^ ,]+(, -[^ ,]+)*' "$tmp/options.txt" | tr -d ' ' | tr ',' '\n')

  # A parse that finds nothing would let every check below pass.
  printf '%s\n' "${listed[@]}" | grep -qx -- --help || fail "no --help among the options of $* --help: ${listed[*]}"
  printf '%s\n' "${documented[@]}" | grep -qx -- --help || fail "no --help entry under $section: ${documented[*]}"

  for option in "${listed[@]}"; do
    printf '%s\n' "${documented[@]}" | grep -qx -- "$option" || fail "$* --help lists $option; $section does not"
  done
  for option in "${documented[@]}"; do
    printf '%s\n' "${listed[@]}" | grep -qx -- "$option" ||
      fail "$section documents $option; $* --help does not list it"
  done
  echo "$section: ${listed[*]}"
}

check_section OPTIONS
check_section JOURNAL journal

echo "man page test passed"
