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
need_command curl curl

bench_workdir slow-bench
bench_config "$WORK/config.toml" "$WORK/missing-chat.db" <<TOML
[run]
auto_check_seconds = 0
TOML
ulimit -n "$(ulimit -Hn)"
HOME=$WORK start_server "$WORK/config.toml" --windowed
"$BUILD/bench/slow_clients" "$PORT" "${CLIENTS:-2000}" "${DURATION:-15}" "${INTERVAL:-2}"
