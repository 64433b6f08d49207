/*
 * Measures how far an island's surface turns, and sets seams that part islands turning too much or
 * slit sharp cones near the borders of the parted ones. Parting runs from cheap to costly: wedge
 * count, per-corner turn, face count, then the sorted patch count, and the survivors get a piece
 * count and a cut. The face marks it returns select the islands for the slitting pass, so face
 * numbers must mean the same in both calls. Both passes take the half-edge mesh as const and check
 * for a cancel between islands, so seams set before a cancel stay and are counted.
 */
#include "core/solvers/unwrap/curved_island_parts.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/island_cut_paths.h"
#include "core/solvers/unwrap/island_guarantee.h"

namespace vesk_uv {

namespace {

// Stands both for a half-edge without a twin across it in UV and for a face that no ring has
// reached.
constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;

// The island's faces' rings from its border, up to `rings` (kNone past
// them), over all faces of `hem`.
std::vector<uint32_t> FaceRingsFromBorder(const HalfEdgeMesh& hem, uint32_t island, uint32_t rings) {
    // Indexed by face number of the whole mesh, so callers can look a face up directly; faces of
    // other islands keep kNone.
    std::vector<uint32_t> ring(hem.faces.size(), kNone);
    std::vector<uint32_t> front, next;
    for (uint32_t f : hem.GetIslandFaces(island)) {
        const HalfEdgeMesh::Face& face = hem.faces[f];
        for (uint32_t k = 0; k < face.halfEdgeCount; ++k)
            if (hem.halfEdges[face.firstHalfEdge + k].uvTwin == kNone) {
                ring[f] = 0;
                front.push_back(f);
                // One open side is enough; stopping here puts a face with two or three of them
                // into the front only once.
                break;
            }
    }
    // Breadth first: ring r is complete before r + 1 starts, so the first number a face gets is
    // its smallest, and the kNone test below keeps it from being queued again.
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

// Noise of the vertex positions tilts each corner's defect either way, and
// a finer mesh has more corners: the per-corner sum grows with both, while
// inside a patch the defects of a smooth but noisy sheet cancel to what
// its true curvature holds.
double IslandPatchedTurn(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    // A patched turn of 0 also fails the caller's coherence test for any positive per-corner turn,
    // so an island that can't be measured is left whole.
    if (!mesh.positions) return 0.0;
    const std::vector<float>& pos = *mesh.positions;
    const std::vector<double> defect = IslandWedgeDefects(mesh, hem, island);
    const std::vector<uint32_t>& wedges = hem.GetIslandWedges(island);
    auto at = [&](uint32_t w, int axis) { return double(pos[size_t(hem.wedges[w].vertex) * 3 + size_t(axis)]); };
    // Inner wedges at finite positions only: a bad vertex has no cube.
    auto inner = [&](uint32_t w) {
        return w < hem.wedges.size() && !hem.wedges[w].onBoundary &&
               size_t(hem.wedges[w].vertex) * 3 + 2 < pos.size() && std::isfinite(at(w, 0)) &&
               std::isfinite(at(w, 1)) && std::isfinite(at(w, 2));
    };
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (uint32_t w : wedges) {
        if (!inner(w)) continue;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], at(w, a));
            hi[a] = std::max(hi[a], at(w, a));
        }
    }
    // The longest axis sets the cell size for all three, which makes the cells cubes. With no
    // usable inner wedge the box is still inverted, the extent is negative infinity, and the next
    // line returns 0.
    const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    if (!(extent > 0.0) || !std::isfinite(extent)) return 0.0;
    const double cell = extent / double(kTurnPatchCells);
    std::vector<std::pair<uint64_t, double>> binned;
    binned.reserve(wedges.size());
    for (uint32_t w : wedges) {
        if (!inner(w) || !std::isfinite(defect[w])) continue;
        uint64_t key = 0;
        for (int a = 0; a < 3; ++a) {
            const double c = std::floor((at(w, a) - lo[a]) / cell);
            // A wedge at the far end of the longest axis lands in cell 16, not 15, so the base is
            // 17 to keep the keys of different cubes apart: cell (1, 2, 3) gives (1 * 17 + 2) * 17
            // + 3 = 326.
            key = key * uint64_t(kTurnPatchCells + 1) + uint64_t(std::clamp(c, 0.0, double(kTurnPatchCells)));
        }
        binned.emplace_back(key, defect[w]);
    }
    // Sorted by cube, in wedge order within one: the same sum every run.
    std::stable_sort(binned.begin(), binned.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    double turn = 0.0, sum = 0.0;
    for (size_t i = 0; i < binned.size(); ++i) {
        sum += binned[i].second;
        // A cube's sum closes at its last entry. Defects of 0.5 and -0.4 in one cube and -0.3 in
        // the next give 0.1 + 0.3 = 0.4, where the per-corner sum is 1.2.
        if (i + 1 == binned.size() || binned[i + 1].first != binned[i].first) {
            turn += std::fabs(sum);
            sum = 0.0;
        }
    }
    return turn;
}

uint32_t PiecesByTurn(double countedTurn, double pieceTurn, double faces, uint32_t leastPieceFaces) {
    const double byTurn = std::ceil(countedTurn / pieceTurn);
    const double byFaces = std::floor(faces / double(std::max(leastPieceFaces, 1u)));
    // The face floor can lower the count, but two always wins: 400 rad at 60 a piece asks for 7,
    // and 100,000 faces at 16,384 a piece allow 6, so 6 it is.
    return uint32_t(std::max(2.0, std::min(byTurn, byFaces)));
}

CurvedIslandParts PartCurvedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t minWedges,
                                    uint32_t leastPieceFaces, CornerAnglesData* angles, uint32_t hugeWedges) {
    CurvedIslandParts result;
    std::vector<uint32_t> large;
    for (uint32_t i = 0; i < hem.islandCount; ++i)
        if (hem.GetIslandWedges(i).size() > minWedges) large.push_back(i);
    if (large.empty()) return result;
    // Parallel to `large`, not indexed by island number; `curved` below holds positions in `large`
    // for the same reason.
    const std::vector<double> turn = IslandTurnBounds(mesh, hem, large, angles);
    std::vector<uint32_t> curved;
    std::vector<double> faces, counted, pieceTurn;
    // The patched turn is never above the per-corner one: only islands
    // past the per-corner bound pay for it.
    for (size_t k = 0; k < large.size(); ++k) {
        const bool huge = hem.GetIslandWedges(large[k]).size() > hugeWedges;
        // Written as negated comparisons so that a NaN turn drops the island instead of letting it
        // through.
        if (!(turn[k] > kCurvedIslandTurn) && !(huge && turn[k] > kHugeCurvedIslandTurn)) continue;
        // Pieces under the floor lay out no sounder than the island whole.
        if (hem.GetIslandFaces(large[k]).size() < 2 * size_t(std::max(leastPieceFaces, 1u))) continue;
        const double patched = IslandPatchedTurn(mesh, hem, large[k]);
        // A turn of 600 rad with 72 by patches stops here, since 8 * 72 = 576, though it passes
        // both plain bounds.
        if (!(turn[k] <= kCoherentTurnShare * patched)) continue;
        const bool byBounds = turn[k] > kCurvedIslandTurn && patched > kCurvedPatchTurn;
        if (!byBounds && !(huge && patched > kHugeCurvedPatchTurn)) continue;
        // With 500 rad per corner and 80 by patches this counts 400, which at 60 a piece makes 7
        // pieces before the face floor.
        counted.push_back(std::min(turn[k], kPatchedTurnShare * patched));
        pieceTurn.push_back(byBounds ? kCurvedPieceTurn : kHugeCurvedPieceTurn);
        curved.push_back(uint32_t(k));
        faces.push_back(double(hem.GetIslandFaces(large[k]).size()));
    }
    if (curved.empty()) return result;
    // Each island's floods move the bar by its faces.
    compute::WorkTally tally(faces);
    for (size_t c = 0; c < curved.size() && !compute::ComputeCancelRequested(); ++c) {
        const size_t k = curved[c];
        const uint32_t parts = PiecesByTurn(counted[c], pieceTurn[c], faces[c], leastPieceFaces);
        uint32_t set = 0;
        {
            const compute::ScopedWorkSpan item(tally.Item(c));
            set = PartIslandAtOnce(mesh, hem, large[k], parts);
        }
        tally.Done(c);
        if (set == 0) continue;
        ++result.islands;
        result.edges += set;
        // Sized at the first island parted and unchanged by later calls, so the marks stay empty
        // when nothing was parted, and the slitting pass then skips every island.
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
        // The first face speaks for the whole island: a piece cut from a parted island has all its
        // faces marked.
        if (faces.empty() || faces.front() >= partedFace.size() || !partedFace[faces.front()]) continue;
        // Rounded up, so even a tiny piece looks at least one ring in: 16,384 faces give 12.8, so
        // 13 rings.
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
                // The size test also drops an invalid wedge index, and the negated comparison a
                // NaN defect.
                if (w >= defect.size() || !(std::fabs(defect[w]) >= kBorderConeDefect)) continue;
                if (coneOf[w] == kNone) {
                    coneOf[w] = uint32_t(cones.size());
                    cones.emplace_back();
                }
                // Only faces within reach are added, so a cone at the edge of the reach is passed
                // on with part of its fan.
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
