#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Clipstow need (run as root).
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libjpeg62-turbo-dev libpng-dev libtiff-dev libgif-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth xfonts-base xclip x11-utils fonts-dejavu-core libx11-dev libxcb1-dev
    imagemagick graphicsmagick netpbm python3 python3-pil libtiff-tools libjpeg-turbo-progs
    liblcms2-utils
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
