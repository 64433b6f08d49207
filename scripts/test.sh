#!/usr/bin/env bash
# Builds and runs the whole test suite:
#   1. the main build (build/) and every test through ctest;
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/) of
#      the core, diagnostics and import layers, running their tests;
#   3. a ThreadSanitizer build (build-tsan/) of the tests labelled "tsan".
# PLYRA_SKIP_SANITIZERS=1 runs step 1 only.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${PLYRA_JOBS:-$(nproc)}"
export OMP_NUM_THREADS="${OMP_NUM_THREADS:-$JOBS}"

bash scripts/build.sh
(cd build && ctest --output-on-failure -j "$JOBS")

if [ "${PLYRA_SKIP_SANITIZERS:-0}" != "1" ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLYRA_SANITIZE=ON >/dev/null
  cmake --build build-asan -j "$JOBS" --target plyra_all_tests
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure -j "$JOBS" -L 'core|diag|io|platform' -LE 'nosan')

  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLYRA_TSAN=ON >/dev/null
  cmake --build build-tsan -j "$JOBS" --target plyra_all_tests
  (cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$JOBS" -L tsan)
fi
