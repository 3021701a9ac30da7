#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The checks beyond the plain test run, each in its own build folder:
#   1. every unit test (CTest label unit) once more on an AddressSanitizer + UBSan build
#      (build-asan/, g++);
#   2. every libFuzzer target, built with clang and the same sanitizers (build-fuzz/), run over
#      its seed folders and the reader fixtures (CTest label fuzz).
# Any failed test or sanitizer report fails the script. FUZZ_SECONDS=N makes each fuzz target
# also fuzz for N seconds after its seeds. Prints the time of each stage.
set -euo pipefail
cd "$(dirname "$0")/.."

source tools/compiler-launcher.sh
# -O1 with line tables only, as fuzzing set-ups commonly build: quicker to compile than the plain
# build's -O2 -g, and the reports still name file and line.
flags="-O1 -g1 -DNDEBUG"
common=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags"
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DWITH_SANITIZERS=ON -DBUILD_BENCHMARKS=OFF
    "${launcher[@]}")
# A report ends the test at once; leaks in the libraries underneath are listed in lsan.supp.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

timings=()
stage() {
    local name=$1
    shift
    local start=$SECONDS
    echo "== $name"
    "$@"
    timings+=("$(printf '%-26s %5d s' "$name" $((SECONDS - start)))")
}

install() { bash tools/install-deps.sh clang libclang-rt-14-dev; }

build_asan() {
    cmake -S . -B build-asan "${common[@]}" >/dev/null
    cmake --build build-asan --target unit_tests
}

test_asan() { (cd build-asan && ctest -L unit -j2 --output-on-failure --timeout 600); }

build_fuzz() {
    CC=clang CXX=clang++ cmake -S . -B build-fuzz "${common[@]}" -DWITH_FUZZERS=ON \
        -DBUILD_TESTING=OFF -DFUZZ_SECONDS="${FUZZ_SECONDS:-0}" >/dev/null
    cmake --build build-fuzz --target fuzzers
}

run_fuzz() { (cd build-fuzz/tools/fuzz && ctest -L fuzz -j2 --output-on-failure --timeout 900); }

total=$SECONDS
stage "install packages" install
stage "sanitizer build" build_asan
stage "unit tests (sanitizers)" test_asan
stage "fuzz build" build_fuzz
stage "fuzz seeds" run_fuzz
echo "== times"
printf '%s\n' "${timings[@]}"
printf '%-26s %5d s\n' "all checks" $((SECONDS - total))
