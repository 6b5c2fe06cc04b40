#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, in a build of their own (./build-fuzz), and runs each
# for a while (default 60 s), growing the corpus kept in that build.
#   tests/fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
SECONDS_EACH=${1:-60}
BUILD_DIR=${FERROWIN_FUZZ_BUILD_DIR:-build-fuzz}
command -v clang++ >/dev/null || { echo "clang++ is needed (apt-get install clang libclang-rt-14-dev)" >&2; exit 2; }
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERROWIN_FUZZ=ON \
    -DFERROWIN_BUILD_TESTS=OFF -DFERROWIN_BUILD_BENCH=OFF -DWITH_WINDOW=OFF >/dev/null
fi
cmake -S . -B "$BUILD_DIR" -DFERROWIN_FUZZ_SECONDS="$SECONDS_EACH" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target fuzzers
# The targets write files; in memory the writers' flushes cost nothing.
if [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
ctest --test-dir "$BUILD_DIR" -L fuzz --output-on-failure -j "$(nproc)"
