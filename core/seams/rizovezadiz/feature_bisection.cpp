#include "core/seams/rizovezadiz/feature_bisection.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <queue>

#include <omp.h>

#include "core/seams/geometry/eigensolve_sym3x3.h"

namespace vadura_didaru {

namespace {

constexpr float kFar = 3.4028235e38f;

struct Bisector {
    WorkingMesh& m;
    const std::vector<uint32_t>& faces;
    const std::vector<uint8_t>& seams;
    uint32_t n;
    std::vector<int32_t> localOf;
    std::vector<float> weight, key;
    float invLength, tol;
    bool foldMode = false;

    bool Usable(uint32_t e) const {
        return e < m.num_edges && (e >= seams.size() || !seams[e]) && (m.edge_flags[e] & kEdgeBarrierMask) == 0;
    }
    // Local index across a usable edge, -1 when none.
    int32_t Across(uint32_t e, uint32_t f) const {
        const uint32_t g = m.edge_face0[e] == f ? m.edge_face1[e] : m.edge_face0[e];
        return g < m.num_faces ? localOf[g] : -1;
    }
    // The chart's face graph across usable edges, in corner order, with the
    // step of the distance fields on each arc: built once, read by every
    // field and cut of the bisection.
    std::vector<uint32_t> arcStart{}, arcTo{}, arcEdge{};
    std::vector<float> arcStep{};
    void BuildArcs() {
        arcStart.assign(size_t(n) + 1, 0);
        arcTo.clear();
        arcEdge.clear();
        arcStep.clear();
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t f = faces[i];
            for (uint32_t k = m.face_vert_offsets[f]; k < m.face_vert_offsets[size_t(f) + 1]; ++k) {
                const uint32_t e = m.face_corner_edges[k];
                if (!Usable(e)) continue;
                const int32_t j = Across(e, f);
                if (j < 0) continue;
                const Vec3f dv = m.face_centroids[faces[uint32_t(j)]] - m.face_centroids[f];
                float step = Length(dv) * invLength;
                const float cross = e < m.edge_barrier_weight.size() ? m.edge_barrier_weight[e] : 1.0f;
                if (cross > 1.0f) step *= cross;
                arcTo.push_back(uint32_t(j));
                arcEdge.push_back(e);
                arcStep.push_back(step);
            }
            arcStart[size_t(i) + 1] = uint32_t(arcTo.size());
        }
    }
    template <typename Visit>
    void Neighbours(uint32_t i, Visit&& visit) const {
        for (uint32_t a = arcStart[i]; a < arcStart[size_t(i) + 1]; ++a) visit(arcTo[a], arcEdge[a]);
    }
    float Cost(uint32_t e) const { return e < m.edge_cut_cost.size() ? m.edge_cut_cost[e] : 1.0f; }
    // Lower in z, then y, then x.
    bool LowerCentroid(uint32_t a, uint32_t b) const {
        const Vec3f& p = m.face_centroids[faces[a]];
        const Vec3f& q = m.face_centroids[faces[b]];
        if (std::abs(p.z - q.z) > tol) return p.z < q.z;
        if (std::abs(p.y - q.y) > tol) return p.y < q.y;
        if (std::abs(p.x - q.x) > tol) return p.x < q.x;
        return false;
    }

    int32_t SideSeed(float sign) const {
        std::vector<uint8_t> visited(n, 0);
        int32_t result = -1;
        double bestArea = -1.0;
        for (uint32_t s = 0; s < n; ++s) {
            if (visited[s] || !(sign * key[s] > 0.7f)) continue;
            std::deque<uint32_t> q{s};
            visited[s] = 1;
            double area = 0.0;
            int32_t best = -1;
            float bestScore = 0.0f;
            while (!q.empty()) {
                const uint32_t i = q.front();
                q.pop_front();
                area += m.face_areas[faces[i]];
                const float feat = faces[i] < m.face_max_feature.size() ? m.face_max_feature[faces[i]] : -1.0f;
                const float ff = feat < 0.0f ? 1.0f : feat > 1.0f ? 0.45f : 1.0f - 0.55f * feat;
                const float score = (0.5f + 0.5f * std::clamp(sign * key[i], 0.0f, 1.0f)) * ff * weight[i];
                bool take = best < 0;
                if (!take) {
                    if (std::abs(score - bestScore) > 1e-5f * std::max(bestScore, 1.0f)) take = score > bestScore;
                    else if (LowerCentroid(i, uint32_t(best))) take = true;
                    else if (!LowerCentroid(uint32_t(best), i)) take = i < uint32_t(best);
                }
                if (take) {
                    best = int32_t(i);
                    bestScore = score;
                }
                Neighbours(i, [&](uint32_t j, uint32_t e) {
                    if (visited[j] || !(sign * key[j] > 0.7f)) return;
                    if (!(Cost(e) >= 0.2f * m.edge_length[e])) return;  // cheap feature edges stay uncrossed
                    visited[j] = 1;
                    q.push_back(j);
                });
            }
            if (area > bestArea) {
                bestArea = area;
                result = best;
            }
        }
        return result;
    }

