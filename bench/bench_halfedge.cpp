// plyra_bench halfedge (--grid N | --file F) [--threads T] [--repeat R]
// Half-edge build and canonical UV wedging on an N x N quad grid with one
// closed seam loop around its middle, or on a mesh file with its UVs, split
// where they part (a laid-out mesh: one island per chart, as the unwrap's
// checks and the pack rebuild it). build_ms and wedging_ms time the first
// run; with --repeat R > 1 the best of the R - 1 further runs on the same
// objects is printed as build_warm_ms and wedging_warm_ms, and the best
// rebuild of the wedges and islands alone (the step a change of seams or UVs
// repeats) as rebuild_warm_ms; largest_island_faces= says how the islands
// fall. With --cut N, N edges of the mesh (a run of ids from a third of
// the edge list: neighbours in most files, so one cut or a few) are seamed
// after a build without the UV split, and the best of R rebuilds
// from that build is printed for the whole rebuild (cut_rebuild_ms) and
// for the one made only where the seams changed (cut_local_ms), with
// cut_same=1 where both give the same tables.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_mesh_steps.h"
#include "bench/bench_registry.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/mesh/uv_wedging.h"
#include "tests/support/mesh_builders.h"

namespace {

using namespace plyra::bench;

int RunHalfEdge(const BenchArgs& args) {
    bool ok = true;
    SharedMesh mesh;
    const bool fromFile = args.Has("file");
    if (fromFile) {
        std::string err;
        if (!LoadBenchMeshWithUVs(args.GetString("file", ""), mesh, &err)) return Fail(err);
    } else {
        const int64_t n = args.GetInt("grid", 0, &ok);
        if (!ok || !args.Has("grid") || n < 3 || n > 8000)
            return Fail("--grid takes a whole number from 3 to 8000, or --file a mesh");
        const uint32_t side = static_cast<uint32_t>(n);
        mesh = plyra::test::MakeGrid(side, side, {.uvs = true, .seamLoop = true});
    }
    Out("polygons", mesh.P);
    Out("loops", mesh.L);

    HalfEdgeMesh he;
    const double t0 = NowMs();
    const bool built = he.Build(mesh, {}, fromFile, 0.001f);
    const double buildMs = NowMs() - t0;
    if (!built) return Fail("half-edge build produced no island");

    std::vector<uint32_t> offsets = plyra::test::PolyOffsets(mesh);
    vesk_uv::CanonicalUVWedgingResult wedging;
    const double t1 = NowMs();
    const bool wedged = vesk_uv::BuildCanonicalUVWedging(mesh, offsets, nullptr, wedging);
    const double wedgingMs = NowMs() - t1;
    if (!wedged) return Fail("canonical UV wedging failed");

    // Optional warm runs on the same objects: the first run pays for the
    // first touch of every array, later ones reuse the memory.
    const int64_t repeat = args.GetInt("repeat", 1, &ok);
    if (!ok || repeat < 1 || repeat > 100) return Fail("--repeat takes a whole number from 1 to 100");
    double warmBuildMs = 0.0, warmWedgingMs = 0.0, warmRebuildMs = 0.0;
    for (int64_t r = 1; r < repeat; ++r) {
        const double a = NowMs();
        he.Build(mesh, {}, fromFile, 0.001f);
        const double b = NowMs();
        vesk_uv::BuildCanonicalUVWedging(mesh, offsets, nullptr, wedging);
        const double c = NowMs();
        he.RebuildWedgesAndIslands(mesh, fromFile, 0.001f);
        const double d = NowMs();
        if (r == 1 || b - a < warmBuildMs) warmBuildMs = b - a;
        if (r == 1 || c - b < warmWedgingMs) warmWedgingMs = c - b;
        if (r == 1 || d - c < warmRebuildMs) warmRebuildMs = d - c;
    }

    const int64_t cut = args.GetInt("cut", 0, &ok);
    if (!ok || cut < 0 || cut > int64_t(mesh.E)) return Fail("--cut takes a whole number up to the edge count");
    double cutRebuildMs = 0.0, cutLocalMs = 0.0;
    bool cutSame = true;
    if (cut > 0) {
        HalfEdgeMesh before;
        if (!before.Build(mesh, {}, false, 0.001f)) return Fail("half-edge build produced no island");
        SharedMesh seamed = mesh;
        if (seamed.seams.size() < mesh.E) seamed.seams.resize(mesh.E, 0);
        const uint64_t from = std::min<uint64_t>(mesh.E / 3, mesh.E - uint64_t(cut));
        for (int64_t k = 0; k < cut; ++k) seamed.seams[size_t(from + uint64_t(k))] = 1;
        for (int64_t r = 0; r < repeat; ++r) {
            HalfEdgeMesh whole = before, local = before;
            const double a = NowMs();
            whole.RebuildWedgesAndIslands(seamed, false, 0.001f);
            const double b = NowMs();
            const bool wasLocal = local.RebuildAfterSeams(seamed);
            const double c = NowMs();
            if (r == 0 || b - a < cutRebuildMs) cutRebuildMs = b - a;
            if (r == 0 || c - b < cutLocalMs) cutLocalMs = c - b;
            cutSame = cutSame && wasLocal && whole.wedges.size() == local.wedges.size() &&
                      whole.islandCount == local.islandCount && whole.islandFaces == local.islandFaces &&
                      whole.islandWedges == local.islandWedges && whole.wedgeCorners == local.wedgeCorners;
        }
    }

    Out("halfedges", static_cast<uint64_t>(he.halfEdges.size()));
    Out("wedges", static_cast<uint64_t>(he.wedges.size()));
    Out("islands", he.islandCount);
    size_t largest = 0;
    for (const auto& faces : he.islandFaces) largest = std::max(largest, faces.size());
    Out("largest_island_faces", static_cast<uint64_t>(largest));
    Out("canonical_wedges", wedging.wedge_count);
    Out("build_ms", buildMs);
    Out("wedging_ms", wedgingMs);
    if (repeat > 1) {
        Out("build_warm_ms", warmBuildMs);
        Out("wedging_warm_ms", warmWedgingMs);
        Out("rebuild_warm_ms", warmRebuildMs);
    }
    if (cut > 0) {
        Out("cut_rebuild_ms", cutRebuildMs);
        Out("cut_local_ms", cutLocalMs);
        Out("cut_same", cutSame ? 1u : 0u);
    }
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("halfedge", "(--grid N | --file F) [--threads T] [--repeat R] [--cut N]", RunHalfEdge);
