/*
 * Gives the search loops that own the queues their single steps: each relaxes one element's
 * neighbours and queues them, and the caller pops. The split growth and the geodesic regrow use
 * bucket queues, the vertex sweep a plain list and the spanning tree a binary heap. Queued entries
 * are not withdrawn when a better one arrives, so a popped entry can be out of date.
 */
#include "core/seams/zidarozu/zidarozu_steps.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/seams/analysis/seam_blocks.h"
#include "core/seams/seam_fresh_arrays.h"
#include "core/seams/zidarozu/zidarozu_slice.h"
#include "core/seams/zidarozu/zidarozu_split_candidates.h"
#include "core/seams/zidarozu/zidarozu_vsa.h"

namespace vadura_didaru {

namespace {
// Ordering by smaller weight makes the standard heap calls keep the heaviest edge in front; push
// and pop must share it.
bool HeavierLast(const DualTreeEdge& a, const DualTreeEdge& b) { return a.weight < b.weight; }
}  // namespace

void PushSplitCandidates(ZidarSlice& s, const std::vector<Vec3f>& fn, const std::vector<float>& w, uint32_t f,
                         int region, int& minBucket) {
    // Labels stay as they are here, so a waiting face can be queued once from each neighbour taken
    // before it.
    ForSplitCandidates(s, fn, w, f, region, [&](uint32_t g, int b) {
        s.buckets[size_t(b)].push_back({g, int32_t(region)});
        minBucket = std::min(minBucket, b);
    });
}

int GeodesicBucketOf(float d, int floorBucket) {
    // Tested first because converting an infinity or NaN to int is undefined.
    if (!std::isfinite(d)) return kGeodesicBuckets - 1;
    const float x = 4.0f * d;
    int b;
    if (!(x > 0.0f)) b = 0;
    else if (x >= float(kGeodesicBuckets - 1)) b = kGeodesicBuckets - 1;
    else b = int(x);
    // With d = 2.6, x is 10.4 and the bucket 10; a floor of 12 raises it to 12.
    return std::clamp(b, floorBucket, kGeodesicBuckets - 1);
}

float GeodesicStepCost(const ZidarState& s, const GeodesicRegrow& g, uint32_t f, uint32_t h, uint32_t e) {
    const std::vector<Vec3f>& cen = s.pre->poly_centroid;
    const Vec3f d = cen[h] - cen[f];
    const float step = std::max(std::sqrt(Dot(d, d)) * g.lengthScale, 0.05f);
    // An edge weight of 0.5 gives factor 7, so a step of 2 costs 14, against 96 across a feature
    // edge.
    const float factor = (*g.edgeIsFeature)[e] ? 48.0f : std::fma(12.0f, (*g.edgeWeight)[e], 1.0f);
    return factor * step;
}

void FillGeodesicStepCosts(const ZidarState& s, GeodesicRegrow& g, const std::vector<uint32_t>& rim) {
    ResizeFresh(g.stepCost, s.adjFaces.size());
    auto fillRow = [&](uint32_t f) {
        for (uint32_t k = s.adjOffsets[f]; k < s.adjOffsets[f + 1]; ++k) {
            const uint32_t h = s.adjFaces[k];
            // Slots towards settled faces get no cost; the relaxation skips those faces before it
            // reads one.
            if (!g.geoSettled[h]) g.stepCost[k] = GeodesicStepCost(s, g, f, h, s.adjEdges[k]);
        }
    };
    // A settled face outside the rim has no open neighbour.
    ForEachSeamItem(s.F, [&](int64_t i) {
        if (!g.geoSettled[size_t(i)]) fillRow(uint32_t(i));
    });
    // Rim faces are settled, so the pass above left their rows out.
    ForEachSeamItem(rim.size(), [&](int64_t i) { fillRow(rim[size_t(i)]); });
}

void RelaxGeodesicNeighbours(const ZidarState& s, GeodesicRegrow& g, uint32_t f, int32_t label, int floorBucket) {
    const bool filled = g.stepCost.size() == s.adjFaces.size();
    for (uint32_t k = s.adjOffsets[f]; k < s.adjOffsets[f + 1]; ++k) {
        const uint32_t h = s.adjFaces[k];
        if (g.geoSettled[h]) continue;
        const float cost = filled ? g.stepCost[k] : GeodesicStepCost(s, g, f, h, s.adjEdges[k]);
        const float nd = g.geoDist[f] + cost;
        // On equal distances the label that came first stays.
        if (g.geoDist[h] > nd) {
            g.geoDist[h] = nd;
            g.geoLabel[h] = label;
            g.buckets[size_t(GeodesicBucketOf(nd, floorBucket))].push_back(h);
        }
    }
}

void PushFrontierVertex(const WorkingMesh& mesh, VertexSweep& sweep, uint32_t v) {
    // The distance is not written here: until the caller sets it, v can be queued again.
    if (v >= mesh.num_vertices || sweep.sweepDist[v] != FLT_MAX) return;
    if (sweep.maskA[v] || sweep.maskB[v]) return;
    sweep.frontier.push_back(v);
}

void PushDualTreeEdges(const WorkingMesh& mesh, DualTree& tree, uint32_t localFace) {
    const uint32_t f = tree.localToFace[localFace];
    for (uint32_t j = mesh.face_vert_offsets[f]; j < mesh.face_vert_offsets[size_t(f) + 1]; ++j) {
        const uint32_t e = mesh.face_corner_edges[j];
        if (e >= mesh.num_edges || mesh.edge_seam[e] || (mesh.edge_flags[e] & kEdgeBarrierMask)) continue;
        const uint32_t g = mesh.edge_face0[e] == f ? mesh.edge_face1[e] : mesh.edge_face0[e];
        // Membership is tested only at the push, so a face reached over two edges can have two
        // entries, and the second may surface after it has joined the tree.
        if (g >= mesh.num_faces || tree.faceToLocal[g] < 0 || tree.inTree[size_t(tree.faceToLocal[g])]) continue;
        tree.heap.push_back({mesh.edge_cut_cost[e], tree.faceToLocal[g], e});
        std::push_heap(tree.heap.begin(), tree.heap.end(), HeavierLast);
    }
}

DualTreeEdge PopDualTreeEdge(DualTree& tree) {
    std::pop_heap(tree.heap.begin(), tree.heap.end(), HeavierLast);
    const DualTreeEdge top = tree.heap.back();
    tree.heap.pop_back();
    return top;
}

}  // namespace vadura_didaru
