#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what Clipstow needs, builds it and starts it on the desktop. With no X display it
# starts a virtual one and keeps running until interrupted.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
bash tools/build.sh
if [[ -z "${DISPLAY:-}" ]]; then
    exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
    read -r number <&3
    export DISPLAY=":$number"
    echo "No X display found: Clipstow runs on the virtual display $DISPLAY (Ctrl+C ends it)."
fi
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
fi
exec ./build/app/clipstow
