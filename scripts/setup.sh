#!/usr/bin/env bash
# Installs what Ferrowin needs from Debian's packages (only what is missing), then configures and
# builds into ./build. Safe to run again: with everything present it only brings the build up to date.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache
  # libraries
  libsqlite3-dev nlohmann-json3-dev libtomlplusplus-dev libhowardhinnant-date-dev libpcre2-dev
  libcli11-dev libcpp-httplib-dev libcurl4-openssl-dev libicu-dev libssl-dev zlib1g-dev libzip-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3 wrk curl openssl
  # the style check; the date-sensitive tests run again at set moments under a fake clock; the fuzz
  # targets build with clang's libFuzzer, whose runtime Debian ships apart from the compiler
  clang-format faketime clang libclang-rt-14-dev
  # what the program runs or reads at run time; the keyring and session bus also for the secret store's tests
  tzdata procps xdg-utils libsecret-tools gnome-keyring dbus
  # page tests: the browser they drive, and a font so text renders
  chromium fonts-dejavu-core fonts-noto-color-emoji
  # the app's own window (GTK 3 + WebKitGTK), and what its tests drive it with: a virtual display, a
  # session bus, a small window manager, keys and pointer, screenshots, window properties, the clipboard
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth dbus dbus-x11 openbox xdotool imagemagick x11-utils xclip
  # desktop notices over the session bus (GIO), and the stand-in notification service of their tests
  libglib2.0-dev
)
# node and npm install the page's animation library and the page tests' driver. The machine image may
# bring its own node; Debian's is installed only when there is none.
if ! command -v node >/dev/null; then PACKAGES+=(nodejs npm); fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# Without GTK and WebKitGTK the build leaves the window out (WITH_WINDOW=AUTO) and the app serves the
# page for the browser; the window tests then skip.

# Runs `npm ci` in a folder whose node_modules is missing or older than its lock. A failure is reported
# but does not stop the build: the page works without its animation library, and the page tests say
# themselves what is missing.
npm_install() {
  local dir=$1
  if [ -f "$dir/node_modules/.package-lock.json" ] && [ ! "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    return
  fi
  echo "npm ci in $dir"
  npm ci --prefix "$dir" --no-audit --no-fund >/dev/null || echo "warning: npm ci failed in $dir" >&2
}
if command -v npm >/dev/null; then
  npm_install web/npm
  npm_install tests/page
else
  echo "warning: npm is missing: the page will not animate and the page tests cannot run" >&2
fi

BUILD_DIR=${FERROWIN_BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERROWIN_WERROR=ON
fi
cmake --build "$BUILD_DIR" -j "$(nproc)"
