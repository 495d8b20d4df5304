#!/usr/bin/env bash
# Drives the real vellomar-tui at 160x48, its market column shown with the 20
# symbols in the watchlist, through a 30-second storm from the stand-alone
# fake DXtrade platform (QUOTE frames for 20 symbols, AAPL's book and prints,
# each pushed as soon as the previous one is written). While the storm runs: the account
# switch window opens and closes on its keys within 200 ms every round (and
# while orders and cancels are on their way), with the key latency's p50, p99
# and worst printed at the end; the
# program's resident memory stays flat, and orders placed and cancelled from
# the keyboard reach the platform. Afterwards the order log holds every order
# state the platform pushed, and q still quits with exit code 0.
# Usage: tui_tmux_storm_test.sh PATH_TO_vellomar-tui PATH_TO_fake-dxtrade PATH_TO_seed-credentials
set -euo pipefail

bin=$(realpath "$1")
fake_dxtrade=$(realpath "$2")
seed_credentials=$(realpath "$3")
source "$(dirname "$0")/tmux_session.sh"

storm_seconds=30
# Rounds of checks start no later than this, so every one of them, even a
# slow one, finishes while the platform still pushes.
last_round_start=24
max_latency_ms=200
# Memory swings with each loop turn: one 100 ms refresh of storm, some 60,000
# events of about 250 bytes, is about 15 MB in flight; and while an order's
# round trip holds the loop up, the storm queues behind it, and the allocator
# may keep what that took. So memory is judged once the orders are placed.
# Events piling up for good would pass max_peak_kb above the first sample
# within a second (the storm is some 150 MB of events a second). A leak
# raises the floor instead: the lowest of the last samples must stay within
# max_floor_growth_kb of the lowest of the first ones. Single turns held up
# have lifted memory by up to 35 MB, which the allocator may keep; a leak of
# a few bytes a quote passes the bound (some 15 million quotes are judged).
max_peak_kb=98304
max_floor_growth_kb=49152
floor_samples=5

# The platform runs on a machine of its own in real life; here it must not
# take the cores the program and tmux need, so it yields to them.
serve dx "fake DXtrade" nice -n 19 "$fake_dxtrade" --storm "$storm_seconds" --storm-trigger "$tmp/storm.go" \
  >"$tmp/fake.out"
seed_demo_login
dxtrade_config dx
printf '[watchlist]\nsymbols = ["AAPL", "MSFT", "NVDA", "AMZN", "TSLA", "SPY", "GOOG", "META", "NFLX", "AMD",
  "INTC", "ORCL", "IBM", "QQQ", "DIS", "KO", "PEP", "JPM", "BAC", "XOM"]\n' >>"$tmp/dx.toml"
touch "$tmp/storm.stderr-to-file"
start_sized 160 48 storm --config "$tmp/dx.toml"
wait_until 15 screen_has storm " DISCONNECTED " || fail "main screen did not appear" storm
# The pane's shell has started the program, its only child by now.
program=$(pgrep -P "$(pane storm '#{pane_pid}')") || fail "no program process"
[[ $program =~ ^[0-9]+$ ]] || fail "not one program process: $program"

tm send-keys -t storm c
wait_until 30 screen_has storm " CONNECTED " || fail "connect did not succeed" storm
wait_until 10 screen_has storm "AAPL" || fail "the position did not show" storm
# Selects the one position, so b buys its symbol.
tm send-keys -t storm j

screen_matches() { screen storm | grep -qE -- "$1"; }
quote_line() { screen storm | grep -E "Bid [0-9]" | head -1; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$program/status"; }

# The latency probe talks to the tmux server through one control-mode
# client, so that no tmux process is started while the clock runs: on a busy
# machine starting one costs tens of milliseconds, more than the program's
# share of the 200 ms. ctl COMMAND runs COMMAND and leaves its output in REPLY.
coproc CTL { exec tmux -u -S "$sock" -f "$tmp/tmux.conf" -C new-session -s probe -x 80 -y 5 "sleep 600" 2>&1; }
# The server waits for its control client before it exits.
stop_at_exit "$CTL_PID"
ctl_reply() {
  local line inside=0
  REPLY=
  while IFS= read -r -t 5 line <&"${CTL[0]}"; do
    case $line in
      %begin*) inside=1 ;;
      %end* | %error*) ((inside)) && return 0 ;;
      *) ((inside)) && REPLY+=$line$'\n' ;;
    esac
  done
  return 1
}
ctl() { printf '%s\n' "$1" >&"${CTL[1]}" && ctl_reply; }
ctl_reply || fail "no control-mode client"  # the answer to its own new-session

