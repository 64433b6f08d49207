#!/usr/bin/env bash
# The speed table beside competing load: each command at 1 and 8 threads,
# with 0 and 8 busy processes beside it (`--contend K`), under the program's
# own thread policy (no variable set) and under OMP_WAIT_POLICY=passive.
# Prints a Markdown row per run, with the 1-minute load average at the
# run's start (other programs' load, before the busy processes start), and
# then the 8-thread speed-up of each command, policy and K.
#
#   bench/contend_table.sh [-b BUILD_DIR] [-t TIMEOUT_S] [-T "1 8"] [-K "0 8"]
#                          [-P "program passive"] [-E ENERGY] [COMMAND...]
#
# -T lists the thread counts (default "1 8"), e.g. -T 8 when the 1-thread
# runs cannot finish in the time there is; -K the competing process counts
# and -P the policies, likewise: "program" (no variable: the program's own
# choice), "passive" (OMP_WAIT_POLICY=passive), "spin" (GOMP_SPINCOUNT=
# 300000, the OpenMP runtime's own default, which the program sets aside
# when no variable is set) and "noslice" (the program's wait choice with
# the system's time slice, PLYRA_TIME_SLICE_US=0). -E gives slim the
# textbook SLIM's 20-iteration energy (--base20-energy), which skips the
# textbook run (minutes) and leaves speedup_base20 out.
#
# COMMAND is any of slim solve halfedge bridge-core unwrap pack seams (all,
# in that order, by default). The figure a row is judged by:
#   slim         slim_ms_to_base20 (our SLIM until the textbook SLIM's
#                20-iteration energy; speedup_base20 beside it)
#   solve        mg_solve_ms (--mg-only: the reference solvers are left out)
#   halfedge     build_ms + wedging_ms (cold)
#   bridge-core  pack + edges + weld + expand, ms (at T participants; each
#                worker's speed-up over one participant and the machine's
#                ceiling_speedup and memory_ceiling_speedup beside it)
#   unwrap       unwrap_ms (bunny00 with legacy charts, subdivided twice:
#                about 1.2M triangles; --slim-iters 0)
#   pack         final_ms (time-limited: final_fill is the figure that moves)
#   seams        the sum of seams_ms + unwrap_ms over every algorithm
set -u

BUILD=build
TIMEOUT=900
THREADS="1 8"
KS="0 8"
POLICIES="program passive"
BASE20=""
while getopts "b:t:T:K:P:E:" opt; do
    case "$opt" in
        b) BUILD=$OPTARG ;;
        t) TIMEOUT=$OPTARG ;;
        T) THREADS=$OPTARG ;;
        K) KS=$OPTARG ;;
        P) POLICIES=$OPTARG ;;
        E) BASE20=$OPTARG ;;
        *) echo "usage: $0 [-b BUILD_DIR] [-t TIMEOUT_S] [-T THREADS] [-K COUNTS] [-P POLICIES] [-E ENERGY] [COMMAND...]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
COMMANDS=("$@")
[ ${#COMMANDS[@]} -eq 0 ] && COMMANDS=(slim solve halfedge bridge-core unwrap pack seams)

BENCH=$BUILD/bin/plyra_bench
[ -x "$BENCH" ] || { echo "no $BENCH: build the plyra_bench target first" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
CGAL_DATA=/usr/share/doc/libcgal-dev/data.tar.gz
need_mesh() {
    [ -e "$WORK/data/meshes/$1" ] && return 0
    tar xzf "$CGAL_DATA" -C "$WORK" "data/meshes/$1" 2>/dev/null || {
        echo "cannot unpack $1 from $CGAL_DATA (libcgal-demo)" >&2
        return 1
    }
}

args_of() {
    case "$1" in
        slim) echo "slim --shape disk --triangles 140000${BASE20:+ --base20-energy $BASE20}" ;;
        solve) echo "solve --grid 1000 --mg-only" ;;
        halfedge) echo "halfedge --grid 1000" ;;
        bridge-core) echo "bridge-core --corners 1000000" ;;
        unwrap) need_mesh bunny00.off && echo "unwrap --file $WORK/data/meshes/bunny00.off --charts legacy --subdivide 2 --slim-iters 0" ;;
        pack) echo "pack --synthetic 1000 --time-limit 2 --final-only" ;;
        seams) need_mesh armadillo.off && echo "seams --file $WORK/data/meshes/armadillo.off --algorithm all" ;;
        *) return 1 ;;
    esac
}

