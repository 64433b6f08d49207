#!/usr/bin/env bash
# Compiles one object of every library of the tree at -O3 (a plain Release
# build) with warnings as errors. g++ finds warnings at -O3 that -O2 does not
# (false -Wrestrict and -Wstringop reports after deeper inlining), and a
# user's plain Release build must stay clean. Building one object of each
# library keeps this cheap; the object is the library's largest source, or
# the one named below where -O3 once found something.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${PLYRA_JOBS:-$(nproc)}"
PINNED=(platform/platform_shm.cpp)
cmake -S . -B build-o3 -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLYRA_WARNINGS_AS_ERRORS=ON -DPLYRA_BUILD_TESTS=OFF >/dev/null
# Every object file of a static library: <folder>/CMakeFiles/<library>.dir/<source>.o
mapfile -t objects < <(ninja -C build-o3 -t targets all | sed -n 's|^\([^:]*CMakeFiles/plyra_[a-z_]*\.dir/[^:]*\.cpp\.o\): .*|\1|p' | sort -u)
declare -A pick size
for obj in "${objects[@]}"; do
  lib="${obj%%.dir/*}"
  src="${obj#*.dir/}"; src="${src%.o}"
  folder="${obj%%/CMakeFiles/*}"
  path="$folder/$src"
  [ -f "$path" ] || continue
  s=$(stat -c %s "$path")
  for p in "${PINNED[@]}"; do [ "$p" = "$path" ] && s=999999999; done
  if [ -z "${size[$lib]:-}" ] || [ "$s" -gt "${size[$lib]}" ]; then size[$lib]=$s; pick[$lib]=$obj; fi
done
targets=()
for lib in $(printf '%s\n' "${!pick[@]}" | sort); do targets+=("${pick[$lib]}"); done
echo "o3-check: ${#targets[@]} objects, one per library"
ninja -C build-o3 -j "$JOBS" "${targets[@]}"
