#!/usr/bin/env bash
# Keeps the layering: fails when a file includes a folder above its own or an
# operating-system header outside platform/, reads or changes the
# environment outside platform/, or names a record of the UV editor outside
# the part that owns it. Prints every offending line as
# file:line: rule: text.
#   check-layering.sh [ROOT]     check the tree at ROOT (default: the repository)
#   check-layering.sh --self-test
#                                plant bad includes and record names in a scratch
#                                tree and check that each one is caught
set -uo pipefail

# Checks every C++ and CUDA source below $1 (tests/ are exempt from the OS
# and environment rules: they set up hostile environments on purpose).
check_tree() {
  local root="$1"
  local files=()
  mapfile -t files < <(cd "$root" && find . -path ./build -prune -o -path './build-*' -prune -o -path ./.git -prune -o \
      -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.inl' -o -name '*.cu' -o -name '*.cuh' \) -print |
      sed "s|^\./|$root/|" | sort)
  [ ${#files[@]} -eq 0 ] && return 0
  awk -v root="$root" '
    function fail(rule) {
      printf "%s:%d: %s: %s\n", file, FNR, rule, $0
      bad = 1
    }
    FNR == 1 {
      file = FILENAME
      sub("^" root "/", "", file)
    }
    # The environment is the operating system too: platform/environment.h
    # reads it for everyone, the GPU library included.
    /(^|[^A-Za-z0-9_])(secure_getenv|getenv|setenv|unsetenv|putenv)[ \t]*\(/ {
      if (file !~ /^platform\// && file !~ /^tests\//) fail("environment read or changed outside platform/")
    }
    # The UV editor keeps its state in three records, one per part (doc_ for
    # document/, jobs_ for jobs/, win_ for window/; the free functions of a part
    # reach theirs through CanvasRecords::Doc, ::Jobs, ::Win): a part names
    # only its own, and nothing outside the editor names any (the tests look
    # inside through their one probe header).
    file ~ /^editor\/uv_canvas\/(document|jobs|window)\// {
      part = file
      sub(/^editor\/uv_canvas\//, "", part)
      sub(/\/.*$/, "", part)
      if ((part != "document" && ($0 ~ /(^|[^A-Za-z0-9_])doc_\./ || $0 ~ /CanvasDocumentState|CanvasRecords::Doc\(/)) ||
          (part != "jobs" && ($0 ~ /(^|[^A-Za-z0-9_])jobs_\./ || $0 ~ /CanvasJobState|CanvasRecords::Jobs\(/)) ||
          (part != "window" && ($0 ~ /(^|[^A-Za-z0-9_])win_\./ || $0 ~ /CanvasWindowState|CanvasRecords::Win\(/)))
        fail("a part of the UV editor names the record of another part")
    }
    file !~ /^editor\/uv_canvas\// && file != "tests/editor/canvas_probe.h" &&
        ($0 ~ /(^|[^A-Za-z0-9_])(doc_|jobs_|win_)\./ || $0 ~ /Canvas(Document|Job|Window)State|CanvasRecords/) {
      fail("a record of the UV editor named outside it")
    }
    /^[ \t]*#[ \t]*include[ \t]*[<"]/ {
      inc = $0
      sub(/^[ \t]*#[ \t]*include[ \t]*[<"]/, "", inc)
      sub(/[>"].*$/, "", inc)
      if (file ~ /^core\// && inc ~ /^(render|editor|ui|app|bridge|bridge_core)\//)
        fail("core includes an upper layer")
      if (file ~ /^(render|ui|io|bridge|bridge_core|diag|platform)\// && inc ~ /^(editor|app)\//)
        fail("a lower layer includes editor/ or app/")
      if (file ~ /^editor\// && inc ~ /^app\//)
        fail("editor includes app")
      # The 3D view drives the commands of the UV editor; the editor reaches the
      # view only through its small linked-view interface.
      if (file ~ /^editor\/uv_canvas\// && inc ~ /^editor\/(viewport3d|operators)\//)
        fail("the UV editor includes the 3D view or the operator bindings")
      # The commands sit above the libraries they chain: seams, solvers,
      # packing and what lies below them never reach up into core/pipeline.
      if (file ~ /^core\// && file !~ /^core\/pipeline\// && inc ~ /^core\/pipeline\//)
        fail("a core library below the commands includes core/pipeline")
      if (file ~ /^core\/mesh\// && inc ~ /^core\// && inc !~ /^core\/mesh\//)
        fail("core/mesh includes another core folder")
      # The small shared pieces stand on the operating-system layer alone.
      if (file ~ /^core\/base\// && inc ~ /^[a-z_]+\// && inc !~ /^(core\/base|platform)\//)
        fail("core/base includes a project folder")
      if (file ~ /^core\/solvers\/multigrid\// && inc ~ /^core\/(selection|history)\//)
        fail("the multigrid solver includes selection or history")
      # core/seams: the front end sits at the top, each family in its folder.
      # The entry and the post-pass run after every family and call into
      # them; the shared small pieces (geometry/, graph/) know only the
      # working mesh record; the analysis runs before any chart stage; the
      # legacy seamer stands apart from the staged families.
      if (file ~ /^core\/seams\/[^\/]+\// && inc ~ /^core\/seams\/(auto_seamer|seam_post_pass)\.h$/)
        fail("a seam family includes the seam entry")
      if (file ~ /^core\/seams\/(geometry|graph)\// && inc ~ /^core\/seams\// &&
          inc !~ /^core\/seams\/(geometry|graph)\// && inc != "core/seams/working_mesh/working_mesh.h")
        fail("seam geometry or graph includes a seam family")
      if (file ~ /^core\/seams\/(analysis|prepass|organic)\// &&
          inc ~ /^core\/seams\/(stages|zidarozu|rizovezadiz|legacy)\//)
        fail("the seam analysis includes a chart stage")
      if (file ~ /^core\/seams\/[^\/]+\// && file !~ /^core\/seams\/legacy\// && inc ~ /^core\/seams\/legacy\//)
        fail("a staged seam family includes the legacy seamer")
      os = inc ~ /^(unistd\.h|dlfcn\.h|fcntl\.h|signal\.h|spawn\.h|poll\.h|dirent\.h|execinfo\.h|ucontext\.h|link\.h|semaphore\.h|pwd\.h|sched\.h|elf\.h|termios\.h|syslog\.h)$/ ||
           inc ~ /^(sys|EGL|linux|asm)\//
      gl = inc ~ /^(GL|GLES2|GLES3|KHR)\// || inc ~ /^(epoxy|glad)\//
      cuda = inc ~ /^(cuda|cuda_runtime|cuda_runtime_api|cublas|cusparse|curand|nvrtc)[a-z_]*\.h$/
      if (os && file !~ /^platform\// && file !~ /^tests\//)
        fail("operating-system header outside platform/")
      if (gl && file !~ /^(platform|render|core\/compute)\// && file !~ /^tests\//)
        fail("GL header outside platform/, render/ and core/compute/")
      if (cuda && file !~ /^core\/src\/cuda\//)
        fail("CUDA header outside core/src/cuda/")
    }
    END { exit bad }
  ' "${files[@]}"
}

self_test() {
  local scratch status=0
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' RETURN
  mkdir -p "$scratch/core/mesh" "$scratch/core/solvers/multigrid" "$scratch/platform" "$scratch/render" \
    "$scratch/io" "$scratch/core/compute" "$scratch/tests/io" "$scratch/editor" "$scratch/app"
  printf '#include <unistd.h>\n#include <EGL/egl.h>\n' > "$scratch/platform/ok.cpp"
  printf '#include <GL/gl.h>\n' > "$scratch/render/ok.cpp"
  printf '#include <GL/gl.h>\n' > "$scratch/core/compute/ok.cpp"
  printf '#include <sys/stat.h>\nconst char* h = getenv("HOME");\n' > "$scratch/tests/io/ok.cpp"
  printf 'inline const char* GetEnv(const char* n) { return std::getenv(n); }\n' > "$scratch/platform/ok.h"
  printf '#include "core/mesh/shared_mesh.h"\n#include <vector>\n' > "$scratch/core/mesh/ok.cpp"
  mkdir -p "$scratch/core/seams/graph" "$scratch/core/seams/stages" "$scratch/core/seams/legacy"
  printf '#include "core/seams/working_mesh/working_mesh.h"\n#include "core/seams/geometry/turn_cost.h"\n' \
    > "$scratch/core/seams/graph/ok.cpp"
  printf '#include "core/seams/graph/dinic_min_cut.h"\n#include "core/seams/auto_seam_config.h"\n' \
    > "$scratch/core/seams/stages/ok.cpp"
  printf '#include "core/seams/legacy/legacy_search.h"\n' > "$scratch/core/seams/legacy/ok.cpp"
  printf '#include "core/seams/legacy/legacy_seamer.h"\n#include "core/seams/stages/stage2_clustering.h"\n' \
    > "$scratch/core/seams/ok.cpp"
  printf '#include "core/mesh/shared_mesh.h"\n#include "render/renderer.h"\n#include "ui/settings/app_settings.h"\n#include "io/mesh_import.h"\n#include "bridge/shm_server.h"\n#include "diag/diag_log.h"\n#include "platform/shm.h"\n' > "$scratch/editor/ok.cpp"
  printf '#include "editor/uv_canvas/uv_canvas.h"\n' > "$scratch/app/ok.cpp"
  mkdir -p "$scratch/core/pipeline"
  printf '#include "core/seams/auto_seamer.h"\n#include "core/solvers/unwrap/conformal_unwrapper.h"\n' \
    > "$scratch/core/pipeline/ok.cpp"
  printf '#include "core/pipeline/unwrap_command.h"\n' > "$scratch/editor/ok2.cpp"
  mkdir -p "$scratch/editor/uv_canvas/document" "$scratch/editor/uv_canvas/window" "$scratch/tests/editor"
  printf '    doc_.marks.gpu_rebuild_all = true;\n' > "$scratch/editor/uv_canvas/document/ok.cpp"
  printf '    win_.view.camera.zoom = 1.0f;\n    CanvasWindowState& win = CanvasRecords::Win(canvas);\n' \
    > "$scratch/editor/uv_canvas/window/ok.cpp"
  printf 'return c.jobs_;\nCanvasJobState& Jobs(UVCanvas& c) { return c.jobs_; }\n' > "$scratch/tests/editor/canvas_probe.h"
  if ! check_tree "$scratch" > /dev/null; then
    echo "self-test: a clean tree was refused"; status=1
  fi
  local planted=(
    'core/mesh/bad.cpp|#include "core/selection/selection_state.h"'
    'core/solvers/bad.cpp|#include "core/pipeline/unwrap_command.h"'
    'core/base/bad.cpp|#include "core/mesh/shared_mesh.h"'
    'core/solvers/multigrid/bad.cpp|#include "core/history/undo_manager.h"'
    'core/seams/graph/bad.cpp|#include "core/seams/stages/stage2_clustering.h"'
    'core/seams/geometry/bad.h|#include "core/seams/analysis/stage1a.h"'
    'core/seams/stages/bad.cpp|#include "core/seams/auto_seamer.h"'
    'core/seams/analysis/bad.cpp|#include "core/seams/stages/disk_repair.h"'
    'core/seams/organic/bad.cpp|#include "core/seams/zidarozu/zidarozu_state.h"'
    'core/seams/zidarozu/bad.cpp|#include "core/seams/legacy/legacy_seamer.h"'
    'core/mesh/bad2.h|#include "render/device.h"'
    'io/bad.cpp|#include <sys/stat.h>'
    'io/bad2.cpp|  #  include <dlfcn.h>'
    'core/mesh/bad3.cpp|#include <GL/gl.h>'
    'render/bad.cpp|#include <cuda_runtime.h>'
    'bridge/bad_env.cpp|    const char* s = std::getenv("PLYRA_BRIDGE_SUFFIX");'
    'core/src/cuda/bad_env.inl|    setenv("OMP_NUM_THREADS", "1", 1);'
    'core/history/bad.cpp|#include "editor/uv_canvas/uv_canvas.h"'
    'render/bad2.cpp|#include "editor/viewport3d/viewport3d.h"'
    'ui/bad.cpp|#include "editor/uv_canvas/uv_canvas.h"'
    'bridge/bad.cpp|#include "editor/uv_canvas/uv_canvas.h"'
    'io/bad3.cpp|#include "app/shell.h"'
    'editor/bad.cpp|#include "app/shell.h"'
    'editor/uv_canvas/jobs/bad.cpp|#include "editor/viewport3d/viewport3d.h"'
    'editor/uv_canvas/document/bad2.cpp|    win_.view.camera.zoom = 1.0f;'
    'app/bad2.cpp|    return c.doc_.marks.gpu_rebuild_all;'
    'editor/uv_canvas/jobs/bad2.cpp|    const CanvasDocumentState& doc = CanvasRecords::Doc(canvas);'
    'editor/uv_canvas/window/bad2.cpp|    return CanvasRecords::Jobs(canvas).pack.pack_running;'
    'bench/bad.cpp|    CanvasRecords::Win(canvas).view.camera.zoom = 2.0f;'
  )
  for entry in "${planted[@]}"; do
    local path="${entry%%|*}" line="${entry#*|}"
    mkdir -p "$scratch/$(dirname "$path")"
    printf '%s\n' "$line" > "$scratch/$path"
    local out
    out="$(check_tree "$scratch")"
    if [ $? -eq 0 ] || ! grep -q "^$path:1:" <<< "$out"; then
      echo "self-test: planted include not caught: $path: $line"; status=1
    fi
    rm -f "$scratch/$path"
  done
  [ $status -eq 0 ] && echo "layering self-test: every planted include caught"
  return $status
}

if [ "${1:-}" = "--self-test" ]; then
  self_test
  exit $?
fi
ROOT="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
if check_tree "$ROOT"; then
  echo "layering: ok"
else
  echo "layering: the lines above break the layering"
  exit 1
fi
