#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each for a while (default 60 s).
#   tests/fuzz/run.sh [SECONDS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SECONDS_EACH=${1:-60}
OUT=${FUZZ_DIR:-/tmp/ferrowin-fuzz}
mkdir -p "$OUT"
# The targets write files; in memory the writers' flushes cost nothing.
if [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
command -v clang++ >/dev/null || { echo "clang++ is needed (apt-get install clang libclang-rt-14-dev)" >&2; exit 2; }
FLAGS=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I"$ROOT" -I"$ROOT/build/generated"
       -DUSE_OS_TZDB=1 -DTOML_HEADER_ONLY=0 -DTOML_SHARED_LIB=1)
UTIL=("$ROOT"/util/{fd,files,process,regex,sqlite,text,time}.cpp)
clang++ "${FLAGS[@]}" "$ROOT/tests/fuzz/decode_fuzz.cpp" "$ROOT/sources/messages/typedstream.cpp" "${UTIL[@]}" \
  -lsqlite3 -lpcre2-8 -ldate-tz -o "$OUT/decode_fuzz"
clang++ "${FLAGS[@]}" "$ROOT/tests/fuzz/settings_fuzz.cpp" "$ROOT"/core/{config,environment,settings_writer,signal,toml_lines}.cpp \
  "$ROOT/platform/app_folder.cpp" "${UTIL[@]}" -ltomlplusplus -lsqlite3 -lpcre2-8 -ldate-tz -o "$OUT/settings_fuzz"
clang++ "${FLAGS[@]}" "$ROOT/tests/fuzz/judgement_fuzz.cpp" "$ROOT"/judgement/{prefilter,triggers,date_phrases,dates,context}.cpp \
  "$ROOT/core/signal.cpp" "${UTIL[@]}" -lsqlite3 -lpcre2-8 -ldate-tz -o "$OUT/judgement_fuzz"
clang++ "${FLAGS[@]}" "$ROOT/tests/fuzz/exports_fuzz.cpp" "$ROOT"/sources/exports/{android,common,json_walk,meta,telegram,whatsapp,xml_tags,zip}.cpp \
  "$ROOT/core/signal.cpp" "$ROOT/platform/app_folder.cpp" "${UTIL[@]}" -lsqlite3 -lpcre2-8 -ldate-tz -lzip -licuuc -licui18n -o "$OUT/exports_fuzz"
clang++ "${FLAGS[@]}" "$ROOT/tests/fuzz/request_fuzz.cpp" "$ROOT"/addons/registry.cpp "$ROOT"/web/{trust,static_files,request_gate}.cpp \
  "$ROOT"/core/{config,environment,settings_writer,signal,toml_lines}.cpp "$ROOT/platform/app_folder.cpp" "$ROOT/util/json_text.cpp" \
  "${UTIL[@]}" -ltomlplusplus -lsqlite3 -lpcre2-8 -ldate-tz -o "$OUT/request_fuzz"
clang++ "${FLAGS[@]}" "$ROOT/tests/fuzz/feeds_fuzz.cpp" "$ROOT"/sources/gmail/{listing,message,mime,text}.cpp \
  "$ROOT/sources/canvas/feed.cpp" "$ROOT/core/signal.cpp" "$ROOT/util/json_text.cpp" "${UTIL[@]}" \
  -lsqlite3 -lpcre2-8 -ldate-tz -licuuc -licui18n -o "$OUT/feeds_fuzz"
for target in decode_fuzz settings_fuzz judgement_fuzz exports_fuzz request_fuzz feeds_fuzz; do
  mkdir -p "$OUT/corpus-$target"
  # Request bodies may be up to a megabyte: inputs that long are where nesting and size faults hide.
  max_len=4096
  [[ $target == request_fuzz ]] && max_len=1100000
  "$OUT/$target" -max_total_time="$SECONDS_EACH" -max_len="$max_len" "$OUT/corpus-$target"
done
