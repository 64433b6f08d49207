#!/usr/bin/env bash
# Pack comparison on generated and real chart sets, side by side with
# Blender 3.4's pack_islands (Debian's blender package, installed here on
# first use: only this benchmark needs it, never the build or the tests).
#   bench/pack_reference.sh [BUILD_DIR] [-- extra plyra_bench pack options]
# Sets: 200 and 1000 generated islands; the Assimp test models with their
# own UVs; the first CGAL demo meshes cut and unwrapped by the program's
# legacy seamer, and the same meshes with Blender's Smart UV Project charts.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
shift || true
[ "${1:-}" = "--" ] && shift
bench="$build/bin/plyra_bench"
[ -x "$bench" ] || { echo "no $bench: build plyra_bench first" >&2; exit 1; }
if ! command -v blender > /dev/null; then
  echo "installing blender (benchmark reference only)" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends blender > /dev/null
fi
cgal="$build/real_meshes"
if [ ! -d "$cgal/data/meshes" ] && [ -f /usr/share/doc/libcgal-dev/data.tar.gz ]; then
  mkdir -p "$cgal" && tar -xzf /usr/share/doc/libcgal-dev/data.tar.gz -C "$cgal" data/meshes
fi
run() {
  echo "== set: $*"
  "$bench" pack "$@" --blender "${extra[@]}" | grep -E '^(islands|final_fill|final_overlap_px|final_outside|final_min_gap_px|final_ms|search_ms|draft_fill|draft_ms|blender_fill|blender_overlap_px|blender_min_gap_px|blender_ms|fill_gain_vs_blender|blender)=' || true
}
extra=("$@")
run --synthetic 200 --seed 1
run --synthetic 1000 --seed 2
for f in /usr/share/assimp/models/OBJ/spider.obj /usr/share/assimp/models/OBJ/regr01.obj; do
  [ -f "$f" ] && run --file "$f"
done
if [ -d "$cgal/data/meshes" ]; then
  for f in elephant.off fandisk.off mushroom.off cow.off bunny00.off anchor.off couplingdown.off camel.off \
           bull.off cross.off femur.off dino.off; do
    [ -f "$cgal/data/meshes/$f" ] || continue
    run --file "$cgal/data/meshes/$f" --charts legacy
    run --file "$cgal/data/meshes/$f" --charts smart
  done
fi
