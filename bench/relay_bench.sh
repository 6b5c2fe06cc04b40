#!/usr/bin/env bash
# Measures ferrowin-relay the way the app uses it: "take" requests against a mailbox of 10,000 boxes,
# each holding a sealed snapshot and a few sealed changes, the relay held to one core.
#
#   bench/relay_bench.sh [BUILD_DIR]     (default: build; needs ferrowin-relay)
#
# Figures: "take" requests per second on one core (wrk, one request per connection, random boxes),
# non-200 answers and socket errors, p99 latency, and the relay's peak resident memory (VmHWM); then
# the peak memory when 32 clients at once each "put" a snapshot of the largest size, three times over.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
RELAY=$BUILD/app/ferrowin-relay
BOXES=${BOXES:-10000}
CHANGES_PER_BOX=${CHANGES_PER_BOX:-3}
CLIENTS=${CLIENTS:-32}
SECONDS_UNDER_LOAD=${SECONDS_UNDER_LOAD:-10}
CORE=${CORE:-0}

source "$ROOT/bench/lib.sh"
need_built app/ferrowin-relay
need_command wrk wrk
need_command sqlite3 sqlite3
need_command taskset util-linux

bench_workdir relay-bench

start_relay() {
  taskset -c "$CORE" "$RELAY" --listen 127.0.0.1:0 --data "$WORK/data" --rate 1000000000 --connections 100000 >"$WORK/relay.out" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 100); do
    PORT=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$WORK/relay.out" 2>/dev/null | grep -o '[0-9]*$' || true)
    [[ -n $PORT ]] && return
    sleep 0.1
  done
  echo "the relay did not start" >&2
  cat "$WORK/relay.out" >&2
  exit 1
}

# The relay makes its file; the boxes are then filled in directly, sealed texts of realistic sizes
# (a snapshot of about 200 KB of Base64, changes of about 400 bytes). Box ids are 24 digits.
start_relay
kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true
sqlite3 "$WORK/data/relay.db" "
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $BOXES - 1)
  INSERT INTO boxes (box, used)
    SELECT printf('%024d', i), unixepoch() FROM n;
  INSERT INTO snapshots (box, data) SELECT box, hex(randomblob(100000)) FROM boxes;
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $BOXES * $CHANGES_PER_BOX - 1)
  INSERT INTO changes (box, data) SELECT printf('%024d', i % $BOXES), hex(randomblob(200)) FROM n;" >/dev/null
DB_MB=$(( $(stat -c %s "$WORK/data/relay.db") / 1048576 ))

start_relay
cat >"$WORK/take.lua" <<LUA
math.randomseed(7)
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
request = function()
  local box = string.format("%024d", math.random(0, $BOXES - 1))
  return wrk.format(nil, "/api/relay", nil, '{"op":"take","box":"' .. box .. '"}')
end
done = function(summary, latency, requests)
  io.write(string.format("non-200: %d\n", summary.errors.status))
end
LUA
RSS_BEFORE=$(awk '/^VmRSS/ {print $2}' "/proc/$SERVER_PID/status")
taskset -c "$((CORE + 1))-$((CORE + 3))" wrk -t 3 -c "$CLIENTS" -d "${SECONDS_UNDER_LOAD}s" --latency \
  -H "Connection: close" -s "$WORK/take.lua" "http://127.0.0.1:$PORT/" >"$WORK/wrk.txt"
PEAK=$(awk '/^VmHWM/ {print $2}' "/proc/$SERVER_PID/status")
RSS_AFTER=$(awk '/^VmRSS/ {print $2}' "/proc/$SERVER_PID/status")

echo "ferrowin-relay, $BOXES boxes ($CHANGES_PER_BOX changes each, relay.db $DB_MB MB), pinned to core $CORE,"
echo "wrk: $CLIENTS connections for ${SECONDS_UNDER_LOAD} s, one request per connection"
grep -E "Requests/sec|Socket errors|non-200|^ +(50|99)%" "$WORK/wrk.txt" | sed 's/^ */  /'
echo "  resident memory: $((RSS_BEFORE / 1024)) MB before, $((RSS_AFTER / 1024)) MB after, peak $((PEAK / 1024)) MB"

# The largest uploads, 32 at a time, on a fresh relay.
kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true
rm -rf "$WORK/data"
start_relay
python3 - "$WORK/big.json" <<'PY'
import json, sys
open(sys.argv[1], "w").write(json.dumps({"op": "put", "box": "B" * 24, "data": "A" * (8 * 1024 * 1024 - 100)}))
PY
OK=0
for round in 1 2 3; do
  pids=()
  for i in $(seq 32); do
    curl -s -o /dev/null -w '%{http_code}\n' --data-binary @"$WORK/big.json" "http://127.0.0.1:$PORT/api/relay" \
      >>"$WORK/codes" & pids+=($!)
  done
  wait "${pids[@]}"
done
OK=$(grep -c '^200$' "$WORK/codes" || true)
PEAK=$(awk '/^VmHWM/ {print $2}' "/proc/$SERVER_PID/status")
echo "32 clients at once putting 8 MiB snapshots, 3 rounds: $OK of 96 answered 200; peak memory $((PEAK / 1024)) MB"
