#!/usr/bin/env bash
# Drives the real vellomar-tui through faults of its surroundings inside a
# private tmux server: the window shrunk to 1x1 and resized in a storm, with
# and without the configuration screen open, after which the program still
# draws the same screen and answers keys; an order-log folder that cannot be
# created (HOME/.local is a file), which leaves connecting, refreshing and
# quitting as they are, while a usable folder gets the order; and a D-Bus
# session bus without a Secret Service, where connecting fails at once with
# the no-store hint and saving credentials reports the keyring error. Every
# wait has a deadline; the fake TWS and the bus are stopped at exit.
# Usage: tui_tmux_faults_test.sh PATH_TO_vellomar-tui PATH_TO_fake-tws
set -euo pipefail

bin=$(realpath "$1")
fake_tws=$(realpath "$2")
source "$(dirname "$0")/tmux_session.sh"

# start_with NAME VAR=VALUE ARGS...: start, with one more variable in the
# program's environment.
start_with() {
  local name=$1 variable=$2
  shift 2
  tm new-session -d -s "$name" -x 120 -y 40 -e "$variable" "sh $(printf '%q ' "$tmp/run.sh" "$name" "$@")"
  touch "$tmp/$name.go"
}

# Every screen line of the session, trailing blanks dropped.
trimmed_screen() { screen "$1" | sed 's/ *$//'; }

quit_cleanly() {
  tm send-keys -t "$1" q
  finished "$1" 0
  cmp -s "$tmp/$1.stty-before" "$tmp/$1.stty-after" || fail "$1: terminal modes not restored" "$1"
}

# --- a 1x1 window and a resize storm -------------------------------------------

cat >"$tmp/unreachable.toml" <<EOF
[broker]
base_url = "http://127.0.0.1:9"

[tui]
refresh_ms = 20
EOF
start storm --config "$tmp/unreachable.toml"
main_screen() { screen_has storm " DISCONNECTED " && screen_has storm "press c to connect"; }
wait_until 15 main_screen || fail "main screen did not appear" storm
before=$(trimmed_screen storm)

running() { [[ ! -e $tmp/storm.status ]]; }
sizes=(1x1 2x1 1x2 3x3 200x60 1x1 40x5 7x40 120x1 1x40 80x24 1x1 10x2 300x100 2x2)
storm() {
  local round size
  for round in 1 2 3 4; do
    for size in "${sizes[@]}"; do tm resize-window -t storm -x "${size%x*}" -y "${size#*x}"; done
  done
}

tm resize-window -t storm -x 1 -y 1
sleep 1
running || fail "the program ended in a 1x1 window" storm
storm
tm resize-window -t storm -x 120 -y 40
same_screen() { [[ $(trimmed_screen storm) == "$before" ]]; }
wait_until 10 same_screen || fail "after the storm the screen differs from before it" storm

tm send-keys -t storm Escape
wait_until 5 screen_has storm " Configuration " || fail "Esc did not open the configuration screen" storm
# The keyring's answer fills the form a moment later: the screen to compare is the filled one.
wait_until 10 eval '! screen_has storm "Reading the keyring…"' || fail "the keyring never answered" storm
config_screen=$(trimmed_screen storm)
tm resize-window -t storm -x 1 -y 1
sleep 0.5
storm
tm resize-window -t storm -x 120 -y 40
same_config() { [[ $(trimmed_screen storm) == "$config_screen" ]]; }
wait_until 10 same_config || fail "after the storm the configuration screen differs" storm
tm send-keys -t storm Escape
wait_until 5 same_screen || fail "Esc after the storm did not bring back the main screen" storm
running || fail "the program ended during the storm" storm
quit_cleanly storm

# --- an order-log folder that cannot be created -----------------------------

serve ibkr "fake TWS" "$fake_tws"
ibkr_config ibkr "" "[tui]" "refresh_ms = 50"

# connect_and_refresh NAME: c, then r once connected; the working MSFT order
# of the fake TWS is listed.
connect_and_refresh() {
  tm send-keys -t "$1" c
  wait_until 15 screen_has "$1" "Connected to ibkr" || fail "$1: not connected" "$1"
  tm send-keys -t "$1" r
  wait_until 15 screen_has "$1" "Refreshed" || fail "$1: refresh not done" "$1"
  screen_has "$1" "MSFT" || fail "$1: the working order is not listed" "$1"
}

blocked_home="$tmp/blocked-home"
mkdir -p "$blocked_home"
echo "not a folder" >"$blocked_home/.local"
touch "$tmp/no-log.stderr-to-file"
start_with no-log "HOME=$blocked_home" --config "$tmp/ibkr.toml" --debug-log "$tmp/no-log.debug"
connect_and_refresh no-log
quit_cleanly no-log
[[ $(<"$blocked_home/.local") == "not a folder" ]] || fail "the file in the way was changed"
[[ -z $(find "$blocked_home" -name '*.db*') ]] || fail "an order database appeared somewhere"
grep -qF "connected to ibkr" "$tmp/no-log.debug" || fail "debug log lacks the connection"
! grep -qiF "order logger failed" "$tmp/no-log.debug" || fail "the unusable folder was reported as a spawn failure"

# The same steps with a usable home do write the order.
usable_home="$tmp/usable-home"
mkdir -p "$usable_home"
touch "$tmp/with-log.stderr-to-file"
start_with with-log "HOME=$usable_home" --config "$tmp/ibkr.toml"
connect_and_refresh with-log
quit_cleanly with-log
db="$usable_home/.local/share/vellomar/orders.db"
# The text of a row is stored as it is, in the file or its write-ahead log.
[[ -s $db ]] || fail "no order log at $db"
cat "$db"* | grep -qaF '"instrument":"MSFT"' || fail "the order log lacks the MSFT order"

# --- a session bus without a Secret Service ---------------------------------

# No service folders: nothing on this bus can be started on demand.
cat >"$tmp/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$tmp/bus.socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$tmp/bus.conf" --nofork 2>"$tmp/bus.log" &
stop_at_exit $!
wait_until 10 test -S "$tmp/bus.socket" || fail "the session bus did not start"

touch "$tmp/no-keyring.stderr-to-file"
start_with no-keyring "DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/bus.socket" --config "$tmp/unreachable.toml" \
  --debug-log "$tmp/no-keyring.debug"
wait_until 15 screen_has no-keyring " DISCONNECTED " || fail "main screen did not appear" no-keyring
tm send-keys -t no-keyring c
wait_until 15 screen_has no-keyring "Connection failed: config error: Failed to load credentials: " ||
  fail "connect without a Secret Service did not fail" no-keyring
# The status line shows what fits; the debug line holds the whole text.
grep -qF "connection failed: config error: Failed to load credentials: the Secret Service is not available" \
  "$tmp/no-keyring.debug" || fail "the debug log lacks the store's error"
grep -qF " — No credential store is available: " "$tmp/no-keyring.debug" || fail "the no-store hint is missing"

tm send-keys -t no-keyring Escape
wait_until 5 screen_has no-keyring " Configuration " || fail "Esc did not open the configuration screen" no-keyring
tm send-keys -t no-keyring Enter
wait_until 15 screen_has no-keyring "Keyring error: " || fail "saving without a Secret Service showed no error" no-keyring
screen_has no-keyring " Configuration " || fail "the configuration screen closed after a failed save" no-keyring
tm send-keys -t no-keyring Escape
wait_until 5 eval '! screen_has no-keyring " Configuration "' || fail "Esc did not close the configuration screen" no-keyring
quit_cleanly no-keyring
