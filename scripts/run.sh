#!/usr/bin/env bash
# Builds the program (only what it needs to run: no test programs) and runs
# it. With a display (DISPLAY set) the application opens its window;
# arguments are passed on. Without one it runs
# a headless mode instead: the compute benchmark, which unwraps and relaxes
# three generated meshes (500 islands on a hemisphere, a 500,000-triangle
# grid, a sheet with slivers), checks every result for non-finite values and
# new flips, and prints a table and a JSON report; this script then prints
# the exit code.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh plyra_program
if [ -n "${DISPLAY:-}" ]; then
  exec ./build/bin/Plyra "$@"
fi

echo "run: no DISPLAY, so no window; running the headless mode: Plyra --bench-compute"
rc=0
./build/bin/Plyra --bench-compute || rc=$?
echo "run: exit code ${rc} (0: every case passed its checks)"
echo "run: with a display (or under xvfb-run) the same command opens the application window"
exit "${rc}"
