#!/usr/bin/env bash
# The judge helper's own cost: each request over a fake model server that answers at once, and the
# time from start to the availability line when no model server is running.
#
#   bench/judge_bench.sh [BUILD_DIR]   (REQUESTS=2000)
#
# Targets: under 2 ms per request; under 100 ms to the availability line with no server.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
source "$ROOT/bench/lib.sh"
need_built app/ferrowin-judge tests/ferrowin-fake-model
need_command hyperfine hyperfine
need_command python3 python3
REQUESTS=${REQUESTS:-2000}

bench_workdir judge-bench
coproc FAKE { exec "$BUILD/tests/ferrowin-fake-model"; }
SERVER_PID=$FAKE_PID
read -r MODEL_URL <&"${FAKE[0]}"

# Requests shaped like the application's: a message, its sender and times, and eight context lines.
python3 - "$REQUESTS" >"$WORK/requests.jsonl" <<'PY'
import json, sys
for i in range(int(sys.argv[1])):
    context = [{"from": "me" if j % 2 else "them", "text": f"line {j} of the talk about dinner plans"} for j in range(8)]
    print(json.dumps({"id": str(i), "text": f"dinner friday at 7? bring the {i} forks", "sent": "Wed Mar 5, 3:07 PM",
                      "from": "them", "who": "Sam", "date": "Fri Mar 7, 7:00 PM", "context": context}))
PY
: >"$WORK/none.jsonl"
JUDGE=$BUILD/app/ferrowin-judge

echo "== per request: $REQUESTS requests against a server that answers at once, minus a run with none"
hyperfine --style basic --warmup 2 --runs 10 --export-json "$WORK/requests.json" \
  -n "no requests" "FERROWIN_MODEL_URL=$MODEL_URL $JUDGE < $WORK/none.jsonl" \
  -n "$REQUESTS requests" "FERROWIN_MODEL_URL=$MODEL_URL $JUDGE < $WORK/requests.jsonl"
python3 - "$WORK/requests.json" "$REQUESTS" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
n = int(sys.argv[2])
wall = (runs[1]["mean"] - runs[0]["mean"]) / n * 1000
cpu = ((runs[1]["user"] + runs[1]["system"]) - (runs[0]["user"] + runs[0]["system"])) / n * 1000
print(f"per request: {wall:.3f} ms wall (the fake server's answer included), {cpu:.3f} ms of the helper's own CPU")
PY

NO_SERVER=http://127.0.0.1:$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')/v1
echo "== start-up to the availability line, no server at $NO_SERVER"
hyperfine --style basic --warmup 5 --runs 100 --export-json "$WORK/startup.json" \
  -n "no server" "FERROWIN_MODEL_URL=$NO_SERVER $JUDGE < /dev/null"
python3 - "$WORK/startup.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print(f"start-up to the availability line: mean {r['mean']*1000:.1f} ms, max {r['max']*1000:.1f} ms")
PY