# The program's output as the terminal receives it: a second control-mode
# client, attached to the program's session without a say in its size,
# reports each write of the program as a %output line. A key is timed from
# just before it is sent until the first write that carries its effect has
# been read: by grep, which reads in blocks and is started before the clock
# (bash reads a pipe one byte at a time, slower than the program draws).
coproc OUT { exec tmux -u -S "$sock" -f "$tmp/tmux.conf" -C attach-session -f ignore-size,read-only -t storm 2>&1; }
stop_at_exit "$OUT_PID"
exec {out_fd}<&"${OUT[0]}"
drop_output() { while IFS= read -r -t 0.001 _ <&"$out_fd"; do :; done; }

# key_latency KEY TEXT: presses KEY and adds to `latencies` the milliseconds
# (rounded up) until the program has written TEXT; fails after 3 s.
key_latency() {
  local start end watcher
  drop_output
  timeout 3 grep -m1 -qF -- "$2" <&"$out_fd" &
  watcher=$!
  sleep 0.01  # grep is reading
  start=${EPOCHREALTIME/./}  # microseconds, without a subshell
  ctl "send-keys -t storm $1" || fail "send-keys failed"
  wait "$watcher" || fail "$1 did not write '$2' within 3 s" storm
  end=${EPOCHREALTIME/./}
  latencies+=($(((end - start + 999) / 1000)))
}

# The account switch window opens on a (its title is written) and closes on
# q (the frame that clears it starts where the title did: nothing else is
# written there while the window is open); each key timed, then checked on
# the screen.
probe_keys() {
  key_latency a "Switch Account"
  wait_until 3 screen_has storm " Switch Account " || fail "a did not open the account switch" storm
  key_latency q "\\033[$((title_row + 1));${title_column}H"
  wait_until 3 eval '! screen_has storm " Switch Account "' || fail "q did not close the account switch" storm
}

# Buys one of the selected position's symbol at the prefilled ask and sets
# order_id to the order chain id the platform answered with. The entry is
# closed while the order is on its way, so that the keys are timed then.
place_order() {
  tm send-keys -t storm b
  wait_until 5 screen_has storm " Order Entry " || fail "b did not open the order entry" storm
  tm send-keys -t storm -l "1"
  wait_until 5 screen_has storm "Qty 1▌" || fail "the quantity did not reach the Qty field" storm
  tm send-keys -t storm Tab
  tm send-keys -t storm Enter
  tm send-keys -t storm Escape
  wait_until 5 eval '! screen_has storm " Order Entry "' || fail "Esc did not close the order entry" storm
  probe_keys
  wait_until 10 screen_has storm "Sent: " || fail "the order was not sent" storm
  order_id=$(screen storm | grep -oE '"orderChainId":[0-9]+' | head -1 | cut -d: -f2)
  [[ -n $order_id ]] || fail "the platform's answer has no order id" storm
}

# Cancels the newest order (the first row of the orders table). Tab goes on
# to the watchlist, and once more back to the positions.
cancel_newest() {
  tm send-keys -t storm Tab
  tm send-keys -t storm x
  probe_keys
  wait_until 10 screen_has storm "Cancelling $1" || fail "x did not cancel order $1" storm
  tm send-keys -t storm Tab
  tm send-keys -t storm Tab
}

