#!/usr/bin/env bash
# Compiles every object of every target (libraries, programs, test programs,
# the GPU library) as a user's plain Release build does (-O3, CMake's Release
# flags), with warnings as errors, in build-o3/. g++ finds warnings at -O3 that
# -O2 does not (false -Wrestrict and -Wmaybe-uninitialized reports after
# deeper inlining), and any file may meet one, so no object is left out. The
# objects are not linked: linking reports no compiler warnings, and leaving it
# out keeps the check to what it is for.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${PLYRA_JOBS:-$(nproc)}"
cmake -S . -B build-o3 -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLYRA_WARNINGS_AS_ERRORS=ON -DPLYRA_BUILD_TESTS=ON >/dev/null
# Every object file ninja knows: <folder>/CMakeFiles/<target>.dir/<source>.o
mapfile -t objects < <(ninja -C build-o3 -t targets all | sed -n 's|^\([^:]*CMakeFiles/[^:]*\.o\): .*|\1|p' | sort -u)
echo "o3-check: ${#objects[@]} objects"
ninja -C build-o3 -j "$JOBS" "${objects[@]}"
