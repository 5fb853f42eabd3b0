#!/usr/bin/env bash
# Installs what is missing and builds; with target names, only those targets.
# TL_JOBS caps the parallel jobs on a shared machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

./scripts/install-deps.sh

build="${TL_BUILD_DIR:-$root/build}"
export CCACHE_BASEDIR="$root"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Work trees of one repository share their cache entries despite -g.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# Needed for cache hits on files compiled with a precompiled header.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

targets=()
for t in "$@"; do targets+=(--target "$t"); done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "${TL_JOBS:-$(nproc)}" "${targets[@]}"
