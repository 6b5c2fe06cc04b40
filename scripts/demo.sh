#!/usr/bin/env bash
# Builds Ferrowin, makes demo data in ./demo-data (a Messages database anchored to today) and runs the
# app on it: the status check, then the app itself, which reads the messages into the review queue and
# serves the review page on 127.0.0.1 (extra arguments, such as --no-browser, are passed on). Nothing in
# your own application folder is read or written.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=${FERROWIN_BUILD_DIR:-build}
DEMO=${FERROWIN_DEMO_DIR:-$PWD/demo-data}

rm -rf "$DEMO"
mkdir -p "$DEMO"
"$BUILD_DIR/bench/ferrowin-gen-chatdb" --out "$DEMO/chat.db" --messages 300 --conversations 12 --days 14 --seed 7
cat > "$DEMO/config.toml" <<TOML
# Ferrowin demo settings: everything lives in this folder.
[source]
db_path = "$DEMO/chat.db"
state_path = "$DEMO/state.db"
queue_path = "$DEMO/review.db"
learn_path = "$DEMO/learned.db"
accounts_path = "$DEMO/accounts.json"

[decide]
on_device_model = false
TOML

# The first of 8787..8789 that nothing answers on, as the desktop entry chooses.
PORT=8787
while (( PORT < 8790 )) && (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; do PORT=$((PORT + 1)); done

"$BUILD_DIR/app/ferrowin" --config "$DEMO/config.toml" check
echo
# Reads the demo messages, serves the review page and opens it in the browser; Control-C stops it.
exec "$BUILD_DIR/app/ferrowin" --config "$DEMO/config.toml" --port "$PORT" "$@"