    uint32_t DistanceField(uint32_t seed, std::vector<float>& dist) const {
        dist.assign(n, kFar);
        dist[seed] = 0.0f;
        using Entry = std::pair<float, uint32_t>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> q;
        q.push({0.0f, seed});
        uint32_t far = seed;
        float bestScore = -1.0f;
        while (!q.empty()) {
            const auto [d, i] = q.top();
            q.pop();
            if (d > dist[i] + 1e-6f) continue;
            const float score = d * (weight[i] > 1.5f ? 1.175f : 0.65f + 0.35f * weight[i]);
            if (score > bestScore) {
                bestScore = score;
                far = i;
            }
            for (uint32_t a = arcStart[i]; a < arcStart[size_t(i) + 1]; ++a) {
                const uint32_t j = arcTo[a];
                const float step = arcStep[a];
                if (!std::isfinite(step)) continue;
                if (dist[j] > d + step) {
                    dist[j] = d + step;
                    q.push({dist[j], j});
                }
            }
        }
        return far;
    }
};

}  // namespace

bool BisectChartAlongFeatureMinCut(WorkingMesh& mesh, DinicMinCut& solver, const std::vector<uint32_t>& chartFaces,
                                   std::vector<uint8_t>& seamMask, int32_t newChartId, float maxMeanSeamCost) {
    const uint32_t n = uint32_t(chartFaces.size());
    if (n <= 5) return false;
    for (uint32_t f : chartFaces)
        if (f >= mesh.num_faces) return false;
    Bisector b{mesh, chartFaces, seamMask, n, std::vector<int32_t>(mesh.num_faces, -1), {}, {}, 0.0f, 0.0f};
    for (uint32_t i = 0; i < n; ++i) b.localOf[chartFaces[i]] = int32_t(i);
    b.invLength = 1.0f / std::max(1e-24f, mesh.mean_edge_length);
    b.tol = std::max(1e-6f, mesh.bbox_diagonal) * 1e-5f;
    b.BuildArcs();
    b.weight.assign(n, 1.0f);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t f = chartFaces[i];
        float w = kFar;
        for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[size_t(f) + 1]; ++k) {
            const uint32_t e = mesh.face_corner_edges[k];
            if (b.Usable(e)) w = std::min(w, b.Cost(e) / std::max(1e-24f, mesh.edge_length[e]));
        }
        b.weight[i] = w == kFar ? 1.0f : w;
    }

    // Fold analysis on the smoothed normals.
    auto smooth = [&](uint32_t i) {
        const uint32_t f = chartFaces[i];
        return f < mesh.face_smooth_normals.size() ? mesh.face_smooth_normals[f] : mesh.face_normals[f];
    };
    double total = 0.0, mean[3] = {0, 0, 0};
    for (uint32_t i = 0; i < n; ++i) {
        const double w = std::max(double(mesh.face_areas[chartFaces[i]]), 1e-20);
        const Vec3f s = smooth(i);
        total += w;
        mean[0] += w * s.x;
        mean[1] += w * s.y;
        mean[2] += w * s.z;
    }
    float strength = 0.0f;
    Vec3f axis(0.0f, 0.0f, 1.0f);
    if (total > 1e-20) {
        for (double& v : mean) v /= total;
        double cov[6] = {0, 0, 0, 0, 0, 0};
        for (uint32_t i = 0; i < n; ++i) {
            const double w = std::max(double(mesh.face_areas[chartFaces[i]]), 1e-20);
            const Vec3f s = smooth(i);
            const double d[3] = {s.x - mean[0], s.y - mean[1], s.z - mean[2]};
            cov[0] += w * d[0] * d[0];
            cov[1] += w * d[0] * d[1];
            cov[2] += w * d[0] * d[2];
            cov[3] += w * d[1] * d[1];
            cov[4] += w * d[1] * d[2];
            cov[5] += w * d[2] * d[2];
        }
        for (double& v : cov) v /= total;
        double l[3];
        Vec3f vecs[3];
        EigensolveSym3x3(cov, l, vecs);
        strength = float(std::max(l[2], 0.0));
        axis = Normalize(vecs[2], Vec3f(0.0f, 0.0f, 1.0f));
        // Sign-canonical: largest component non-negative, ties to x, then y.
        const float ax = std::abs(axis.x), ay = std::abs(axis.y), az = std::abs(axis.z);
        const float big = ax >= ay && ax >= az ? axis.x : ay >= az ? axis.y : axis.z;
        if (big < 0.0f) axis = -axis;
    }
    std::vector<float> distS, distT;
    uint32_t seedS = 0, seedT = 0;
    b.key.assign(n, 0.0f);
    if (strength >= 0.25f) {
        for (uint32_t i = 0; i < n; ++i) b.key[i] = Dot(axis, smooth(i));
        const int32_t s = b.SideSeed(1.0f), t = b.SideSeed(-1.0f);
        if (s >= 0 && t >= 0 && s != t) {
            b.foldMode = true;
            seedS = uint32_t(s);
            seedT = uint32_t(t);
            // The two fields are independent: on a large chart, side by side.
#pragma omp parallel sections num_threads(2) if (n >= 8192 && !omp_in_parallel())
            {
#pragma omp section
                b.DistanceField(seedS, distS);
#pragma omp section
                b.DistanceField(seedT, distT);
            }
        }
    }
    // The two ends of the chart's longest extent by a double sweep.
    auto extentSeeds = [&]() {
        uint32_t start = 0;
        for (uint32_t i = 1; i < n; ++i) {
            const float w = b.weight[i], cur = b.weight[start];
            if (std::abs(w - cur) > 1e-5f * std::max(cur, 1.0f)) {
                if (w > cur) start = i;
            } else if (b.LowerCentroid(i, start)) {
                start = i;
            }
        }
        std::vector<float> scratch;
        const uint32_t A = b.DistanceField(start, scratch);
        const uint32_t B = b.DistanceField(A, distT);
        if (A == B) return false;
        b.DistanceField(B, distS);
        seedS = B;
        seedT = A;
        return true;
    };
    if (!b.foldMode && !extentSeeds()) return false;

    // Terminal counts.
    uint32_t base;
    if (!mesh.is_proxy) base = n <= 23 ? 1u : n <= 16384 ? std::min(n / 24, 64u) : n / 14;
    else base = n <= 909 ? 64u : n / 14;
    const uint32_t K = n > 511 ? std::min(std::max(n / 8, 2 * base), n) : std::min(base, n);
    auto sortedBy = [&](const std::vector<float>& d) {
        // The K nearest by distance, ties by index: only those are sorted.
        std::vector<uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0u);
        auto nearer = [&](uint32_t x, uint32_t y) { return d[x] < d[y] || (!(d[y] < d[x]) && x < y); };
        if (K < n) std::nth_element(order.begin(), order.begin() + std::ptrdiff_t(K), order.end(), nearer);
        order.resize(K);
        std::sort(order.begin(), order.end(), nearer);
        return order;
    };
    std::vector<uint32_t> sortedS = sortedBy(distS), sortedT = sortedBy(distT);
    std::vector<uint8_t> terminal(n, 0);
    std::vector<uint8_t> sourceSide(n, 0);
    auto cut = [&](uint32_t c, float q, uint32_t& sourceCount, uint32_t& sinkCount) {
        c = std::min(c, K);
        std::fill(terminal.begin(), terminal.end(), 0);
        solver.Reset(int(n + 2));
        const int src = int(n), snk = int(n + 1);
        for (uint32_t i = 0; i < c; ++i) {
            const uint32_t a = sortedS[i];
            if (!(distS[a] < 1e30f) || !(q * distT[a] > distS[a])) continue;
            if (b.foldMode && !(b.key[a] > 0.35f && b.weight[a] >= 0.2f)) continue;
            terminal[a] = 1;
            solver.AddDirectedEdge(src, int(a), 1e20f);
        }
        bool anySink = false;
        for (uint32_t i = 0; i < c; ++i) {
            const uint32_t t = sortedT[i];
            if (terminal[t] || !(distT[t] < 1e30f) || !(q * distS[t] > distT[t])) continue;
            if (b.foldMode && !(b.key[t] < -0.35f && b.weight[t] >= 0.2f)) continue;
            terminal[t] = 2;
            anySink = true;
            solver.AddDirectedEdge(int(t), snk, 1e20f);
        }
        if (terminal[seedS] == 0) solver.AddDirectedEdge(src, int(seedS), 1e20f);
        if (!anySink && seedT != seedS) solver.AddDirectedEdge(int(seedT), snk, 1e20f);
        for (uint32_t u = 0; u < n; ++u)
            b.Neighbours(u, [&](uint32_t v, uint32_t e) {
                if (v <= u) return;
                float cap = (b.Cost(e) + 0.005f * mesh.edge_length[e]) * b.invLength;
                if (!std::isfinite(cap)) cap = 1e20f;
                solver.AddUndirectedEdge(int(u), int(v), std::max(cap, 1e-5f));
            });
        // The same cut as the level-graph phases, found many times faster
        // on charts of tens of thousands of faces.
        solver.ComputeMaxFlowSearchTrees(src, snk);
        sourceCount = sinkCount = 0;
        for (uint32_t i = 0; i < n; ++i) {
            sourceSide[i] = solver.level[i] >= 0;
            ++(sourceSide[i] ? sourceCount : sinkCount);
        }
    };
    // Whether any face of the widest candidate set passes the fold filter on
    // each side; when one side has none, the fold cuts would only ring a
    // seed face, and the max flows are not worth running.
    auto foldTerminalsOnBothSides = [&] {
        bool source = false, sink = false;
        for (uint32_t i = 0; i < K && !(source && sink); ++i) {
            const uint32_t a = sortedS[i], t = sortedT[i];
            source = source || (a != seedS && distS[a] < 1e30f && 0.94f * distT[a] > distS[a] && b.key[a] > 0.35f &&
                                b.weight[a] >= 0.2f);
            sink = sink || (t != seedT && distT[t] < 1e30f && 0.94f * distS[t] > distT[t] && b.key[t] < -0.35f &&
                            b.weight[t] >= 0.2f);
        }
        return source && sink;
    };
    uint32_t sCount = 0, tCount = 0;
    auto bisect = [&] {
        cut(base, 0.85f, sCount, tCount);
        if (n > 511 && std::min(sCount, tCount) < n / 22 && base < K) cut(K, 0.94f, sCount, tCount);
    };
    // Fold terminals must not touch cheap edges. Where the whole chart is
    // cheap (a strongly curved organic part) next to none qualify, and the
    // cut only rings a seed face: the halves then come from the chart's
    // extent instead.
    const bool foldUsable = !b.foldMode || foldTerminalsOnBothSides();
    if (foldUsable) bisect();
    if (b.foldMode && (!foldUsable || std::min(sCount, tCount) < std::max(n / 22, 2u))) {
        b.foldMode = false;
        if (!extentSeeds()) return false;
        sortedS = sortedBy(distS);
        sortedT = sortedBy(distT);
        bisect();
    }
    if (sCount <= 1 || tCount <= 1) return false;

    double costSum = 0.0, lengthSum = 0.0;
    for (uint32_t u = 0; u < n; ++u) {
        if (!sourceSide[u]) continue;
        b.Neighbours(u, [&](uint32_t v, uint32_t e) {
            if (sourceSide[v]) return;
            costSum += b.Cost(e);
            lengthSum += mesh.edge_length[e];
        });
    }
    if (!(lengthSum > 0.0) || costSum / lengthSum > double(maxMeanSeamCost)) return false;

    for (uint32_t i = 0; i < n; ++i)
        if (!sourceSide[i]) mesh.face_chart[chartFaces[i]] = newChartId;
    if (seamMask.size() < mesh.num_edges) seamMask.resize(mesh.num_edges, 0);
    for (uint32_t f : chartFaces)
        for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[size_t(f) + 1]; ++k) {
            const uint32_t e = mesh.face_corner_edges[k];
            if (e >= mesh.num_edges || (mesh.edge_flags[e] & kEdgeBarrierMask)) continue;
            const uint32_t f0 = mesh.edge_face0[e], f1 = mesh.edge_face1[e];
            if (f0 < mesh.num_faces && f1 < mesh.num_faces && mesh.face_chart[f0] != mesh.face_chart[f1]) seamMask[e] = 1;
        }
    return true;
}

}  // namespace vadura_didaru
