#!/usr/bin/env bash
# The final pack's time and fill over time limits, rotation modes and thread
# counts, on two generated and two real chart sets:
#   bench/pack_time_limits.sh [BUILD_DIR] [-- extra plyra_bench pack options]
# One line per run: set, limit, mode, threads, final_ms, final_fill, the load
# average when it started and the processor time it used.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
shift || true
[ "${1:-}" = "--" ] && shift
bench="$build/bin/plyra_bench"
[ -x "$bench" ] || { echo "no $bench: build plyra_bench first" >&2; exit 1; }
export OMP_WAIT_POLICY=PASSIVE
cgal="$build/real_meshes"
if [ ! -d "$cgal/data/meshes" ] && [ -f /usr/share/doc/libcgal-dev/data.tar.gz ]; then
  mkdir -p "$cgal" && tar -xzf /usr/share/doc/libcgal-dev/data.tar.gz -C "$cgal" data/meshes
fi
sets=("--synthetic 200 --seed 1" "--synthetic 1000 --seed 2")
[ -f /usr/share/assimp/models/OBJ/spider.obj ] && sets+=("--file /usr/share/assimp/models/OBJ/spider.obj")
[ -f "$cgal/data/meshes/cow.off" ] && sets+=("--file $cgal/data/meshes/cow.off --charts legacy")
extra=("$@")
for set in "${sets[@]}"; do
  for mode in 0 2; do
    for limit in 1 2 10; do
      for threads in 1 8; do
        load="$(cut -d' ' -f1 /proc/loadavg)"
        out="$( { /usr/bin/time -f 'cpu_s=%U+%S' "$bench" pack $set --rotation "$mode" --time-limit "$limit" \
                  --threads "$threads" --final-only "${extra[@]}"; } 2>&1 )"
        get() { printf '%s\n' "$out" | grep -m1 "^$1=" | cut -d= -f2-; }
        echo "set=[$set] limit=$limit mode=$mode threads=$threads islands=$(get islands)" \
             "final_ms=$(get final_ms) final_fill=$(get final_fill) overlap=$(get final_overlap_px)" \
             "min_gap=$(get final_min_gap_px) load=$load cpu_s=$(get cpu_s)"
      done
    done
  done
done
