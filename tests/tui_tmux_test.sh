#!/usr/bin/env bash
# Drives the real vellomar-tui inside a private tmux server (120x40): version
# and help, a bad switch, a missing configuration, and a start whose connect
# fails, the configuration screen opened, edited and left, then quitting;
# then a connect to a fake TWS with the order entry opened, typed into and
# closed; last, quitting while a TWS that never answers holds the connect in
# its handshake. Every wait has a deadline; the servers are stopped at exit.
# Usage: tui_tmux_test.sh PATH_TO_vellomar-tui PATH_TO_fake-tws
set -euo pipefail

bin=$(realpath "$1")
fake_tws=$(realpath "$2")
source "$(dirname "$0")/tmux_session.sh"

# --- version, help, bad switch ------------------------------------------------

start version --version
finished version 0
expect_raw version "vellomar-tui 0.9.315 (ff5919bb)"

start help --help
finished help 0
for text in "Quorvane Trader TUI" "-c,--config CONFIG" "Path to config file" "--debug-log DEBUG_LOG" \
  "Write debug logs to this file (overrides config tui.debug_log)"; do
  wait_until 5 screen_has help "$text" || fail "help lacks: $text" help
done

start bad-switch --bogus
finished bad-switch 2
wait_until 5 screen_has bad-switch "--bogus" || fail "usage error does not name the switch" bad-switch

# --- missing configuration: one line on stderr, the terminal left alone --------

missing="$tmp/nowhere/config.toml"
start missing --config "$missing"
finished missing 1
expect_raw missing "Config error: Config file not found: $missing. Copy config.example.toml to $missing"
[[ $(pane missing '#{alternate_on}') == 0 ]] || fail "missing config: alternate screen entered" missing
screen_has missing "before-start" || fail "missing config: screen cleared" missing

# --- a start whose connect fails, then q ----------------------------------------

cat >"$APPDATA/vellomar/config.toml" <<EOF
[broker]
base_url = "http://127.0.0.1:9"

[tui]
debug_log = "$tmp/config-debug.log"
EOF
start run --debug-log '~/logs/cli-debug.log'

disconnected_screen() {
  local s
  s=$(screen run)
  grep -qF " DISCONNECTED " <<<"$s" && grep -qF "press c to connect" <<<"$s" &&
    grep -qF "0.9.315 (ff5919bb)" <<<"$s"
}
wait_until 15 disconnected_screen || fail "disconnected screen did not appear" run
[[ $(pane run '#{alternate_on}') == 1 ]] || fail "running without the alternate screen" run

tm send-keys -t run c
connect_shown() { screen_has run "Connecting to dxTrade…" || screen_has run "Connection failed: "; }
wait_until 15 connect_shown || fail "no reaction to c" run
wait_until 15 screen_has run "Connection failed: " || fail "connect failure not shown" run

# Esc opens the configuration screen; each key waits for the previous one to
# show, so an Esc never reaches the program glued to the next key.
tm send-keys -t run Escape
wait_until 5 screen_has run " Configuration " || fail "Esc did not open the configuration screen" run
screen_has run "http://127.0.0.1:9" || fail "configuration screen lacks the configured URL" run
tm send-keys -t run Tab
wait_until 5 screen_has run "http://127.0.0.1:9▌" || fail "Tab did not move to the URL field" run
tm send-keys -t run -l "/x"
wait_until 5 screen_has run "http://127.0.0.1:9/x▌" || fail "typing did not reach the URL field" run
tm send-keys -t run Escape
wait_until 5 eval '! screen_has run " Configuration "' || fail "Esc did not close the configuration screen" run
screen_has run " DISCONNECTED " || fail "main screen not back after the configuration screen" run
! grep -qF "/x" "$APPDATA/vellomar/config.toml" || fail "Esc saved the configuration" run

tm send-keys -t run q
finished run 0
wait_until 5 screen_has run "before-start" || fail "normal screen not back" run
[[ $(pane run '#{alternate_on}') == 0 ]] || fail "alternate screen not left" run
! screen_has run " DISCONNECTED " || fail "main screen left on the normal screen" run
cmp -s "$tmp/run.stty-before" "$tmp/run.stty-after" || fail "terminal modes not restored" run

log="$HOME/logs/cli-debug.log"
grep -qF "connection failed: " "$log" || fail "debug log lacks the connect failure"
grep -qxF "disconnecting" "$log" || fail "debug log lacks the quit's disconnect"
[[ ! -e $tmp/config-debug.log ]] || fail "the configured debug log was opened despite --debug-log"

