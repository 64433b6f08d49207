// plyra_bench rectify --shape grid|disc --size N [--threads T] [--slim K]
// Rectify on one generated island: an N x N quad grid (exact grid layout) or a
// triangulated disc of N rings (about 3 N^2 vertices; harmonic interior, the
// multigrid solver above 8192 free wedges). rectify_ms is the whole operation
// (selection to UV sets, with K SLIM iterations, default 0); plan_ms the
// island steps alone (topology excluded), with the interior solver used.

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_registry.h"
#include "core/history/uv_constraint_manager.h"
#include "core/selection/selection_state.h"
#include "core/solvers/rectify/rectify.h"
#include "core/solvers/rectify/rectify_island.h"
#include "tests/support/mesh_builders.h"

namespace {

using namespace plyra::bench;
using namespace vesk_uv::rectify;

const char* SolverName(InteriorSolver s) {
    switch (s) {
        case InteriorSolver::DirectLDLT: return "ldlt";
        case InteriorSolver::DirectFailed: return "ldlt_failed";
        case InteriorSolver::Multigrid: return "multigrid";
        case InteriorSolver::ConjugateGradient: return "cg";
        default: return "none";
    }
}

int RunRectify(const BenchArgs& args) {
    bool ok = true;
    const std::string shape = args.GetString("shape", "grid");
    const int64_t size = args.GetInt("size", 0, &ok);
    const int64_t slim = args.GetInt("slim", 0, &ok);
    if (!ok || size < 2 || size > 2000) return Fail("--size takes a whole number from 2 to 2000");
    if (shape != "grid" && shape != "disc") return Fail("--shape is grid or disc");
    if (!ApplyThreadsOption(args)) return Fail("--threads takes a whole number");

    const int n = static_cast<int>(size);
    SharedMesh mesh = plyra::test::Finish(shape == "grid" ? plyra::test::Grid({.nx = n, .ny = n})
                                                          : plyra::test::Disc({.rings = n, .sectors = 6, .growingRings = true}));
    Out("vertices", mesh.V);
    Out("polygons", mesh.P);

    // Island steps alone.
    const ValidatedMeshPolys layout = BuildValidatedMeshPolys(mesh);
    RectifyTopology topo;
    const double t0 = NowMs();
    if (BuildRectifyTopology(mesh, layout, plyra::test::AllPolys(mesh), topo) != TopologyStatus::Ok) {
        return Fail("no island");
    }
    const double t1 = NowMs();
    std::vector<uint32_t> localOf;
    IslandPlan plan;
    if (PlanIsland(mesh, layout, topo, topo.islands[0], localOf, plan) != IslandSkip::None) {
        return Fail("island skipped");
    }
    const double t2 = NowMs();
    Out("topology_ms", t1 - t0);
    Out("plan_ms", t2 - t1);
    Out("grid", plan.layout.grid ? 1 : 0);
    Out("free_wedges", plan.layout.freeCount);
    Out("solver", std::string(SolverName(plan.layout.solver)));

    SelectionState sel;
    sel.BuildTopology(mesh, false);
    for (uint32_t p = 0; p < mesh.P; ++p) sel.SelectPoly(p, true);
    UVConstraintManager constraints;
    const double t3 = NowMs();
    const uint32_t islands = UVRectifier::Rectify(mesh, sel, constraints, static_cast<int>(slim), false);
    Out("rectify_ms", NowMs() - t3);
    Out("islands", islands);
    Out("peak_rss_mb", PeakRssMb());
    return islands == 1 ? 0 : 1;
}

}  // namespace

PLYRA_BENCH_COMMAND("rectify", "--shape grid|disc --size N [--threads T] [--slim K]", RunRectify);
