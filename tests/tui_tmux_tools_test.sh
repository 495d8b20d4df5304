#!/usr/bin/env bash
# Drives the real vellomar-tui in demo mode through its lookup screens: / finds
# MSFT from "MS" and Enter makes it active; an order is bought; L requests a
# locate, sees it offered and accepts it; J shows the order bought earlier in
# the same run, from the demo's order log; q quits.
# Usage: tui_tmux_tools_test.sh PATH_TO_vellomar-tui
set -euo pipefail

bin=$(realpath "$1")
source "$(dirname "$0")/tmux_session.sh"

screen_matches() {
  local text
  text=$(screen demo)
  grep -qE -- "$1" <<<"$text"
}

touch "$tmp/demo.stderr-to-file"
start demo --demo
wait_until 10 screen_has demo " CONNECTED " || fail "the demo did not connect" demo

tm send-keys -t demo /
wait_until 5 screen_has demo " Symbol Search " || fail "/ did not open the symbol search" demo
tm send-keys -t demo -l "MS"
wait_until 5 screen_has demo "Microsoft Corp." || fail "no result for MS" demo
tm send-keys -t demo Enter
wait_until 5 eval '! screen_has demo " Symbol Search "' || fail "Enter did not close the search" demo
wait_until 10 screen_matches "^  MSFT +Bid [0-9]" || fail "Enter did not make MSFT active" demo

# A marketable buy of MSFT: the order entry opens on the active symbol.
tm send-keys -t demo b
wait_until 5 screen_has demo " Order Entry " || fail "b did not open the order entry" demo
tm send-keys -t demo -l "7"
tm send-keys -t demo Enter
wait_until 10 screen_has demo "Sent: " || fail "the order was not sent" demo
tm send-keys -t demo Escape
wait_until 10 screen_matches "MSFT +BUY +LIMIT +7\.0 " || fail "the order is not in the orders table" demo

tm send-keys -t demo L
wait_until 5 screen_has demo " Short Locates " || fail "L did not open the short locates" demo
tm send-keys -t demo n
wait_until 5 screen_has demo "New locate  Symbol MSFT" || fail "n did not start a request for MSFT" demo
tm send-keys -t demo -l "300"
tm send-keys -t demo Enter
wait_until 10 screen_has demo "Locate requested: 300 MSFT" || fail "the locate was not requested" demo
wait_until 10 screen_matches "MSFT +300 +Offered" || fail "the locate was not offered" demo
# The newest request is the last row; Up from no selection selects it.
tm send-keys -t demo Up
tm send-keys -t demo a
wait_until 10 screen_matches "Locate [^ ]+ accepted" || fail "a did not accept the offer" demo
wait_until 10 screen_matches "MSFT +300 +Accepted" || fail "the locate did not become accepted" demo
tm send-keys -t demo Escape
wait_until 5 eval '! screen_has demo " Short Locates "' || fail "Esc did not close the short locates" demo

tm send-keys -t demo J
wait_until 5 screen_has demo " Journal DEMO-1 — " || fail "J did not open the journal" demo
wait_until 10 screen_matches "MSFT +BUY +LIMIT +7\.0 " || fail "the journal lacks the order bought in this run" demo
screen_has demo "Day total " || fail "the journal shows no day total" demo
tm send-keys -t demo Escape
wait_until 5 eval '! screen_has demo " Journal DEMO-1"' || fail "Esc did not close the journal" demo

tm send-keys -t demo q
finished demo 0
echo "PASS"
