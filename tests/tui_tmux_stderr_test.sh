#!/usr/bin/env bash
# Drives the real vellomar-tui with standard error on its own terminal (the
# tmux pane, no redirect) beside the same run with standard error in a file:
# connected to the fake TWS and to the demo, both draw the same screen, as the
# backends' lines go to the diagnostics log under XDG_STATE_HOME, which the
# status line names at start and the normal screen names after quitting. A log
# that cannot be opened drops the lines and says so. Bytes written to the
# pane's terminal from outside stay through redraws until Ctrl+L repaints.
# Every wait has a deadline; the fakes are stopped at exit.
# Usage: tui_tmux_stderr_test.sh PATH_TO_vellomar-tui PATH_TO_fake-tws
set -euo pipefail

bin=$(realpath "$1")
fake_tws=$(realpath "$2")
source "$(dirname "$0")/tmux_session.sh"

log="$XDG_STATE_HOME/vellomar/vellomar-tui.log"
hold="$tmp/tws.hold"

# start_with NAME VAR=VALUE ARGS...: start, with one more variable in the
# program's environment.
start_with() {
  local name=$1 variable=$2
  shift 2
  tm new-session -d -s "$name" -x 120 -y 40 -e "$variable" "sh $(printf '%q ' "$tmp/run.sh" "$name" "$@")"
  touch "$tmp/$name.go"
}

same_screen() { [[ $(screen "$1") == "$(screen "$2")" ]]; }
# Figures masked (the demo's market moves) and runs of blanks squeezed.
masked() { screen "$1" | sed -E 's/[-+]?[0-9][0-9.,]*/#/g' | tr -s ' '; }
same_masked() { [[ $(masked "$1") == "$(masked "$2")" ]]; }
expect_same() {
  wait_until 10 "$3" "$1" "$2" || {
    echo "--- screen of $2 ---" >&2
    screen "$2" >&2
    fail "$1 differs from $2" "$1"
  }
}
connect_ibkr() {
  tm send-keys -t "$1" c
  wait_until 15 screen_has "$1" "Connected to ibkr" || fail "$1: connect did not succeed" "$1"
  wait_until 10 screen_has "$1" "MSFT" || fail "$1: the working order did not show" "$1"
}
quit() {
  tm send-keys -t "$1" q
  finished "$1" 0
  cmp -s "$tmp/$1.stty-before" "$tmp/$1.stty-after" || fail "$1: terminal modes not restored" "$1"
}

# --- IBKR: the tty run draws what the file run draws ---------------------------

# The markets stand still, so both fakes serve the same prices.
touch "$hold"
serve tws-tty "fake TWS" "$fake_tws" --hold-file "$hold"
serve tws-file "fake TWS" "$fake_tws" --hold-file "$hold"
serve tws-dropped "fake TWS" "$fake_tws" --hold-file "$hold"
for name in tws-tty tws-file tws-dropped; do ibkr_config "$name"; done

start ibkr-tty --config "$tmp/tws-tty.toml"
touch "$tmp/ibkr-file.stderr-to-file"
start ibkr-file --config "$tmp/tws-file.toml"
echo "a file where the state folder should be" >"$tmp/blocked-state"
start_with ibkr-dropped "XDG_STATE_HOME=$tmp/blocked-state" --config "$tmp/tws-dropped.toml"
for name in ibkr-tty ibkr-file ibkr-dropped; do
  wait_until 15 screen_has "$name" " DISCONNECTED " || fail "$name: main screen did not appear" "$name"
done
screen_has ibkr-tty " Diagnostics go to $log " || fail "the status line does not name the log" ibkr-tty
! screen_has ibkr-file "Diagnostics" || fail "standard error in a file was diverted" ibkr-file
dropped="Diagnostics dropped: $tmp/blocked-state/vellomar/vellomar-tui.log: Not a directory"
screen_has ibkr-dropped " $dropped " || fail "an unusable log is not reported" ibkr-dropped

