#!/usr/bin/env bash
# Drives the real vellomar-tui in demo mode inside a private tmux server: the
# practice platform runs in the program and the demo connects to it by itself, the active
# symbol's quote moves, a marketable limit buy fills at the ask and shows in positions
# and orders, a hotkey buys one more, closing the position shows its
# realized P&L, the account switch shows the other account, and q quits with
# exit code 0 and the console restored. Nothing of the user's is written:
# no configuration file, no keyring entry, no real order log.
# Usage: tui_tmux_demo_test.sh PATH_TO_vellomar-tui
set -euo pipefail

bin=$(realpath "$1")
source "$(dirname "$0")/tmux_session.sh"

# The quote line's price after LABEL ("Bid", "Ask" or "Last").
quote_price() { screen demo | grep -oE "$1 [0-9]+\.[0-9]{2}" | head -1 | cut -d' ' -f2; }
quote_line() { screen demo | grep -E "Bid [0-9]" | head -1; }
quote_moved() { [[ $(quote_line) != "$1" ]]; }
screen_matches() { screen demo | grep -qE -- "$1"; }

# Connected with the account's figures, positions and orders.
trading() {
  screen_has demo " CONNECTED " && screen_matches "Equity [0-9]" && screen_matches "AAPL +100\.0" &&
    screen_matches "NVDA +SELL +LIMIT"
}

# The practice platform answers at once, so the demo connects by itself in
# well under two seconds; d and c reconnect the same way.
touch "$tmp/demo.stderr-to-file"
start demo --demo --debug-log "$tmp/demo-debug.log"
wait_within 2000 trading || fail "the demo was not trading 2 s after start" demo
screen_has demo "DEMO-1  PAPER  (2 accounts" || fail "the header lacks the account" demo
tm send-keys -t demo d
wait_until 5 screen_has demo " DISCONNECTED " || fail "d did not disconnect" demo
tm send-keys -t demo c
wait_within 2000 trading || fail "c did not reconnect within 2 s" demo

# The selected position is the active symbol; its quote moves. Without a
# selection j starts at the second row, so k comes back to the first.
tm send-keys -t demo j
tm send-keys -t demo k
wait_until 10 screen_matches "^  AAPL +Bid [0-9]" || fail "no quote for the active symbol" demo
first=$(quote_line)
wait_until 15 quote_moved "$first" || fail "the quote did not move" demo

# A limit buy at the ask, priced 50 cents through it so that a move of the
# quote while the keys travel cannot leave it resting: it fills at once.
ask=$(quote_price Ask)
limit=$(awk -v ask="$ask" 'BEGIN { printf "%.2f", ask + 0.50 }')
tm send-keys -t demo b
wait_until 5 screen_has demo " Order Entry " || fail "b did not open the order entry" demo
screen_has demo "AAPL" || fail "the order entry lacks the active symbol" demo
tm send-keys -t demo -l "10"
tm send-keys -t demo Tab
# Price holds the ask; an emptied field would take it again, so all but its
# first digit go and the limit's other characters follow.
prefilled=$(screen demo | grep -oE "Price[^0-9]*[0-9]+\.[0-9]{2}" | grep -oE "[0-9]+\.[0-9]{2}" | head -1)
[[ ${prefilled:0:1} == "${limit:0:1}" ]] || fail "the ask $prefilled and the limit $limit start differently" demo
for ((i = 1; i < ${#prefilled}; i++)); do tm send-keys -t demo BSpace; done
tm send-keys -t demo -l "${limit:1}"
wait_until 5 screen_has demo "$limit▌" || fail "the price did not reach the Price field" demo
tm send-keys -t demo Enter
wait_until 10 screen_has demo "Sent: " || fail "the order was not sent" demo
tm send-keys -t demo Escape
wait_until 5 eval '! screen_has demo " Order Entry "' || fail "Esc did not close the order entry" demo
wait_until 10 screen_matches "AAPL +110\.0" || fail "the limit buy did not fill" demo
screen_matches "AAPL +BUY +LIMIT +10\.0 .*COMPLETED" || fail "the filled order is not in the orders table" demo

# The hotkey ! buys one at the ask; whether it fills depends on the next move.
tm send-keys -t demo '!'
wait_until 10 screen_has demo "Buy AAPL ×1 @ " || fail "the hotkey did not send its order" demo
wait_until 10 screen_matches "AAPL +BUY +LIMIT +1\.0 " || fail "the hotkey's order is not in the orders table" demo

tm send-keys -t demo x
wait_until 10 screen_has demo "Closing AAPL" || fail "x did not close the position" demo
wait_until 10 eval '! screen_matches "AAPL +11[01]\.0"' || fail "the closed position stayed" demo
wait_until 10 screen_matches "AAPL +SELL +MARKET .* [+-][0-9]+\.[0-9]{2} +COMPLETED" ||
  fail "the close shows no realized P&L" demo

tm send-keys -t demo a
wait_until 5 screen_has demo "DEMO-2" || fail "the account switch did not open" demo
tm send-keys -t demo Down
tm send-keys -t demo Enter
wait_until 10 screen_has demo "DEMO-2  PAPER" || fail "the header does not show DEMO-2" demo
wait_until 10 screen_matches "SPY +60\.0" || fail "DEMO-2's positions did not show" demo

tm send-keys -t demo q
finished demo 0
wait_until 5 screen_has demo "before-start" || fail "normal screen not back" demo
[[ $(pane demo '#{alternate_on}') == 0 ]] || fail "alternate screen not left" demo
cmp -s "$tmp/demo.stty-before" "$tmp/demo.stty-after" || fail "terminal modes not restored" demo

[[ -s $HOME/.local/share/vellomar/demo-orders.db ]] || fail "no demo order log"
[[ ! -e $HOME/.local/share/vellomar/orders.db ]] || fail "the demo wrote the real order log"
[[ ! -e $APPDATA/vellomar/config.toml ]] || fail "the demo wrote a configuration file"
grep -qF "[connect] Account switch: target=DEMO-1" "$tmp/demo.stderr" || fail "no connect lines on standard error"
if grep -qE "pure virtual|terminate called|Segmentation" "$tmp/demo.stderr"; then
  fail "the program failed on its way out: $(tail -5 "$tmp/demo.stderr")"
fi

# --- the practice platform's password is in no log ------------------------------

# Drawn afresh at each start, the password is unknown here; it is 32 lower-case
# hex digits, the shape of the platform's session and page tokens too, so no
# run of 32 hex digits may appear.
no_secret() {
  [[ -s $1 ]] || fail "nothing to search: $1 is missing or empty"
  ! grep -qaE -- "[0-9a-f]{32}" "$1" || fail "a secret-shaped token is in $1: $(grep -aoE -- "[0-9a-f]{32}" "$1" | head -3)"
}
db="$HOME/.local/share/vellomar/demo-orders.db"
sqlite3 "$db" .dump >"$tmp/demo-orders.dump"
for file in "$tmp/demo-debug.log" "$tmp/demo.stderr" "$db"* "$tmp/demo-orders.dump"; do no_secret "$file"; done
grep -qF "COMPLETED" "$tmp/demo-orders.dump" || fail "the demo order log lacks the filled orders"

echo "tui tmux demo test passed"
