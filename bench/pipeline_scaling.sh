#!/usr/bin/env bash
# The automatic pipeline's stages at two thread counts, side by side.
#   bench/pipeline_scaling.sh PLYRA_BENCH MESH [LOW HIGH] [PLYRA_BENCH ...]
# Runs `PLYRA_BENCH pipeline --file MESH --threads T` at LOW (default 1) and
# HIGH (default 8) for each bench binary given (before and after in one
# run), and prints one row a stage: its time at each count, the speed-up
# LOW/HIGH, and the load average at the start of each run; then total_ms,
# peak_rss_mb, valid and uv_hash of both runs (the hash must not move with
# the thread count). Hold /work/bench.lock (or any quiet machine) around it:
# the figures mean nothing beside other heavy work.
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: $0 PLYRA_BENCH MESH [LOW HIGH] [PLYRA_BENCH ...]" >&2
    exit 2
fi
benches=("$1")
mesh=$2
shift 2
low=1
high=8
if [ $# -ge 2 ] && [[ $1 =~ ^[0-9]+$ ]] && [[ $2 =~ ^[0-9]+$ ]]; then
    low=$1
    high=$2
    shift 2
fi
benches+=("$@")
stages=(seams_ms unwrap_ms flatten_half_edges_ms flatten_openings_ms flatten_islands_ms flatten_placing_ms relax_ms draft_pack_ms guarantee_ms pack_ms judge_ms total_ms)

value() { # key output
    sed -n "s/^$1=//p" <<<"$2" | tail -n 1
}

for bench in "${benches[@]}"; do
    load_low=$(cut -d' ' -f1-3 /proc/loadavg)
    out_low=$("$bench" pipeline --file "$mesh" --threads "$low" 2>/dev/null)
    load_high=$(cut -d' ' -f1-3 /proc/loadavg)
    out_high=$("$bench" pipeline --file "$mesh" --threads "$high" 2>/dev/null)
    echo "bench=$bench mesh=$(basename "$mesh") triangles=$(value triangles "$out_high")"
    echo "load at ${low} threads: $load_low; at ${high} threads: $load_high"
    printf '%-16s %12s %12s %9s\n' stage "${low}_threads" "${high}_threads" speedup
    for s in "${stages[@]}"; do
        a=$(value "$s" "$out_low")
        b=$(value "$s" "$out_high")
        [ -n "$a" ] && [ -n "$b" ] || continue
        printf '%-16s %12.0f %12.0f %9s\n' "$s" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }')"
    done
    for k in peak_rss_mb valid uv_hash; do
        printf '%-16s %12s %12s\n' "$k" "$(value "$k" "$out_low")" "$(value "$k" "$out_high")"
    done
    echo
done
