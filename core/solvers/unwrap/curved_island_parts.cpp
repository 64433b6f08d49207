#include "core/solvers/unwrap/curved_island_parts.h"

#include <cmath>
#include <vector>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/island_cut_paths.h"
#include "core/solvers/unwrap/island_guarantee.h"

namespace vesk_uv {

namespace {

constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;

// The island's faces' rings from its border, up to `rings` (kNone past
// them), over all faces of `hem`.
std::vector<uint32_t> FaceRingsFromBorder(const HalfEdgeMesh& hem, uint32_t island, uint32_t rings) {
    std::vector<uint32_t> ring(hem.faces.size(), kNone);
    std::vector<uint32_t> front, next;
    for (uint32_t f : hem.GetIslandFaces(island)) {
        const HalfEdgeMesh::Face& face = hem.faces[f];
        for (uint32_t k = 0; k < face.halfEdgeCount; ++k)
            if (hem.halfEdges[face.firstHalfEdge + k].uvTwin == kNone) {
                ring[f] = 0;
                front.push_back(f);
                break;
            }
    }
    for (uint32_t r = 1; r <= rings && !front.empty(); ++r) {
        next.clear();
        for (uint32_t f : front) {
            const HalfEdgeMesh::Face& face = hem.faces[f];
            for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
                const uint32_t t = hem.halfEdges[face.firstHalfEdge + k].uvTwin;
                if (t == kNone || t >= hem.halfEdges.size()) continue;
                const uint32_t g = hem.halfEdges[t].face;
                if (g < ring.size() && ring[g] == kNone) {
                    ring[g] = r;
                    next.push_back(g);
                }
            }
        }
        front.swap(next);
    }
    return ring;
}

}  // namespace

CurvedIslandParts PartCurvedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t minWedges) {
    CurvedIslandParts result;
    std::vector<uint32_t> large;
    for (uint32_t i = 0; i < hem.islandCount; ++i)
        if (hem.GetIslandWedges(i).size() > minWedges) large.push_back(i);
    if (large.empty()) return result;
    const std::vector<double> turn = IslandTurnBounds(mesh, hem, large);
    std::vector<uint32_t> curved;
    std::vector<double> faces;
    for (size_t k = 0; k < large.size(); ++k)
        if (turn[k] > kCurvedIslandTurn) {
            curved.push_back(uint32_t(k));
            faces.push_back(double(hem.GetIslandFaces(large[k]).size()));
        }
    if (curved.empty()) return result;
    // Each island's floods move the bar by its faces.
    compute::WorkTally tally(faces);
    for (size_t c = 0; c < curved.size() && !compute::ComputeCancelRequested(); ++c) {
        const size_t k = curved[c];
        const uint32_t parts = uint32_t(std::ceil(turn[k] / kCurvedPieceTurn));
        uint32_t set = 0;
        {
            const compute::ScopedWorkSpan item(tally.Item(c));
            set = PartIslandAtOnce(mesh, hem, large[k], parts);
        }
        tally.Done(c);
        if (set == 0) continue;
        ++result.islands;
        result.edges += set;
        result.partedFace.resize(hem.faces.size(), 0);
        for (uint32_t f : hem.GetIslandFaces(large[k]))
            if (f < result.partedFace.size()) result.partedFace[f] = 1;
    }
    return result;
}

CurvedIslandParts SlitConesBesideBorders(SharedMesh& mesh, const HalfEdgeMesh& hem,
                                         const std::vector<uint8_t>& partedFace) {
    CurvedIslandParts result;
    for (uint32_t i = 0; i < hem.islandCount && !compute::ComputeCancelRequested(); ++i) {
        const std::vector<uint32_t>& faces = hem.GetIslandFaces(i);
        if (faces.empty() || faces.front() >= partedFace.size() || !partedFace[faces.front()]) continue;
        const uint32_t reach = uint32_t(std::ceil(kBorderConeReach * std::sqrt(double(faces.size()))));
        const std::vector<uint32_t> ring = FaceRingsFromBorder(hem, i, reach);
        const std::vector<double> defect = IslandWedgeDefects(mesh, hem, i);
        // Each cone near the border as the fan of its faces, in the order
        // the island's faces first reach it.
        std::vector<uint32_t> coneOf(hem.wedges.size(), kNone);
        std::vector<std::vector<uint32_t>> cones;
        for (uint32_t f : faces) {
            if (ring[f] == kNone) continue;
            const HalfEdgeMesh::Face& face = hem.faces[f];
            for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
                const uint32_t w = hem.halfEdges[face.firstHalfEdge + k].wedge;
                if (w >= defect.size() || !(std::fabs(defect[w]) >= kBorderConeDefect)) continue;
                if (coneOf[w] == kNone) {
                    coneOf[w] = uint32_t(cones.size());
                    cones.emplace_back();
                }
                cones[coneOf[w]].push_back(f);
            }
        }
        if (cones.empty()) continue;
        // The searches report on the bar as they go: this piece's share.
        const compute::ScopedWorkSpan item(double(i) / hem.islandCount, double(i + 1) / hem.islandCount);
        const uint32_t set = CutSlitsToWorstCones(mesh, hem, i, cones);
        if (set == 0) continue;
        ++result.islands;
        result.edges += set;
    }
    return result;
}

}  // namespace vesk_uv
