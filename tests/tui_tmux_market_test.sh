#!/usr/bin/env bash
# Drives the real vellomar-tui in demo mode at 160x48, where the market column
# shows by itself: the watchlist holds the practice platform's symbols with
# moving prices, the book and the tape of the active symbol move, Enter on a
# watchlist row makes its symbol active, m hides and shows the column, g opens
# the chart of the active symbol drawn in Braille, Esc closes it, and q quits.
# Usage: tui_tmux_market_test.sh PATH_TO_vellomar-tui
set -euo pipefail

bin=$(realpath "$1")
source "$(dirname "$0")/tmux_session.sh"

# The market column: the last 64 of the 160 columns.
column() {
  local line
  screen demo | while IFS= read -r line; do printf '%s\n' "${line:96}"; done
}
# The column's lines from the one holding TITLE, COUNT of them. Read whole
# before grep -q looks at them: a reader that quits early fails the pipe.
panel() {
  local text
  text=$(column)
  grep -F -A "$2" -- "$1" <<<"$text"
}
column_has() {
  local text
  text=$(column)
  grep -qE -- "$1" <<<"$text"
}
panel_has() {
  local text
  text=$(panel "$1" "$2")
  grep -qE -- "$3" <<<"$text"
}
changed() { [[ $("$@") != "$before" ]]; }
tape_row='[0-9]{2}:[0-9]{2}:[0-9]{2} +[0-9]+\.[0-9]{2} +[0-9]'

touch "$tmp/demo.stderr-to-file"
start_sized 160 48 demo --demo
wait_until 10 screen_has demo " CONNECTED " || fail "the demo did not connect" demo
tm send-keys -t demo j
tm send-keys -t demo k
wait_until 10 column_has " Book AAPL " || fail "no book for the active symbol" demo
column_has " Watchlist " || fail "no watchlist at 160 columns" demo
column_has " Time & Sales AAPL " || fail "no tape for the active symbol" demo

wait_until 10 column_has "^│?MSFT +[0-9]+\.[0-9]{2}" || fail "the watchlist shows no price for MSFT" demo
wait_until 10 panel_has " Book AAPL " 3 "[0-9]+\.[0-9]{2}.*[0-9]+\.[0-9]{2}" ||
  fail "the book shows no bid and ask levels side by side" demo
wait_until 15 column_has "$tape_row" || fail "the tape shows no prints" demo

before=$(panel " Book AAPL " 12)
wait_until 15 changed panel " Book AAPL " 12 || fail "the book did not move" demo
before=$(panel " Time & Sales AAPL " 6)
wait_until 15 changed panel " Time & Sales AAPL " 6 || fail "the tape did not move" demo
before=$(panel " Watchlist " 8)
wait_until 15 changed panel " Watchlist " 8 || fail "the watchlist did not move" demo

# The watchlist's second row is MSFT: Enter makes it active.
tm send-keys -t demo w
tm send-keys -t demo Down
tm send-keys -t demo Enter
wait_until 10 column_has " Book MSFT " || fail "Enter did not make MSFT active" demo
wait_until 10 column_has " Time & Sales MSFT " || fail "the tape did not follow MSFT" demo
wait_until 15 panel_has " Time & Sales MSFT " 4 "$tape_row" || fail "no prints for MSFT" demo

tm send-keys -t demo m
wait_until 5 eval '! screen_has demo " Watchlist "' || fail "m did not hide the column" demo
tm send-keys -t demo m
wait_until 5 screen_has demo " Watchlist " || fail "m did not show the column again" demo

tm send-keys -t demo g
wait_until 5 screen_has demo " Chart MSFT " || fail "g did not open the chart" demo
braille() {
  local text
  text=$(screen demo)
  # Braille cells, U+2800 to U+28FF, by their UTF-8 bytes.
  LC_ALL=C grep -q $'\xe2[\xa0-\xa3]' <<<"$text"
}
wait_until 10 braille || fail "the chart draws no Braille line" demo
tm send-keys -t demo Escape
wait_until 5 eval '! screen_has demo " Chart MSFT "' || fail "Esc did not close the chart" demo

tm send-keys -t demo q
finished demo 0
echo "PASS"
