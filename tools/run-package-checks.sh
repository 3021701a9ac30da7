#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package in build-package/, checks it and its desktop metadata (desktop entry,
# AppStream, lintian), installs it, runs clipstow from PATH, purges it and checks that nothing it
# installed is left. Run as root on Debian 12; it installs what it needs with apt-get. This
# machine's own clipstow package, if any, is replaced and purged.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

bash tools/install-deps.sh
tools=(lintian dpkg-dev file)
missing=()
for package in "${tools[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >/dev/null
fi

echo "== licence"
bash tools/check-spdx.sh
cmp -s COPYING /usr/share/common-licenses/GPL-3 || { echo "COPYING is not the GPL version 3" >&2; exit 1; }

# Built as Debian builds its packages: release, with the distribution's hardening flags.
build=build-package
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
source tools/compiler-launcher.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" --target clipstow packaging_docs
rm -f "$build"/clipstow_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/clipstow_*.deb)
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
echo "== $deb: $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"

echo "== desktop entry, metainfo, package"
desktop-file-validate packaging/clipstow.desktop
metainfo=("$build"/packaging/*.metainfo.xml)
# --strict fails on every warning and note; of the pedantic hints only one is expected: the id's
# capital letter, which is the reverse-DNS form that desktop ids and Flatpak take.
report=$(appstreamcli validate --no-net --pedantic --strict "${metainfo[0]}") || { echo "$report" >&2; exit 1; }
hints=$(grep -E '^[EWIP]: ' <<<"$report" | grep -v ' cid-contains-uppercase-letter ' || true)
[[ -z $hints ]] || { echo "$hints" >&2; exit 1; }
# What a software centre shows beside the description.
for element in '<project_license>GPL-3.0-or-later</project_license>' '<url type="bugtracker">' \
    "<release version=\"$version\" date=\"" '<content_rating type="oars-1.1"' '<keyword>' '<caption>'; do
    grep -qF "$element" "${metainfo[0]}" || { echo "metainfo lacks $element" >&2; exit 1; }
done
# Each screenshot is one the source tree holds, so the tagged release serves it.
while read -r shot; do
    [[ -f packaging/$shot ]] || { echo "no packaging/$shot for the metainfo's screenshot" >&2; exit 1; }
done < <(grep -o '<image>[^<]*</image>' "${metainfo[0]}" | sed 's|.*/\([^/<]*\)</image>|\1|')
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/clipstow/copyright | grep '^License: GPL-3+$' >/dev/null
lintian --fail-on error "$deb"
bash tools/check-package-names.sh "$deb"

echo "== install"
snapshot() { find /usr /etc -xdev -not -type d 2>/dev/null | LC_ALL=C sort; }
if dpkg-query -W clipstow >/dev/null 2>&1; then
    apt-get purge -y -qq clipstow >/dev/null
fi
before=$(mktemp)
after=$(mktemp)
listed=$(mktemp)
trap 'rm -f "$before" "$after" "$listed"' EXIT
snapshot >"$before"
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "./$deb" >/dev/null
dpkg-query -L clipstow >"$listed"
[[ "$(command -v clipstow)" == /usr/bin/clipstow ]]
[[ "$(clipstow --version)" == "clipstow $version" ]]
clipstow --help | grep -q '^Usage: clipstow'
status=0
clipstow --no-such-option 2>/dev/null || status=$?
[[ $status == 2 ]]
for file in /usr/share/applications/clipstow.desktop /usr/share/icons/hicolor/scalable/apps/clipstow.svg \
    /usr/share/icons/hicolor/48x48/apps/clipstow.png /usr/share/metainfo/*.metainfo.xml \
    /usr/share/man/man1/clipstow.1.gz; do
    [[ -f $file ]] || { echo "missing: $file" >&2; exit 1; }
done
man -l /usr/share/man/man1/clipstow.1.gz >/dev/null

echo "== purge"
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -qq clipstow >/dev/null
if dpkg-query -W -f='${Status}' clipstow 2>/dev/null | grep -q installed; then
    echo "clipstow is still installed" >&2
    exit 1
fi
left=0
while read -r path; do
    if [[ -e $path && ! -d $path ]]; then
        echo "left behind: $path" >&2
        left=1
    fi
done <"$listed"
snapshot >"$after"
if ! diff "$before" "$after"; then
    echo "files under /usr or /etc changed by installing and purging" >&2
    left=1
fi
((left == 0))
echo "== package checks passed in $((SECONDS - started)) s"
