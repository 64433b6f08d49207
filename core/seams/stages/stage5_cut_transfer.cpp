// Stage 5, proxy path: the working mesh's cuts that run inside one chart
// (handle cuts, loop joins, slits) are not label borders, so each is carried
// to the full mesh as a path of full edges between the full vertices its
// two ends snap to.

#include <algorithm>
#include <cmath>

#include "core/seams/stages/stage5_context.h"
#include "core/seams/stages/stage5_path_search.h"
#include "core/seams/geometry/turn_cost.h"

namespace vadura_didaru {

namespace {

// key orders the heap: the cost so far plus a quarter of the straight distance left to the target.
// cost is the first part alone.
struct HeapEntry {
    float key, cost;
    uint32_t vertex;
};
// The standard heap functions keep the largest element in front, so comparing with > brings the
// smallest key out first.
struct HeapGreater {
    bool operator()(const HeapEntry& a, const HeapEntry& b) const { return a.key > b.key; }
};

// Bounds the pops of one search, stale entries included, and also the number of edges walked back
// along the path found.
constexpr uint32_t kMaxPops = 65536;

float SquaredDistance(const Vec3f& a, const Vec3f& b) {
    const Vec3f d = a - b;
    return Dot(d, d);
}

// Takes the cut edges in index order. What is marked for one cut influences the snapping of the
// next, because Snap reads the mask, so the order matters. Marks are added here and never removed.
class CutTransfer {
public:
    CutTransfer(const Stage5Context& ctx, std::vector<uint8_t>& mask) : c_(ctx), w_(ctx.work), mask_(mask) {}

