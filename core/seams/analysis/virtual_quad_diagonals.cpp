// Virtual quads: two triangles that share their longest edge and lie nearly
// flat form a quad whose diagonal is that edge. A pair counts only when each
// triangle chose the other, so every triangle is in at most one quad.

#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/seams/analysis/imported_edge_masks.h"
#include "core/seams/analysis/seam_blocks.h"
#include "core/seams/analysis/seam_mesh_access.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {

namespace {

struct PairRule {
    float minRatio;       // the longest edge against the other two
    float minNormalDot;   // the two triangles' normals
    bool rightAngleRule;  // accept a merely longest edge facing a near right angle
};

bool CandidateTriangle(const PrecomputedHighMesh& pre, const SeamPolyRanges& ranges, uint32_t p, uint32_t& first) {
    uint32_t end = 0;
    return p < pre.num_polys && pre.active_poly[p] && !pre.degenerate_poly[p] && ranges.Get(p, first, end) &&
           end - first == 3;
}

void PairTriangles(const SeamMeshView* mv, const SelectionState& sel, const PrecomputedHighMesh& pre,
                   const PairRule& rule, std::vector<uint8_t>& mask) {
    const uint32_t P = pre.num_polys, E = pre.num_edges;
    if (P <= 1) return;
    std::vector<uint32_t> partner(P, kNoId), pairEdge(P, kNoId);
    const SeamPolyRanges ranges(sel, P);
    const std::vector<uint32_t>& loopEdge = sel.loop_edge;
    ForEachSeamItem(P, [&](int64_t pi) {
        const uint32_t p = uint32_t(pi);
        uint32_t first = 0;
        if (!CandidateTriangle(pre, ranges, p, first) || size_t(first) + 3 > loopEdge.size()) return;
        uint32_t ed[3];
        float d[3];
        for (int j = 0; j < 3; ++j) {
            ed[j] = loopEdge[first + j];
            if (ed[j] >= E || ed[j] >= pre.edge_length.size()) return;
            d[j] = pre.edge_length[ed[j]];
        }
        int g = d[1] > d[0] ? 1 : 0;
        if (d[2] > d[g]) g = 2;
        const uint32_t ge = ed[g];
        if (pre.edge_flags[ge] & edge_flags::kRegionMask) return;
        const float otherMax = std::max(d[(g + 1) % 3], d[(g + 2) % 3]);
        const bool longEnough = rule.minRatio * otherMax <= d[g];
        if (rule.rightAngleRule) {
            if (d[g] <= 1.00005f * otherMax) return;
        } else if (!longEnough) {
            return;
        }
        const uint32_t q = pre.edge_poly0[ge] == p ? pre.edge_poly1[ge] : pre.edge_poly0[ge];
        uint32_t qFirst = 0;
        if (!CandidateTriangle(pre, ranges, q, qFirst)) return;
        if (Dot(pre.poly_normal[p], pre.poly_normal[q]) < rule.minNormalDot) return;
        if (rule.rightAngleRule && !longEnough) {
            // Corner g + 2 is opposite edge g (edge j runs from corner j to j + 1).
            const uint32_t o = mv->LoopVert(first + uint32_t((g + 2) % 3));
            const uint32_t g0 = mv->LoopVert(first + uint32_t(g)), g1 = mv->LoopVert(first + uint32_t((g + 1) % 3));
            if (o == kNoId || g0 == kNoId || g1 == kNoId) return;
            const Vec3f po = mv->Pos(o);
            const float c = Dot(Normalize(mv->Pos(g0) - po), Normalize(mv->Pos(g1) - po));
            if (std::fabs(c) > 0.28f) return;
        }
        partner[p] = q;
        pairEdge[p] = ge;
    });
    for (uint32_t p = 0; p < P; ++p) {
        const uint32_t q = partner[p];
        if (q < P && q > p && partner[q] == p && pairEdge[p] < E) mask[pairEdge[p]] = 1;
    }
}

}  // namespace

void DetectVirtualQuadDiagonals(const SelectionState& selection, const PrecomputedHighMesh& pre,
                                std::vector<uint8_t>& quadDiagonals) {
    quadDiagonals.assign(pre.num_edges, 0);
    PairTriangles(nullptr, selection, pre, PairRule{1.055f, 0.96f, false}, quadDiagonals);
}

void EnhanceVirtualQuadDiagonals(const SharedMesh& mesh, const SelectionState& selection,
                                 const PrecomputedHighMesh& pre, std::vector<uint8_t>& quadDiagonals) {
    if (quadDiagonals.size() != pre.num_edges) quadDiagonals.assign(pre.num_edges, 0);
    const SeamMeshView mv(mesh);
    PairTriangles(&mv, selection, pre, PairRule{1.055f, 0.965f, true}, quadDiagonals);
}

}  // namespace vadura_didaru
