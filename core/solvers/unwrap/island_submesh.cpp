#include "core/solvers/unwrap/island_submesh.h"

#include <algorithm>

#include "core/compute/compute_progress.h"
#include "core/solvers/unwrap/conformal_unwrap_internal.h"

namespace vesk_uv {

namespace {

// Whether a side the whole mesh's structure finds non-manifold is so, or a
// border, among the island's polygons alone: never two of its half-edges
// there, running opposite ways, which a structure over the island would
// pair as twins.
bool StaysUnpaired(const HalfEdgeMesh& hem, uint32_t side, uint32_t island) {
    const HalfEdgeMesh::HalfEdge& he = hem.halfEdges[side];
    const uint32_t to = hem.ToVertex(side);
    if (to == HalfEdgeMesh::INVALID_INDEX) return false;
    uint32_t inIsland[2] = {0, 0}, count = 0;
    hem.ForEachHalfEdgeOfEdge(he.edge, he.vertex, to, [&](uint32_t h) {
        const uint32_t f = hem.halfEdges[h].face;
        if (f >= hem.faces.size() || hem.faces[f].island != island) return;
        if (count < 2) inIsland[count] = h;
        ++count;
    });
    if (count != 2) return true;
    const uint32_t a = inIsland[0], b = inIsland[1];
    return !(hem.halfEdges[a].vertex == hem.ToVertex(b) && hem.ToVertex(a) == hem.halfEdges[b].vertex);
}

}  // namespace

bool IslandSubmesh::CopyPolygons(const SharedMesh& big, const HalfEdgeMesh& bigHem, uint32_t isl, bool standIns) {
    constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
    const std::vector<uint32_t>& faces = bigHem.GetIslandFaces(isl);
    std::vector<uint32_t> shared;  // sides of more polygons that need a stand-in
    if (faces.empty() || big.seams.size() < big.E) return false;
    for (uint32_t f : faces) {
        if (f >= bigHem.faces.size()) return false;
        const HalfEdgeMesh::Face& face = bigHem.faces[f];
        for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
            const uint64_t h = uint64_t(face.firstHalfEdge) + k;
            if (h >= bigHem.halfEdges.size()) return false;
            const HalfEdgeMesh::HalfEdge& he = bigHem.halfEdges[h];
            // Sides the mesh's edge list lacks are numbered by the build
            // over all the mesh's polygons.
            if (he.edge >= big.E) return false;
            // A side of more than two polygons welds nowhere; on the small
            // mesh it welds nowhere either unless just two of its polygons,
            // running opposite ways, lie in the island (non-manifold
            // corners of a scan are cut into every island around them):
            // such a side gets a stand-in, or the island is refused.
            if (he.edge < bigHem.edgeFlags.size() && bigHem.edgeFlags[he.edge] != 0 &&
                !StaysUnpaired(bigHem, static_cast<uint32_t>(h), isl)) {
                if (!standIns) return false;
                shared.push_back(he.edge);
            }
            // A side that may weld to a polygon outside (one the structure
            // left out): the island's parts would weld to it on the big mesh.
            if (he.twin != kNone && he.twin < bigHem.halfEdges.size() && big.seams[he.edge] == 0) {
                const uint32_t g = bigHem.halfEdges[he.twin].face;
                if (g >= bigHem.faces.size() || bigHem.faces[g].island != isl) return false;
            }
        }
    }
    *this = IslandSubmesh{};
    polys = faces;
    std::sort(polys.begin(), polys.end());
    // Each such side is met from both of its half-edges in the island.
    std::sort(shared.begin(), shared.end());
    shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
    if (!ExtractPolygonSubmesh(big, bigHem, polys, mesh, loops, edges, shared) ||
        mesh.P != polys.size() + shared.size()) {
        *this = IslandSubmesh{};
        return false;
    }
    if (!shared.empty()) {
        ownPolys.resize(polys.size());
        for (uint32_t p = 0; p < ownPolys.size(); ++p) ownPolys[p] = p;
    }
    island = 0;
    seams = mesh.seams;
    return true;
}

bool IslandSubmesh::Extract(const SharedMesh& big, const HalfEdgeMesh& bigHem, uint32_t isl, bool standIns,
                            bool report) {
    // The copy takes about a third of the time, the build the rest.
    constexpr double kCopyShare = 0.3;
    const auto reportDone = [report](double done) {
        if (report) (void)compute::ReportWorkDone(done);
        return true;
    };
    if (!CopyPolygons(big, bigHem, isl, standIns) || !reportDone(kCopyShare) ||
        !hem.Build(mesh, ownPolys, false, 0.001f,
                   [&](double done) { return reportDone(kCopyShare + (1.0 - kCopyShare) * done); }) ||
        hem.islandCount != 1 ||
        hem.GetIslandFaces(0).size() != polys.size() ||
        hem.GetIslandWedges(0).size() != bigHem.GetIslandWedges(isl).size()) {
        *this = IslandSubmesh{};
        return false;
    }
    (void)reportDone(1.0);
    return true;
}

void IslandSubmesh::WriteBack(SharedMesh& big) const {
    for (size_t k = 0; k < loops.size(); ++k) {
        const uint64_t l = loops[k];
        if (2 * l + 1 >= big.uvs.size() || 2 * k + 1 >= mesh.uvs.size()) continue;
        big.uvs[2 * l] = mesh.uvs[2 * k];
        big.uvs[2 * l + 1] = mesh.uvs[2 * k + 1];
    }
    for (size_t i = 0; i < edges.size() && i < mesh.seams.size() && i < seams.size(); ++i)
        if (mesh.seams[i] != seams[i] && edges[i] < big.seams.size()) big.seams[edges[i]] = mesh.seams[i];
}

}  // namespace vesk_uv
