#!/usr/bin/env bash
# The GPU library on a machine with an NVIDIA GPU (Turing or newer) and its
# driver: what cannot run anywhere else.
#   1. the GPU library's test suite twice: against the host-launcher build
#      and against the real libplyra_cuda.so (PLYRA_GPU_TEST_LIBRARY=real;
#      without a usable device those cases print "no CUDA device" and skip);
#   2. compute-sanitizer memcheck and racecheck over the real-library suite
#      (when compute-sanitizer is installed);
#   3. plyra_bench cuda on the real library at 10k, 100k and 500k triangles.
# Usage: scripts/gpu-check.sh [BUILD_DIR]   (default build/, configured with nvcc)
# The closing lines say what ran and what was skipped.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
BIN="$BUILD/bin"
SUITES=(test_gpu_library_build test_gpu_library_host test_gpu_library_mesh test_gpu_library_pack
        test_gpu_library_topology test_gpu_library_solvers)
ran=()
skipped=()
status=0

if [ ! -f "$BIN/libplyra_cuda.so" ]; then
  echo "gpu-check: $BIN/libplyra_cuda.so is missing (configure where nvcc is found and build first)"
  exit 2
fi
cmake --build "$BUILD" --target "${SUITES[@]}" plyra_bench || exit 2

device=0
if command -v nvidia-smi >/dev/null 2>&1 && nvidia-smi -L >/dev/null 2>&1; then device=1; fi

for lib in emulated real; do
  for t in "${SUITES[@]}"; do
    log="$(mktemp)"
    if PLYRA_GPU_TEST_LIBRARY="$lib" OMP_WAIT_POLICY=PASSIVE "$BIN/$t" >"$log" 2>&1; then
      ran+=("$t[$lib]")
    else
      status=1
      ran+=("$t[$lib]=FAILED")
      tail -40 "$log"
    fi
    if grep -q "no CUDA device" "$log"; then skipped+=("$t[$lib]: no CUDA device"); fi
    rm -f "$log"
  done
done

SAN="$(command -v compute-sanitizer || true)"
[ -z "$SAN" ] && [ -x /usr/local/cuda/bin/compute-sanitizer ] && SAN=/usr/local/cuda/bin/compute-sanitizer
if [ -n "$SAN" ] && [ "$device" = 1 ]; then
  for tool in memcheck racecheck; do
    for t in test_gpu_library_mesh test_gpu_library_pack test_gpu_library_solvers; do
      if PLYRA_GPU_TEST_LIBRARY=real "$SAN" --tool "$tool" --error-exitcode 9 "$BIN/$t" >/dev/null 2>&1; then
        ran+=("$tool:$t")
      else
        status=1
        ran+=("$tool:$t=FAILED")
      fi
    done
  done
else
  skipped+=("compute-sanitizer: $( [ -z "$SAN" ] && echo 'not installed' || echo 'no device')")
fi

for n in 10000 100000 500000; do
  for shape in disc islands; do
    echo "== plyra_bench cuda --shape $shape --triangles $n --library real"
    "$BIN/plyra_bench" cuda --shape "$shape" --triangles "$n" --library real || status=1
  done
done
ran+=("plyra_bench cuda (real)")

echo "gpu-check: device present: $device"
echo "gpu-check: ran: ${ran[*]}"
echo "gpu-check: skipped: ${skipped[*]:-nothing}"
exit $status
