#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Configures and builds Clipstow in build/ (release with debug information). Uses ccache when the
# machine has it, so that rebuilds in several work trees share their objects.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/compiler-launcher.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
cmake --build build
