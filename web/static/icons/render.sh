#!/bin/sh
# Renders the page's two icons from mark.svg into the static folder beside this one:
#   icon-512.png  512x512, the rounded tile with transparent corners;
#   icon-180.png  180x180 home-screen icon, drawn full-bleed because iOS rounds the corners itself
#                 and would otherwise show the transparent corners as black.
# and, for the desktop's icon theme (installed by cmake --install), the rounded tile at the theme's
# sizes into hicolor/NxN.png beside this script.
# Needs rsvg-convert (Debian: librsvg2-bin); optipng, when present, makes the files smaller.
# The PNGs are committed, so a build never needs either tool.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=$(dirname "$here")

if ! command -v rsvg-convert >/dev/null 2>&1; then
  echo "render.sh: rsvg-convert is missing; install it with: apt-get install -y librsvg2-bin" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

sed 's/rx="112"/rx="0"/g' "$here/mark.svg" > "$work/square.svg"
if cmp -s "$here/mark.svg" "$work/square.svg"; then
  echo "render.sh: mark.svg no longer has the tile radius rx=\"112\" to square off" >&2
  exit 1
fi

rsvg-convert -w 512 -h 512 "$here/mark.svg" -o "$work/icon-512.png"
rsvg-convert -w 180 -h 180 -b '#0f0f10' "$work/square.svg" -o "$work/icon-180.png"
mkdir -p "$work/hicolor" "$here/hicolor"
for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w $size -h $size "$here/mark.svg" -o "$work/hicolor/${size}x${size}.png"
done

if command -v optipng >/dev/null 2>&1; then
  optipng -quiet -o7 -strip all "$work/icon-512.png" "$work/icon-180.png" "$work"/hicolor/*.png
else
  echo "render.sh: optipng not found; the icons are written unoptimised" >&2
fi

# Written aside and moved in, so an interrupted run never leaves a half-written icon behind.
for name in icon-512.png icon-180.png; do
  cp "$work/$name" "$out/.$name.tmp"
  mv -f "$out/.$name.tmp" "$out/$name"
done
for file in "$work"/hicolor/*.png; do
  name=$(basename "$file")
  cp "$file" "$here/hicolor/.$name.tmp"
  mv -f "$here/hicolor/.$name.tmp" "$here/hicolor/$name"
done
ls -l "$out/icon-512.png" "$out/icon-180.png" "$here"/hicolor/*.png
