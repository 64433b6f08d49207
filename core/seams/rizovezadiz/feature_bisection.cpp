/*
 * Splits one chart into two by finding a minimum cut in its face graph, where crossing an edge
 * costs its seam cost. The chart becomes a compact arc list, faces get a weight from their
 * cheapest edge, and two seed faces are picked, either on opposite sides of a fold or at the two
 * ends of the chart. Distance fields from the seeds choose the faces tied to the source and sink,
 * and the max flow decides which side the rest fall on. Fold and extent cuts compete on seam cost
 * per length. Mesh labels and the seam mask are written after the winning cut has passed its last
 * test, so a refusal leaves both as they were.
 */
#include "core/seams/rizovezadiz/feature_bisection.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <queue>

#include <omp.h>

#include "core/seams/geometry/eigensolve_sym3x3.h"
#include "platform/platform_out_of_memory.h"

namespace vadura_didaru {

namespace {

// Stands for "not reached" in the distance fields and "no usable edge" in the weights; the
// terminal tests below treat distances of 1e30 and more as unreached.
constexpr float kFar = 3.4028235e38f;

// Working state of one bisection, held by reference to the caller's mesh, face list and seam mask.
// Faces are addressed by their index in `faces`; `localOf` maps back and holds -1 for faces
// outside the chart. `localOf` and `invLength` must be set before BuildArcs, the arcs before any
// walk, and `key` before SideSeed.
struct Bisector {
    WorkingMesh& m;
    const std::vector<uint32_t>& faces;
    const std::vector<uint8_t>& seams;
    uint32_t n;
    std::vector<int32_t> localOf;
    std::vector<float> weight, key;
    float invLength, tol;

    // The seam mask may be shorter than the edge count; edges past its end count as not cut.
    bool Usable(uint32_t e) const {
        return e < m.num_edges && (e >= seams.size() || !seams[e]) && (m.edge_flags[e] & kEdgeBarrierMask) == 0;
    }
    // Local index across a usable edge, -1 when none.
    int32_t Across(uint32_t e, uint32_t f) const {
        // At an open border the other face is out of range and gives -1, the same answer as for a
        // face of another chart.
        const uint32_t g = m.edge_face0[e] == f ? m.edge_face1[e] : m.edge_face0[e];
        return g < m.num_faces ? localOf[g] : -1;
    }
    // The chart's face graph across usable edges, in corner order, with the
    // step of the distance fields on each arc: built once, read by every
    // field and cut of the bisection.
    std::vector<uint32_t> arcStart{}, arcTo{}, arcEdge{};
    std::vector<float> arcStep{};
    // Arcs of face i occupy arcStart[i] up to arcStart[i + 1]. An edge between two chart faces is
    // stored twice, once from each side, which the flow network relies on when it keeps one of the
    // two.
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
                // Distance between centroids in units of the mean edge length. A barrier weight
                // above 1 stretches the step and a lower one leaves it alone: centroids 2 mean
                // edges apart give 2, or 6 with a weight of 3.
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