for name in ibkr-tty ibkr-file ibkr-dropped; do connect_ibkr "$name"; done
expect_same ibkr-tty ibkr-file same_screen
expect_same ibkr-dropped ibkr-file same_screen
grep -qF "[ibkr] connected successfully (server_version=176)" "$log" || fail "the log lacks the connect line"
grep -qF "[ibkr] connected successfully (server_version=176)" "$tmp/ibkr-file.stderr" ||
  fail "the file run's standard error lacks the connect line"

# --- Ctrl+L: bytes from elsewhere stay until the screen is repainted --------------

pane_tty=$(pane ibkr-tty '#{pane_tty}')
printf 'STRAY LINE %s\r\n' 1 2 3 >"$pane_tty"
wait_until 5 screen_has ibkr-tty "STRAY LINE 3" || fail "the stray bytes did not reach the pane" ibkr-tty
# Redraws after keys leave them: only changed cells are written.
for name in ibkr-tty ibkr-file; do
  tm send-keys -t "$name" Tab
  wait_until 5 screen_has "$name" " Orders (1) — Tab:switch " || fail "$name: Tab did not focus the orders" "$name"
  tm send-keys -t "$name" Tab
  wait_until 5 screen_has "$name" " Positions (1) — Tab:switch " || fail "$name: Tab did not focus the positions" "$name"
done
screen_has ibkr-tty "STRAY LINE" || fail "the stray bytes vanished without Ctrl+L" ibkr-tty
tm send-keys -t ibkr-tty C-l
wait_until 5 eval '! screen_has ibkr-tty "STRAY LINE"' || fail "Ctrl+L left the stray bytes" ibkr-tty
expect_same ibkr-tty ibkr-file same_screen

for name in ibkr-tty ibkr-file ibkr-dropped; do quit "$name"; done
wait_until 5 screen_has ibkr-tty "Diagnostic lines of this run: $log" || fail "the log is not named after quitting" ibkr-tty
[[ $(pane ibkr-tty '#{alternate_on}') == 0 ]] || fail "alternate screen not left" ibkr-tty
wait_until 5 screen_has ibkr-dropped "$dropped" || fail "the dropped lines are not reported after quitting" ibkr-dropped
! screen_has ibkr-dropped "[ibkr]" || fail "the dropped lines reached the screen" ibkr-dropped
[[ $(<"$tmp/blocked-state") == "a file where the state folder should be" ]] || fail "the file in the way was changed"
! grep -qF "Diagnostic lines of this run" "$tmp/ibkr-file.stderr" || fail "the file run named a log"
[[ $(grep -c "^=== .* vellomar-tui --config $tmp/tws-tty.toml$" "$log") == 1 ]] ||
  fail "the log lacks the run's heading: $(head -3 "$log")"

# --- demo: the same with the practice platform ----------------------------------

start demo-tty --demo
touch "$tmp/demo-file.stderr-to-file"
start demo-file --demo
for name in demo-tty demo-file; do
  wait_until 15 screen_has "$name" " DEMO " || fail "$name: the header does not show the demo" "$name"
done
for name in demo-tty demo-file; do
  wait_until 10 screen_has "$name" "Connected to dxtrade" || fail "$name: the demo did not connect" "$name"
  wait_until 10 screen_has "$name" "DEMO-1  PAPER" || fail "$name: the header lacks the account" "$name"
done
# The demo connects as it starts, yet only once its lines go to the log.
heading=$(grep -n "^=== .* vellomar-tui --demo$" "$log" | head -1 | cut -d: -f1)
[[ -n $heading ]] || fail "the log lacks the demo's heading"
tail -n "+$heading" "$log" | grep -qF "[connect] Account switch: target=DEMO-1" ||
  fail "the log lacks the demo's connect lines after its heading"
! screen_has demo-tty "[connect]" || fail "the demo's connect lines reached the screen" demo-tty
expect_same demo-tty demo-file same_masked
for name in demo-tty demo-file; do quit "$name"; done
wait_until 5 screen_has demo-tty "Diagnostic lines of this run: $log" || fail "the demo does not name the log" demo-tty

echo "tui tmux stderr test passed"
