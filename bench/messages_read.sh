#!/usr/bin/env bash
# Times one whole read of a 200,000-message Messages database by the reader (snapshot copy, then the
# main query in batches of 5,000) against the floor set by the tools alone: `cp` of the files plus the
# sqlite3 shell running the same query over the copy. Also measures the reader's peak memory.
#
#   bench/messages_read.sh [BUILD_DIR]      (default: build; needs ferrowin-gen-chatdb and
#                                             bench_messages_read built there)
#
# Targets: reader / tools <= 1.5; peak resident memory <= database files + 64 MB.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
GEN=$BUILD/bench/ferrowin-gen-chatdb
READER=$BUILD/bench/bench_messages_read
MESSAGES=${MESSAGES:-200000}
RUNS=${RUNS:-10}

source "$ROOT/bench/lib.sh"
need_built bench/ferrowin-gen-chatdb bench/bench_messages_read
need_command sqlite3 sqlite3
need_time

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ferrowin-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
DB=$WORK/data/chat.db

"$GEN" --out "$DB" --messages "$MESSAGES" --conversations 2000 --group-share 0.1 \
  --typedstream-share 0.33 --days 90 --seed 42 --now 2024-06-01T12:00:00Z

FILES=("$DB")
for suffix in -wal -shm; do [[ -e $DB$suffix ]] && FILES+=("$DB$suffix"); done
FILE_BYTES=$(stat -c %s "${FILES[@]}" | awk '{s += $1} END {print s}')

{
  echo ".parameter set ?1 0"
  echo ".parameter set ?2 -1"
  "$READER" --query
  echo ";"
} >"$WORK/query.sql"

# Both sides make a fresh copy, read it and remove it, as the reader's snapshot does.
ENGINE="rm -rf '$WORK/copy' && mkdir -m 700 '$WORK/copy' && cp -p ${FILES[*]} '$WORK/copy/' && sqlite3 '$WORK/copy/chat.db' < '$WORK/query.sql' > /dev/null && rm -rf '$WORK/copy'"
READ="'$READER' '$DB' 5000"

echo
echo "reader:  $READ"
echo "tools:   cp -p ${#FILES[@]} files + sqlite3 running the main query"
eval "$READ"

if command -v hyperfine >/dev/null; then
  hyperfine --style basic --warmup 2 --runs "$RUNS" --export-json "$WORK/times.json" \
    -n reader "$READ" -n tools "$ENGINE"
  mapfile -t MEANS < <(hyperfine_means "$WORK/times.json")
  READER_S=${MEANS[0]}
  TOOLS_S=${MEANS[1]}
else
  mean_of() {
    local total=0 start end
    for _ in 1 2; do eval "$1" >/dev/null; done
    for ((i = 0; i < RUNS; i++)); do
      start=$(date +%s%N)
      eval "$1" >/dev/null
      end=$(date +%s%N)
      total=$((total + end - start))
    done
    awk -v t="$total" -v n="$RUNS" 'BEGIN {printf "%.6f", t / n / 1e9}'
  }
  READER_S=$(mean_of "$READ")
  TOOLS_S=$(mean_of "$ENGINE")
fi

PEAK_KB=$(peak_rss_kb "$READER" "$DB" 5000)

echo
awk -v r="$READER_S" -v t="$TOOLS_S" -v kb="$PEAK_KB" -v bytes="$FILE_BYTES" -v n="$MESSAGES" 'BEGIN {
  ratio = r / t
  mb = 1024 * 1024
  printf "messages:            %d\n", n
  printf "reader (mean):       %.3f s\n", r
  printf "cp + sqlite3 (mean): %.3f s\n", t
  printf "ratio:               %.2f  (target <= 1.5: %s)\n", ratio, ratio <= 1.5 ? "met" : "MISSED"
  printf "database files:      %.1f MB\n", bytes / mb
  printf "reader peak RSS:     %.1f MB  (target <= files + 64 MB = %.1f MB: %s)\n", kb / 1024,
         bytes / mb + 64, kb * 1024 <= bytes + 64 * mb ? "met" : "MISSED"
}'
