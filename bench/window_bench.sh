#!/usr/bin/env bash
# The app's own window over 2,000 pending items, on a virtual display (Xvfb) with a small window manager
# (openbox), both started here and stopped at the end.
#
#   bench/window_bench.sh [BUILD_DIR] [RUNS]   launch to the first painted list: the window against
#                                              headless Chromium on the same page (median of RUNS, 5)
#   MINUTES=10 bench/window_bench.sh memory [BUILD_DIR]
#                                              memory of the whole app (ferrowin and the web view's
#                                              processes) with the window open and idle for MINUTES
#
# Launch is timed from starting ferrowin: for the window, until the rows' pixels are on the display
# (ferrowin-first-paint); for the browser, ferrowin serving, Chromium launched as soon as it serves, and
# the first frame with rows (bench/browser_first_paint.mjs). Needs what scripts/setup.sh installs.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
MODE=launch
if [[ ${1:-} == memory ]]; then MODE=memory; shift; fi
BUILD=${1:-$ROOT/build}
RUNS=${2:-5}

source "$ROOT/bench/lib.sh"
need_built app/ferrowin tests/page/ferrowin-page-fixture
need_command xvfb-run xvfb
need_command openbox openbox
need_command dbus-run-session dbus

# Everything below runs on its own virtual display and session bus.
if [[ -z ${FERROWIN_BENCH_DISPLAY:-} ]]; then
  FERROWIN_BENCH_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" \
    $([[ $MODE == memory ]] && echo memory) "$BUILD" "$RUNS"
fi

bench_workdir window
openbox --sm-disable >/dev/null 2>&1 &
WM_PID=$!
trap '[[ -n ${APP_PID:-} ]] && kill "$APP_PID" 2>/dev/null; kill "$WM_PID" 2>/dev/null; rm -rf "$WORK"' EXIT
sleep 1

printf '{"chats":[],"items":[],"bulk":{"count":2000},"chatdb":"%s","queue":"%s"}' \
  "$WORK/chat.db" "$WORK/data/review.db" >"$WORK/fixture.json"
"$BUILD/tests/page/ferrowin-page-fixture" "$WORK/fixture.json" >/dev/null
bench_config "$WORK/config.toml" "$WORK/chat.db" <<<$'[run]\nauto_check_seconds = 0\ncheck_for_updates = false'
export HOME=$WORK XDG_DATA_HOME=$WORK/xdg TZ=UTC FERROWIN_NO_MODEL=1
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

if [[ $MODE == launch ]]; then
  need_built bench/ferrowin-first-paint
  window=() browser=()
  for _ in $(seq "$RUNS"); do
    rm -f "$WORK/data/window.json"
    window+=("$("$BUILD/bench/ferrowin-first-paint" "$BUILD/app/ferrowin" --config "$WORK/config.toml" --windowed \
      --no-browser --port "$(free_port)" | sed -n 's/^first_rows_ms=//p')")
    browser+=("$(node "$ROOT/bench/browser_first_paint.mjs" "$BUILD/app/ferrowin" "$WORK/config.toml" "$(free_port)" \
      | sed -n 's/^first_rows_ms=//p')")
  done
  w=$(printf '%s\n' "${window[@]}" | median)
  b=$(printf '%s\n' "${browser[@]}" | median)
  echo "window_first_rows_ms=$w (runs: ${window[*]})"
  echo "browser_first_rows_ms=$b (runs: ${browser[*]})"
  awk -v w="$w" -v b="$b" 'BEGIN { printf "window_vs_browser=%+.0f%% (target: at most +20%%)\n", (w - b) * 100 / b }'
  exit 0
fi

# Memory: the app and every process under it (the web view's web and network processes), once the
# window has been idle for MINUTES.
MINUTES=${MINUTES:-10}
"$BUILD/app/ferrowin" --config "$WORK/config.toml" --windowed --no-browser --port "$(free_port)" >"$WORK/app.log" 2>&1 &
APP_PID=$!
sleep $((MINUTES * 60))
tree() { echo "$1"; for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$child"; done; }
total_rss=0 total_pss=0
for pid in $(tree "$APP_PID"); do
  rss=$(awk '/^Rss:/ {print $2}' /proc/"$pid"/smaps_rollup)
  pss=$(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup)
  printf '%-28s pid %-7s rss %7s KB  pss %7s KB\n' "$(cat /proc/"$pid"/comm)" "$pid" "$rss" "$pss"
  total_rss=$((total_rss + rss)) total_pss=$((total_pss + pss))
done
echo "app_idle_${MINUTES}min_rss_kb=$total_rss app_idle_${MINUTES}min_pss_kb=$total_pss"
