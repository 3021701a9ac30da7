#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the graphics and imaging libraries and their unit tests for 64-bit ARM with Debian's
# cross compiler and runs the tests under qemu-user: the layers below the window must build and
# pass without the x86-64 inner loops. Installs what it needs when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++-aarch64-linux-gnu qemu-user libgtest-dev cmake ninja-build pkg-config libzstd-dev:arm64)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    # zstd's headers and library for the target come through multiarch.
    dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
fi

source tools/compiler-launcher.sh
build=build-aarch64
cmake -S . -B "$build" -G Ninja -DCORE_ONLY=ON -DWITH_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake "${launcher[@]}" >/dev/null
cmake --build "$build"
# The toolchain file runs every test program through qemu-aarch64. Left out: the tests that
# lean on the process's own kernel limits and FIFOs, which qemu-user keeps for itself (it
# ignores RLIMIT_AS in the guest) or emulates otherwise; they hang there and run natively. So
# does the save killed half way: a guest child that sends itself SIGKILL spins in qemu-user.
ctest --test-dir "$build" -j2 --timeout 300 --output-on-failure \
    -E 'MemoryHeadroom\.(TheProcessLimitIsRead|ALargeBitmapThatDoesNotFitIsRefused)|FileIO\.(AFifoIsRefusedWithoutWaitingForAWriter|ASaveKilledHalfWayLeavesNothingBehind)'
