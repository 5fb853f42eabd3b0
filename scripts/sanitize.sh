#!/usr/bin/env bash
# Builds the data layers' and the core's tests with AddressSanitizer (leak
# detection on) and UndefinedBehaviorSanitizer in build-asan/, and runs them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

./scripts/install-deps.sh

build="${TL_SANITIZE_BUILD_DIR:-$root/build-asan}"
export CCACHE_BASEDIR="$root"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

targets=(tl_core_tests tl_sql_tests tl_schema_tests tl_store_tests tl_document_tests)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_SANITIZE=ON -DTL_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)" $(printf -- '--target %s ' "${targets[@]}")
status=0
for binary in tl_core/tl_core_tests src/data/db/sql/tl_sql_tests src/data/db/schema/tl_schema_tests \
  src/data/db/store/tl_store_tests src/document/tl_document_tests; do
  QT_QPA_PLATFORM=offscreen "$build/$binary" --gtest_brief=1 || status=1
done
exit $status
