#!/usr/bin/env bash
# Measures the review server the way the page and a status companion use it: the real ferrowin binary
# over a queue of 2,000 pending items, with its Messages database padded to 1 GB so that the access
# probe behind /api/status works against a large file.
#
#   bench/server_bench.sh [BUILD_DIR]     (default: build; needs ferrowin and ferrowin-gen-chatdb)
#
# Figures: one client at a time, median (and p99) of GET /api/items, /api/notch and /api/status;
# then 64 clients for 10 s against /api/items and /api/status: socket errors, non-200 answers, p99,
# and the server's resident memory before and after.
# Also the first answers after the queue or the database changed.
# Targets: /api/items median < 10 ms, /api/notch < 5 ms, /api/status < 20 ms; under load no errors,
# p99 < 100 ms, memory back within 20 MB.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
APP=$BUILD/app/ferrowin
GEN=$BUILD/bench/ferrowin-gen-chatdb
PENDING=${PENDING:-2000}
PAD_MB=${PAD_MB:-1024}
CLIENTS=${CLIENTS:-64}
SECONDS_UNDER_LOAD=${SECONDS_UNDER_LOAD:-10}

source "$ROOT/bench/lib.sh"
need_built app/ferrowin bench/ferrowin-gen-chatdb
need_command wrk wrk
need_command sqlite3 sqlite3
need_command curl curl

bench_workdir server-bench

DB=$WORK/chat.db
"$GEN" --out "$DB" --messages 80000 --conversations 800 --dated-share 0.2 --days 30 --seed 9 >/dev/null
bench_config "$WORK/config.toml" "$DB" <<TOML
[run]
auto_check_seconds = 0
TOML

"$APP" --config "$WORK/config.toml" scan >/dev/null
sqlite3 "$WORK/data/review.db" "DELETE FROM review WHERE status = 'pending' AND rowid NOT IN
  (SELECT rowid FROM review WHERE status = 'pending' ORDER BY rowid LIMIT $PENDING)"
QUEUED=$(sqlite3 "$WORK/data/review.db" "SELECT count(*) FROM review WHERE status = 'pending'")

# Pads the database with a table the reader never looks at, so every copy of it costs a full 1 GB.
sqlite3 "$DB" "PRAGMA journal_mode = DELETE; CREATE TABLE padding (b BLOB);
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $PAD_MB)
  INSERT INTO padding SELECT randomblob(1048576) FROM n;" >/dev/null
DB_MB=$(( $(stat -c %s "$DB") / 1048576 ))

# Ready once its first pass has finished.
READY='"checked_at":"' start_server "$WORK/config.toml"

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$SERVER_PID/status"; }

# "50%" and "99%" latencies of a wrk --latency report, in ms.
percentile_ms() {
  awk -v p="$1" '$1 == p {v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
    if (u == "us") v /= 1000; else if (u == "s") v *= 1000; printf "%.2f", v}' "$2"
}

echo "queue: $QUEUED pending items; Messages database: $DB_MB MB"
echo
echo "one client at a time (wrk -t1 -c1 -d5s):"
for path in /api/items /api/notch /api/status; do
  wrk -t1 -c1 -d5s --latency "$URL$path" >"$WORK/one.txt"
  printf '  GET %-12s median %6s ms   p99 %6s ms   %s requests/s\n' "$path" \
    "$(percentile_ms 50% "$WORK/one.txt")" "$(percentile_ms 99% "$WORK/one.txt")" \
    "$(awk '/Requests\/sec/ {print $2}' "$WORK/one.txt")"
done

# Every answer above after the first is the kept text; this is the cost when the queue has just changed.
for _ in $(seq 21); do
  sqlite3 "$WORK/data/review.db" "UPDATE review SET why = 'bench ' || random() WHERE rowid = (SELECT min(rowid) FROM review)"
  curl -s -o /dev/null -w '%{time_total}\n' "$URL/api/items"
done | sort -n | awk '{t[NR] = $1} END {printf "  GET /api/items   right after a change to the queue: median %.2f ms of %d\n", t[int((NR + 1) / 2)] * 1000, NR}'

# Messages writes its database all day; the probe reads a changed file again (without copying it).
for _ in $(seq 21); do
  touch "$DB"
  curl -s -o /dev/null -w '%{time_total}\n' "$URL/api/status"
done | sort -n | awk '{t[NR] = $1} END {printf "  GET /api/status  right after the database changed: median %.2f ms of %d\n", t[int((NR + 1) / 2)] * 1000, NR}'

cat >"$WORK/mixed.lua" <<'LUA'
local paths = {"/api/items", "/api/status"}
local n = 0
request = function()
  n = n + 1
  return wrk.format("GET", paths[n % 2 + 1])
end
LUA
sleep 1
BEFORE=$(rss_kb)
echo
echo "$CLIENTS clients for ${SECONDS_UNDER_LOAD} s on /api/items and /api/status (wrk -t1 -c$CLIENTS):"
wrk -t1 -c"$CLIENTS" -d"${SECONDS_UNDER_LOAD}s" --timeout 5s --latency -s "$WORK/mixed.lua" "$URL" >"$WORK/load.txt"
PEAK=$(rss_kb)
sleep 3
AFTER=$(rss_kb)
grep -E "requests in|Socket errors|Non-2xx" "$WORK/load.txt" | sed 's/^ */  /'
grep -q "Socket errors" "$WORK/load.txt" || echo "  socket errors: none"
grep -q "Non-2xx" "$WORK/load.txt" || echo "  non-200 answers: none"
echo "  median $(percentile_ms 50% "$WORK/load.txt") ms   p99 $(percentile_ms 99% "$WORK/load.txt") ms"
echo "  server memory: before $((BEFORE / 1024)) MB, at the end of the load $((PEAK / 1024)) MB, 3 s later $((AFTER / 1024)) MB ($(( (AFTER - BEFORE) / 1024 )) MB above before)"
