#!/usr/bin/env bash
# Builds every fuzz target (the fuzz_* programs of the tree) with clang and
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-fuzz/), then runs each for SECONDS (default 60), PLYRA_FUZZ_PARALLEL
# of them at a time (default 1), each on one thread. Every library is
# instrumented for coverage. The starting corpus is the target's generated
# seeds, written by the replay build's driver (built in build/ first). The
# test suite itself only replays the seeds and fixed mutations (*_smoke).
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
# A run stops at its first finding: a crash or sanitizer report, a leak, an
# input that takes over 10 s, an allocation over 2 GB or a process over
# 2 GB. Its output is kept in build-fuzz/logs/<target>.log, what it found in
# build-fuzz/findings/<target>/, its corpus in build-fuzz/corpus/<target>/.
# The last lines sum up every target (executions, coverage, corpus,
# findings); the exit status is 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:-60}"
shift || true
JOBS="${PLYRA_JOBS:-$(nproc)}"
PARALLEL="${PLYRA_FUZZ_PARALLEL:-1}"
command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is not installed (apt-get install clang)"; exit 1; }
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLYRA_SANITIZE=ON \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(cmake --build build-fuzz --target help | sed -n 's/^\(fuzz_[a-z0-9_]*\): .*/\1/p' | sort)
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz.sh: no fuzz targets"; exit 1; }
cmake --build build-fuzz -j "$JOBS" --target "${targets[@]}"
# The replay drivers write each target's seeds.
PLYRA_JOBS="$JOBS" bash scripts/build.sh "${targets[@]}"

mkdir -p build-fuzz/logs build-fuzz/findings build-fuzz/corpus
# libFuzzer's own driver leaks a little at exit; nothing of the program's is
# suppressed.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-fuzz.supp"
export UBSAN_OPTIONS=print_stacktrace=1
export OMP_NUM_THREADS=1 OMP_WAIT_POLICY=PASSIVE

run_target() {
  local target="$1"
  local corpus="build-fuzz/corpus/$target" findings="build-fuzz/findings/$target/" log="build-fuzz/logs/$target.log"
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings"
  "build/bin/$target" --write-seeds "$corpus" >/dev/null
  # The dictionary whose name is the longest start of the target's
  # (fuzz_obj.dict serves fuzz_obj_reader and fuzz_obj_split).
  local dict=() best="" d stem
  while read -r d; do
    stem="$(basename "$d" .dict)"
    if [[ "$target" == "$stem"* ]] && [ ${#stem} -gt ${#best} ]; then
      best="$stem"
      dict=(-dict="$d")
    fi
  done < <(find tests -name 'fuzz_*.dict')
  local rc=0
  "build-fuzz/bin/$target" -max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$findings" "${dict[@]}" "$corpus" >"$log" 2>&1 || rc=$?
  echo "$rc" >"$log.rc"
}

echo "== ${#targets[@]} targets for ${SECONDS_PER_TARGET} s each, $PARALLEL at a time"
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$PARALLEL" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "== $target"
  run_target "$target" &
  running=$((running + 1))
done
wait || true

status=0
printf '%-24s %12s %8s %8s %8s  %s\n' target executions coverage corpus findings result
for target in "${targets[@]}"; do
  log="build-fuzz/logs/$target.log"
  rc="$(cat "$log.rc" 2>/dev/null || echo 1)"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  # A run ended by a timeout prints no final figures: its last status line
  # counts the executions.
  [ -n "$execs" ] || execs="$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)"
  corpus="$(find "build-fuzz/corpus/$target" -type f | wc -l)"
  found="$(find "build-fuzz/findings/$target" -type f | wc -l)"
  result=clean
  if [ "$rc" != 0 ] || [ "$found" != 0 ]; then
    result="FOUND (exit $rc, see $log)"
    status=1
  fi
  printf '%-24s %12s %8s %8s %8s  %s\n' "$target" "${execs:-?}" "${cov:-?}" "$corpus" "$found" "$result"
done
exit $status