    uint32_t Run() {
        const uint32_t WV = w_.num_vertices, WE = w_.num_edges, WF = w_.num_faces;
        if (WE == 0 || c_.V == 0) return 0;
        std::vector<uint8_t> cutEdge(WE, 0);
        chartEdge_.assign(WV, 0);
        for (uint32_t e = 0; e < WE; ++e) {
            const uint32_t f0 = w_.edge_face0[e], f1 = w_.edge_face1[e];
            const bool valid = f0 < WF && f1 < WF;
            const bool barrier = (w_.edge_flags[e] & kEdgeBarrierMask) != 0;
            // A cut edge has the same chart on both sides. Requiring two valid faces also lets the
            // loop below index their normals without another test.
            if (w_.edge_seam[e] && !barrier && valid && w_.face_chart[f0] == w_.face_chart[f1]) cutEdge[e] = 1;
            if (barrier || (valid && w_.face_chart[f0] != w_.face_chart[f1]))
                for (uint32_t x : {w_.edge_v0[e], w_.edge_v1[e]})
                    if (x < WV) chartEdge_[x] = 1;
        }
        snapped_.assign(WV, kNoId);
        open_.Init(c_.V);
        closed_.Init(c_.V);
        // Filled once, not per search. A search reads an entry of these arrays only after writing
        // it itself, so values left by an earlier search do no harm.
        cost_.assign(c_.V, 0.0f);
        predEdge_.assign(c_.V, kNoId);
        predVert_.assign(c_.V, kNoId);
        heap_.reserve(4096);
        // clamp would let a NaN through, so a value that is not finite becomes 0 first.
        const float s = std::isfinite(c_.config.straightness) ? std::clamp(c_.config.straightness, 0.0f, 1.0f) : 0.0f;
        uint32_t searched = 0;
        for (uint32_t e = 0; e < WE; ++e) {
            if (!cutEdge[e]) continue;
            const uint32_t x0 = w_.edge_v0[e], x1 = w_.edge_v1[e];
            Vec3f n = w_.face_smooth_normals[w_.edge_face0[e]] + w_.face_smooth_normals[w_.edge_face1[e]];
            const float len = std::sqrt(Dot(n, n));
            // Two faces turned against each other sum to almost nothing, which has no usable
            // direction; the vertex normal stands in.
            n = len > 1e-12f ? n * (1.0f / len) : (x0 < WV ? w_.vertex_normals[x0] : Vec3f(0, 0, 1));
            // The first cut to snap a working vertex fixes its full vertex, so consecutive cuts
            // meet at the same point. A failed snap is tried again with the next edge's normal.
            for (uint32_t x : {x0, x1})
                if (x < WV && snapped_[x] == kNoId) snapped_[x] = Snap(x, n);
            const uint32_t a = x0 < WV ? snapped_[x0] : kNoId, b = x1 < WV ? snapped_[x1] : kNoId;
            // The range test covers kNoId as well as the unchecked last resort of Snap. When both
            // ends snap to one vertex the cut has shrunk to a point and there is nothing to mark.
            if (a >= c_.V || b >= c_.V || a == b) continue;
            uint32_t joining = kNoId;
            // A single full edge between the two ends needs no search, and is not counted in the
            // returned number.
            c_.ForVertEdges(a, [&](uint32_t f) {
                if (joining == kNoId && c_.OtherEnd(f, a) == b) joining = f;
            });
            if (joining != kNoId) {
                mask_[joining] = 1;
                continue;
            }
            if (Search(a, b, n, s)) ++searched;
        }
        return searched;
    }

private:
    // The full vertex a working vertex stands for: close to it, facing its
    // way, and preferably already on a seam, border or feature.
    uint32_t Snap(uint32_t x, const Vec3f& n) const {
        if (size_t(x) + 1 >= w_.vert_source_offsets.size()) return kNoId;
        const uint32_t first = w_.vert_source_offsets[x];
        const uint32_t end = std::min<uint32_t>(w_.vert_source_offsets[x + 1], uint32_t(w_.vert_source_verts.size()));
        if (first >= end) return kNoId;
        const Vec3f m = w_.vertex_normals[x];
        const Vec3f q = Dot(m, m) < 0.25f ? n : m;
        const Vec3f at = w_.positions[x];
        uint32_t best = kNoId;
        float bestScore = 0.0f;
        for (uint32_t k = first; k < end; ++k) {
            const uint32_t cand = w_.vert_source_verts[k];
            // Written as a negated > so that a NaN normal is rejected too.
            if (cand >= c_.V || !(Dot(c_.VertexNormal(cand), q) > 0.3f)) continue;
            float factor = 1.0f;
            bool done = false;
            c_.ForVertEdges(cand, [&](uint32_t f) {
                if (done) return;
                if (mask_[f] || (c_.Flags(f) & kEdgeOpenBorder)) {
                    // The factor scales a squared distance: at 0.05 a vertex on a seam may lie
                    // about 4.5 times as far away as a plain one and still tie, at 0.25 twice as
                    // far. The stronger pull applies where the working vertex itself lies on a
                    // chart border or barrier.
                    factor = chartEdge_[x] ? 0.05f : 0.25f;
                    done = true;
                } else if (c_.Flags(f) & kEdgeFeature) {
                    factor = std::min(0.5f, factor);
                }
            });
            // The small constant lets the factor decide between candidates that lie exactly at the
            // working vertex, where the product would otherwise be 0 for each.
            const float score = (SquaredDistance(c_.Pos(cand), at) + 1e-12f) * factor;
            if (best == kNoId || score < bestScore) {
                best = cand;
                bestScore = score;
            }
        }
        if (best != kNoId) return best;
        // Nothing faces the vertex normal, so the cut's own normal is tried, by distance alone.
        float bestD = 0.0f;
        for (uint32_t k = first; k < end; ++k) {
            const uint32_t cand = w_.vert_source_verts[k];
            if (cand >= c_.V || !(Dot(c_.VertexNormal(cand), n) > 0.3f)) continue;
            const float d = SquaredDistance(c_.Pos(cand), at);
            if (best == kNoId || d < bestD) {
                best = cand;
                bestD = d;
            }
        }
        return best != kNoId ? best : w_.vert_source_verts[first];
    }

