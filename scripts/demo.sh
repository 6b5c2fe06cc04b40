#!/usr/bin/env bash
# Builds Ferrowin, makes demo data in ./demo-data (a Messages database anchored to today) and runs the
# app on it: one scan into the review queue, then the status check. Nothing in your own application
# folder is read or written.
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

"$BUILD_DIR/app/ferrowin" --config "$DEMO/config.toml" scan
exec "$BUILD_DIR/app/ferrowin" --config "$DEMO/config.toml" check
