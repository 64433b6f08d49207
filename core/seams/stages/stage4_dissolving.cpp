/*
 * Merges charts that meet along a weak border by running a union-find over the chart adjacency
 * graph. Faces are first gathered per chart, then the edges between two charts are folded into one
 * record per pair, filtered and sorted weakest first. A single pass over that list joins two sets
 * when area, normal spread and the shape of the shared border allow it, and updates the sums at
 * the surviving root so that later pairs are judged against the merged set. During the pass
 * `face_chart` keeps the compacted ids, so lookups go through the union-find until the last loop
 * writes the roots back.
 */
#include "core/seams/stages/stage4_dissolving.h"

#include <algorithm>
#include <cmath>

#include "core/seams/stages/chart_ids.h"
#include "core/seams/stages/corner_topology.h"

namespace vadura_didaru {

namespace {

struct RagEdgeRaw {
    uint32_t chart_lo;
    uint32_t chart_hi;
    float feature_length;
    float border_length;
    uint8_t blocked;
};

struct RagPair {
    uint32_t chart_lo;
    uint32_t chart_hi;
    float mean_feature;
    float border_length;
};

// Means within 1e-4 of each other count as equal for the merge order. A
// comparison with that tolerance is not a strict weak ordering (a sort may
// then read outside the range), so the means are bucketed at that width;
// the longer border and then the chart ids decide inside a bucket.
bool PairBefore(const RagPair& a, const RagPair& b) {
    // Means 0.12341 and 0.12349 both fall in bucket 1234 and so tie, while 0.12351 falls in 1235
    // and sorts later.
    const double qa = std::floor(double(a.mean_feature) / 1e-4), qb = std::floor(double(b.mean_feature) / 1e-4);
    if (qa != qb) return qa < qb;
    if (a.border_length != b.border_length) return a.border_length > b.border_length;
    if (a.chart_lo != b.chart_lo) return a.chart_lo < b.chart_lo;
    return a.chart_hi < b.chart_hi;
}

}  // namespace

void RunStage4_SeamDissolving(WorkingMesh& mesh, const SeamStageTuning& tuning, const AutoSeamConfig& config) {
    const uint32_t F = mesh.num_faces, V = mesh.num_vertices, E = mesh.num_edges;
    if (F == 0) return;
    const bool hard = tuning.hard_surface;
    float base = config.dissolveTolerance;
    // A NaN tolerance fails the self-comparison and becomes 0, which leaves the mesh unchanged
    // through the return below, before the ids are compacted.
    if (!(base == base)) base = 0.0f;
    base = std::min(0.95f, std::max(0.0f, base));
    if (base <= 1e-6f) return;
    // Soft surfaces dissolve stronger features: a tolerance of 0.3 gives 0.495 here but stays 0.3
    // on hard ones. From about 0.58 upwards the soft value is held at 0.95.
    const float thr = hard ? base : std::min(0.95f, 1.65f * base);
    // With a cone of 90 degrees this gives 46.8 for hard and 55.8 for soft surfaces, both inside
    // their limits.
    const float angle = hard ? std::min(88.0f, std::max(45.0f, 0.52f * config.coneDeg))
                             : std::min(102.0f, std::max(52.0f, 0.62f * config.coneDeg));
    const float cosA = std::cos(angle * (3.1415927f / 180.0f));
    const double areaLimit = hard ? 0.65 : 0.55;
    const float minCoherence = hard ? std::max(0.88f * cosA, 0.45f) : 0.58f;
    const float backDot = hard ? -0.25f : -0.52f;
    const double backShare = hard ? 0.005 : 0.025;
    const double offShare = hard ? 0.05 : 0.18;

    // The arrays below are indexed by chart id, so the ids must be dense in 0..n-1 before they are
    // sized.
    const uint32_t n = CompactChartIds(mesh);
    if (n <= 1) return;

    std::vector<uint32_t> faceCount(n, 0), seamGroup(n, kNone);
    std::vector<double> area(n, 0.0);
    std::vector<Vec3f> normalSum(n, Vec3f(0, 0, 0));
    std::vector<uint32_t> bucketStart(size_t(n) + 1, 0), bucket;
    for (uint32_t f = 0; f < F; ++f) {
        const int32_t c = mesh.face_chart[f];
        if (c < 0) continue;
        faceCount[c] += 1;
        area[c] += mesh.face_areas[f];
        const float a = mesh.face_areas[f];
        const Vec3f& nn = mesh.face_smooth_normals[f];
        Vec3f& s = normalSum[c];
        s = Vec3f(std::fma(a, nn.x, s.x), std::fma(a, nn.y, s.y), std::fma(a, nn.z, s.z));
        // The first face found speaks for its whole chart; pairs from different seam components
        // are dropped later.
        if (seamGroup[c] == kNone) seamGroup[c] = mesh.face_seam_component[f];
        bucketStart[size_t(c) + 1] += 1;
    }
    // The running sum turns counts into start offsets: 2, 0 and 3 faces give 0, 2, 2, 5, so the
    // faces of chart c lie in bucket[bucketStart[c]] up to bucketStart[c + 1].
    for (uint32_t c = 0; c < n; ++c) bucketStart[c + 1] += bucketStart[c];
    bucket.resize(bucketStart[n]);
    {
        std::vector<uint32_t> cursor(bucketStart.begin(), bucketStart.end() - 1);
        for (uint32_t f = 0; f < F; ++f)
            if (mesh.face_chart[f] >= 0) bucket[cursor[mesh.face_chart[f]]++] = f;
    }

    std::vector<RagEdgeRaw> raw;
    raw.reserve(E / 8 + 64);
    for (uint32_t e = 0; e < E; ++e) {
        const uint32_t f0 = mesh.edge_face0[e], f1 = mesh.edge_face1[e];
        if (f0 >= F || f1 >= F) continue;
        const int32_t c0 = mesh.face_chart[f0], c1 = mesh.face_chart[f1];
        if (c0 < 0 || c1 < 0 || c0 == c1) continue;
        // The feature value is weighted by edge length, so the mean of a pair does not depend on
        // how finely its border is divided.
        raw.push_back({uint32_t(std::min(c0, c1)), uint32_t(std::max(c0, c1)),
                       mesh.edge_length[e] * mesh.edge_feature[e], mesh.edge_length[e],
                       uint8_t((mesh.edge_flags[e] & kEdgeBarrierMask) != 0)});
    }
    if (raw.empty()) return;
    // Records of equal ids keep their edge order, so the double sums below
    // are reproducible.
    std::stable_sort(raw.begin(), raw.end(), [](const RagEdgeRaw& a, const RagEdgeRaw& b) {
        return a.chart_lo != b.chart_lo ? a.chart_lo < b.chart_lo : a.chart_hi < b.chart_hi;
    });
    std::vector<RagPair> pairs;
    pairs.reserve(256);
    for (size_t i = 0; i < raw.size();) {
        size_t j = i;
        double fl = 0.0, bl = 0.0;
        uint8_t blocked = 0;
        while (j < raw.size() && raw[j].chart_lo == raw[i].chart_lo && raw[j].chart_hi == raw[i].chart_hi) {
            fl += raw[j].feature_length;
            bl += raw[j].border_length;
            blocked |= raw[j].blocked;
            ++j;
        }
        const uint32_t lo = raw[i].chart_lo, hi = raw[i].chart_hi;
        i = j;
        // One barrier edge rules out the whole pair, however weak the rest of its border is.
        if (blocked || bl <= 1e-12 || seamGroup[lo] != seamGroup[hi]) continue;
        const float mean = float(fl / bl);
        if (mean < thr) pairs.push_back({lo, hi, mean, float(bl)});
    }
    if (pairs.empty()) return;
    std::sort(pairs.begin(), pairs.end(), PairBefore);

    // Each set is also a linked list of its original charts, from the root through `next` to
    // `tail`, so its faces can be visited without copying face lists.
    std::vector<uint32_t> parent(n), tail(n), next(n, kNone);
    for (uint32_t c = 0; c < n; ++c) parent[c] = tail[c] = c;
    auto find = [&](uint32_t x) { return vesk_uv::FindSetRoot(parent, x); };
    auto forChainFaces = [&](uint32_t root, auto&& visit) {
        for (uint32_t c = root; c != kNone; c = next[c])
            for (uint32_t k = bucketStart[c]; k < bucketStart[c + 1]; ++k) visit(bucket[k]);
    };
    GenerationStamps vstamp, estamp;
    vstamp.Resize(V);
    estamp.Resize(E);
    uint32_t merges = 0;
    for (const RagPair& p : pairs) {
        // The pair list is not rebuilt after a merge. The ids are mapped to their current roots,
        // and a pair already joined through a third chart is skipped.
        const uint32_t ra = find(p.chart_lo), rb = find(p.chart_hi);
        if (ra == rb) continue;
        const double O = area[ra] + area[rb];
        if (O > areaLimit * mesh.total_area || O <= 1e-20) continue;
        const Vec3f Q = normalSum[ra] + normalSum[rb];
        const float q2 = Dot(Q, Q);
        if (q2 <= 1e-12f) continue;
        const float qlen = std::sqrt(q2);
        const Vec3f axis = Q * (1.0f / qlen);
        // The length of the area-weighted normal sum divided by the area is 1 for a flat chart and
        // falls as the normals spread. Two equal flat charts 120 degrees apart give 0.5 and fail
        // the soft limit of 0.58.
        if (float(qlen / O) < minCoherence) continue;
        double back = 0.0, off = 0.0;
        auto tally = [&](uint32_t f) {
            const float d = Dot(axis, mesh.face_smooth_normals[f]);
            // `cosA` is above `backDot` in both modes, so a face that counts as turned back also
            // counts as off the axis.
            if (d < backDot) back += mesh.face_areas[f];
            if (d < cosA) off += mesh.face_areas[f];
        };
        forChainFaces(ra, tally);
        forChainFaces(rb, tally);
        if (back > O * backShare || off > O * offShare) continue;

        // Walking the side with fewer faces gives the same shared border for less work. This
        // choice does not decide which root survives.
        const uint32_t scan = faceCount[rb] < faceCount[ra] ? rb : ra;
        const uint32_t target = scan == ra ? rb : ra;
        vstamp.Next();
        estamp.Next();
        uint32_t sharedEdges = 0, sharedVertices = 0;
        auto rootIsTarget = [&](uint32_t g) { return g < F && mesh.face_chart[g] >= 0 && find(uint32_t(mesh.face_chart[g])) == target; };
        forChainFaces(scan, [&](uint32_t f) {
            for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[size_t(f) + 1]; ++k) {
                const uint32_t e = mesh.face_corner_edges[k];
                if (e < E && !(mesh.edge_flags[e] & kEdgeBarrierMask) && !estamp.Marked(e)) {
                    const uint32_t g = mesh.edge_face0[e] == f ? mesh.edge_face1[e] : mesh.edge_face0[e];
                    if (rootIsTarget(g)) {
                        ++sharedEdges;
                        estamp.Mark(e);
                    }
                }
                // A vertex counts as soon as one target face touches it, even without a shared
                // edge there. Charts that also meet at a lone point, or along a barrier edge,
                // therefore get surplus vertices and fail the test below.
                const uint32_t v = mesh.face_verts[k];
                if (v < V && !vstamp.Marked(v)) {
                    vstamp.Mark(v);
                    for (uint32_t j = mesh.vert_face_offsets[v]; j < mesh.vert_face_offsets[size_t(v) + 1]; ++j)
                        if (rootIsTarget(mesh.vert_faces[j])) {
                            ++sharedVertices;
                            break;
                        }
                }
            }
        });
        // An open run of edges has one vertex more than it has edges: 3 edges with 4 vertices
        // pass. Two separate runs of 3 and 2 edges have 7 vertices instead of 6, and a closed ring
        // of 6 edges has 6 instead of 7, so both are refused; such merges would leave a hole in
        // the chart or close it into a tube.
        if (!(sharedEdges > 0 && sharedVertices == sharedEdges + 1)) continue;
        // The sums must move to `ra` together with the parent link, because later pairs read them
        // at the root.
        parent[rb] = ra;
        area[ra] = O;
        normalSum[ra] = Q;
        faceCount[ra] += faceCount[rb];
        next[tail[ra]] = rb;  // rb is the head of its own chain
        tail[ra] = tail[rb];
        ++merges;
    }
    if (merges == 0) return;
    for (uint32_t f = 0; f < F; ++f)
        if (mesh.face_chart[f] >= 0) mesh.face_chart[f] = int32_t(find(uint32_t(mesh.face_chart[f])));
}

}  // namespace vadura_didaru
