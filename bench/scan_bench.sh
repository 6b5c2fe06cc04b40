#!/usr/bin/env bash
# Times `ferrowin scan` over a generated Messages database of everyday texts (a fifth name a day or a
# time) spread over the last 30 days, against the read-only floor of the same database: the reader's
# snapshot copy and fetch of every row (bench_messages_read). Also times a second pass over the
# unchanged database and measures the first pass's peak memory.
#
#   bench/scan_bench.sh [BUILD_DIR]     (default: build; needs ferrowin, ferrowin-gen-chatdb and
#                                         bench_messages_read built there)
#
# Targets: first pass <= 4 x read; second pass <= 0.2 x first; peak RSS < database + 150 MB.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
APP=$BUILD/app/ferrowin
GEN=$BUILD/bench/ferrowin-gen-chatdb
READER=$BUILD/bench/bench_messages_read
MESSAGES=${MESSAGES:-200000}
RUNS=${RUNS:-5}

source "$ROOT/bench/lib.sh"
need_built app/ferrowin bench/ferrowin-gen-chatdb bench/bench_messages_read
need_command hyperfine hyperfine
need_time

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ferrowin-scan-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
DB=$WORK/chat.db
"$GEN" --out "$DB" --messages "$MESSAGES" --conversations 2000 --group-share 0.1 \
  --typedstream-share 0.33 --dated-share 0.2 --days 30 --seed 42 >/dev/null

bench_config "$WORK/config.toml" "$DB" </dev/null

FILES=("$DB")
for suffix in -wal -shm; do [[ -e $DB$suffix ]] && FILES+=("$DB$suffix"); done
FILE_BYTES=$(stat -c %s "${FILES[@]}" | awk '{s += $1} END {print s}')
SCAN="'$APP' --config '$WORK/config.toml' scan"
FRESH="rm -rf '$WORK/data'"

echo "first pass:"
eval "$FRESH"; eval "$SCAN"
hyperfine --style basic --warmup 1 --runs "$RUNS" --export-json "$WORK/first.json" \
  -n read "'$READER' '$DB' 5000" -n first --prepare "$FRESH" "$SCAN"
eval "$FRESH"; eval "$SCAN" >/dev/null
hyperfine --style basic --warmup 1 --runs "$RUNS" --export-json "$WORK/second.json" -n second "$SCAN"

eval "$FRESH"
PEAK_KB=$(peak_rss_kb "$APP" --config "$WORK/config.toml" scan)
QUEUED=$(sqlite3 "$WORK/data/review.db" 'select count(*) from review' 2>/dev/null || echo "?")

mapfile -t FIRST < <(hyperfine_means "$WORK/first.json")
SECOND=$(hyperfine_means "$WORK/second.json")
echo
awk -v read="${FIRST[0]}" -v first="${FIRST[1]}" -v second="$SECOND" -v kb="$PEAK_KB" -v bytes="$FILE_BYTES" \
    -v n="$MESSAGES" -v queued="$QUEUED" 'BEGIN {
  mb = 1024 * 1024
  printf "messages:               %d (%s queued)\n", n, queued
  printf "read (snapshot+fetch):  %.3f s\n", read
  printf "first pass:             %.3f s  ratio %.2f (target <= 4: %s)\n", first, first / read, first <= 4 * read ? "met" : "MISSED"
  printf "second pass:            %.3f s  ratio %.3f of first (target <= 0.2: %s)\n", second, second / first, second <= 0.2 * first ? "met" : "MISSED"
  printf "database files:         %.1f MB\n", bytes / mb
  printf "first pass peak RSS:    %.1f MB, %.1f MB beyond the database (target < 150: %s)\n", kb / 1024,
         kb / 1024 - bytes / mb, kb * 1024 < bytes + 150 * mb ? "met" : "MISSED"
}'
