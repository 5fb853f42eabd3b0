#!/usr/bin/env bash
# Builds everything with AddressSanitizer (leak detection on) and
# UndefinedBehaviorSanitizer in build-asan/ with clang, and runs every test
# binary. Extra arguments go to ctest (e.g. -R tl_store_tests). TL_JOBS caps
# the compile jobs (and, unless TL_TEST_JOBS is set, the parallel tests).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

./scripts/install-deps.sh

TL_CLANG_CXX="${TL_SANITIZE_CXX:-${TL_CLANG_CXX:-}}" TL_CLANG_CC="${TL_SANITIZE_CC:-${TL_CLANG_CC:-}}"
source "$root/scripts/clang.sh"

build="${TL_SANITIZE_BUILD_DIR:-$root/build-asan}"
export CCACHE_BASEDIR="$root"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The one leak left to Qt, and why, is in the file.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/cmake/lsan-suppressions.txt:print_suppressions=0}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_SANITIZE=ON -DTL_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
cmake --build "$build" --parallel "${TL_JOBS:-$(nproc)}"
cd "$build"
ctest --output-on-failure --parallel "${TL_TEST_JOBS:-${TL_JOBS:-$(nproc)}}" --timeout 900 "$@"
