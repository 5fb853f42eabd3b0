#!/usr/bin/env bash
# Builds the screen tool and writes a PNG of every built screen to
# build/screenshots/, rendered offscreen.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --parallel 3 --target tl_screenshots
QT_QPA_PLATFORM=offscreen "$build/src/ui/root/tl_screenshots" "$build/screenshots"
