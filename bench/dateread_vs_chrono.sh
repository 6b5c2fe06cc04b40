#!/usr/bin/env bash
# Throughput of dateread against chrono-node's casual parser on the same corpus, in the same run.
# chrono-node is installed from npm into a scratch folder for this comparison only; it is never a
# dependency of the product.
#   bench/dateread_vs_chrono.sh [build dir] [lines]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
lines="${2:-5000}"
scratch="${FERROWIN_SCRATCH:-${TMPDIR:-/tmp}/ferrowin-chrono-bench}"
export TZ="${TZ:-America/New_York}"

mkdir -p "$scratch"
if [ ! -d "$scratch/node_modules/chrono-node" ]; then
  npm install --silent --no-audit --no-fund --prefix "$scratch" chrono-node >/dev/null
fi
chrono_version="$(node -p "require('$scratch/node_modules/chrono-node/package.json').version")"

corpus="$scratch/corpus.tsv"
"$build/bench/ferrowin-gen-corpus" --lines "$lines" --dated-share 0.1 --seed 7 > "$corpus"
"$build/bench/dateread" < "$corpus" > "$scratch/dateread.jsonl"

# dateread: whole process, start-up and pattern compilation included.
hyperfine --warmup 3 --runs 20 --export-json "$scratch/dateread.json" \
  "'$build/bench/dateread' < '$corpus' > /dev/null" >/dev/null
ours_seconds="$(node -p "require('$scratch/dateread.json').results[0].median")"
# chrono-node as a whole process too (node start-up, loading and a cold pass), the same way.
hyperfine --warmup 1 --runs 5 --export-json "$scratch/chrono.json" \
  "node '$here/chrono_compare.js' '$scratch/node_modules/chrono-node' '$corpus' --once" >/dev/null
chrono_process_seconds="$(node -p "require('$scratch/chrono.json').results[0].median")"
chrono_json="$(node "$here/chrono_compare.js" "$scratch/node_modules/chrono-node" "$corpus" "$scratch/dateread.jsonl")"

node -e '
  const c = JSON.parse(process.argv[1]); const ours = Number(process.argv[2]);
  const oursRate = c.lines / ours;
  console.log(`corpus: ${c.lines} lines (TZ=${process.env.TZ}), chrono-node ${process.argv[3]}`);
  console.log(`dateread (whole process, median of 20): ${(ours * 1000).toFixed(1)} ms, ${Math.round(oursRate)} lines/s`);
  console.log(`chrono.casual.parse (timed loop, warmed up): ${(c.seconds * 1000).toFixed(1)} ms, ${Math.round(c.per_second)} lines/s`);
  const chronoProcess = Number(process.argv[4]);
  console.log(`chrono-node (whole process, median of 5): ${(chronoProcess * 1000).toFixed(1)} ms, ${Math.round(c.lines / chronoProcess)} lines/s`);
  console.log(`throughput ratio against the warmed-up loop: ${(oursRate / c.per_second).toFixed(1)}x`);
  console.log(`throughput ratio, whole process against whole process: ${(chronoProcess / ours).toFixed(1)}x`);
  console.log(`both read a date: ${c.both}, same day: ${c.same_day}; only dateread: ${c.only_dateread}; only chrono: ${c.only_chrono}`);
' "$chrono_json" "$ours_seconds" "$chrono_version" "$chrono_process_seconds"
