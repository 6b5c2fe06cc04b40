#!/usr/bin/env bash
# Measures the review page in Debian's Chromium over the real ferrowin binary with 2,000 pending items.
#
#   bench/page_bench.sh [BUILD_DIR]     (default: build; needs ferrowin and ferrowin-page-fixture, and
#                                        what scripts/setup.sh installs: node, Chromium, tests/page/node_modules)
#
# Figures: list_ready_ms, from navigation to the first frame after all 2,000 rows are in the feed (the
# page opens on the month; the list is pressed as soon as the document is parsed); j_frame_ms, the
# median time from a J keydown to the frame that shows the next row selected (15 presses);
# page_assets_bytes, index.html + hub.css + hub.js + hub-common.js as served (motion.js not counted).
# Target for the page's own files: under 250 KB. Then the calendar over the fake Google: a month of 500
# events and 300 items from navigation to the month on screen, beside an empty queue and calendar
# (month_first_paint*), and month changes from the press and from the answer's arrival
# (month_switch*; target under 100 ms once the answer has arrived).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}

source "$ROOT/bench/lib.sh"
need_built app/ferrowin tests/page/ferrowin-page-fixture tests/ferrowin-fake-google
need_command node nodejs
need_command /usr/bin/chromium chromium
[[ -d $ROOT/tests/page/node_modules/playwright-core ]] || { echo "playwright-core is missing: run scripts/setup.sh" >&2; exit 2; }

OUT=$(mktemp)
trap 'rm -f "$OUT"' EXIT
for figures in figures calendar_figures; do
  if ! TZ=UTC FERROWIN_BIN=$BUILD/app/ferrowin FERROWIN_PAGE_FIXTURE=$BUILD/tests/page/ferrowin-page-fixture \
    FERROWIN_FAKE_GOOGLE=$BUILD/tests/ferrowin-fake-google node "$ROOT/tests/page/$figures.test.mjs" >"$OUT" 2>&1; then
    cat "$OUT" >&2
    exit 1
  fi
  sed -n 's/^FIGURE //p' "$OUT"
done
