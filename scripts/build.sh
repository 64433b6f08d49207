#!/usr/bin/env bash
# Configures and builds the main tree in build/ (RelWithDebInfo), with
# warnings as errors. Arguments name the targets to build (default: all of
# the tree, the test programs included); `plyra_program` is what running the
# program needs.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${PLYRA_JOBS:-$(nproc)}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLYRA_WARNINGS_AS_ERRORS=ON >/dev/null
if [ $# -gt 0 ]; then
  cmake --build build -j "$JOBS" --target "$@"
else
  cmake --build build -j "$JOBS"
fi
