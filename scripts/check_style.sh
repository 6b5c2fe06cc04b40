#!/usr/bin/env bash
# Fails when a C++ file drifts from the committed .clang-format, or a part of the page does not parse.
#
# The whole tree is checked rather than the files changed since some branch point: it is formatted, a
# run takes about a second, and a clean clone or an unpacked archive has no branch point to ask for.
# Usage: check_style.sh [REPO_ROOT]
set -euo pipefail
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
cd "$root"

status=0
command -v clang-format >/dev/null || { echo "check_style: clang-format is missing" >&2; exit 2; }
mapfile -d '' cpp < <(find . \( -path './build*' -o -path '*/node_modules' -o -path './.git' \) -prune -o \
                        -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print0 | sort -z)
if ! clang-format --dry-run --Werror "${cpp[@]}"; then
  echo "check_style: run clang-format -i on the files above" >&2
  status=1
fi

command -v node >/dev/null || { echo "check_style: node is missing" >&2; exit 2; }
pages=0
for part in web/page/*.js; do
  node --check "$part" || status=1
  pages=$((pages + 1))
done

((status == 0)) && echo "check_style: ${#cpp[@]} C++ files formatted, $pages page parts parse"
exit "$status"
