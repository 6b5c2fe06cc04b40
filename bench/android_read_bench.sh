#!/usr/bin/env bash
# Reads a generated Android messages backup of about 200 MB (MB=...) with the Android reader alone and
# reports its speed and peak memory, which must stay flat whatever the size of the file.
#
#   bench/android_read_bench.sh [BUILD_DIR]   (default: build; needs ferrowin-gen-android and
#                                               bench_android_read built there)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
MB=${MB:-200}
RUNS=${RUNS:-3}

source "$ROOT/bench/lib.sh"
need_built bench/ferrowin-gen-android bench/bench_android_read
need_time

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ferrowin-android-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# Texts only (the most markup to read per byte), then the same size with photos in a fifth of the MMS
# (most of such a file is attachments the reader passes over), then a small one: the peak memory of
# all three must be alike.
for kind in text photos; do
  share=0; [[ $kind == photos ]] && share=0.2
  rm -f "$WORK/sms-bench.xml"
  echo "== $kind: $("$BUILD/bench/ferrowin-gen-android" --out "$WORK/sms-bench.xml" --mb "$MB" --seed 1 --photo-share "$share")"
  TZ=UTC "$BUILD/bench/bench_android_read" "$WORK/sms-bench.xml" "$RUNS"
  echo "peak RSS (/usr/bin/time): $(peak_rss_kb "$BUILD/bench/bench_android_read" "$WORK/sms-bench.xml" 1) KB"
done
"$BUILD/bench/ferrowin-gen-android" --out "$WORK/sms-small.xml" --mb 2 --seed 1 --photo-share 0 >/dev/null
echo "== 2 MB backup: peak RSS $(peak_rss_kb "$BUILD/bench/bench_android_read" "$WORK/sms-small.xml" 1) KB"
