// plyra_bench straighten --shape strip|curved|s|tube|notch|hole|fan --quads N
// Straighten on one procedural strip of about N quads (ny across, N / ny
// along) whose input UVs come from the unwrap; in the same run Rectify on a
// copy of the same island, which lays a plain quad grid on an exact lattice
// and is therefore the reference for straightness. Both run on the caller's
// thread, as the UV editor runs them on the UI thread.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_mesh_steps.h"
#include "bench/bench_registry.h"
#include "core/history/uv_constraint_manager.h"
#include "core/selection/selection_state.h"
#include "core/solvers/rectify/rectify.h"
#include "core/solvers/straighten/straighten.h"
#include "strip_shapes.h"

namespace {

using namespace plyra::bench;
using namespace plyra::test;

// Straightness is a small ratio: six decimals.
std::string Fine(double x) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.6f", x);
    return buf;
}

// Triangles of the mesh whose UV area is at most zero (quads by their
// canonical fan, which the strips' planar quads make equivalent).
uint32_t FlippedPolys(const SharedMesh& m) {
    uint32_t n = 0, first = 0;
    for (uint32_t p = 0; p < m.P; ++p) {
        const uint32_t k = uint32_t((*m.poly_sizes)[p]);
        for (uint32_t j = 1; j + 1 < k; ++j) {
            const float* a = &m.uvs[2ull * first];
            const float* b = &m.uvs[2ull * (first + j)];
            const float* c = &m.uvs[2ull * (first + j + 1)];
            if ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]) <= 0.0f) {
                ++n;
                break;
            }
        }
        first += k;
    }
    return n;
}

int RunStraighten(const BenchArgs& args) {
    bool ok = true;
    const std::string shapeName = args.GetString("shape", "strip");
    const int64_t quads = args.GetInt("quads", 10000, &ok);
    if (!ok || quads < 16 || quads > 400000) return Fail("--quads takes a whole number from 16 to 400000");
    StripKind kind;
    if (!ParseStripKind(shapeName, kind)) return Fail("--shape is strip, curved, s, wave, tube, notch, hole or fan");
    if (!ApplyThreadsOption(args)) return Fail("--threads takes a whole number");
    const int ny = kind == StripKind::Tube ? 8 : (kind == StripKind::FanCap ? 2 : 4);
    const int nx = int(std::max<int64_t>(4, quads / ny));

    StripShape shape = MakeStripShape(kind, nx, ny);
    SelectionState sel;
    double unwrapMs = 0.0;
    if (!UnwrapAll(shape.mesh, sel, 0, &unwrapMs)) return Fail("unwrap failed");
    SharedMesh rectMesh = shape.mesh;
    Out("quads", uint64_t(shape.mesh.P));
    Out("unwrap_ms", unwrapMs);

    uv_ops::TrimAlignStats st;
    const std::vector<uint32_t> polys = AllPolys(shape.mesh);
    const double t0 = NowMs();
    const uint32_t straightened = uv_ops::StraightenPolysTrimSheet(shape.mesh, polys, uv_ops::TrimAlignConfig{}, &st);
    const double straightenMs = NowMs() - t0;
    Out("islands", st.islandsVisited);
    Out("straightened", straightened);
    Out("straightness", Fine(StripStraightness(shape, shape.mesh.uvs)));
    Out("flipped", FlippedPolys(shape.mesh));
    Out("flips_before", st.flipsBefore);
    Out("flips_after", st.flipsAfter);
    Out("rails", st.rails);
    Out("grid_islands", st.gridIslands);
    Out("straighten_ms", straightenMs);

    SelectionState rsel;
    rsel.BuildTopology(rectMesh, false);
    for (uint32_t p = 0; p < rectMesh.P; ++p) rsel.SelectPoly(p, true);
    UVConstraintManager constraints;
    const double t1 = NowMs();
    const uint32_t rectified = UVRectifier::Rectify(rectMesh, rsel, constraints, 0, false);
    const double rectifyMs = NowMs() - t1;
    if (rectified == 0) {
        Out("rectify", std::string("refused"));
    } else {
        Out("rectify_straightness", Fine(StripStraightness(shape, rectMesh.uvs)));
        Out("rectify_flipped", FlippedPolys(rectMesh));
    }
    Out("rectify_ms", rectifyMs);
    Out("peak_rss_mb", PeakRssMb());
    return straightened == 1 ? 0 : 1;
}

}  // namespace

PLYRA_BENCH_COMMAND("straighten", "--shape strip|curved|s|wave|tube|notch|hole|fan --quads N [--threads T]",
                    RunStraighten);
