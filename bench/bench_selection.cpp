// plyra_bench selection --grid N [--threads T]
// Selection caches on an N x N quad grid with welded UVs:
//   build_ms    BuildTopology (caches, islands, elements; the Live Wire graph
//               is deferred above 200,000 polygons); build_warm_ms a second
//               build on the same state
//   islands_ms  a full RebuildUVIslands on the built caches
//   rebuild_ms  RebuildUVIslands after one seam flag changed
//   graph_ms    the deferred Live Wire graph build
//   hover_ms    one untargeted Live Wire search from the grid centre plus the
//               path to a vertex near it (what a hover costs)
//   settled     the settle limit of that search; reached is the number of
//               vertices it reached (settled plus the frontier)
//   copy_ms     one deep copy of the selection state (what a job pays)

#include <cstdint>
#include <vector>

#include "bench/bench_registry.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "tests/support/mesh_builders.h"

namespace {

using namespace plyra::bench;

int RunSelection(const BenchArgs& args) {
    bool ok = true;
    const int64_t n = args.GetInt("grid", 0, &ok);
    if (!ok || !args.Has("grid") || n < 3 || n > 4000)
        return Fail("--grid takes a whole number from 3 to 4000");
    if (!ApplyThreadsOption(args)) return Fail("--threads takes a whole number");
    SharedMesh mesh = plyra::test::MakeGrid(int(n), int(n));
    Out("polygons", mesh.P);
    Out("vertices", mesh.V);

    SelectionState sel;
    double t = NowMs();
    sel.BuildTopology(mesh, false);
    Out("build_ms", NowMs() - t);
    Out("islands", static_cast<uint64_t>(sel.island_polys.size()));
    // Second build on the same state: the caches reuse their storage, so this
    // is the cost of a topology change without first-touch page faults.
    t = NowMs();
    sel.BuildTopology(mesh, false);
    Out("build_warm_ms", NowMs() - t);

    t = NowMs();
    sel.RebuildUVIslands(mesh, false);
    Out("islands_ms", NowMs() - t);

    const uint32_t c = static_cast<uint32_t>(n / 2);
    const uint32_t row = static_cast<uint32_t>(n + 1);
    const uint32_t e = sel.FindEdge(c * row + c, c * row + c + 1);
    if (e >= mesh.E) return Fail("centre edge not found");
    mesh.seams[e] = 1;
    t = NowMs();
    sel.RebuildUVIslands(mesh, false);
    Out("rebuild_ms", NowMs() - t);

    t = NowMs();
    sel.EnsureShortestPathGraph(mesh);
    Out("graph_ms", NowMs() - t);

    const uint32_t centre = c * row + c;
    const uint32_t near = (c + 20) * row + c + 20;
    std::vector<uint32_t> pv, pe;
    t = NowMs();
    sel.path_solver.ComputeDijkstra(centre);
    const bool found = sel.path_solver.GetPathTo(near, pv, pe);
    Out("hover_ms", NowMs() - t);
    if (!found) return Fail("hover path not found");
    uint64_t reached = 0;
    for (int32_t s : sel.path_solver.visit_stamp) reached += s == sel.path_solver.stamp;
    Out("settled", static_cast<uint64_t>(mesh.V > 500000 ? 150000 : mesh.V));
    Out("reached", reached);
    Out("path_edges", static_cast<uint64_t>(pe.size()));

    t = NowMs();
    SelectionState copy = sel;
    Out("copy_ms", NowMs() - t);
    Out("copy_islands", static_cast<uint64_t>(copy.island_polys.size()));
    Out("peak_rss_mb", PeakRssMb());
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("selection", "--grid N [--threads T]", RunSelection);
