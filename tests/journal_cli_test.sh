#!/usr/bin/env bash
# `vellomar-tui journal` as a user runs it, with HOME in a temporary folder:
# csv off a terminal, the log it reads with and without --demo, the exit
# codes and messages of a bad date and a damaged log, and logs left as they
# were.
# Usage: journal_cli_test.sh PATH_TO_vellomar-tui
set -euo pipefail

bin=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "FAIL: $1" >&2
  exit 1
}

export HOME=$tmp/home TZ=UTC0
logs=$HOME/.local/share/vellomar
header=time,account,order,symbol,side,type,quantity,limit_price,fill_price,filled_quantity,status,realized_pnl
header+=$',day_total\r'

# run ARGS...: the program's standard output in $tmp/out, its standard error
# in $tmp/err, its exit code in $code.
run() {
  set +e
  "$bin" "$@" >"$tmp/out" 2>"$tmp/err"
  code=$?
  set -e
}

expect_code() {
  [[ $code == "$1" ]] || fail "$2: exit code $code, not $1 (stderr: $(<"$tmp/err"))"
}

# ---- no log yet: an empty journal, and no file made
run journal
expect_code 0 "journal without a log"
[[ $(<"$tmp/out") == "$header" ]] || fail "journal without a log printed: $(<"$tmp/out")"
[[ ! -s $tmp/err ]] || fail "journal without a log wrote to stderr: $(<"$tmp/err")"
[[ ! -e $logs ]] || fail "the journal created $logs"
run journal --format json
expect_code 0 "json without a log"
[[ $(<"$tmp/out") == "[]" ]] || fail "json without a log printed: $(<"$tmp/out")"
run journal --format table
expect_code 0 "table without a log"
[[ $(wc -l <"$tmp/out") == 1 && $(<"$tmp/out") == Time* ]] || fail "table without a log printed: $(<"$tmp/out")"

# ---- bad dates: exit 2, the value named, nothing on standard output
for bad in 2026-02-30 2026-13-01 2026-3-1 yesterday; do
  run journal --from "$bad"
  expect_code 2 "--from $bad"
  grep -qF -- "$bad" "$tmp/err" || fail "the message for --from $bad does not name it: $(<"$tmp/err")"
  [[ ! -s $tmp/out ]] || fail "--from $bad printed: $(<"$tmp/out")"
done
run journal --from 2026-03-02 --to 2026-03-01
expect_code 2 "--from after --to"

# ---- a log each for the program and the demo, as the order logger writes them
mkdir -p "$logs"
make_log() {
  sqlite3 "$1" >/dev/null <<SQL
PRAGMA journal_mode=WAL;
CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, logged_at TEXT NOT NULL DEFAULT (datetime('now')),
  account_id TEXT, order_id TEXT, order_chain_id TEXT, version INTEGER, instrument TEXT, side TEXT,
  order_type TEXT, status TEXT, final_status INTEGER, quantity REAL, limit_price REAL, average_price REAL,
  filled_quantity REAL, tif TEXT, issue_time TEXT, transaction_time TEXT, raw_json TEXT,
  UNIQUE(order_id, version));
INSERT INTO orders (account_id, order_id, order_chain_id, version, instrument, side, order_type, status,
  final_status, quantity, limit_price, transaction_time)
VALUES ('ACC-1', '$2', '$2', 1, '$3', 'BUY', 'LIMIT', 'WORKING', 0, 100, 10.5, '2026-03-02T14:30:00Z');
SQL
}
make_log "$logs/orders.db" real-1 AAPL
make_log "$logs/demo-orders.db" demo-1 MSFT
sums=$(sha256sum "$logs"/*.db)

run journal
expect_code 0 "journal"
[[ $(<"$tmp/out") == "$header"$'\n2026-03-02 14:30:00,ACC-1,real-1,AAPL,BUY,LIMIT,100,10.5,,,WORKING,,0.00\r' ]] ||
  fail "journal printed: $(<"$tmp/out")"
for args in "journal --demo" "--demo journal"; do
  # shellcheck disable=SC2086
  run $args
  expect_code 0 "$args"
  grep -q demo-1 "$tmp/out" || fail "$args does not show the demo's order: $(<"$tmp/out")"
  ! grep -q real-1 "$tmp/out" || fail "$args shows the program's order: $(<"$tmp/out")"
done
run journal --symbol MSFT
expect_code 0 "--symbol MSFT"
[[ $(<"$tmp/out") == "$header" ]] || fail "--symbol MSFT printed another symbol: $(<"$tmp/out")"
[[ $(sha256sum "$logs"/*.db) == "$sums" ]] || fail "the journal changed a log"

# ---- a damaged log: exit 2 with the file named
printf 'these bytes are not a database\n' >"$logs/orders.db"
rm -f "$logs/orders.db-wal" "$logs/orders.db-shm"
run journal
expect_code 2 "journal on a damaged log"
grep -qF "Journal error: cannot read the order log $logs/orders.db" "$tmp/err" ||
  fail "the message does not name the log: $(<"$tmp/err")"
[[ ! -s $tmp/out ]] || fail "a damaged log printed: $(<"$tmp/out")"

echo "journal command test passed"
