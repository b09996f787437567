#!/usr/bin/env bash
# Renders app/icons/kvt3-demo.svg to the PNG sizes under app/icons/hicolor/.
# Run after changing the SVG, then commit the PNGs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# shellcheck source=scripts/deps.sh
source scripts/deps.sh
# ImageMagick reads SVG through rsvg-convert.
ensure_packages imagemagick librsvg2-bin

src=app/icons/kvt3-demo.svg
for size in 16 24 32 48 64 128 256; do
    out="app/icons/hicolor/${size}x${size}/apps/kvt3-demo.png"
    mkdir -p "$(dirname "$out")"
    # The artwork is drawn at 256 px (96 dpi); smaller sizes are scaled down.
    convert -background none -density 96 "$src" \
        -resize "${size}x${size}" -strip "PNG32:$out"
    echo "$out"
done
