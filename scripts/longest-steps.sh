#!/usr/bin/env bash
# Prints the main thread's longest steps as a person walks the register, the
# reports, home and the portfolio over a 1,000,000-transaction document made
# on /dev/shm: each piece of work's longest three with their names, the
# longest fifteen of the walk and how many are over 50 ms. Builds the walk in
# the Release build of build-rel/ (or the given folder) first.
#   scripts/longest-steps.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-rel}"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --parallel "${TL_JOBS:-$(nproc)}" --target longest_steps
uptime
"$build/bench/longest_steps"
