#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz_* programs of the tree) with clang and
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer, then runs
# each for SECONDS (default 60) on one thread, PARALLEL of them at a time.
# Every library is instrumented for coverage. The starting corpus is the
# target's generated seeds, written by the replay build's driver (built in
# build/ first). The test suite itself only replays the seeds and fixed
# mutations (*_smoke).
#   bash scripts/fuzz.sh [-j PARALLEL] [-x PATTERN]... [-B DIR] [SECONDS] [PATTERN...]
#   -j  targets run at once (default PLYRA_FUZZ_PARALLEL, else 1)
#   -x  leave out the targets matching this shell pattern (repeatable)
#   -B  the fuzz build folder (default build-fuzz); a second folder lets a
#       changed tree be fuzzed while an earlier run still uses the first
#   PATTERN  shell patterns naming the targets to run (default all), e.g.
#       'fuzz_obj_*'
# A run stops at its first finding: a crash or sanitizer report, a leak, an
# input that takes over 10 s, an allocation over 2 GB or a process over
# 2 GB. Its output is kept in DIR/logs/<target>.log, what it found in
# DIR/findings/<target>/, its corpus in DIR/corpus/<target>/.
# The last lines sum up every target (executions, coverage, corpus, peak
# RSS, the 1-minute load average seen while it ran, findings); the exit
# status is 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
PARALLEL="${PLYRA_FUZZ_PARALLEL:-1}"
BUILD=build-fuzz
excludes=()
while getopts "j:x:B:" opt; do
  case "$opt" in
    j) PARALLEL="$OPTARG" ;;
    x) excludes+=("$OPTARG") ;;
    B) BUILD="$OPTARG" ;;
    *) echo "usage: fuzz.sh [-j PARALLEL] [-x PATTERN]... [-B DIR] [SECONDS] [PATTERN...]"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ "$PARALLEL" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: -j wants a positive count"; exit 2; }
SECONDS_PER_TARGET="${1:-60}"
shift || true
JOBS="${PLYRA_JOBS:-$(nproc)}"
command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is not installed (apt-get install clang)"; exit 1; }
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLYRA_SANITIZE=ON \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
mapfile -t all_targets < <(cmake --build "$BUILD" --target help | sed -n 's/^\(fuzz_[a-z0-9_]*\): .*/\1/p' | sort)
targets=()
for target in "${all_targets[@]}"; do
  wanted=$(( $# == 0 ))
  for pattern in "$@"; do
    # shellcheck disable=SC2053
    if [[ "$target" == $pattern ]]; then wanted=1; fi
  done
  for pattern in "${excludes[@]}"; do
    # shellcheck disable=SC2053
    if [[ "$target" == $pattern ]]; then wanted=0; fi
  done
  if [ "$wanted" = 1 ]; then targets+=("$target"); fi
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz.sh: no fuzz targets match"; exit 1; }
cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}"
# The replay drivers write each target's seeds.
PLYRA_JOBS="$JOBS" bash scripts/build.sh "${targets[@]}"

mkdir -p "$BUILD/logs" "$BUILD/findings" "$BUILD/corpus"
# libFuzzer's own driver leaks a little at exit; nothing of the program's is
# suppressed.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-fuzz.supp"
export UBSAN_OPTIONS=print_stacktrace=1
export OMP_NUM_THREADS=1 OMP_WAIT_POLICY=PASSIVE

run_target() {
  local target="$1"
  local corpus="$BUILD/corpus/$target" findings="$BUILD/findings/$target/" log="$BUILD/logs/$target.log"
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
  date +%s >"$log.start"
  "$BUILD/bin/$target" -max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$findings" "${dict[@]}" "$corpus" >"$log" 2>&1 || rc=$?
  echo "$rc" >"$log.rc"
  date +%s >"$log.end"
}

# The machine's load while the targets run: one sample a minute, so that
# each target's figures can be read beside the load they were made at.
loads="$BUILD/logs/load.txt"
: >"$loads"
( while :; do echo "$(date +%s) $(cut -d' ' -f1 /proc/loadavg)" >>"$loads"; sleep 60; done ) &
sampler=$!
trap 'kill "$sampler" 2>/dev/null || true' EXIT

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
for ((i = 0; i < running; i++)); do wait -n || true; done
kill "$sampler" 2>/dev/null || true
echo "$(date +%s) $(cut -d' ' -f1 /proc/loadavg)" >>"$loads"

status=0
printf '%-24s %12s %8s %8s %8s %9s %8s  %s\n' target executions coverage corpus peak_mb load findings result
for target in "${targets[@]}"; do
  log="$BUILD/logs/$target.log"
  rc="$(cat "$log.rc" 2>/dev/null || echo 1)"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  # A run ended by a timeout prints no final figures: its last status line
  # counts the executions.
  [ -n "$execs" ] || execs="$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)"
  rss="$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)"
  [ -n "$rss" ] || rss="$(grep -oE 'rss: [0-9]+Mb' "$log" | tail -1 | grep -oE '[0-9]+')" || true
  start="$(cat "$log.start" 2>/dev/null || echo 0)" end="$(cat "$log.end" 2>/dev/null || date +%s)"
  load="$(awk -v s="$start" -v e="$end" '$1 >= s - 60 && $1 <= e + 60 { if (n++ == 0 || $2 < lo) lo = $2; if ($2 > hi) hi = $2 }
    END { if (n) printf "%.0f-%.0f", lo, hi; else printf "?" }' "$loads")"
  corpus="$(find "$BUILD/corpus/$target" -type f | wc -l)"
  found="$(find "$BUILD/findings/$target" -type f | wc -l)"
  result=clean
  if [ "$rc" != 0 ] || [ "$found" != 0 ]; then
    result="FOUND (exit $rc, see $log)"
    status=1
  fi
  printf '%-24s %12s %8s %8s %8s %9s %8s  %s\n' "$target" "${execs:-?}" "${cov:-?}" "$corpus" "${rss:-?}" "$load" "$found" "$result"
done
exit $status