# Where the account switch window's title stands, learnt before the storm.
tm send-keys -t storm a
wait_until 5 screen_has storm " Switch Account " || fail "a did not open the account switch" storm
title_line=$(screen storm | grep -nF " Switch Account " | head -1)
title_row=$((${title_line%%:*} - 1))
title_text=${title_line#*:}
before_title=${title_text%%┌*}
title_column=$((${#before_title} + 1))
tm send-keys -t storm q
wait_until 5 eval '! screen_has storm " Switch Account "' || fail "q did not close the account switch" storm

touch "$tmp/storm.go"
storm_start=$SECONDS
storm_start_us=${EPOCHREALTIME/./}
latencies=()
rss_samples=()
settled_kb=()
placed=()
cancelled=()
quote_lines=()
books=()
round=0
while ((SECONDS - storm_start <= last_round_start)); do
  round=$((round + 1))
  for _ in 1 2; do probe_keys; done
  quote_lines+=("$(quote_line)")
  books+=("$(screen storm | grep -F -A 4 " Book AAPL " | tail -3)")
  kb=$(rss_kb)
  rss_samples+=("$((SECONDS - storm_start))s:${kb}kB")
  if ((${#placed[@]} == 3)); then
    settled_kb+=("$kb")
    ((kb - settled_kb[0] <= max_peak_kb)) ||
      fail "memory grew from ${settled_kb[0]} kB to ${kb} kB during the storm (${rss_samples[*]})"
  fi
  # Rounds 2, 4 and 6 buy; the first two of those orders are cancelled again.
  if ((round % 2 == 0 && ${#placed[@]} < 3)); then
    place_order
    placed+=("$order_id")
    if ((${#placed[@]} < 3)); then
      cancel_newest "$order_id"
      cancelled+=("$order_id")
    fi
  fi
  # Rounds start a second apart, however long the probes took: the memory
  # checks need their number of rounds also on a busy machine.
  left_us=$((storm_start_us + round * 1000000 - ${EPOCHREALTIME/./}))
  ((left_us <= 0)) || sleep "$((left_us / 1000000)).$(printf '%06d' $((left_us % 1000000)))"
done
((SECONDS - storm_start < storm_seconds)) || fail "the checks outlasted the storm"

mapfile -t sorted < <(printf '%s\n' "${latencies[@]}" | sort -n)
worst=${sorted[-1]}
# Nearest rank: the smallest latency that at least P% of the keys reach.
percentile() { echo "${sorted[(($1 * ${#sorted[@]} + 99) / 100) - 1]}"; }
echo "key latencies (ms): ${latencies[*]}; worst ${worst} ms"
echo "key latency: p50 $(percentile 50) ms, p99 $(percentile 99) ms, worst ${worst} ms (${#sorted[@]} keys)"
echo "resident memory: ${rss_samples[*]}"
((worst <= max_latency_ms)) || fail "a key took ${worst} ms to show its effect during the storm"
((${#settled_kb[@]} >= 2 * floor_samples)) || fail "too few memory samples during the storm: ${rss_samples[*]}"
lowest() { printf '%s\n' "$@" | sort -n | head -1; }
first_floor_kb=$(lowest "${settled_kb[@]:0:floor_samples}")
last_floor_kb=$(lowest "${settled_kb[@]: -floor_samples}")
((last_floor_kb - first_floor_kb <= max_floor_growth_kb)) ||
  fail "memory grew from no more than ${first_floor_kb} kB to no less than ${last_floor_kb} kB during the storm (${rss_samples[*]})"
((${#placed[@]} == 3)) || fail "only ${#placed[@]} orders were placed during the storm"
distinct_quotes=$(printf '%s\n' "${quote_lines[@]}" | sort -u | wc -l)
((distinct_quotes > 1)) || fail "the quote line did not move during the storm: ${quote_lines[0]}"
distinct_books=$(printf '%s\n' "${books[@]}" | sort -u | wc -l)
((distinct_books > 1)) || fail "the book did not move during the storm: ${books[0]}"

wait_until 15 test -s "$tmp/fake.out" || fail "the storm did not end"
cat "$tmp/fake.out"
frames=$(grep -oE '^storm: [0-9]+ frames' "$tmp/fake.out" | grep -oE '[0-9]+')
((frames > 0)) || fail "the platform pushed no quotes"

wait_until 10 screen_matches "WORKING" || fail "the working order did not show" storm
tm send-keys -t storm q
finished storm 0

# Each order was pushed WORKING at version 1; a cancel pushed it CANCELED at
# version 2. The order log holds exactly those states.
db="$HOME/.local/share/vellomar/orders.db"
[[ -s $db ]] || fail "no order log"
expected=$(
  for id in "${placed[@]}"; do echo "$id|1|WORKING"; done
  for id in "${cancelled[@]}"; do echo "$id|2|CANCELED"; done
)
logged=$(sqlite3 "$db" "SELECT order_chain_id, version, status FROM orders ORDER BY version, order_chain_id")
[[ $(sort <<<"$logged") == $(sort <<<"$expected") ]] ||
  fail "the order log holds"$'\n'"$logged"$'\n'"instead of"$'\n'"$expected"
if grep -qE "pure virtual|terminate called|Segmentation" "$tmp/storm.stderr"; then
  fail "the program failed during the storm: $(tail -5 "$tmp/storm.stderr")"
fi

echo "tui tmux storm test passed"
