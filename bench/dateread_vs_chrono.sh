#!/usr/bin/env bash
# Throughput of the date reader, and of the whole judgement of a line (tags, intents and date),
# against chrono-node's casual parser on the same lines, in the same run, plus how often the two agree
# on the day. Both sides are timed inside their own process after a warm-up pass, best of seven.
# chrono-node is installed from npm into a scratch folder for this comparison only; it is never a
# dependency of the product.
#   bench/dateread_vs_chrono.sh [BUILD_DIR] [LINES]          a generated corpus (5000 lines)
#   bench/dateread_vs_chrono.sh [BUILD_DIR] --sms CORPUS     the "ham" lines of the SMS Spam Collection
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
lines="${2:-5000}"
scratch="${FERROWIN_SCRATCH:-${TMPDIR:-/tmp}/ferrowin-chrono-bench}"
export TZ="${TZ:-America/New_York}"

mkdir -p "$scratch"
if [ ! -d "$scratch/node_modules/chrono-node" ]; then
  npm install --silent --no-audit --no-fund --prefix "$scratch" chrono-node@2 >/dev/null
fi
chrono_version="$(node -p "require('$scratch/node_modules/chrono-node/package.json').version")"

corpus="$scratch/corpus.tsv"
if [ "$lines" = "--sms" ]; then
  sms="${3:?usage: dateread_vs_chrono.sh BUILD_DIR --sms SMSSpamCollection}"
  node "$here/sms_lines.js" "$sms" > "$corpus"
  name="SMS Spam Collection, ham lines"
else
  "$build/bench/ferrowin-gen-corpus" --lines "$lines" --dated-share 0.1 --seed 7 > "$corpus"
  name="generated"
fi
"$build/bench/dateread" < "$corpus" > "$scratch/dateread.jsonl"
ours_json="$("$build/bench/dateread" --time < "$corpus")"
chrono_json="$(node "$here/chrono_compare.js" "$scratch/node_modules/chrono-node" "$corpus" "$scratch/dateread.jsonl")"

node -e '
  const ours = JSON.parse(process.argv[1]); const c = JSON.parse(process.argv[2]);
  console.log(`corpus: ${process.argv[4]}, ${c.lines} lines (TZ=${process.env.TZ}), chrono-node ${process.argv[3]}`);
  console.log(`chrono.casual.parse:            ${Math.round(c.per_second)} lines/s`);
  console.log(`dateread, the date alone:       ${ours.date_per_second} lines/s, ` +
              `${(ours.date_per_second / c.per_second).toFixed(1)}x chrono`);
  console.log(`dateread, tags, intents, date:  ${ours.judgement_per_second} lines/s, ` +
              `${(ours.judgement_per_second / c.per_second).toFixed(1)}x chrono`);
  console.log(`both read a date: ${c.both}, same day: ${c.same_day}; only dateread: ${c.only_dateread}; only chrono: ${c.only_chrono}`);
' "$ours_json" "$chrono_json" "$chrono_version" "$name"

# Whole processes too (start-up, pattern compilation, node loading and a cold pass), where hyperfine is
# installed.
if command -v hyperfine >/dev/null; then
  hyperfine --warmup 3 --runs 20 --export-json "$scratch/dateread.json" \
    "'$build/bench/dateread' < '$corpus' > /dev/null" >/dev/null
  hyperfine --warmup 1 --runs 5 --export-json "$scratch/chrono.json" \
    "node '$here/chrono_compare.js' '$scratch/node_modules/chrono-node' '$corpus' --once" >/dev/null
  node -e '
    const ours = require(process.argv[1]).results[0].median, theirs = require(process.argv[2]).results[0].median;
    console.log(`whole process, median: dateread ${(ours * 1000).toFixed(1)} ms, chrono-node ` +
                `${(theirs * 1000).toFixed(1)} ms: ${(theirs / ours).toFixed(1)}x`);
  ' "$scratch/dateread.json" "$scratch/chrono.json"
fi
