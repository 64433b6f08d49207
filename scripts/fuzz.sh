#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz/), then runs each for SECONDS
# (default 60). Every library is instrumented for coverage. The starting
# corpus is the generated seeds, written by the replay build's driver when
# build/ has it (bash scripts/build.sh); else libFuzzer starts empty. The
# test suite itself only replays the seeds and fixed mutations (*_smoke).
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:-60}"
command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is not installed (apt-get install clang)"; exit 1; }
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLYRA_SANITIZE=ON \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build build-fuzz -j "${JOBS:-$(nproc)}" --target fuzz_project_loader fuzz_goz_parser fuzz_sdna_registry fuzz_shm_intake fuzz_asset_record fuzz_fbx_binary
for target in fuzz_project_loader fuzz_goz_parser fuzz_sdna_registry fuzz_shm_intake fuzz_asset_record fuzz_fbx_binary; do
  corpus="build-fuzz/corpus/$target"
  mkdir -p "$corpus"
  if [ -x "build/bin/$target" ]; then "build/bin/$target" --write-seeds "$corpus"; fi
  echo "== $target for ${SECONDS_PER_TARGET} s"
  "build-fuzz/bin/$target" -max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=2048 -timeout=10 "$corpus"
done
