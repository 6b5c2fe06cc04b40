#!/usr/bin/env bash
# The phone's copy: the review page on the phone listener over the fake Tailscale certificate, in
# Debian's Chromium at 390 px inside a network namespace (needs root), with the app stopped, so every
# answer comes from the copy the phone kept. Seven reloads: from the reload to the month on screen and
# then the whole list of COUNT pending items drawn (median, min, max). Target: under 1 s.
#
#   bench/phone_copy_bench.sh [BUILD_DIR] [COUNT]     (default: build, 2000)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
COUNT=${2:-2000}

source "$ROOT/bench/lib.sh"
need_built app/ferrowin tests/page/ferrowin-page-fixture
need_command node nodejs
need_command /usr/bin/chromium chromium
need_command ip iproute2
[[ -d $ROOT/tests/page/node_modules/playwright-core ]] || { echo "playwright-core is missing: run scripts/setup.sh" >&2; exit 2; }

OUT=$(mktemp)
trap 'rm -f "$OUT"' EXIT
if ! TZ=UTC FERROWIN_BIN=$BUILD/app/ferrowin FERROWIN_PAGE_FIXTURE=$BUILD/tests/page/ferrowin-page-fixture \
  FERROWIN_COPY_BENCH=$COUNT node --test --test-reporter=tap --test-name-pattern='^figures' \
  "$ROOT/tests/page/offline.test.mjs" >"$OUT" 2>&1; then
  cat "$OUT" >&2
  exit 1
fi
grep -q 'copy_month_and_list_ms' "$OUT" || { grep -E 'skip|SKIP' "$OUT" >&2; echo "no figures (skipped?)" >&2; exit 1; }
grep -o 'copy_month_and_list_ms.*' "$OUT"
