#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that building, running and testing Clipstow need (run as root),
# and any further packages named on the command line.
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-wayland libjpeg62-turbo-dev libpng-dev libtiff-dev libgif-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth xfonts-base xclip x11-utils fonts-dejavu-core libx11-dev libxcb1-dev libxcb-xfixes0-dev libxcb-xtest0-dev
    imagemagick graphicsmagick netpbm python3 python3-pil libtiff-tools libjpeg-turbo-progs
    liblcms2-utils
    libwayland-dev libwayland-bin librust-wayland-protocols-dev sway wl-clipboard wtype xwayland x11-xserver-utils
    libzstd-dev liblz4-dev libdeflate-dev fonts-urw-base35 adwaita-icon-theme
    fusefat dosfstools fuse3 python3-fusepy
    appstream desktop-file-utils
    at-spi2-core python3-pyatspi dbus-daemon
    xfce4-clipman
    "$@"
)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
fi
# A headless GNOME Shell for the GNOME tests, without its recommendations: those pull in the
# extension manager, which checks the extensions website for updates.
gnome=(gnome-shell gjs xwayland)
for package in "${gnome[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${gnome[@]}"
        break
    fi
done
