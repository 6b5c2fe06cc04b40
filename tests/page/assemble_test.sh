#!/usr/bin/env bash
# The page assembler on a small set of parts: the page comes out with every part inline, in the listed
# order, each named by its sourceURL, and a shared module usable as an object; a set of parts that would
# make a broken page is refused with an error naming the cause, and the page already built stays.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
assemble() { cmake -DPARTS="$1/parts.cmake" -DOUT="$1/out/index.html" -P "$root/cmake/assemble_page.cmake"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A fresh set of parts in $1.
parts() {
  rm -rf "$1"; mkdir -p "$1/page" "$1/static"
  printf '<!doctype html>\n<head>\n<!-- @styles -->\n</head>\n<body>\n<!-- @scripts -->\n</body>\n' > "$1/page/shell.html"
  printf 'a { color: red; }\n' > "$1/page/one.css"
  printf 'b { color: blue; }' > "$1/page/two.css"
  printf '// shared\nconst twice = (n) => n * 2;\nfunction shout(s) { return s + "!"; }\n\nexport { twice,\n  shout };\n' > "$1/static/shared.js"
  printf 'const answer = shared.twice(21);\n' > "$1/page/first.js"
  printf 'console.log(shared.shout(String(answer)));\n' > "$1/page/second.js"
  cat > "$1/page/parts.cmake" <<'CMAKE'
set(PAGE_SHELL shell.html)
set(PAGE_STYLES one.css two.css)
set(PAGE_SCRIPTS shared=../static/shared.js first.js second.js)
CMAKE
}

good=$work/good
parts "$good"
assemble "$good/page" || { echo "FAIL: a good set of parts was refused"; exit 1; }
expected='<!doctype html>
<head>
<style>
a { color: red; }
/*# sourceURL=one.css */
</style>
<style>
b { color: blue; }
/*# sourceURL=two.css */
</style>
</head>
<body>
<script>
const shared = (() => {
"use strict";
// shared
const twice = (n) => n * 2;
function shout(s) { return s + "!"; }

return { twice,
  shout };
})();
//# sourceURL=shared.js
</script>
<script>
const answer = shared.twice(21);
//# sourceURL=first.js
</script>
<script>
console.log(shared.shout(String(answer)));
//# sourceURL=second.js
</script>
</body>'
diff <(printf '%s\n' "$expected") "$good/page/out/index.html" || { echo "FAIL: the assembled page differs from the expected one"; exit 1; }
# The scripts run in the browser's order, one after another in one global scope.
ran=$(sed -n '/^<script>$/,/^<\/script>$/p' "$good/page/out/index.html" | grep -v '^</\?script>$' | node -)
[ "$ran" = "42!" ] || { echo "FAIL: the inlined scripts printed '$ran', not 42!"; exit 1; }

# description | change made to a good set of parts | words the error must hold
cases=(
  "a script part ending its element|printf 'x = \"</SCRIPT>\";\n' >> page/first.js|holds \"</script\""
  "a style part ending its element|printf '/* </style> */\n' >> page/one.css|holds \"</style\""
  "a module exporting in its body|sed -i 's/^function shout/export function shout/' static/shared.js|may export only through"
  "a module without its export line|sed -i '/^export/d;/^  shout/d' static/shared.js|does not end with one"
  "a module exporting more than names|sed -i 's/^  shout };/  shout as yell };/' static/shared.js|may only list names"
  "a listed part that is missing|rm page/two.css|A part of the page is missing"
  "a shell without the scripts' place|sed -i '/@scripts/d' page/shell.html|has no line \`<!-- @scripts -->\`"
  "a shell with the styles' place twice|printf '<!-- @styles -->\n' >> page/shell.html|more than once"
  "a part listed twice|sed -i 's/first.js second.js/first.js second.js first.js/' page/parts.cmake|names .*first.js twice"
)
for row in "${cases[@]}"; do
  IFS='|' read -r what change words <<<"$row"
  dir=$work/case
  parts "$dir"
  mkdir -p "$dir/page/out" && echo "the page built before" > "$dir/page/out/index.html"
  (cd "$dir" && eval "$change")
  if out=$(assemble "$dir/page" 2>&1); then echo "FAIL: $what was accepted"; exit 1; fi
  # CMake wraps its messages: compare on one line.
  grep -q -- "$words" <<<"$(tr -s ' \n' ' ' <<<"$out")" || { echo "FAIL: $what: the error does not say '$words':"; echo "$out"; exit 1; }
  [ "$(cat "$dir/page/out/index.html")" = "the page built before" ] || { echo "FAIL: $what: the page built before was touched"; exit 1; }
  [ ! -e "$dir/page/out/index.html.part" ] || { echo "FAIL: $what: left a half-written page"; exit 1; }
done
echo "ok"
