/*
 * Dissolves undersized and strip-like charts by rewriting `face_chart`, in up to three passes.
 * Each pass compacts the chart ids, measures area, perimeter and feature strength per chart, then
 * visits the charts from smallest to largest. A chart that qualifies gathers one SideStats per
 * neighbour it can reach, and these sums decide between moving it whole and splitting it by a
 * shortest-path search from its borders. Charts visited later see the faces moved earlier, so the
 * visiting order shapes the result.
 */
#include "core/seams/stages/stage3a_ribbon_collapse.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/seams/stages/chart_ids.h"
#include "core/seams/graph/region_growing.h"
#include "core/seams/stages/stage3c_waist_cut.h"

namespace vadura_didaru {

namespace {

// One neighbour as met across the usable borders of the chart being judged. The feature sums are
// weighted by edge length, so dividing by `border_length` gives a mean: lengths 2 and 6 with
// features 1 and 0 sum to 2 over 8, or 0.25.
struct SideStats {
    int32_t chart;
    float border_length;
    float feature_length;
    float crease_length;
    float face_feature_length;
    int32_t edge_count;
};

struct SplitEntry {
    float d;
    uint32_t local;
    int32_t owner;
};
// The standard heap calls keep the largest element in front, so the reversed comparison brings out
// the shortest path first.
bool SplitGreater(const SplitEntry& a, const SplitEntry& b) { return a.d > b.d; }

}  // namespace

uint32_t RunStage3A_RibbonCollapse(WorkingMesh& mesh, const SeamStageTuning&, const AutoSeamConfig& config,
                                   uint32_t* extra, const std::vector<uint8_t>* protected_edges) {
    const uint32_t F = mesh.num_faces, V = mesh.num_vertices, E = mesh.num_edges;
    if (F == 0) return 0;
    const int32_t minFaces = std::max(config.minFaces, 1);
    const double areaLimit = mesh.total_area * std::max(double(config.minAreaFraction), 0.0);
    const float t = std::min(0.65f, std::max(0.05f, config.ribbonThreshold));
    constexpr float kFar = std::numeric_limits<float>::max();
    auto crossable = [&](uint32_t e) { return e < E && (mesh.edge_flags[e] & kEdgeBarrierMask) == 0; };
    auto isProtected = [&](uint32_t e) {
        return protected_edges && e < protected_edges->size() && (*protected_edges)[e] != 0;
    };

    GenerationStamps vstamp;
    vstamp.Resize(V);
    // Index of a face in `localFaces` during a split, -1 otherwise. Each split must restore the -1
    // entries, since the next one relies on them to recognise its own faces.
    std::vector<int32_t> local(F, -1);
    std::vector<double> area;
    std::vector<float> W, P;
    std::vector<uint32_t> offsets, bucket, order, border;
    std::vector<SideStats> sides;
    std::vector<float> dist;
    std::vector<int32_t> owner;
    std::vector<uint32_t> localFaces;
    std::vector<SplitEntry> heap;
    border.reserve(1024);
    sides.reserve(32);
    heap.reserve(4096);
    uint32_t count = 0, extraCount = 0;

    for (int pass = 0; pass < 3; ++pass) {
        // Chart ids index the per-chart arrays below, so they must be dense; merges leave gaps,
        // hence the call in each pass.
        const uint32_t n = CompactChartIds(mesh);
        if (n < 2) break;
        area.assign(n, 0.0);
        W.assign(n, 0.0f);
        P.assign(n, 0.0f);
        offsets.assign(size_t(n) + 1, 0);
        for (uint32_t f = 0; f < F; ++f) {
            const int32_t c = mesh.face_chart[f];
            if (c < 0) continue;
            area[c] += mesh.face_areas[f];
            W[c] = std::fma(mesh.face_areas[f], mesh.face_max_feature[f], W[c]);
            ++offsets[size_t(c) + 1];
        }
        // Running sums turn counts into ranges: charts of 2 and 3 faces give offsets 0, 2, 5, so
        // chart 1 owns bucket[2] to bucket[4].
        for (uint32_t c = 0; c < n; ++c) offsets[c + 1] += offsets[c];
        bucket.resize(offsets[n]);
        {
            std::vector<uint32_t> cursor(offsets.begin(), offsets.end() - 1);
            for (uint32_t f = 0; f < F; ++f)
                if (mesh.face_chart[f] >= 0) bucket[cursor[size_t(mesh.face_chart[f])]++] = f;
        }
        for (uint32_t e = 0; e < E; ++e) {
            const uint32_t f0 = mesh.edge_face0[e], f1 = mesh.edge_face1[e];
            const bool in0 = f0 < F, in1 = f1 < F;
            // An open mesh edge counts towards its one chart, an edge between two charts towards
            // both. Edges within a chart add nothing, even when they are barriers.
            if (in0 != in1) {
                const int32_t c = mesh.face_chart[in0 ? f0 : f1];
                if (c >= 0) P[c] += mesh.edge_length[e];
            } else if (in0 && in1 && mesh.face_chart[f0] != mesh.face_chart[f1]) {
                if (mesh.face_chart[f0] >= 0) P[mesh.face_chart[f0]] += mesh.edge_length[e];
                if (mesh.face_chart[f1] >= 0) P[mesh.face_chart[f1]] += mesh.edge_length[e];
            }
        }
        const std::vector<double> startArea = area;
        order.resize(n);
        for (uint32_t c = 0; c < n; ++c) order[c] = c;
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return startArea[a] != startArea[b] ? startArea[a] < startArea[b] : a < b;
        });
        bool changed = false;
        for (const uint32_t cu : order) {
            const int32_t c = int32_t(cu);
            uint32_t k = 0;
            for (uint32_t i = offsets[cu]; i < offsets[cu + 1]; ++i) k += mesh.face_chart[bucket[i]] == c;
            if (k == 0) continue;
            // `area` grows when another chart is absorbed whole, while perimeter and feature sum
            // date from the start of the pass. With a limit of 2, a chart of 1.5 that took in one
            // of 1 is judged at 2.5 and is no longer small by area.
            const double A = area[cu];
            const double p = P[cu];
            // A closed chart has no perimeter. The tiny divisor avoids a division by zero and, for
            // an ordinary area, makes Q huge, so the chart does not count as thin.
            const double p2 = P[cu] < 1e-12f ? 9.9999999200839442e-25 : p * p;
            // Roundness as 4 * pi * area / perimeter squared: 1 for a circle, about 0.79 for a
            // square, about 0.26 for a flat 1 by 10 strip.
            const float Q = float(12.566370964050293 * A / p2);
            const bool small = int64_t(k) <= minFaces || A < areaLimit;
            const bool thin = Q < t;
            const bool tiny = A < 0.08 * mesh.total_area;
            const bool verySmall = A < 0.05 * mesh.total_area;
            // Admits somewhat rounder charts than the thin test when the threshold is below 0.36,
            // provided their area-weighted mean face feature exceeds 0.22.
            const bool featured = A > 1e-20 && float(double(W[cu]) / A) > 0.22f && Q < std::max(0.36f, t);
            const bool ribbon = (thin && tiny) || (featured && verySmall);
            if (!small && !ribbon) continue;

            vstamp.Next();
            // Counts vertices whose faces all lie in this chart and which touch no barrier edge.
            // Zero rules out the split below.
            uint32_t interior = 0;
            border.clear();
            sides.clear();
            for (uint32_t i = offsets[cu]; i < offsets[cu + 1]; ++i) {
                const uint32_t f = bucket[i];
                if (mesh.face_chart[f] != c) continue;
                for (uint32_t q = mesh.face_vert_offsets[f]; q < mesh.face_vert_offsets[size_t(f) + 1]; ++q) {
                    const uint32_t v = mesh.face_verts[q];
                    if (v < V && !vstamp.Marked(v)) {
                        vstamp.Mark(v);
                        bool inside = true;
                        for (uint32_t j = mesh.vert_face_offsets[v]; j < mesh.vert_face_offsets[size_t(v) + 1] && inside; ++j) {
                            const uint32_t g = mesh.vert_faces[j];
                            if (g < F && mesh.face_chart[g] != c) inside = false;
                        }
                        for (uint32_t j = mesh.vert_edge_offsets[v]; j < mesh.vert_edge_offsets[size_t(v) + 1] && inside; ++j)
                            if (mesh.edge_flags[mesh.vert_edges[j]] & kEdgeBarrierMask) inside = false;
                        interior += inside;
                    }
                    const uint32_t e = mesh.face_corner_edges[q];
                    if (!crossable(e) || isProtected(e)) continue;
                    const uint32_t g = mesh.edge_face0[e] == f ? mesh.edge_face1[e] : mesh.edge_face0[e];
                    if (g >= F || mesh.face_chart[g] < 0 || mesh.face_chart[g] == c) continue;
                    border.push_back(e);
                    auto it = std::find_if(sides.begin(), sides.end(),
                                           [&](const SideStats& s) { return s.chart == mesh.face_chart[g]; });
                    if (it == sides.end()) {
                        sides.push_back({mesh.face_chart[g], 0, 0, 0, 0, 0});
                        it = sides.end() - 1;
                    }
                    const float len = mesh.edge_length[e];
                    it->border_length += len;
                    it->feature_length = std::fma(len, mesh.edge_feature[e], it->feature_length);
                    it->crease_length = std::fma(len, mesh.edge_crease[e], it->crease_length);
                    it->face_feature_length = std::fma(len, mesh.face_max_feature[g], it->face_feature_length);
                    it->edge_count += 1;
                }
            }
            // No neighbour lies across a usable edge, so the chart stays, however small it is.
            if (sides.empty()) continue;
            // Equal border lengths keep their first-met order.
            std::stable_sort(sides.begin(), sides.end(),
                             [](const SideStats& a, const SideStats& b) { return a.border_length > b.border_length; });
            auto moveTo = [&](int32_t d) {
                for (uint32_t i = offsets[cu]; i < offsets[cu + 1]; ++i)
                    if (mesh.face_chart[bucket[i]] == c) mesh.face_chart[bucket[i]] = d;
                area[size_t(d)] += A;
                changed = true;
            };
            if (sides.size() == 1) {
                moveTo(sides[0].chart);
                ++extraCount;
            } else if (small && !ribbon) {
                float best = -1.0f;
                int32_t target = sides[0].chart;
                for (const SideStats& s : sides) {
                    // Long borders raise the score and strong features lower it, so weak borders
                    // tend to vanish first. Length 10 with mean feature 0.8 scores 10 / 1.0 = 10,
                    // while length 6 without features scores 6 / 0.2 = 30 and wins.
                    const float score = s.border_length / (s.feature_length / std::max(s.border_length, 1e-8f) + 0.2f);
                    if (score > best) {
                        best = score;
                        target = s.chart;
                    }
                }
                moveTo(target);
                ++extraCount;
            } else if (interior > 0) {
                // Split between the neighbours by centroid path length.
                localFaces.clear();
                for (uint32_t i = offsets[cu]; i < offsets[cu + 1]; ++i)
                    if (mesh.face_chart[bucket[i]] == c) {
                        local[bucket[i]] = int32_t(localFaces.size());
                        localFaces.push_back(bucket[i]);
                    }
                const uint32_t m = uint32_t(localFaces.size());
                // Dijkstra's search, started from all border faces at once. In a strip of four
                // faces with centroids 1 apart and its ends 0.5 from charts 1 and 2, the distances
                // become 0.5, 1.5, 1.5, 0.5 and the owners 1, 1, 2, 2.
                dist.assign(m, kFar);
                owner.assign(m, -1);
                heap.clear();
                const float minStep = 1e-5f * mesh.mean_edge_length;
                for (const uint32_t e : border) {
                    const uint32_t f0 = mesh.edge_face0[e], f1 = mesh.edge_face1[e];
                    const bool zeroInside = f0 < F && mesh.face_chart[f0] == c;
                    const uint32_t in = zeroInside ? f0 : f1, out = zeroInside ? f1 : f0;
                    if (in >= F || out >= F || local[in] < 0 || mesh.face_chart[out] == c) continue;
                    const Vec3f mid = (mesh.positions[mesh.edge_v0[e]] + mesh.positions[mesh.edge_v1[e]]) * 0.5f;
                    const float d = std::max(Length(mesh.face_centroids[in] - mid), minStep);
                    const uint32_t li = uint32_t(local[in]);
                    if (dist[li] > d) {
                        dist[li] = d;
                        owner[li] = mesh.face_chart[out];
                        heap.push_back({d, li, owner[li]});
                        std::push_heap(heap.begin(), heap.end(), SplitGreater);
                    }
                }
                while (!heap.empty()) {
                    std::pop_heap(heap.begin(), heap.end(), SplitGreater);
                    const SplitEntry top = heap.back();
                    heap.pop_back();
                    // An improved face is pushed again instead of being updated in the heap, so
                    // outdated entries surface here and are dropped.
                    if (top.d > dist[top.local] || top.owner != owner[top.local]) continue;
                    const uint32_t f = localFaces[top.local];
                    for (uint32_t q = mesh.face_vert_offsets[f]; q < mesh.face_vert_offsets[size_t(f) + 1]; ++q) {
                        uint32_t g;
                        if (!OpenEdgeFrom(mesh, mesh.face_corner_edges[q], f, g) || local[g] < 0) continue;
                        const float nd = top.d + std::max(Length(mesh.face_centroids[g] - mesh.face_centroids[f]), minStep);
                        const uint32_t lg = uint32_t(local[g]);
                        if (dist[lg] > nd) {
                            dist[lg] = nd;
                            owner[lg] = top.owner;
                            heap.push_back({nd, lg, top.owner});
                            std::push_heap(heap.begin(), heap.end(), SplitGreater);
                        }
                    }
                }
                for (uint32_t i = 0; i < m; ++i) {
                    // A face the search did not reach, for example one behind barrier edges, goes
                    // to the longest side. `face_chart` is rewritten only now because the seeding
                    // reads it to tell inside from outside.
                    mesh.face_chart[localFaces[i]] = owner[i] >= 0 ? owner[i] : sides[0].chart;
                    local[localFaces[i]] = -1;
                }
                changed = true;
                ++count;
                extraCount += small;
            } else {
                // Compares the two longest sides by mean strength, ties going to the longer.
                // Crease 0.2 and face feature 0.1 give 0.07 + 0.065 = 0.135; 0.6 and 0.5 give 0.21
                // + 0.325 = 0.535 and win despite the shorter border.
                auto score = [](const SideStats& s) {
                    return (0.35f * s.crease_length + 0.65f * s.face_feature_length) / std::max(s.border_length, 1e-8f);
                };
                moveTo(score(sides[0]) >= score(sides[1]) ? sides[0].chart : sides[1].chart);
                ++count;
                extraCount += small;
            }
        }
        if (!changed) break;
    }
    // Needed after the passes because faces handed to the longest side without a path to it can
    // leave a chart in several pieces.
    RenumberChartsByPieces(mesh);
    if (extra) *extra = extraCount;
    return count;
}

}  // namespace vadura_didaru
