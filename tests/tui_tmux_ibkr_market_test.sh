#!/usr/bin/env bash
# Drives the real vellomar-tui against the stand-alone fake TWS, whose market
# moves four times a second, inside a private tmux server: c connects, the
# selected AAPL position's live quote shows and moves, b prefills the order
# entry's price with the ask, a limit-buy hotkey with an offset sends TWS a
# PLACE_ORDER at the ask plus the offset, and q quits with exit code 0 and
# nothing terminated. Every wait has a deadline; the fake is stopped at exit.
# Usage: tui_tmux_ibkr_market_test.sh PATH_TO_vellomar-tui PATH_TO_fake-tws
set -euo pipefail

bin=$(realpath "$1")
fake_tws=$(realpath "$2")
source "$(dirname "$0")/tmux_session.sh"

offset=0.07
received="$tmp/tws.received"
hold="$tmp/tws.hold"

# The figures after LABEL ("Bid", "Ask" or "Last") in TEXT, one a line.
figures() { grep -oE "$1 [0-9]+\.[0-9]{2}" <<<"$2" | cut -d' ' -f2 || true; }
quote_line() { screen ibkr | grep -E "^  AAPL  Bid " | head -1 | sed "s/ *$//" || true; }
quote_moved() { [[ $(quote_line) != "$1" ]]; }
screen_matches() { screen ibkr | grep -qE -- "$1"; }
# screen_when SECONDS TEXT: prints the first screen that shows TEXT, read
# every 20 ms so that little can happen between the key and the read.
screen_when() {
  local deadline=$((SECONDS + $1)) s
  while ((SECONDS < deadline)); do
    s=$(screen ibkr)
    if grep -qF -- "$2" <<<"$s"; then
      printf '%s\n' "$s"
      return 0
    fi
    sleep 0.02
  done
  return 1
}
place_orders() { grep -E '^3\|' "$received" || true; }

serve ibkr "fake TWS" "$fake_tws" --received-log "$received" --hold-file "$hold"
ibkr_config ibkr "client_id = 31"
cat >>"$tmp/ibkr.toml" <<EOF

[tui]
refresh_ms = 50

[[hotkeys]]
key = "Shift+!"
action = "limit_buy"
quantity = 1.0
price_offset = $offset
EOF

touch "$tmp/ibkr.stderr-to-file"
start ibkr --config "$tmp/ibkr.toml"
wait_until 15 screen_has ibkr " DISCONNECTED " || fail "main screen did not appear" ibkr
tm send-keys -t ibkr c
wait_until 15 screen_has ibkr "Connected to ibkr" || fail "connect did not succeed" ibkr
wait_until 10 screen_matches "AAPL +100\.0" || fail "the AAPL position did not show" ibkr

# --- the selected position's live quote shows and moves ---------------------------

# One row: j selects it.
tm send-keys -t ibkr j
# Live figures: no "delayed" mark between the last price and the legend.
full_quote="^  AAPL  Bid [0-9]+\.[0-9]{2}  Ask [0-9]+\.[0-9]{2}  Last [0-9]+\.[0-9]{2}  │  S-!:buy×1"
wait_until 10 screen_matches "$full_quote" || fail "no live bid, ask and last for the selected AAPL" ibkr
first=$(quote_line)
bid=$(figures Bid "$first")
ask=$(figures Ask "$first")
# AAPL starts at 150.25/150.27 and cannot walk 5 dollars within the test; the
# other symbols trade far from it.
awk -v b="$bid" -v a="$ask" 'BEGIN { exit !(b < a && a > 145 && a < 155) }' ||
  fail "the quote line does not hold AAPL's bid below its ask: $first" ibkr
wait_until 10 quote_moved "$first" || fail "the AAPL quote did not move" ibkr

# --- b prefills the price with the ask --------------------------------------------

