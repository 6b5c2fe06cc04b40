#!/usr/bin/env bash
# The page's requests while a crowd of slow clients trickles header lines at the real server.
#
#   bench/slow_clients_bench.sh [BUILD_DIR]   (CLIENTS=2000 DURATION=15 INTERVAL=2)
#
# Target: every ordinary GET /api/status answered, p99 under 100 ms, with 2,000 slow clients.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
source "$ROOT/bench/lib.sh"
need_built app/ferrowin bench/slow_clients

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ferrowin-slow-bench-XXXXXX")
SERVER_PID=
cleanup() {
  [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$WORK/config.toml" <<TOML
[source]
db_path = "$WORK/missing-chat.db"
state_path = "$WORK/data/state.db"
queue_path = "$WORK/data/review.db"
learn_path = "$WORK/data/learned.db"
[decide]
on_device_model = false
[run]
auto_check_seconds = 0
TOML
ulimit -n "$(ulimit -Hn)"
HOME=$WORK "$BUILD/app/ferrowin" --config "$WORK/config.toml" --windowed --no-browser --port "$PORT" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do curl -fs "http://127.0.0.1:$PORT/api/status" >/dev/null && break; sleep 0.1; done
"$BUILD/bench/slow_clients" "$PORT" "${CLIENTS:-2000}" "${DURATION:-15}" "${INTERVAL:-2}"
