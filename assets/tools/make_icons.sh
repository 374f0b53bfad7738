#!/usr/bin/env bash
# Renders the SVG icons of assets/icons/ to the PNG files the program uses. Needs Qt 6 with its
# SVG image plugin (libqt6svg6) and a C++ compiler; the PNG files are committed, so the build
# does not run this.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
icons="$here/../icons"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
g++ -std=c++17 -fPIC -O1 -o "$work/render_svg" "$here/render_svg.cpp" $(pkg-config --cflags --libs Qt6Gui)
export QT_QPA_PLATFORM=offscreen
for name in torvdetect torvdetect-active; do
  for size in 16 32 48 64 256; do
    "$work/render_svg" "$icons/$name.svg" "$icons/$name-$size.png" "$size" "$size"
  done
done
# The About picture: 150 by 112 pixels on screen, rendered at twice that for sharp scaling.
"$work/render_svg" "$icons/about.svg" "$icons/about.png" 300 224
echo "make_icons: done"
