#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# check-package-names.sh DEB: the source tree and the package carry the project's own names only:
# no placeholder domain, and in the package nothing of the machine it was built on (its host
# name, the build folder); and the package installs the extension form its description names.
set -euo pipefail
deb=$(realpath "$1")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -R "$deb" "$work/root"
# Compressed files (the manual, the changelog) are read as they are installed, uncompressed.
find "$work/root" -name '*.gz' -exec gunzip -f {} +
patterns=('\.example\b' 'example\.clipstow' "$source_dir")
host=$(hostname)
# (a host name of a few letters would be found in any binary by chance)
((${#host} >= 6)) && patterns+=("\b$host\b")
status=0
if git -C "$source_dir" grep -nIE '[A-Za-z0-9-]\.example\b|example\.clipstow' -- . ':!tools/check-package-names.sh'; then
    echo "placeholder names in the source tree" >&2
    status=1
fi
for pattern in "${patterns[@]}"; do
    if grep -rla -e "$pattern" "$work/root" >"$work/hits"; then
        echo "the package holds '$pattern' in:" >&2
        sort -u "$work/hits" >&2
        status=1
    fi
done

# The extension form installed is the one the description names, and only that one.
metadata=$(find "$work/root" -path "*/gnome-shell/extensions/*/metadata.json")
[[ $(wc -l <<<"$metadata") == 1 ]] || { echo "not one extension installed: $metadata" >&2; exit 1; }
shells=$(python3 -c 'import json, sys; print(", ".join(json.load(open(sys.argv[1]))["shell-version"]))' "$metadata")
description=$(dpkg-deb -f "$deb" Description | tr -s ' \n' ' ')
if [[ $description != *"form for GNOME $shells;"* ]]; then
    echo "the description does not name the installed form (GNOME $shells): $description" >&2
    status=1
fi
if command -v gnome-shell >/dev/null; then
    major=$(gnome-shell --version | grep -o '[0-9]\+' | head -1)
    if ! python3 -c 'import json, sys; sys.exit(sys.argv[2] not in json.load(open(sys.argv[1]))["shell-version"])' "$metadata" "$major"; then
        echo "the installed extension is not for this release's GNOME Shell $major (it is for $shells)" >&2
        status=1
    fi
fi
exit $status
