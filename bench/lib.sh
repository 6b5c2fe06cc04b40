# Shared by the benchmark scripts: checks for what they need, and the two figures they all read.
# Source it after setting BUILD.

# Exits with 2 unless every named program is built under $BUILD (paths relative to it).
need_built() {
  local missing=()
  for tool in "$@"; do [[ -x $BUILD/$tool ]] || missing+=("$tool"); done
  if ((${#missing[@]})); then
    echo "missing ${missing[*]}; build with: ninja -C $BUILD $(for t in "$@"; do printf '%s ' "${t##*/}"; done)" >&2
    exit 2
  fi
}

# Exits with 2 unless the command exists; the message names the Debian package.
need_command() {
  command -v "$1" >/dev/null || { echo "$1 is needed (apt-get install $2)" >&2; exit 2; }
}

# /usr/bin/time measures peak memory; root installs it when it is missing.
need_time() {
  [[ -x /usr/bin/time ]] && return
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
    apt-get install -y time >/dev/null
  else
    echo "/usr/bin/time is needed (apt-get install time)" >&2
    exit 2
  fi
}

# Runs the command once, output discarded, and prints its peak resident memory in KB.
peak_rss_kb() {
  local report
  report=$(mktemp)
  /usr/bin/time -v "$@" >/dev/null 2>"$report"
  awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$report"
  rm -f "$report"
}

# The mean times in seconds of a hyperfine JSON export, one per line, in command order.
hyperfine_means() {
  grep -o '"mean": *[0-9.e+-]*' "$1" | awk '{print $2}'
}

# Writes a settings file at $1 for a benchmark: Messages database $2, stores in $(dirname $1)/data, the
# model off. $3 holds further [source] lines; further tables come on standard input.
bench_config() {
  local dir
  dir=$(dirname "$1")
  {
    printf '[source]\ndb_path = "%s"\n' "$2"
    for store in state.db review.db learned.db accounts.json; do
      printf '%s_path = "%s/data/%s"\n' "$(sed 's/review/queue/; s/learned/learn/; s/\..*//' <<<"$store")" "$dir" "$store"
    done
    [[ -n ${3:-} ]] && printf '%s\n' "$3"
    printf '\n[decide]\non_device_model = false\n\n'
    cat
  } >"$1"
}

# Makes $WORK, a scratch folder named after $1, and removes it (and stops a server started with
# start_server) when the script exits.
bench_workdir() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/ferrowin-$1-XXXXXX")
  SERVER_PID=
  trap '[[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null; rm -rf "$WORK"' EXIT
}

# Starts the app's server on a free port with settings $1 (further arguments go to the app), sets
# SERVER_PID, PORT and URL, and waits until /api/status answers text matching $READY (any answer when
# unset); exits 1 with the server's log when it never does.
start_server() {
  local config=$1
  shift
  PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  FERROWIN_NO_MODEL=1 "$BUILD/app/ferrowin" --config "$config" --no-browser --port "$PORT" "$@" >"$WORK/server.log" 2>&1 &
  SERVER_PID=$!
  URL=http://127.0.0.1:$PORT
  for _ in $(seq 600); do
    curl -sf "$URL/api/status" 2>/dev/null | grep -q "${READY:-}" && return
    sleep 0.2
  done
  echo "the server did not get ready" >&2
  cat "$WORK/server.log" >&2
  exit 1
}
