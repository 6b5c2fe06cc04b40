#!/usr/bin/env bash
# The layer check passes on a tree whose includes only reach down or sideways, and names the file, the
# line and both layers when one reaches up.
set -euo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check_layers.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree/util" "$tree/core" "$tree/sources/messages" "$tree/stores" "$tree/tests"
cat > "$tree/ARCHITECTURE.md" <<'MD'
## Layers

| Layer | Folders |
|---|---|
| 0 | `util` |
| 2 | `core` |
| 3 | `sources` `stores` |

## Next section
MD
echo '#include "util/time.hpp"' > "$tree/core/signal.hpp"
printf '#include "core/signal.hpp"\n#include "stores/review.hpp"\n' > "$tree/sources/messages/reader.cpp"
echo '#include "sources/messages/reader.hpp"' > "$tree/tests/reader_test.cpp"

"$check" "$tree" >/dev/null || { echo "FAIL: a tree reaching only down or sideways was refused"; exit 1; }

printf '#include <string>\n\n  #include "sources/messages/reader.hpp"\n' > "$tree/util/text.cpp"
if out=$("$check" "$tree" 2>&1); then echo "FAIL: an include reaching up passed"; exit 1; fi
grep -q 'util/text.cpp:3: util (layer 0) includes sources (layer 3)' <<<"$out" \
  || { echo "FAIL: the report does not name the file and layers:"; echo "$out"; exit 1; }

rm "$tree/util/text.cpp"
mkdir -p "$tree/tools/judge"
echo '#include "tools/judge/prompt.hpp"' > "$tree/tools/judge/run.cpp"
"$check" "$tree" >/dev/null || { echo "FAIL: the judge helper including its own files was refused"; exit 1; }
printf '#include "tools/judge/prompt.hpp"\n#include "util/text.hpp"\n' > "$tree/tools/judge/run.cpp"
if out=$("$check" "$tree" 2>&1); then echo "FAIL: the judge helper including the application's code passed"; exit 1; fi
grep -q "tools/judge/run.cpp:2: the judge helper includes the application's util" <<<"$out" \
  || { echo "FAIL: the report does not name the judge helper's file:"; echo "$out"; exit 1; }

rm -r "$tree/tools/judge"
mkdir -p "$tree/tools/relay"
printf '#include "tools/relay/mailbox.hpp"\n#include "util/text.hpp"\n' > "$tree/tools/relay/server.cpp"
"$check" "$tree" >/dev/null || { echo "FAIL: the relay mailbox including util and its own files was refused"; exit 1; }
printf '#include "util/text.hpp"\n#include "core/signal.hpp"\n' > "$tree/tools/relay/server.cpp"
if out=$("$check" "$tree" 2>&1); then echo "FAIL: the relay mailbox including the application's code passed"; exit 1; fi
grep -q "tools/relay/server.cpp:2: the relay mailbox includes the application's core" <<<"$out" \
  || { echo "FAIL: the report does not name the relay's file:"; echo "$out"; exit 1; }
rm -r "$tree/tools/relay"

rm "$tree/ARCHITECTURE.md"
if "$check" "$tree" >/dev/null 2>&1; then echo "FAIL: a missing layer table passed"; exit 1; fi
echo "ok"