# The price comes from the quote as drawn just before b, which may move before
# the popup is read: it must be among the asks on the screens before and after
# b. A price that is also a bid or a last on those screens proves nothing;
# such a try is repeated once the quote has moved.
prefill_is_ask() {
  local before after line
  before=$(screen ibkr)
  line=$(quote_line)
  tm send-keys -t ibkr b
  after=$(screen_when 5 " Order Entry ") || fail "b did not open the order entry" ibkr
  grep -qF "Symbol AAPL " <<<"$after" || fail "the order entry lacks the active symbol" ibkr
  price=$(grep -oE "Price [0-9.]*" <<<"$after" | head -1 | cut -c7-)
  [[ $price =~ ^[0-9]+\.[0-9]{2}$ ]] || fail "the order entry's price is not prefilled: '$price'" ibkr
  seen="asks $(figures Ask "$before$after" | sort -u | xargs), bids $(figures Bid "$before$after" | sort -u | xargs)"
  local clean=false
  if figures Ask "$before$after" | grep -qxF "$price" && ! figures Bid "$before$after" | grep -qxF "$price" &&
    ! figures Last "$before$after" | grep -qxF "$price"; then
    clean=true
  fi
  tm send-keys -t ibkr Escape
  wait_until 5 eval '! screen_has ibkr " Order Entry "' || fail "Esc did not close the order entry" ibkr
  $clean && return 0
  wait_until 10 quote_moved "$line" || fail "the AAPL quote stopped moving" ibkr
  return 1
}
for ((try = 1; try <= 8; try++)); do
  prefill_is_ask && break
  ((try < 8)) || fail "the prefilled price $price was never an ask alone (last try saw $seen)" ibkr
done

# --- the hotkey sends the ask plus the offset -------------------------------------

# The market stands still while the price is read and the key sent, so the
# ask on the screen is the one the key acts on. A last equal to that ask
# would not show which figure was taken: then the market moves on once more.
held_quote() {
  local line
  line=$(quote_line)
  sleep 0.5
  [[ -n $line && $(quote_line) == "$line" ]]
}
for ((try = 1; try <= 8; try++)); do
  touch "$hold"
  wait_until 10 held_quote || fail "the AAPL quote did not stand still" ibkr
  held=$(quote_line)
  ask=$(figures Ask "$held")
  [[ $ask != "$(figures Last "$held")" ]] && break
  ((try < 8)) || fail "the last price equalled the ask in every try" ibkr
  rm "$hold"
  wait_until 10 quote_moved "$held" || fail "the AAPL quote did not move on" ibkr
done
[[ -z $(place_orders) ]] || fail "an order was sent before the hotkey: $(place_orders)"
tm send-keys -t ibkr '!'
wait_until 10 eval '[[ -n $(place_orders) ]]' || fail "the hotkey sent no PLACE_ORDER" ibkr
order=$(place_orders)
[[ $(wc -l <<<"$order") == 1 ]] || fail "the hotkey sent more than one order: $order"
IFS='|' read -r -a field <<<"$order"
expected=$(awk -v a="$ask" -v o="$offset" 'BEGIN { printf "%.2f", a + o }')
# On the wire the price is the tick's decimal itself: 187.4, never 187.40000000000001.
wire=$(sed -E 's/0+$//; s/\.$//' <<<"$expected")
[[ ${field[19]} == "$wire" ]] || fail "limit ${field[19]} sent, expected $wire: the ask $ask plus $offset (quote: $held)" ibkr
[[ ${field[3]} == AAPL && ${field[16]} == BUY && ${field[18]} == LMT && ${field[21]} == DAY &&
  ${field[23]} == DU123456 ]] || fail "the PLACE_ORDER is not a day limit buy of AAPL for DU123456: $order"
awk -v q="${field[17]}" 'BEGIN { exit !(q == 1) }' || fail "the hotkey's quantity is ${field[17]}, not 1"
wait_until 10 screen_has ibkr "Buy AAPL ×1 @ $expected → Order ${field[1]} submitted" ||
  fail "the status does not show the order at $expected" ibkr
rm "$hold"

# --- q quits cleanly --------------------------------------------------------------

tm send-keys -t ibkr q
finished ibkr 0
cmp -s "$tmp/ibkr.stty-before" "$tmp/ibkr.stty-after" || fail "terminal modes not restored" ibkr
if grep -qE "pure virtual|terminate called|Segmentation" "$tmp/ibkr.stderr"; then
  fail "the program failed on its way out: $(tail -5 "$tmp/ibkr.stderr")"
fi

echo "tui tmux ibkr market test passed"
