#!/usr/bin/env bash
# Builds everything and runs the whole test suite; then the tests that read the clock once more at each
# of a set of moments under a fake clock, and each fuzz target for a short while.
#   scripts/test.sh             everything
#   scripts/test.sh ARGS...     only the suite, with ARGS handed to ctest (e.g. -R Calendar, -L page)
# FERROWIN_FUZZ_SECONDS sets how long each fuzz target runs (default 20; 0 leaves fuzzing out).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=${FERROWIN_BUILD_DIR:-build}
JOBS=$(nproc)
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "$@"
(($# == 0)) || exit 0

# The moments where date arithmetic goes wrong, in UTC: every weekday at a different hour (late Sunday
# included, when "Saturday" has just passed), half an hour before each clock change of New York and
# Berlin, the last minutes of a year, and a leap day.
MOMENTS=(
  "2027-01-04 00:20" "2027-01-05 09:00" "2027-01-06 12:00" "2027-01-07 12:00" "2027-01-08 23:40"
  "2027-01-09 06:00" "2027-01-10 23:40"
  "2027-03-14 06:30" "2027-11-07 05:30" "2027-03-28 00:30" "2027-10-31 00:30"
  "2027-12-31 23:40" "2028-02-29 12:00"
)
# The fake clock is an offset from the real one, so that every program a test starts lives at the same
# moment as the test; the steady clock stays real, as the tests' deadlines are measured on it.
failed=()
for moment in "${MOMENTS[@]}"; do
  offset=$(($(date -u -d "$moment" +%s) - $(date -u +%s)))
  echo "== the tests that read the clock, at $moment UTC"
  FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f "$(printf '%+d' "$offset")" \
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" -L clock --progress || failed+=("$moment")
done
if ((${#failed[@]})); then
  printf 'Tests that read the clock failed at: %s\n' "${failed[@]/%/ UTC}" >&2
  exit 1
fi

FUZZ_SECONDS=${FERROWIN_FUZZ_SECONDS:-20}
if ((FUZZ_SECONDS > 0)); then
  tests/fuzz/run.sh "$FUZZ_SECONDS"
fi
