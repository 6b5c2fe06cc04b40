#!/usr/bin/env bash
# Times `ferrowin scan` over a generated WhatsApp export of about 20 MB (no Messages database, so the
# export is the whole pass) and reports messages per second, next to the reader alone on the same file.
#
#   bench/export_scan_bench.sh [BUILD_DIR]   (default: build; needs ferrowin, ferrowin-gen-whatsapp
#                                              and bench_whatsapp_read built there)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
APP=$BUILD/app/ferrowin
GEN=$BUILD/bench/ferrowin-gen-whatsapp
READER=$BUILD/bench/bench_whatsapp_read
MB=${MB:-20}
RUNS=${RUNS:-5}

source "$ROOT/bench/lib.sh"
need_built app/ferrowin bench/ferrowin-gen-whatsapp bench/bench_whatsapp_read
need_command hyperfine hyperfine
need_time

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ferrowin-export-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# About 18 years of chat at the generator's pace, ending around now; the window covers all of it.
SUMMARY=$("$GEN" --out "$WORK/wa" --mb "$MB" --seed 1 --dated-share 0.2 --start 2008-06-15)
MESSAGES=$(sed -E 's/.*: ([0-9]+) messages.*/\1/' <<<"$SUMMARY")

bench_config "$WORK/config.toml" "$WORK/no-messages/chat.db" "whatsapp_export = \"$WORK/wa\"
display_name = \"Me\"" <<TOML
[scope]
lookback_days = 10000
TOML

SCAN="'$APP' --config '$WORK/config.toml' scan"
FRESH="rm -rf '$WORK/data'"
eval "$FRESH"; eval "$SCAN"
hyperfine --style basic --warmup 1 --runs "$RUNS" --export-json "$WORK/times.json" \
  -n read "TZ=UTC '$READER' '$WORK/wa/_chat.txt' 1 Me" -n scan --prepare "$FRESH" "$SCAN"
eval "$FRESH"
PEAK_KB=$(peak_rss_kb "$APP" --config "$WORK/config.toml" scan)

mapfile -t MEANS < <(hyperfine_means "$WORK/times.json")
echo
awk -v read="${MEANS[0]}" -v scan="${MEANS[1]}" -v n="$MESSAGES" -v kb="$PEAK_KB" \
    -v bytes="$(stat -c %s "$WORK/wa/_chat.txt")" 'BEGIN {
  printf "export:            %.1f MB, %d messages\n", bytes / 1048576, n
  printf "reader alone:      %.3f s  (%.0f messages/s)\n", read, n / read
  printf "scan (read+ingest): %.3f s  (%.0f messages/s)\n", scan, n / scan
  printf "scan peak RSS:     %.1f MB\n", kb / 1024
}'
