#!/usr/bin/env bash
# Drives the real vellomar-tui against stand-alone fake DXtrade platforms
# that answer every order late (--hold-orders), with the login in the real
# keyring. While an order is held: the status line and the order entry say
# "Sending BUY 3 AAPL…" at once, a second Enter sends nothing, Esc closes
# the entry at once, and Tab, j and k change the screen; then "Sent: " and
# the working order arrive. With an order held for 25 s, q still ends the
# program (exit code 0) within a second, and the order log keeps the order
# state the program had received before.
# Usage: tui_tmux_held_order_test.sh PATH_TO_vellomar-tui PATH_TO_fake-dxtrade PATH_TO_seed-credentials
set -euo pipefail

bin=$(realpath "$1")
fake_dxtrade=$(realpath "$2")
seed_credentials=$(realpath "$3")
source "$(dirname "$0")/tmux_session.sh"

# The "at once" bounds are generous: this checks that nothing waits for the
# platform, not how fast the screen is.
at_once_ms=1000
db="$HOME/.local/share/vellomar/orders.db"

status_line() { screen "$1" | tail -1; }
status_has() { status_line "$1" | grep -qF -- "$2"; }
screen_lacks() { ! screen_has "$@"; }
# The number of lines of the screen that show TEXT.
lines_with() { screen "$1" | grep -cF -- "$2" || true; }
# The screen line (from 1) of the orders table's selected row: with no popup
# open, only the tables' selected rows are on a blue background, and the
# orders table is the lower one.
selected_row() { tm capture-pane -p -e -t "$1" | grep -nF $'\e[44m' | tail -1 | cut -d: -f1; }
selected_row_is() { [[ $(selected_row "$1") == "$2" ]]; }
# The posts of orders (not of their pre-checks) the program logged.
orders_posted() { grep -cF '/api/orders/single (order)' "$tmp/$1.stderr" || true; }

# connect NAME: starts the program against the fake served as NAME, connects
# and selects the one position, so that b buys AAPL with its quote.
connect() {
  dxtrade_config "$1"
  touch "$tmp/$1.stderr-to-file"
  start "$1" --config "$tmp/$1.toml"
  wait_until 15 screen_has "$1" " DISCONNECTED " || fail "main screen did not appear" "$1"
  tm send-keys -t "$1" c
  wait_until 30 screen_has "$1" " CONNECTED " || fail "connect did not succeed" "$1"
  wait_until 10 screen_has "$1" "AAPL" || fail "the position did not show" "$1"
  tm send-keys -t "$1" j
  wait_until 10 screen_has "$1" "AAPL  Bid 187.25  Ask 187.27" || fail "selecting the position showed no quote" "$1"
}

# enter_order NAME QTY: opens the order entry on the position, types QTY and
# sends the order at the prefilled ask; the entry stays open.
enter_order() {
  tm send-keys -t "$1" b
  wait_until 5 screen_has "$1" " Order Entry " || fail "b did not open the order entry" "$1"
  wait_until 5 screen_has "$1" "Price 187.27" || fail "the ask did not prefill the Price field" "$1"
  tm send-keys -t "$1" -l "$2"
  wait_until 5 screen_has "$1" "Qty $2▌" || fail "the quantity did not reach the Qty field" "$1"
  tm send-keys -t "$1" Enter
}

close_entry() {
  tm send-keys -t "$1" Escape
  wait_within "$at_once_ms" screen_lacks "$1" " Order Entry " || fail "Esc did not close the order entry at once" "$1"
}

# The chain id in the platform's answer on the status line.
answered_id() { status_line "$1" | grep -oE '"orderChainId":[0-9]+' | head -1 | cut -d: -f2; }

# --- an order held for 4 s ----------------------------------------------------

serve held "fake DXtrade" "$fake_dxtrade" --hold-orders 4000
seed_demo_login
connect held

# Two orders first, so that the orders table has rows for j and k to move
# between while the third is held.
placed=()
for qty in 1 2; do
  enter_order held "$qty"
  wait_until 10 status_has held "Sent: " || fail "order $qty was not sent" held
  placed+=("$(answered_id held)")
  close_entry held
  wait_until 10 screen_has held "Orders ($qty)" || fail "order $qty did not show" held
