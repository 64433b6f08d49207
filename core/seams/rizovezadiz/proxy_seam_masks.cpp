/*
 * Carries the marks of the full mesh's edges over to the proxy in two passes. The first maps both
 * ends of a full edge to proxy vertices, looks up the edge between them and collects the marks in
 * one mask per kind. The second turns the masks into forced seams and lowered cut costs.
 * Collecting first makes the outcome independent of the order in which several full edges land on
 * one proxy edge.
 */
#include "core/seams/rizovezadiz/proxy_seam_masks.h"

#include <algorithm>

namespace vadura_didaru {

namespace {

// An index past the end reads as the fallback, so an input array that is short or empty counts as
// unmarked.
template <typename T>
T At(const std::vector<T>& a, size_t i, T fallback) {
    return i < a.size() ? a[i] : fallback;
}

// The first edge around `a` whose ends are {a, b}; kNone when none.
uint32_t ProxyEdgeBetween(const WorkingMesh& w, uint32_t a, uint32_t b) {
    if (size_t(a) + 1 >= w.vert_edge_offsets.size()) return kNone;
    for (uint32_t j = w.vert_edge_offsets[a]; j < w.vert_edge_offsets[size_t(a) + 1] && j < w.vert_edges.size(); ++j) {
        const uint32_t e = w.vert_edges[j];
        if (e >= w.num_edges) continue;
        const uint32_t x = w.edge_v0[e], y = w.edge_v1[e];
        if ((x == a && y == b) || (x == b && y == a)) return e;
    }
    return kNone;
}

}  // namespace

void ProxyMandatorySeams(const AutoSeamConfig& config, const PrecomputedHighMesh& pre,
                         const HardSurfacePrepass& prepass, WorkingMesh& work,
                         const std::vector<int32_t>& fullEdgeVerts, const std::vector<uint8_t>& hardEdges,
                         const std::vector<uint8_t>& materialEdges, const std::vector<float>& valley,
                         const std::vector<float>& ridge, std::vector<uint8_t>& forced,
                         std::vector<uint8_t>& quadDiagonals) {
    const uint32_t Ew = work.num_edges, Fw = work.num_faces, Vw = work.num_vertices;
    // Sized before the early return, so that both outputs match the edge count in that case too.
    forced.assign(Ew, 0);
    quadDiagonals.assign(Ew, 0);
    if (Fw == 0 || Ew == 0) return;

    std::vector<uint8_t> hardMask(Ew, 0), candidateMask(Ew, 0), materialMask(Ew, 0);
    auto proxyVertex = [&](int32_t v) -> uint32_t {
        if (v < 0 || size_t(v) >= work.full_to_working_vertex.size()) return kNone;
        const int32_t w = work.full_to_working_vertex[size_t(v)];
        return w < 0 ? kNone : uint32_t(w);
    };
    const uint32_t E = pre.num_edges, P = pre.num_polys;
    for (uint32_t e = 0; e < E && 2 * size_t(e) + 1 < fullEdgeVerts.size(); ++e) {
        const uint32_t p0 = At(pre.edge_poly0, e, kNoId);
        if (p0 == kNoId) continue;
        const uint32_t wa = proxyVertex(fullEdgeVerts[2 * size_t(e)]);
        const uint32_t wb = proxyVertex(fullEdgeVerts[2 * size_t(e) + 1]);
        // An edge whose ends fell together on one proxy vertex has nothing to mark.
        if (wa == kNone || wb == kNone || wa == wb || wa >= Vw || wb >= Vw) continue;
        const bool unflagged = (At(pre.edge_flags, e, uint8_t(0)) & kEdgeBarrierMask) == 0;
        const uint32_t shellId = p0 < P ? At(pre.poly_shell, p0, kNoId) : kNoId;
        // A polygon without a shell id is read as shell 0.
        const uint32_t shell = shellId != kNoId && shellId >= 1 ? shellId : 0;
        const bool dense = At(prepass.shell_dense_tri, shell, uint8_t(0)) != 0;
        // In a dense shell the hardEdges mask is ignored; the prepass's own hard edges still
        // count.
        const bool hard = At(prepass.edge_hard, e, uint8_t(0)) || (!dense && At(hardEdges, e, uint8_t(0)));
        const bool candidate = At(prepass.edge_candidate, e, uint8_t(0)) != 0;
        const bool material = config.cutMaterials && At(materialEdges, e, uint8_t(0));
        const bool strong = unflagged && (At(valley, e, 0.0f) > 0.05f || At(ridge, e, 0.0f) > 0.05f);
        if (!(hard || candidate || material || strong)) continue;
        const uint32_t w = ProxyEdgeBetween(work, wa, wb);
        if (w == kNone) continue;
        if (hard) hardMask[w] = 1;
        else if (candidate) candidateMask[w] = 1;
        if (material) materialMask[w] = 1;
    }

    for (uint32_t w = 0; w < Ew; ++w) {
        if (At(work.edge_flags, w, uint8_t(0)) & kEdgeBarrierMask) {
            forced[w] = 1;
            continue;
        }
        if (At(work.edge_face0, w, kNone) >= Fw || At(work.edge_face1, w, kNone) >= Fw) continue;
        const float len = At(work.edge_length, w, 0.0f);
        float* cost = w < work.edge_cut_cost.size() ? &work.edge_cut_cost[w] : nullptr;
        // The floor keeps a lowered cost above zero on a proxy with positive mean edge length.
        const float floor = 1e-6f * work.mean_edge_length;
        if (hardMask[w]) {
            forced[w] = 1;
            // The cost is lowered, not replaced: at length 2 a cost of 1.5 becomes 0.02, while one
            // of 0.015 stays.
            if (cost) *cost = std::max(std::min(*cost, 0.01f * len), floor);
        } else if (candidateMask[w] && cost) {
            *cost = std::max(std::min(*cost, 0.018f * len), floor);
        }
        // Tested apart from the hard mask, since an edge can carry both. At length 2 the hard cost
        // of 0.02 is already under the material limit of 0.032 and remains.
        if (materialMask[w]) {
            forced[w] = 1;
            if (cost) *cost = std::max(std::min(*cost, 0.016f * len), floor);
        }
    }
}

}  // namespace vadura_didaru
