#!/usr/bin/env bash
# Builds Ferrowin, makes demo data in ./demo-data (a Messages database of a dozen conversations and two
# WhatsApp chat exports anchored to today, a Contacts database for the names, and settings that keep
# every store in that folder) and runs the app on it: the status check, then the app itself, which reads
# the messages into the review queue and serves the review page on 127.0.0.1 (--port N chooses its port;
# other arguments, such as --no-browser, are passed on). Nothing in your own application folder is read or written.
set -euo pipefail
cd "$(dirname "$0")/.."
DEMO=${FERROWIN_DEMO_DIR:-$PWD/demo-data}

# A demo still running from the folder would lose its files under it: refuse, before anything is built.
# The app names its process in live.json while it serves; a pid that is gone, or is no longer the app,
# is left over from a demo that was killed.
live_pid() {
  local live="$DEMO/live.json" pid
  [ -f "$live" ] || return 1
  pid=$(grep -o '"pid"[[:space:]]*:[[:space:]]*[0-9]*' "$live" | grep -o '[0-9]*$') || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  if [ -r "/proc/$pid/cmdline" ]; then tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q ferrowin || return 1; fi
  echo "$pid"
}
# --port chooses the port; it is read here, checked before anything is built, and passed on once.
PORT=""
PORT_GIVEN=0
ARGS=()
while (($#)); do
  case "$1" in
    --port | --port=*)
      if ((PORT_GIVEN)); then
        echo "demo: --port is given more than once; give it once" >&2
        exit 2
      fi
      PORT_GIVEN=1
      if [ "$1" = --port ]; then
        if (($# < 2)); then
          echo "demo: --port needs a value: a port number from 1 to 65535" >&2
          exit 2
        fi
        PORT=$2
        shift
      else
        PORT=${1#--port=}
      fi
      if ! [[ $PORT =~ ^[0-9]{1,5}$ ]] || ((10#$PORT < 1 || 10#$PORT > 65535)); then
        echo "demo: --port $PORT: a port is a number from 1 to 65535" >&2
        exit 2
      fi
      PORT=$((10#$PORT))
      ;;
    *) ARGS+=("$1") ;;
  esac
  shift
done

# What answers on 127.0.0.1:$1: nothing (status 1), "ferrowin" when it is Ferrowin's review server,
# else "other".
port_holder() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null || return 1
  local answer
  answer=$(timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" &&
    printf "GET /api/status HTTP/1.0\r\nHost: 127.0.0.1:%s\r\n\r\n" "$1" >&3 && cat <&3' _ "$1" 2>/dev/null) || true
  if grep -q '"access"' <<<"$answer" && grep -q '"version"' <<<"$answer"; then echo ferrowin; else echo other; fi
}

if [ -n "$PORT" ] && HOLDER=$(port_holder "$PORT"); then
  if [ "$HOLDER" = ferrowin ]; then
    echo "demo: port $PORT is in use by another Ferrowin (http://127.0.0.1:$PORT); stop it, or choose another" \
      "port with --port N" >&2
  else
    echo "demo: port $PORT is in use by another program; choose another port with --port N" >&2
  fi
  exit 1
fi
if [ -z "$PORT" ]; then
  # The first of 8787..8799 that nothing answers on, as the desktop entry chooses from 8787.
  PORT=8787
  while ((PORT < 8800)) && port_holder "$PORT" >/dev/null; do PORT=$((PORT + 1)); done
  if ((PORT == 8800)); then
    echo "demo: ports 8787 to 8799 are all in use; choose a free one with --port N" >&2
    exit 1
  fi
fi

if PID=$(live_pid); then
  echo "demo: a demo is still running from $DEMO (process $PID); stop it first (Control-C in its terminal)," \
    "or set FERROWIN_DEMO_DIR to another folder" >&2
  exit 1
fi

scripts/setup.sh
BUILD_DIR=${FERROWIN_BUILD_DIR:-build}
GENERATOR="$BUILD_DIR/tools/demo/ferrowin-demo-data"
APP="$BUILD_DIR/app/ferrowin"

if [ ! -x "$GENERATOR" ]; then
  echo "demo: $GENERATOR is missing; it is built with the benchmarks or the tests switched on" >&2
  exit 1
fi

# The folder is wiped and made again, so it must be one a demo made (or new, or empty): a mistyped
# FERROWIN_DEMO_DIR must never cost anyone their files.
if [ -e "$DEMO" ] && [ ! -e "$DEMO/.ferrowin-demo" ] && [ -n "$(ls -A "$DEMO" 2>/dev/null || echo x)" ] &&
  ! head -n 1 "$DEMO/config.toml" 2>/dev/null | grep -q '^# Ferrowin demo settings'; then
  echo "demo: $DEMO is not a demo folder; set FERROWIN_DEMO_DIR to a new or empty folder" >&2
  exit 1
fi
rm -rf "$DEMO"
mkdir -p "$DEMO"
"$GENERATOR" --out "$DEMO"

# Names for the demo's phone numbers come from the demo's own Contacts copy; only the app sees it.
run_app() { env FERROWIN_CONTACTS_DIR="$DEMO/contacts" "$APP" --config "$DEMO/config.toml" "$@"; }

run_app check
echo
# Reads the demo messages, serves the review page and opens it in the browser; Control-C stops it.
exec env FERROWIN_CONTACTS_DIR="$DEMO/contacts" "$APP" --config "$DEMO/config.toml" --port "$PORT" "${ARGS[@]}"
