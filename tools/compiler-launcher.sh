# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the build scripts: sets the array `launcher` to the CMake options that put ccache in
# front of the compilers when the machine has it, so that rebuilds in several build folders and
# work trees share their objects; empty otherwise. Expects the working folder to be the source.
launcher=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
