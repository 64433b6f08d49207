// plyra_bench editor (--polys N | --file F) [--threads T] [--steps S]
// The UV editor's document work on one mesh with islands (separate 8 x 8 quad
// islands on a grid for --polys, the file's own islands for --file):
// intake_ms (the editor takes the mesh in), command_ms (every island rotated
// through the command frame, undo capture included), undo_ms and redo_ms
// (that command undone and redone), targets_ms (target corners and islands
// of the selection), overlap_ms (the overlap finder), texel_ms (texel
// density measured and applied), copy_ms (a plain copy of the arrays an undo
// step saves: the floor of command_ms), then S more commands (default 40) so
// that peak_rss_mb shows a full history.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_registry.h"
#include "core/selection/selection_state.h"
#include "bench/bench_mesh_steps.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor_meshes.h"

namespace {

int RunEditor(const plyra::bench::BenchArgs& args) {
    bool ok = true;
    const int64_t polys = args.GetInt("polys", 100000, &ok);
    const int64_t steps = args.GetInt("steps", 40, &ok);
    if (!ok || polys < 64 || polys > 64000000 || steps < 0 || steps > 200)
        return plyra::bench::Fail("--polys must be 64..64000000 and --steps 0..200");
    if (!plyra::bench::ApplyThreadsOption(args)) return plyra::bench::Fail("bad --threads");

    double t0 = plyra::bench::NowMs();
    SharedMesh mesh;
    if (args.Has("file")) {
        std::string error;
        if (!plyra::bench::LoadBenchMeshWithUVs(args.GetString("file", ""), mesh, &error)) return plyra::bench::Fail(error);
    } else {
        plyra::test::IslandGridOptions o;
        o.cells = 8;
        const uint64_t islands = uint64_t(polys + 63) / 64;
        o.islands_x = uint32_t(std::ceil(std::sqrt(double(islands))));
        o.islands_y = uint32_t((islands + o.islands_x - 1) / o.islands_x);
        o.pitch = 1.0f / float(o.islands_x);
        o.size = 0.8f * o.pitch;
        mesh = plyra::test::MakeIslandGrid(o);
    }
    const double build_ms = plyra::bench::NowMs() - t0;

    SelectionState selection;
    UVCanvas canvas(nullptr);
    canvas.Link({.selection = &selection});
    t0 = plyra::bench::NowMs();
    canvas.UpdateMesh(std::move(mesh), true);
    const double intake_ms = plyra::bench::NowMs() - t0;
    SharedMesh& live = canvas.Mesh();
    t0 = plyra::bench::NowMs();
    selection.BuildTopology(live, false);
    const double topology_ms = plyra::bench::NowMs() - t0;

    // Every island selected.
    selection.element_mode = SelectionElement::Island;
    for (uint32_t i = 0; i < selection.island_polys.size(); ++i) selection.SelectIslandById(i, true);
    canvas.SyncSelectionTo3D();

    // The floor: the arrays an undo step keeps, copied plainly.
    t0 = plyra::bench::NowMs();
    std::vector<float> uvs = live.uvs;
    std::vector<uint8_t> seams = live.seams;
    std::vector<uint8_t> pins = live.pins;
    std::vector<uint8_t> polyMask = selection.poly_selected;
    const double copy_ms = plyra::bench::NowMs() - t0;
    if (uvs.size() != live.uvs.size() || seams.size() != live.seams.size() || pins.size() != live.pins.size() ||
        polyMask.size() != selection.poly_selected.size())
        return plyra::bench::Fail("copy mismatch");

    t0 = plyra::bench::NowMs();
    canvas.CollectSelectedUVLoops();
    const std::vector<uint32_t> islands = canvas.CollectTargetIslands(true, false);
    const double targets_ms = plyra::bench::NowMs() - t0;

    const std::vector<float> before = live.uvs;
    t0 = plyra::bench::NowMs();
    canvas.RotateSelectedUV(90.0f);
    const double command_ms = plyra::bench::NowMs() - t0;
    if (live.uvs == before) return plyra::bench::Fail("the rotation moved nothing");
    const std::vector<float> after = live.uvs;

    t0 = plyra::bench::NowMs();
    canvas.Undo();
    const double undo_ms = plyra::bench::NowMs() - t0;
    if (live.uvs != before) return plyra::bench::Fail("undo did not restore the UVs");
    t0 = plyra::bench::NowMs();
    canvas.Redo();
    const double redo_ms = plyra::bench::NowMs() - t0;
    if (live.uvs != after) return plyra::bench::Fail("redo did not restore the UVs");

    t0 = plyra::bench::NowMs();
    const float density = canvas.MeasureTexelDensity();
    canvas.ApplyTexelDensity(density > 0.0f ? density * 1.5f : 1.0f);
    const double texel_ms = plyra::bench::NowMs() - t0;

    for (int64_t s = 0; s < steps; ++s) canvas.RotateSelectedUV(1.0f);
    const size_t kept = canvas.UndoHistory().undo_states.size();

    t0 = plyra::bench::NowMs();
    canvas.SelectOverlappedPolygons();
    const double overlap_ms = plyra::bench::NowMs() - t0;

    plyra::bench::Out("polys", uint64_t(live.P));
    plyra::bench::Out("loops", uint64_t(live.L));
    plyra::bench::Out("islands", uint64_t(islands.size()));
    plyra::bench::Out("build_ms", build_ms);
    plyra::bench::Out("topology_ms", topology_ms);
    plyra::bench::Out("intake_ms", intake_ms);
    plyra::bench::Out("command_ms", command_ms);
    plyra::bench::Out("undo_ms", undo_ms);
    plyra::bench::Out("redo_ms", redo_ms);
    plyra::bench::Out("targets_ms", targets_ms);
    plyra::bench::Out("overlap_ms", overlap_ms);
    plyra::bench::Out("texel_ms", texel_ms);
    plyra::bench::Out("copy_ms", copy_ms);
    plyra::bench::Out("command_over_copy", copy_ms > 0.0 ? command_ms / copy_ms : 0.0);
    plyra::bench::Out("undo_states_kept", uint64_t(kept));
    plyra::bench::Out("peak_rss_mb", plyra::bench::PeakRssMb());
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("editor",
                    "(--polys N | --file F) [--threads T] [--steps S]: the UV editor's intake, command frame, undo, "
                    "targets, overlap finder and texel density",
                    RunEditor);
