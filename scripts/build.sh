#!/usr/bin/env bash
# Configures and builds the main tree in build/ (RelWithDebInfo).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${PLYRA_JOBS:-$(nproc)}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"
