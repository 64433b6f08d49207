#!/usr/bin/env bash
# Builds and runs the whole test suite:
#   0. the layering check of the includes (scripts/check-layering.sh);
#   1. the main build (build/) and every test through ctest, then every object
#      of every target compiled at -O3, the plain Release build's flags
#      (scripts/o3-check.sh);
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/) of
#      the tests labelled core, diag, io, platform, bridge_core, ui and app
#      (the shell's window tests left out), running them (leaks the system's libraries make are not counted:
#      scripts/lsan-system.supp);
#   3. a ThreadSanitizer build (build-tsan/) of the tests labelled "tsan".
# PLYRA_SKIP_SANITIZERS=1 runs step 1 only. The last line sums up all runs.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${PLYRA_JOBS:-$(nproc)}"
export OMP_NUM_THREADS="${OMP_NUM_THREADS:-$JOBS}"
SUMMARY="$(mktemp)"
PHASES="$(mktemp)"
FAILED="$(mktemp)"
trap 'rm -f "$SUMMARY" "$PHASES" "$FAILED"' EXIT

# Runs ctest in a build folder, keeping its output, and records the counts.
run_ctest() {
  local dir="$1"; shift
  local log rc=0
  log="$(mktemp)"
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" "$@") 2>&1 | tee "$log" || rc=$?
  grep -Eo '[0-9]+ tests failed out of [0-9]+' "$log" | tail -1 >> "$SUMMARY" || true
  # The names of the failed tests go to the last lines too, where a reader of
  # a long log looks first.
  sed -n '/The following tests FAILED/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' |
    sed "s|^|$dir: |" >> "$FAILED" || true
  rm -f "$log"
  return $rc
}

# Each phase's wall time goes into the summary, so a slow run shows where
# its time went.
PHASE_START=$SECONDS
phase_done() {
  echo "phase $1: $((SECONDS - PHASE_START)) s" >> "$PHASES"
  PHASE_START=$SECONDS
}
status=0
# Layering: no include reaches above its own folder, and only platform/ talks
# to the operating system. The self-test plants bad includes and expects each
# to be caught, so a broken check cannot pass silently.
bash scripts/check-layering.sh || status=1
bash scripts/check-layering.sh --self-test || status=1
phase_done layering
bash scripts/build.sh
phase_done main-build
run_ctest build || status=1
phase_done main-ctest
# A user's plain Release build (-O3) must stay free of warnings too.
bash scripts/o3-check.sh || status=1
phase_done o3-check

# Each sanitizer pass builds only the programs of the labels it runs (the
# plyra_tests_<label> targets), so tests of other layers cost it nothing.
ASAN_LABELS=(core diag io platform bridge_core ui app)
TSAN_LABELS=(tsan)
label_targets() { printf 'plyra_tests_%s\n' "$@"; }
label_regex() { local IFS='|'; echo "^($*)\$"; }

# Free space in GB on the file system holding the checkout.
free_gb() { df -Pk . | awk 'NR == 2 { print int($4 / 1048576) }'; }
# The sanitizer builds link their libraries shared (about 2 GB for the
# address-sanitizer tree, against 7 GB when every test program carried its own
# copy), but the main build holds about 4 GB. When the disk is short, builds
# whose tests have already run give up their test programs and object files
# first: the program and the benchmarks stay, and the next build of the tree
# makes the rest again. Better than a build that dies half-way with "No space
# left on device".
make_room() {
  local need="$1"; shift
  local dir
  for dir in "$@"; do
    [ "$(free_gb)" -ge "$need" ] && return 0
    [ -d "$dir" ] || continue
    echo "test.sh: $(free_gb) GB free, below ${need} GB: removing the test programs and object files of $dir"
    find "$dir" -path '*/CMakeFiles/*' \( -name '*.o' -o -name '*.dwo' \) -delete
    [ -d "$dir/bin" ] && find "$dir/bin" -maxdepth 1 -type f -name 'test_*' -delete
  done
  if [ "$(free_gb)" -lt "$need" ]; then
    echo "test.sh: warning: only $(free_gb) GB free; the next build needs about ${need} GB"
  fi
}

if [ "${PLYRA_SKIP_SANITIZERS:-0}" != "1" ]; then
  make_room 4 build-o3 build
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLYRA_SANITIZE=ON >/dev/null
  mapfile -t targets < <(label_targets "${ASAN_LABELS[@]}")
  cmake --build build-asan -j "$JOBS" --target "${targets[@]}"
  phase_done asan-build
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-system.supp" \
    run_ctest build-asan -L "$(label_regex "${ASAN_LABELS[@]}")" -LE nosan || status=1
  phase_done asan-ctest

  make_room 2 build-o3 build-asan build
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLYRA_TSAN=ON >/dev/null
  mapfile -t targets < <(label_targets "${TSAN_LABELS[@]}")
  cmake --build build-tsan -j "$JOBS" --target "${targets[@]}"
  phase_done tsan-build
  TSAN_OPTIONS=halt_on_error=1 run_ctest build-tsan -L "$(label_regex "${TSAN_LABELS[@]}")" || status=1
  phase_done tsan-ctest
fi

failed=0; total=0
while read -r f _ _ _ _ t; do
  failed=$((failed + f)); total=$((total + t))
done < "$SUMMARY"
cat "$PHASES"
if [ -s "$FAILED" ]; then
  echo "Failed:"
  cat "$FAILED"
fi
echo "Total: $((total - failed)) passed, ${failed} failed"
exit $status
