# Shared by the tmux tests of the real program: a private temporary home,
# configuration folder and state folder (the diagnostics log's), a private
# tmux server, and helpers that start the program in a 120x40 session, read
# its screen and wait with deadlines.
# Source it with $bin set to the program; everything it starts is stopped
# when the sourcing script exits.

tmp=$(mktemp -d)
sock="$tmp/tmux.sock"
export HOME="$tmp/home" APPDATA="$tmp/appdata" XDG_STATE_HOME="$tmp/state" LANG=C.UTF-8
mkdir -p "$HOME" "$APPDATA/vellomar"
unset TMUX

# stop_at_exit PID: a background server to stop when the script ends.
background_pids=()
stop_at_exit() { background_pids+=("$1"); }
cleanup() {
  tmux -S "$sock" kill-server 2>/dev/null || true
  local pid
  for pid in "${background_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

echo "set -g status off" >"$tmp/tmux.conf"

# run.sh NAME ARGS...: waits for NAME.go, prints a marker, runs the program
# with ARGS, then records the terminal modes and the exit status. The pane
# stays open afterwards: tmux may drop the last output of a pane whose
# program has already ended. With NAME.stderr-to-file present, standard
# error goes to NAME.stderr instead of the screen.
cat >"$tmp/run.sh" <<EOF
name=\$1
shift
cd $(printf '%q' "$tmp")
while [ ! -e "\$name.go" ]; do sleep 0.05; done
echo before-start
stty -g > "\$name.stty-before"
if [ -e "\$name.stderr-to-file" ]; then
  $(printf '%q' "$bin") "\$@" 2>"\$name.stderr"
else
  $(printf '%q' "$bin") "\$@"
fi
status=\$?
stty -g > "\$name.stty-after"
echo \$status > "\$name.status"
exec sleep 600
EOF

tm() { tmux -u -S "$sock" -f "$tmp/tmux.conf" "$@"; }
# -N keeps trailing blanks, such as the end of " DISCONNECTED ".
screen() { tm capture-pane -p -N -t "$1"; }
pane() { tm display-message -p -t "$1" "$2"; }

fail() {
  echo "FAIL: $1" >&2
  if [[ -n ${2:-} ]]; then
    echo "--- screen of $2 ---" >&2
    screen "$2" >&2 || true
  fi
  exit 1
}

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false at the deadline.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# wait_within MILLISECONDS COMMAND...: the same, to the millisecond. These
# bounds judge the program's speed; under the sanitizers, whose cost decides
# it there, VELLOMAR_TEST_TIME_SCALE (set by scripts/sanitize) multiplies them.
wait_within() {
  local deadline=$((${EPOCHREALTIME/./} / 1000 + $1 * ${VELLOMAR_TEST_TIME_SCALE:-1}))
  shift
  until "$@"; do
    ((${EPOCHREALTIME/./} / 1000 < deadline)) || return 1
    sleep 0.02
  done
}

screen_has() { screen "$1" | grep -qF -- "$2"; }

# start NAME ARGS...: a new 120x40 session running the program with ARGS; all
# that the pane prints from the marker on is kept in NAME.raw. The size can
# be set in COLUMNS x LINES with start_sized COLUMNS LINES NAME ARGS....
start() { start_sized 120 40 "$@"; }
start_sized() {
  local columns=$1 lines=$2 name=$3
  shift 3
  tm new-session -d -s "$name" -x "$columns" -y "$lines" "sh $(printf '%q ' "$tmp/run.sh" "$name" "$@")"
  tm pipe-pane -t "$name" -o "cat > $(printf '%q' "$tmp/$name.raw")"
  touch "$tmp/$name.go"
}

# finished NAME EXPECTED_STATUS [SECONDS]: waits (15 s unless given) for the
# program to end with that status.
finished() {
  wait_until "${3:-15}" test -s "$tmp/$1.status" || fail "$1: program still running" "$1"
  local status
  status=$(<"$tmp/$1.status")
  [[ $status == "$2" ]] || fail "$1: exit status $status, expected $2" "$1"
}

# serve NAME WHAT COMMAND...: starts a fake platform that writes its port to
# $tmp/NAME.port, stops it at exit, and waits for the port.
serve() {
  local name=$1 what=$2
  shift 2
  "$@" --port-file "$tmp/$name.port" &
  stop_at_exit $!
  wait_until 10 test -s "$tmp/$name.port" || fail "$what did not start"
}

# ibkr_config NAME [LINE...]: $tmp/NAME.toml for the fake TWS served as NAME,
# with LINEs after the broker table.
ibkr_config() {
  local name=$1
  shift
  {
    printf '[broker]\nbroker_type = "ibkr"\nbase_url = ""\ngateway_address = "127.0.0.1:%s"\n' "$(<"$tmp/$name.port")"
    printf '%s\n' "$@"
  } >"$tmp/$name.toml"
}

# dxtrade_config NAME: $tmp/NAME.toml for the fake DXtrade platform served as
# NAME, with the demo login of seed_demo_login.
dxtrade_config() {
  printf '[broker]\nbroker_type = "dxtrade"\nbase_url = "http://127.0.0.1:%s/"\n' "$(<"$tmp/$1.port")" >"$tmp/$1.toml"
}
seed_demo_login() {
  printf 'demo\ndemo-password\n' | "$seed_credentials" || fail "could not seed the keyring"
}

# expect_raw NAME TEXT: the pane printed exactly the marker line and TEXT.
raw_is() { [[ $(tr -d '\r' <"$tmp/$1.raw") == "before-start"$'\n'"$2" ]]; }
expect_raw() {
  wait_until 5 raw_is "$1" "$2" || fail "$1: pane output was: $(od -c "$tmp/$1.raw" | head -20)" "$1"
}