# The judged figure and the extra columns of one run's output.
figures_of() {
    local cmd=$1 out=$2
    awk -F= -v cmd="$cmd" '
        { v[$1] = $2; if ($1 == "seams_ms" || $1 == "unwrap_ms") sum_su += $2 }
        END {
            if (cmd == "slim") { f = v["slim_ms_to_base20"]; x = "speedup_base20=" v["speedup_base20"] " ms_per_iter=" v["slim_ms_per_iter"] " hash=" v["slim_uv_hash"] }
            else if (cmd == "solve") { f = v["mg_solve_ms"]; x = "setup=" v["mg_setup_ms"] }
            else if (cmd == "halfedge") { f = v["build_ms"] + v["wedging_ms"]; x = "build=" v["build_ms"] " wedging=" v["wedging_ms"] }
            else if (cmd == "bridge-core") {
                f = v["pack_ms"] + v["edges_ms"] + v["weld_ms"] + v["expand_ms"]
                x = sprintf("pack=%s edges=%s weld=%s expand=%s; vs 1 participant: %s %s %s %s; ceiling %s, memory %s", v["pack_ms"], v["edges_ms"], v["weld_ms"], v["expand_ms"], v["pack_speedup"], v["edges_speedup"], v["weld_speedup"], v["expand_speedup"], v["ceiling_speedup"], v["memory_ceiling_speedup"])
            }
            else if (cmd == "unwrap") { f = v["unwrap_ms"]; x = "triangles=" v["triangles"] " flips=" v["flipped"] " hash=" v["uv_hash"] }
            else if (cmd == "pack") { f = v["final_ms"]; x = "final_fill=" v["final_fill"] }
            else if (cmd == "seams") { f = sum_su; x = "" }
            if (f == "" || f == 0) f = "-"
            printf "%s\t%s\n", f, x
        }' "$out"
}

ROWS=$WORK/rows.tsv
echo "| command | policy | K | threads | load at start | wall s | figure ms | more |"
echo "|---|---|---|---|---|---|---|---|"
for cmd in "${COMMANDS[@]}"; do
    a=$(args_of "$cmd") || { echo "| $cmd | unknown or missing input |||||||"; continue; }
    for threads in $THREADS; do
        for k in $KS; do
            for policy in $POLICIES; do
                load=$(cut -d' ' -f1 /proc/loadavg)
                out=$WORK/out.txt
                t0=$(date +%s.%N)
                if [ "$policy" = passive ]; then
                    # shellcheck disable=SC2086
                    env -u PLYRA_TIME_SLICE_US OMP_WAIT_POLICY=passive timeout "$TIMEOUT" "$BENCH" $a --threads "$threads" --contend "$k" >"$out" 2>&1
                elif [ "$policy" = noslice ]; then
                    # shellcheck disable=SC2086
                    env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT PLYRA_TIME_SLICE_US=0 timeout "$TIMEOUT" "$BENCH" $a --threads "$threads" --contend "$k" >"$out" 2>&1
                elif [ "$policy" = spin ]; then
                    # shellcheck disable=SC2086
                    env -u OMP_WAIT_POLICY -u PLYRA_TIME_SLICE_US GOMP_SPINCOUNT=300000 timeout "$TIMEOUT" "$BENCH" $a --threads "$threads" --contend "$k" >"$out" 2>&1
                else
                    # shellcheck disable=SC2086
                    env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT -u PLYRA_TIME_SLICE_US timeout "$TIMEOUT" "$BENCH" $a --threads "$threads" --contend "$k" >"$out" 2>&1
                fi
                rc=$?
                wall=$(echo "$(date +%s.%N) - $t0" | bc)
                if [ $rc -eq 0 ]; then
                    IFS=$'\t' read -r fig more < <(figures_of "$cmd" "$out")
                    pol="$(grep -m1 '^thread_policy=' "$out" | cut -d= -f2-), slice $(grep -m1 '^time_slice=' "$out" | cut -d= -f2-)"
                else
                    fig="-"; more="failed (exit $rc$( [ $rc -eq 124 ] && echo ', timeout'))"; pol=$policy
                fi
                printf "| %s | %s | %s | %s | %s | %.1f | %s | %s |\n" "$cmd" "$pol" "$k" "$threads" "$load" "$wall" "$fig" "$more"
                printf "%s\t%s\t%s\t%s\t%s\n" "$cmd" "$policy" "$k" "$threads" "$fig" >>"$ROWS"
            done
        done
    done
done

echo
echo "| command | policy | K | 1 thread ms | 8 threads ms | speed-up |"
echo "|---|---|---|---|---|---|"
awk -F'\t' '
    { key = $1 "\t" $2 "\t" $3; if (!(key in seen)) { seen[key] = 1; order[n++] = key } fig[key, $4] = $5 }
    END {
        for (i = 0; i < n; ++i) {
            split(order[i], p, "\t")
            one = fig[order[i], 1]; eight = fig[order[i], 8]
            # A thread count that did not run leaves its cell empty: no
            # speed-up is printed from a missing figure.
            if (one == "") one = "-"
            if (eight == "") eight = "-"
            s = (one != "-" && eight != "-" && eight + 0 > 0) ? sprintf("%.2f", one / eight) : "-"
            printf "| %s | %s | %s | %s | %s | %s |\n", p[1], p[2], p[3], one, eight, s
        }
    }' "$ROWS"
