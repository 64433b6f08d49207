#!/usr/bin/env bash
# Builds the program and runs it. Until the application shell exists this runs
# the benchmark tool on a mesh the build generates (a 1000 x 1000 quad grid).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
./build/bin/plyra_bench halfedge --grid 1000