done

enter_order held 3
wait_within "$at_once_ms" status_has held "Sending BUY 3 AAPL…" || fail "the status line does not say the order is on its way" held
# The entry's message row says it too.
(($(lines_with held "Sending BUY 3 AAPL…") == 2)) || fail "the order entry does not say the order is on its way" held
tm send-keys -t held Enter
close_entry held

tm send-keys -t held Tab
wait_within "$at_once_ms" screen_has held "Orders (2) — Tab:switch" || fail "Tab did not move the focus to the orders" held
first=$(selected_row held)
[[ -n $first ]] || fail "no order is selected" held
tm send-keys -t held j
wait_within "$at_once_ms" selected_row_is held $((first + 1)) || fail "j did not select the next order" held
tm send-keys -t held k
wait_within "$at_once_ms" selected_row_is held "$first" || fail "k did not select the previous order" held
tm send-keys -t held Tab
wait_within "$at_once_ms" screen_has held "Positions (1) — Tab:switch" || fail "Tab did not move the focus back" held
# All of that happened while the platform still held the order.
status_has held "Sending BUY 3 AAPL…" || fail "the order came back before the keys were checked; not held?" held

wait_until 10 status_has held "Sent: " || fail "the held order's answer did not reach the status line" held
placed+=("$(answered_id held)")
wait_until 5 screen_has held "Orders (3)" || fail "the held order did not show" held
(($(lines_with held "WORKING") == 3)) || fail "the orders table does not show three working orders" held
screen_lacks held " Order Entry " || fail "the answer reopened the order entry" held
# A refresh runs after every operation handed over before it, so an order the
# second Enter sent would have been posted by the time it is done.
tm send-keys -t held r
wait_until 15 status_has held "Refreshed" || fail "the refresh did not finish" held
(($(orders_posted held) == 3)) || fail "$(orders_posted held) orders were posted for three sends"

tm send-keys -t held q
finished held 0
expected=$(for id in "${placed[@]}"; do echo "$id|1|WORKING"; done)
logged=$(sqlite3 "$db" "SELECT order_chain_id, version, status FROM orders ORDER BY order_chain_id")
[[ $logged == "$expected" ]] || fail "the order log holds"$'\n'"$logged"$'\n'"instead of"$'\n'"$expected"
# The next program starts with an order log of its own.
rm -f "$db" "$db-wal" "$db-shm"

# --- q while an order is held for 25 s ---------------------------------------

serve longheld "fake DXtrade" "$fake_dxtrade" --hold-orders 25000
connect longheld
# One order comes back first, so that the program has an order state to log.
enter_order longheld 1
wait_until 40 status_has longheld "Sent: " || fail "the first order was not sent" longheld
first_id=$(answered_id longheld)
close_entry longheld
wait_until 5 screen_has longheld "WORKING" || fail "the first order did not show" longheld

enter_order longheld 2
wait_within "$at_once_ms" status_has longheld "Sending BUY 2 AAPL…" || fail "the second order is not on its way" longheld
close_entry longheld
pressed=$((${EPOCHREALTIME/./} / 1000))
tm send-keys -t longheld q
wait_within 1000 test -s "$tmp/longheld.status" ||
  fail "the program did not end within 1 s of q with an order held" longheld
echo "q to exit with an order held: $((${EPOCHREALTIME/./} / 1000 - pressed)) ms"
finished longheld 0
if grep -qE "pure virtual|terminate called|Segmentation" "$tmp/longheld.stderr"; then
  fail "the program failed on leaving: $(tail -5 "$tmp/longheld.stderr")"
fi
(($(orders_posted longheld) == 2)) || fail "$(orders_posted longheld) orders were posted for two sends"

[[ -s $db ]] || fail "no order log"
[[ $(sqlite3 "$db" "PRAGMA integrity_check") == ok ]] || fail "the order log is damaged"
logged=$(sqlite3 "$db" "SELECT order_chain_id, version, status FROM orders")
[[ $logged == "$first_id|1|WORKING" ]] || fail "the order log holds"$'\n'"$logged"$'\n'"instead of the first order, working"

echo "tui tmux held order test passed"