    // Weighted A* from a to b inside a ball around the chord, priced by cut
    // cost and the tangent-plane turn at every step.
    bool Search(uint32_t a, uint32_t b, const Vec3f& n, float s) {
        const Vec3f pa = c_.Pos(a), pb = c_.Pos(b);
        const float D = std::sqrt(SquaredDistance(pa, pb));
        const Vec3f M = (pa + pb) * 0.5f;
        // With ends 10 apart and a mean edge of 1 the radius is 18.5 + 6 = 24.5 around the
        // midpoint, while the ends lie at 5, which leaves room for detours.
        const double r = 1.85 * double(D) + 6.0 * double(c_.pre.mean_edge_length);
        const float R2 = float(r * r);
        open_.Next();
        closed_.Next();
        open_.Add(a);
        cost_[a] = 0.0f;
        predEdge_[a] = kNoId;
        // A start that precedes itself tells expand that there is no incoming direction, so the
        // first step pays no turn cost.
        predVert_[a] = a;
        heap_.clear();
        heap_.push_back({0.25f * D, 0.0f, a});
        auto vertexOf = [](const HeapEntry& entry) { return entry.vertex; };
        auto expand = [&](const HeapEntry& top) {
            const uint32_t v = top.vertex;
            const uint32_t p = predVert_[v];
            const float featureIn = predEdge_[v] != kNoId ? c_.Feature(predEdge_[v]) : 0.0f;
            c_.ForVertEdges(v, [&](uint32_t e) {
                if (!c_.ActiveEdge(e)) return;
                const uint32_t u = c_.OtherEnd(e, v);
                if (u >= c_.V || closed_.Has(u)) return;
                // The target is exempt: Snap's last resort may return a vertex that faces
                // elsewhere, and it must still be reachable.
                if (u != b && (!(Dot(c_.VertexNormal(u), n) > 0.3f) || SquaredDistance(c_.Pos(u), M) > R2)) return;
                float cost = c_.CutCost(e);
                if (p < c_.V && p != v) {
                    bool reversal = false;
                    const float t = TangentGeodesicTurnCost(c_.Pos(p), c_.Pos(v), c_.Pos(u), c_.VertexNormal(v),
                                                            c_.pre.mean_edge_length, s, featureIn, c_.Feature(e),
                                                            &reversal);
                    // Doubling back is allowed only along a strong feature edge.
                    if (reversal && c_.Feature(e) < 0.7f) return;
                    cost += t;
                }
                const float g = cost_[v] + std::max(cost, 1e-7f);
                if (open_.Has(u) && cost_[u] <= g) return;
                open_.Add(u);
                cost_[u] = g;
                predEdge_[u] = e;
                predVert_[u] = v;
                // An improved vertex is pushed again rather than updated. Its new entry has the
                // smaller key and pops first, and the old one is skipped because the vertex is
                // closed by then.
                heap_.push_back({g + 0.25f * std::sqrt(SquaredDistance(c_.Pos(u), pb)), g, u});
                std::push_heap(heap_.begin(), heap_.end(), HeapGreater{});
            });
        };
        const bool reached = SettleUntilTarget(heap_, HeapGreater{}, vertexOf, closed_, b, kMaxPops, expand);
        if (!reached) return false;
        // A broken link keeps the edges read so far.
        WalkPredecessors(a, b, predEdge_, predVert_, c_.V, c_.E, kMaxPops, [&](uint32_t e) { mask_[e] = 1; });
        return true;
    }

    const Stage5Context& c_;
    const WorkingMesh& w_;
    std::vector<uint8_t>& mask_;
    std::vector<uint8_t> chartEdge_;
    std::vector<uint32_t> snapped_;
    StampSet open_, closed_;
    std::vector<float> cost_;
    std::vector<uint32_t> predEdge_, predVert_;
    std::vector<HeapEntry> heap_;
};

}  // namespace

// Returns the number of paths found by search, not of edges marked. A short mask grows with zeros
// and keeps its present entries.
uint32_t TransferWorkingCuts(const Stage5Context& ctx, std::vector<uint8_t>& seamMask) {
    if (seamMask.size() < ctx.E) seamMask.resize(ctx.E, 0);
    return CutTransfer(ctx, seamMask).Run();
}

}  // namespace vadura_didaru
