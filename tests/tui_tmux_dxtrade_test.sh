#!/usr/bin/env bash
# Drives the real vellomar-tui against the stand-alone fake DXtrade platform
# inside a private tmux server: the login is seeded into the real keyring,
# c connects (log in, push channel, account switch), the screen shows the
# account, its figures and position; an order entered with b is sent and
# shows as working, x cancels it, a switches to the other account, q quits
# with the terminal restored.
# Usage: tui_tmux_dxtrade_test.sh PATH_TO_vellomar-tui PATH_TO_fake-dxtrade PATH_TO_seed-credentials
set -euo pipefail

bin=$(realpath "$1")
fake_dxtrade=$(realpath "$2")
seed_credentials=$(realpath "$3")
source "$(dirname "$0")/tmux_session.sh"

serve dx "fake DXtrade" "$fake_dxtrade"
seed_demo_login
dxtrade_config dx
touch "$tmp/dx.stderr-to-file"
start dx --config "$tmp/dx.toml" --debug-log "$tmp/dx-debug.log"
wait_until 15 screen_has dx " DISCONNECTED " || fail "main screen did not appear" dx

tm send-keys -t dx c
# Log in, two drains and the switch wait take several seconds.
wait_until 30 screen_has dx " CONNECTED " || fail "connect did not succeed" dx
wait_until 5 screen_has dx "Connected to dxtrade" || fail "no connected status" dx
for text in "DEMO-1  PAPER" "100000.00" "AAPL"; do
  wait_until 5 screen_has dx "$text" || fail "main screen lacks $text" dx
done
grep -qF "[connect] Account switch: target=DEMO-1" "$tmp/dx.stderr" || fail "no connect lines on standard error"

tm send-keys -t dx b
wait_until 5 screen_has dx " Order Entry " || fail "b did not open the order entry" dx
tm send-keys -t dx -l "aapl"
wait_until 5 screen_has dx "AAPL▌" || fail "typing did not reach the Symbol field" dx
tm send-keys -t dx Tab
tm send-keys -t dx -l "10"
# Leaving Symbol subscribed its quote. Once the quote is in, the next key
# prefills Price with the ask, and erasing Price's last character would
# refill it: the price is edited from the ask, as a trader would.
wait_until 10 screen_has dx "Ask 187.27" || fail "the order entry shows no AAPL quote" dx
tm send-keys -t dx Tab
wait_until 5 screen_has dx "Price 187.27▌" || fail "the ask did not prefill the Price field" dx
tm send-keys -t dx BSpace BSpace
tm send-keys -t dx -l "30"
wait_until 5 screen_has dx "Price 187.30▌" || fail "the price did not reach the Price field" dx
tm send-keys -t dx Enter
wait_until 10 screen_has dx "Sent: " || fail "the order was not sent" dx
tm send-keys -t dx Escape
wait_until 5 eval '! screen_has dx " Order Entry "' || fail "Esc did not close the order entry" dx
wait_until 10 screen_has dx "WORKING" || fail "the pushed working order did not show" dx
grep -qF '[order] POST http://127.0.0.1:' "$tmp/dx.stderr" || fail "no order lines on standard error"

tm send-keys -t dx Tab
tm send-keys -t dx x
wait_until 10 screen_has dx "Cancelling " || fail "x did not cancel" dx
wait_until 10 screen_has dx "CANCELED" || fail "the pushed cancel did not show" dx

tm send-keys -t dx a
wait_until 5 screen_has dx "DEMO-2" || fail "the account switch did not open" dx
tm send-keys -t dx Down
tm send-keys -t dx Enter
wait_until 10 screen_has dx "DEMO-2  PAPER" || fail "the header does not show DEMO-2" dx
wait_until 10 screen_has dx "MSFT" || fail "DEMO-2's position did not show" dx
wait_until 10 screen_has dx "50000.00" || fail "DEMO-2's figures did not show" dx

tm send-keys -t dx q
finished dx 0
wait_until 5 screen_has dx "before-start" || fail "normal screen not back" dx
[[ $(pane dx '#{alternate_on}') == 0 ]] || fail "alternate screen not left" dx
cmp -s "$tmp/dx.stty-before" "$tmp/dx.stty-after" || fail "terminal modes not restored" dx

# --- the password is in no log ------------------------------------------------

# no_secret FILE: FILE exists, is not empty, and holds no byte copy of the password.
no_secret() {
  [[ -s $1 ]] || fail "nothing to search: $1 is missing or empty"
  ! grep -qaF -- "demo-password" "$1" || fail "the password is in $1: $(grep -aF -- "demo-password" "$1" | head -3)"
}
db="$HOME/.local/share/vellomar/orders.db"
sqlite3 "$db" .dump >"$tmp/orders.dump"
for file in "$tmp/dx-debug.log" "$tmp/dx.stderr" "$db"* "$tmp/orders.dump"; do no_secret "$file"; done
grep -qF "CANCELED" "$tmp/orders.dump" || fail "the order log lacks the cancelled order"

echo "tui tmux dxtrade test passed"
