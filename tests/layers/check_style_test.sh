#!/usr/bin/env bash
# The style check passes on a formatted tree, and fails, naming the file, on a C++ file that drifts from
# the committed format or a page part that does not parse; the build folders are not its business.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
check=$repo/scripts/check_style.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

cp "$repo/.clang-format" "$tree/"
mkdir -p "$tree/util" "$tree/web/page" "$tree/build/generated"
printf 'int twice(int x) {\n  return 2 * x;\n}\n' > "$tree/util/text.cpp"
printf 'const twice = (x) => 2 * x;\n' > "$tree/web/page/items.js"
printf 'int   drifted ( ) {return 0 ;}\n' > "$tree/build/generated/made.cpp"
"$check" "$tree" >/dev/null || { echo "FAIL: a formatted tree was refused"; exit 1; }

printf 'int   twice(int x){return 2*x;}\n' > "$tree/util/text.cpp"
if out=$("$check" "$tree" 2>&1); then echo "FAIL: a drifted C++ file passed"; exit 1; fi
grep -q 'util/text.cpp' <<<"$out" || { echo "FAIL: the report does not name the drifted file:"; echo "$out"; exit 1; }

printf 'int twice(int x) {\n  return 2 * x;\n}\n' > "$tree/util/text.cpp"
printf 'const twice = (x) => { 2 * x;\n' > "$tree/web/page/items.js"
if out=$("$check" "$tree" 2>&1); then echo "FAIL: a page part that does not parse passed"; exit 1; fi
grep -q 'web/page/items.js' <<<"$out" || { echo "FAIL: the report does not name the page part:"; echo "$out"; exit 1; }
echo "ok"
