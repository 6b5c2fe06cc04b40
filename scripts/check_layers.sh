#!/usr/bin/env bash
# Fails when a source file includes a header from a layer above its own.
#
# The layers are the table under "## Layers" in ARCHITECTURE.md: each row is `| N | folder folder ... |`,
# lowest first. A file may include from its own layer and any layer below it. Folders outside the table
# (tests, bench, tools) are not checked, except that tools/judge may include nothing from the table's
# folders and tools/relay nothing but util. Usage: check_layers.sh [REPO_ROOT]
set -euo pipefail
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
table="$root/ARCHITECTURE.md"
[ -f "$table" ] || { echo "check_layers: $table is missing" >&2; exit 2; }

declare -A layer_of
while IFS='|' read -r _ level folders _; do
  level=${level//[[:space:]]/}
  [[ $level =~ ^[0-9]+$ ]] || continue
  for folder in ${folders//\`/}; do layer_of[${folder%/}]=$level; done
done < <(sed -n '/^## Layers/,/^## /p' "$table")
((${#layer_of[@]})) || { echo "check_layers: no layer table under '## Layers' in $table" >&2; exit 2; }

violations=0
for folder in "${!layer_of[@]}"; do
  [ -d "$root/$folder" ] || continue
  own=${layer_of[$folder]}
  while IFS=: read -r file line text; do
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$text")
    [ -n "${layer_of[$target]+set}" ] || continue
    if ((layer_of[$target] > own)); then
      echo "${file#"$root"/}:$line: $folder (layer $own) includes $target (layer ${layer_of[$target]}): $text"
      violations=$((violations + 1))
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$root/$folder" \
             --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.cc' || true)
done

# The judge helper is a program of its own that shares no code with the application: it includes
# nothing from the application's folders.
if [ -d "$root/tools/judge" ]; then
  while IFS=: read -r file line text; do
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$text")
    [ -n "${layer_of[$target]+set}" ] || continue
    echo "${file#"$root"/}:$line: the judge helper includes the application's $target: $text"
    violations=$((violations + 1))
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$root/tools/judge" \
             --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.cc' || true)
fi

# The relay mailbox is a program of its own that anyone may host: it builds on util alone.
if [ -d "$root/tools/relay" ]; then
  while IFS=: read -r file line text; do
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$text")
    [ -n "${layer_of[$target]+set}" ] || continue
    [ "$target" = util ] && continue
    echo "${file#"$root"/}:$line: the relay mailbox includes the application's $target: $text"
    violations=$((violations + 1))
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$root/tools/relay" \
             --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.cc' || true)
fi

if ((violations)); then
  echo "check_layers: $violations include(s) reach up a layer" >&2
  exit 1
fi
echo "check_layers: every include stays in its layer or below (${#layer_of[@]} folders)"
