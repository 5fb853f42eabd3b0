#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang in build-fuzz/ and runs
# each for the given seconds, all at once, one process each.
#   scripts/fuzz.sh [seconds] [harness ...]    (default 600 s, every harness)
# A harness runs over a working copy of fuzz/corpus/<name>/ in
# build-fuzz/work/<name>/; an input that finds a fault is written to
# build-fuzz/artifacts/<name>/. Copy those into fuzz/corpus/<name>/ once
# mended, so the test suite replays them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${1:-600}"
shift || true

./scripts/install-deps.sh

TL_CLANG_CXX="${TL_FUZZ_CXX:-${TL_CLANG_CXX:-}}" TL_CLANG_CC="${TL_FUZZ_CC:-${TL_CLANG_CC:-}}"
source "$root/scripts/clang.sh"

build="${TL_FUZZ_BUILD_DIR:-$root/build-fuzz}"
export CCACHE_BASEDIR="$root"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

harnesses=("$@")
if [[ ${#harnesses[@]} -eq 0 ]]; then
  for f in fuzz/fuzz_*.cpp; do
    n="$(basename "$f" .cpp)"
    harnesses+=("${n#fuzz_}")
  done
fi
targets=()
for h in "${harnesses[@]}"; do targets+=(--target "fuzz_$h"); done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_FUZZ=ON -DTL_BUILD_TESTS=OFF \
  -DTL_BUILD_BENCH=OFF -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
cmake --build "$build" --parallel "${TL_JOBS:-$(nproc)}" "${targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
pids=()
for h in "${harnesses[@]}"; do
  work="$build/work/$h"
  artifacts="$build/artifacts/$h"
  mkdir -p "$work" "$artifacts" "fuzz/corpus/$h"
  cp -n fuzz/corpus/"$h"/* "$work"/ 2>/dev/null || true
  "$build/fuzz/fuzz_$h" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/" "$work" >"$build/fuzz_$h.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "fuzz_${harnesses[$i]} found a fault: see $build/fuzz_${harnesses[$i]}.log and $build/artifacts/${harnesses[$i]}/"
    status=1
  fi
done
exit $status
