#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the hicolor PNG icons from packaging/icons/clipstow.svg (needs librsvg2-bin). The PNGs
# are kept in the tree, so building needs no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")/../packaging/icons"
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "$size"
    rsvg-convert -w "$size" -h "$size" clipstow.svg -o "$size/clipstow.png"
done