# --- IBKR: connect to a fake TWS, open the order entry, type, close it ----------

serve ibkr "fake TWS" "$fake_tws"
ibkr_config ibkr "client_id = 77"
touch "$tmp/ibkr.stderr-to-file"
start ibkr --config "$tmp/ibkr.toml"
wait_until 15 screen_has ibkr " DISCONNECTED " || fail "IBKR run: main screen did not appear" ibkr
tm send-keys -t ibkr c
wait_until 15 screen_has ibkr "Connected to ibkr" || fail "IBKR run: connect did not succeed" ibkr
for text in "DU123456" "AAPL" "MSFT" "400.50"; do
  wait_until 5 screen_has ibkr "$text" || fail "IBKR run: main screen lacks $text" ibkr
done
grep -qF "[ibkr] connected successfully (server_version=176)" "$tmp/ibkr.stderr" ||
  fail "IBKR run: no connect line on standard error"

tm send-keys -t ibkr b
wait_until 5 screen_has ibkr " Order Entry " || fail "b did not open the order entry" ibkr
tm send-keys -t ibkr -l "nvda"
wait_until 5 screen_has ibkr "NVDA▌" || fail "typing did not reach the Symbol field" ibkr
tm send-keys -t ibkr Tab
tm send-keys -t ibkr -l "12x5"
wait_until 5 screen_has ibkr "125▌" || fail "Qty did not take the digits only" ibkr
tm send-keys -t ibkr Escape
wait_until 5 eval '! screen_has ibkr " Order Entry "' || fail "Esc did not close the order entry" ibkr
screen_has ibkr "Connected to ibkr" || fail "main screen not back after the order entry" ibkr

tm send-keys -t ibkr q
finished ibkr 0
grep -qF "[ibkr] disconnect: client dropped, subscriptions will unblock" "$tmp/ibkr.stderr" ||
  fail "IBKR run: quitting did not disconnect"

# --- IBKR: quit while the handshake is still pending ------------------------------

serve silent "silent fake TWS" "$fake_tws" --handshake silent
ibkr_config silent
touch "$tmp/silent.stderr-to-file"
start silent --config "$tmp/silent.toml"
wait_until 15 screen_has silent " DISCONNECTED " || fail "silent run: main screen did not appear" silent
tm send-keys -t silent c
wait_until 5 screen_has silent "Connecting to IBKR…" || fail "silent run: no connect under way" silent
tm send-keys -t silent q
# The handshake would wait 10 s for an answer; quitting must not.
finished silent 0 5
cmp -s "$tmp/silent.stty-before" "$tmp/silent.stty-after" || fail "silent run: terminal modes not restored" silent
[[ $(pane silent '#{alternate_on}') == 0 ]] || fail "silent run: alternate screen not left" silent

# --- a password typed into the configuration screen reaches no log -------------

secret="typed-secret-4711"
cat >"$tmp/secret.toml" <<EOF
[broker]
base_url = "http://127.0.0.1:9"
EOF
start secret --config "$tmp/secret.toml" --debug-log "$tmp/secret-debug.log"
wait_until 15 screen_has secret " DISCONNECTED " || fail "secret run: main screen did not appear" secret
tm send-keys -t secret Escape
wait_until 5 screen_has secret " Configuration " || fail "secret run: Esc did not open the configuration screen" secret
# Broker, URL, user name, then the password.
tm send-keys -t secret Tab Tab Tab
tm send-keys -t secret -l "$secret"
password_typed() { screen secret | grep -qE -- "Password +\*{${#secret},}▌"; }
wait_until 5 password_typed || fail "secret run: typing did not reach the Password field" secret
! screen_has secret "$secret" || fail "secret run: the password shows in clear" secret
tm send-keys -t secret Escape
wait_until 5 eval '! screen_has secret " Configuration "' || fail "secret run: Esc did not close the configuration screen" secret
tm send-keys -t secret c
wait_until 15 screen_has secret "Connection failed: " || fail "secret run: connect failure not shown" secret
tm send-keys -t secret q
finished secret 0
# This connect fails before the backend writes to standard error; the
# screen, which showed standard error, must not show the password either.
log="$tmp/secret-debug.log"
[[ -s $log ]] || fail "nothing to search: $log is missing or empty"
! grep -qaF -- "$secret" "$log" "$tmp/secret.raw" || fail "the typed password is in the debug log or on the screen"

echo "tui tmux test passed"