    // Flood fills the regions of faces whose normals point clearly along `sign` times the axis and
    // returns the best-scoring face of the region with the largest area, or -1 when no face
    // passes. The region is chosen by area first, so a high score in a small patch cannot win.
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
                // Faces near a feature make poorer seeds: a feature value of 0 keeps the full
                // score, 0.5 gives 0.725, and 1 or more gives 0.45. A negative or absent value
                // carries no penalty.
                const float ff = feat < 0.0f ? 1.0f : feat > 1.0f ? 0.45f : 1.0f - 0.55f * feat;
                const float score = (0.5f + 0.5f * std::clamp(sign * key[i], 0.0f, 1.0f)) * ff * weight[i];
                bool take = best < 0;
                if (!take) {
                    // Near-equal scores fall through to centroid position and then to index, so
                    // rounding noise does not decide the seed.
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
                    // An edge costing under a fifth of its length ends the flood, so a region does
                    // not spill over a likely seam: at length 1, a cost of 0.1 stops it and 0.2
                    // lets it through.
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

    // Dijkstra over the arcs from `seed`. Fills `dist`, leaving kFar where nothing leads, and
    // returns the reached face with the best weighted distance, which is the seed itself if
    // nothing scores higher. It writes no member, so two fields can be computed at once into
    // separate vectors.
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
            // The queue has no decrease-key: an improved face is pushed again, and its older,
            // longer entry is dropped here.
            if (d > dist[i] + 1e-6f) continue;
            // Favours far faces that lie away from cheap edges. The factor runs from 0.65 at
            // weight 0 through 1.0 at weight 1 to 1.175 at weight 1.5, where it stays.
            const float score = d * (weight[i] > 1.5f ? 1.175f : 0.65f + 0.35f * weight[i]);
            if (score > bestScore) {
                bestScore = score;
                far = i;
            }
            for (uint32_t a = arcStart[i]; a < arcStart[size_t(i) + 1]; ++a) {
                const uint32_t j = arcTo[a];
                const float step = arcStep[a];
                // An infinite barrier weight closes the arc for distances, while the arc itself
                // stays in the list and still enters the flow network.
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

// Runs in three stages: measure the chart, compute candidate cuts, then commit one. Charts of five
// faces or fewer and lists with an out-of-range face are refused at once. The solver's network is
// rebuilt for each cut, so nothing left in it from an earlier call matters.
bool BisectChartAlongFeatureMinCut(WorkingMesh& mesh, DinicMinCut& solver, const std::vector<uint32_t>& chartFaces,
                                   std::vector<uint8_t>& seamMask, int32_t newChartId, float maxMeanSeamCost) {
    const uint32_t n = uint32_t(chartFaces.size());
    if (n <= 5) return false;
    for (uint32_t f : chartFaces)
        if (f >= mesh.num_faces) return false;
    Bisector b{mesh, chartFaces, seamMask, n, std::vector<int32_t>(mesh.num_faces, -1), {}, {}, 0.0f, 0.0f};
    for (uint32_t i = 0; i < n; ++i) b.localOf[chartFaces[i]] = int32_t(i);
    // The floors here and on the next line keep a mesh with zero edge length or extent from
    // dividing by zero or comparing with a zero tolerance.
    b.invLength = 1.0f / std::max(1e-24f, mesh.mean_edge_length);
    b.tol = std::max(1e-6f, mesh.bbox_diagonal) * 1e-5f;
    b.BuildArcs();
    b.weight.assign(n, 1.0f);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t f = chartFaces[i];
        // A face's weight is the lowest cost per length among its usable edges, so a single cheap
        // edge marks it as lying on a feature. Costs 2, 0.5 and 3 on lengths 1, 1 and 2 give 2,
        // 0.5 and 1.5, hence 0.5. With no usable edge the weight is a neutral 1.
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
        // Averages are weighted by area so that dense tessellation does not dominate; the floor
        // gives zero-area faces a tiny share rather than none.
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
        // Upper triangle of the symmetric covariance, in the order xx, xy, xz, yy, yz, zz.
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
        // An eigenvector's sign is arbitrary. Without fixing it, source and sink could swap, and
        // with them the half that receives the new chart id.
        const float big = ax >= ay && ax >= az ? axis.x : ay >= az ? axis.y : axis.z;
        if (big < 0.0f) axis = -axis;
    }
    // The two fold sides or the two ends of the chart's extent: seeds, their
    // distance fields and the faces nearest each.
    struct Sides {
        bool fold = false;
        uint32_t seedS = 0, seedT = 0;
        std::vector<float> distS, distT;
        std::vector<uint32_t> sortedS, sortedT;
    };
    // One min cut between two sides: which faces ended on the source side.
    struct Cut {
        std::vector<uint8_t> terminal, sourceSide;
        uint32_t sCount = 0, tCount = 0;
    };
    Sides fold;
    fold.fold = false;
    // The keys stay zero when the fold is weak; the extent's cuts skip the key tests, so they do
    // not depend on them.
    b.key.assign(n, 0.0f);
    // Two flat sides of equal area meeting at a right angle have a normal variance of 0.5 along
    // their difference, well above this limit, and keys of about 0.707 and -0.707, just past the
    // 0.7 that SideSeed asks for.
    if (strength >= 0.25f) {
        for (uint32_t i = 0; i < n; ++i) b.key[i] = Dot(axis, smooth(i));
        const int32_t s = b.SideSeed(1.0f), t = b.SideSeed(-1.0f);
        if (s >= 0 && t >= 0 && s != t) {
            fold.fold = true;
            fold.seedS = uint32_t(s);
            fold.seedT = uint32_t(t);
            // The two fields are independent: on a large chart, side by side.
            plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel sections num_threads(2) if (n >= 8192 && !omp_in_parallel())
            {
#pragma omp section
                // An exception must not leave an OpenMP section, so the work runs through
                // `outOfMemory`, and a failed allocation is raised after the sections have joined.
                outOfMemory.Run([&] { b.DistanceField(fold.seedS, fold.distS); });
#pragma omp section
                outOfMemory.Run([&] { b.DistanceField(fold.seedT, fold.distT); });
            }
            outOfMemory.ThrowIfRanOut();
        }
    }
    // The two ends of the chart's longest extent by a double sweep.
    auto extentSeeds = [&](Sides& x) {
        // Starts at the face of highest weight, walks to the farthest face A, then from A to the
        // farthest face B. The second sweep already measures distances from A, so it is kept as
        // `distT` and one more sweep from B fills `distS`. Fails when the sweep from A finds no
        // better face than A.
        x.fold = false;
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
        const uint32_t B = b.DistanceField(A, x.distT);
        if (A == B) return false;
        b.DistanceField(B, x.distS);
        x.seedS = B;
        x.seedT = A;
        return true;
    };

    // Terminal counts.
    uint32_t base;
    // Number of nearest faces considered per side. On a full mesh, 240 faces give 10, the count
    // levels off at 64 from 1536 faces, and above 16384 it is a fourteenth of the chart. A proxy
    // starts at 64 even when it has fewer faces, which the clamp to n on K makes harmless.
    if (!mesh.is_proxy) base = n <= 23 ? 1u : n <= 16384 ? std::min(n / 24, 64u) : n / 14;
    else base = n <= 909 ? 64u : n / 14;
    // Size of the wider second try: 1000 faces give a base of 41 and K of max(125, 82) = 125. Up
    // to 511 faces K is just the base, so there is no wider try.
    const uint32_t K = n > 511 ? std::min(std::max(n / 8, 2 * base), n) : std::min(base, n);
    auto sortedBy = [&](const std::vector<float>& d) {
        // The K nearest by distance, ties by index: only those are sorted.
        std::vector<uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0u);
        // The index tie-break makes this a total order; nth_element and sort are not stable, and
        // equal distances could otherwise pick different terminals.
        auto nearer = [&](uint32_t x, uint32_t y) { return d[x] < d[y] || (!(d[y] < d[x]) && x < y); };
        if (K < n) std::nth_element(order.begin(), order.begin() + std::ptrdiff_t(K), order.end(), nearer);
        order.resize(K);
        std::sort(order.begin(), order.end(), nearer);
        return order;
    };
    auto sortSides = [&](Sides& x) {
        x.sortedS = sortedBy(x.distS);
        x.sortedT = sortedBy(x.distT);
    };
    // Builds the network and runs one cut. Nodes 0 to n - 1 are the faces, n is the source and n +
    // 1 the sink. `c` limits the candidates per side and `q` sets how clearly a face must be
    // nearer its own seed: with q = 0.85 and a distance of 10 to the other seed, its own must be
    // under 8.5.
    auto cut = [&](const Sides& x, DinicMinCut& flow, uint32_t c, float q, Cut& out) {
        c = std::min(c, K);
        out.terminal.assign(n, 0);
        std::vector<uint8_t>& terminal = out.terminal;
        flow.Reset(int(n + 2));
        const int src = int(n), snk = int(n + 1);
        for (uint32_t i = 0; i < c; ++i) {
            const uint32_t a = x.sortedS[i];
            if (!(x.distS[a] < 1e30f) || !(q * x.distT[a] > x.distS[a])) continue;
            // In a fold, a terminal must also face its own side and lie away from cheap edges;
            // pinning a face beside a crease could force the border off that crease.
            if (x.fold && !(b.key[a] > 0.35f && b.weight[a] >= 0.2f)) continue;
            terminal[a] = 1;
            flow.AddDirectedEdge(src, int(a), 1e20f);
        }
        bool anySink = false;
        for (uint32_t i = 0; i < c; ++i) {
            const uint32_t t = x.sortedT[i];
            // A face already tied to the source is skipped, since joining it to the sink as well
            // would open a path of near-unlimited capacity from source to sink.
            if (terminal[t] || !(x.distT[t] < 1e30f) || !(q * x.distS[t] > x.distT[t])) continue;
            if (x.fold && !(b.key[t] < -0.35f && b.weight[t] >= 0.2f)) continue;
            terminal[t] = 2;
            anySink = true;
            flow.AddDirectedEdge(int(t), snk, 1e20f);
        }
        // The source seed is attached even if the filters rejected it, while the sink seed is a
        // fallback for when no sink face passed. Either way both ends of the network are
        // connected. A seed's distance to itself is 0, so it cannot have been taken as a terminal
        // of the other side.
        if (terminal[x.seedS] == 0) flow.AddDirectedEdge(src, int(x.seedS), 1e20f);
        if (!anySink && x.seedT != x.seedS) flow.AddDirectedEdge(int(x.seedT), snk, 1e20f);
        for (uint32_t u = 0; u < n; ++u)
            b.Neighbours(u, [&](uint32_t v, uint32_t e) {
                if (v <= u) return;
                // The small length term breaks ties between borders of equal cost in favour of the
                // shorter one: with a mean edge of 1, cost 0.2 on length 1 gives 0.205. An
                // infinite cost becomes the same huge capacity as the terminal links, and the
                // later floor keeps free edges from having zero capacity.
                float cap = (b.Cost(e) + 0.005f * mesh.edge_length[e]) * b.invLength;
                if (!std::isfinite(cap)) cap = 1e20f;
                flow.AddUndirectedEdge(int(u), int(v), std::max(cap, 1e-5f));
            });
        // The same cut as the level-graph phases, found many times faster
        // on charts of tens of thousands of faces.
        flow.ComputeMaxFlowSearchTrees(src, snk);
        // The sides are copied out because the same network may be reset for the next cut. Faces
        // without a non-negative level all count as sink side, so the two counts add up to n.
        out.sourceSide.assign(n, 0);
        out.sCount = out.tCount = 0;
        for (uint32_t i = 0; i < n; ++i) {
            out.sourceSide[i] = flow.level[i] >= 0;
            ++(out.sourceSide[i] ? out.sCount : out.tCount);
        }
    };
    // Whether any face of the widest candidate set passes the fold filter on
    // each side; when one side has none, the fold cuts would only ring a
    // seed face, and the max flows are not worth running.
    auto foldTerminalsOnBothSides = [&](const Sides& x) {
        bool source = false, sink = false;
        for (uint32_t i = 0; i < K && !(source && sink); ++i) {
            const uint32_t a = x.sortedS[i], t = x.sortedT[i];
            // These are the tests of `cut` at its widest setting, K candidates and q = 0.94; the
            // two must be changed together, or usable folds would be skipped.
            source = source || (a != x.seedS && x.distS[a] < 1e30f && 0.94f * x.distT[a] > x.distS[a] &&
                                b.key[a] > 0.35f && b.weight[a] >= 0.2f);
            sink = sink || (t != x.seedT && x.distT[t] < 1e30f && 0.94f * x.distS[t] > x.distT[t] &&
                            b.key[t] < -0.35f && b.weight[t] >= 0.2f);
        }
        return source && sink;
    };
    // The first cut is taken unless it leaves a side too small, then the one
    // with the wider terminal sets.
    const bool wider = n > 511 && base < K;
    // Too small means under 1/22 of the chart: of 2200 faces, each side needs at least 100.
    auto needsWider = [&](const Cut& c) { return wider && std::min(c.sCount, c.tCount) < n / 22; };
    auto bisect = [&](const Sides& x, DinicMinCut& flow, Cut& out) {
        cut(x, flow, base, 0.85f, out);
        if (needsWider(out)) cut(x, flow, K, 0.94f, out);
    };
    // A fold whose cut leaves a side too small gives way to the extent.
    auto foldHolds = [&](const Cut& c) { return std::min(c.sCount, c.tCount) >= std::max(n / 22, 2u); };
    // Seam cost per unit length of a cut's border (the measure the caller's
    // limit judges).
    auto meanCost = [&](const Cut& c) {
        // Walking from source-side faces alone counts each border edge once. A cut without a
        // border returns a huge value, so it loses any comparison on price.
        double cost = 0.0, length = 0.0;
        for (uint32_t u = 0; u < n; ++u) {
            if (!c.sourceSide[u]) continue;
            b.Neighbours(u, [&](uint32_t v, uint32_t e) {
                if (c.sourceSide[v]) return;
                cost += b.Cost(e);
                length += mesh.edge_length[e];
            });
        }
        return length > 0.0 ? cost / length : 1e300;
    };
    // The fold's two sides can lie across a ridge whose seams are dear (a
    // valley-biased run on a ridged fold): its cut must then pay for the
    // ridge, while the extent's cut may follow the cheap valleys. The fold
    // is kept unless the extent's cut holds and is cheaper per length.
    auto extentBeatsFold = [&](const Cut& f, const Cut& x) {
        return x.sCount > 1 && x.tCount > 1 && foldHolds(x) && meanCost(x) < meanCost(f);
    };

    Sides extent;
    Cut foldCut, extentCut;
    // Points at one of the two cuts rather than copying it; moving the wide fold cut into
    // `foldCut` later leaves the address valid.
    const Cut* chosen = &extentCut;
    if (fold.fold) sortSides(fold);
    // Reads the sorted lists, so the fold must be sorted first.
    const bool foldUsable = fold.fold && foldTerminalsOnBothSides(fold);
    // Inside an outer parallel region the team is 1, which selects the serial path below.
    const int team = omp_in_parallel() ? 1 : std::min(3, omp_get_max_threads());
    if (foldUsable && team > 1 && n >= 8192) {
        // On a large chart the fold's two cuts and the extent's whole
        // bisection run side by side, each on its own flow network; the
        // same one is taken as when they run in turn, which starts the
        // wider fold cut and the extent only when the one before fails.
        DinicMinCut spareA, spareB;
        // The spare networks take the caller's cancel setting, so all three flows answer to the
        // same one.
        spareA.cancel = spareB.cancel = solver.cancel;
        Cut foldWide;
        bool extentFound = false;
        plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel sections num_threads(team)
        {
#pragma omp section
            outOfMemory.Run([&] { cut(fold, solver, base, 0.85f, foldCut); });
#pragma omp section
            outOfMemory.Run([&] {
                // `foldWide` stays empty when there is no wider set; `needsWider` is false in that
                // case, so the empty cut is not taken over.
                if (wider) cut(fold, spareA, K, 0.94f, foldWide);
            });
#pragma omp section
            outOfMemory.Run([&] {
                extentFound = extentSeeds(extent);
                if (extentFound) {
                    sortSides(extent);
                    bisect(extent, spareB, extentCut);
                }
            });
        }
        outOfMemory.ThrowIfRanOut();
        if (needsWider(foldCut)) foldCut = std::move(foldWide);
        if (foldHolds(foldCut) && !(extentFound && extentBeatsFold(foldCut, extentCut))) chosen = &foldCut;
        else if (!extentFound) return false;
    } else {
        if (foldUsable) bisect(fold, solver, foldCut);
        if (foldUsable && foldHolds(foldCut)) {
            chosen = &foldCut;
            // A fold that holds is still compared with the extent, and it stands if the extent has
            // no two distinct ends.
            if (extentSeeds(extent)) {
                sortSides(extent);
                bisect(extent, solver, extentCut);
                if (extentBeatsFold(foldCut, extentCut)) chosen = &extentCut;
            }
        } else {
            if (!extentSeeds(extent)) return false;
            sortSides(extent);
            bisect(extent, solver, extentCut);
        }
    }
    const std::vector<uint8_t>& sourceSide = chosen->sourceSide;
    if (chosen->sCount <= 1 || chosen->tCount <= 1) return false;

    // The price limit is judged on the plain seam cost, without the length term and floor of the
    // capacities: edges of cost 0.2 and 0.4 with lengths 1 and 2 average 0.2. A border of zero
    // length is refused too.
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

    // First change to the mesh. The source side keeps its chart id, and the seam pass below
    // compares ids, so it has to come after this.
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
