#include "core/seams/zidarozu/zidarozu_global.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>

#include "core/compute/compute_progress.h"
#include "core/seams/seam_fresh_arrays.h"
#include "core/seams/zidarozu/zidarozu_potts.h"
#include "core/seams/zidarozu/zidarozu_region_ops.h"
#include "core/seams/zidarozu/zidarozu_steps.h"
#include "core/seams/zidarozu/zidarozu_vsa.h"

namespace vadura_didaru {

namespace {

int ElapsedMs(std::chrono::steady_clock::time_point t0) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

struct PieceStats {
    double area = 0, perimeter = 0;
    uint32_t count = 0;
    int32_t component = -1;
    uint8_t touchesHard = 0;
    std::vector<std::pair<int32_t, float>> neighbours;  // region, shared length
};

// Merges small, thin, enclosed or redundant pieces into their longest
// neighbour; false when nothing merged.
bool AbsorbGlobally(ZidarState& s) {
    const PrecomputedHighMesh& pre = *s.pre;
    const uint32_t K = RelabelPieces(s, s.smoothNormals);
    if (K <= 1) return false;
    const int32_t C = int32_t(s.componentCount);
    std::vector<PieceStats> st(K);
    std::vector<double> compArea(size_t(std::max(C, 0)), 0.0);
    std::vector<int32_t> largest(size_t(std::max(C, 0)), -1);
    for (uint32_t f = 0; f < s.F; ++f) {
        const int32_t L = s.labels[f];
        if (!pre.active_poly[f] || L < 0) continue;
        PieceStats& R = st[size_t(L)];
        R.area += s.faceArea[f];
        ++R.count;
        if (R.component < 0) R.component = s.ComponentOf(f);
        if (R.component >= 0 && R.component < C) compArea[size_t(R.component)] += s.faceArea[f];
        s.ForEachPolyEdge(f, [&](uint32_t e) {
            const float l = pre.edge_length[e];
            if (pre.edge_flags[e] & 0x0F) {
                R.touchesHard = 1;
                R.perimeter += l;
                return;
            }
            const uint32_t g = pre.edge_poly0[e] == f ? pre.edge_poly1[e] : pre.edge_poly0[e];
            if (g >= s.F || s.labels[g] < 0 || s.labels[g] == L) return;
            R.perimeter += l;
            const int32_t M = s.labels[g];
            auto it = std::find_if(R.neighbours.begin(), R.neighbours.end(), [&](const auto& p) { return p.first == M; });
            if (it == R.neighbours.end()) R.neighbours.push_back({M, l});
            else it->second += l;
        });
    }
    for (uint32_t r = 0; r < K; ++r) {
        const int32_t k = st[r].component;
        if (k < 0 || k >= C) continue;
        if (largest[size_t(k)] < 0 || st[r].area > st[size_t(largest[size_t(k)])].area) largest[size_t(k)] = int32_t(r);
    }
    std::vector<int32_t> map(K);
    for (uint32_t r = 0; r < K; ++r) map[r] = int32_t(r);
    bool any = false;
    for (uint32_t i = 0; i < K; ++i) {
        const PieceStats& R = st[i];
        const int32_t k = R.component;
        if (k < 0 || k >= C || largest[size_t(k)] == int32_t(i) || R.neighbours.empty()) continue;
        const double ca = std::max(compArea[size_t(k)], 1e-20), t = 0.015 * ca;
        auto test = [&] {
            if (int(R.count) < s.minFaces || R.area < 0.001 * ca) return true;
            if (R.perimeter * R.perimeter / (12.566370964050293 * std::max(R.area, 1e-20)) >= 5.0) return true;
            float maxDot = -2.0f;
            for (const auto& [m, len] : R.neighbours)
                maxDot = std::max(maxDot, Dot(s.regionNormals[i], s.regionNormals[size_t(m)]));
            return maxDot >= 0.65f;
        };
        bool merge;
        if (!R.touchesHard && R.neighbours.size() == 1) merge = true;
        else merge = R.area < t && test();
        if (!merge) continue;
        int32_t target = -1;
        float bestLen = 0.0f;
        for (const auto& [m, len] : R.neighbours) {
            if (map[size_t(m)] == int32_t(i)) continue;
            if (target < 0 || len > bestLen) {
                target = m;
                bestLen = len;
            }
        }
        if (target < 0) continue;
        map[i] = target;
        ++s.dissolvedCount;
        any = true;
    }
    if (!any) return false;
    for (uint32_t f = 0; f < s.F; ++f) {
        if (!pre.active_poly[f] || s.labels[f] < 0) continue;
        int32_t r = s.labels[f];
        for (uint32_t step = 0; step < K && map[size_t(r)] != r; ++step) r = map[size_t(r)];
        s.labels[f] = r;
    }
    return true;
}

}  // namespace

bool ErodeAndRegrow(ZidarState& s) {
    const PrecomputedHighMesh& pre = *s.pre;
    const int k = int(std::clamp<long>(std::lround(std::sqrt(double(s.A) / 10000.0) * 2.2), 3, 16));
    const size_t R = s.regionNormals.size();
    std::vector<int32_t> depth;
    AssignFresh(depth, s.F, int32_t(-1));
    std::vector<uint32_t> queue;
    for (uint32_t f = 0; f < s.F; ++f) {
        if (!pre.active_poly[f] || s.labels[f] < 0) continue;
        for (uint32_t j = s.adjOffsets[f]; j < s.adjOffsets[f + 1]; ++j)
            if (s.labels[s.adjFaces[j]] != s.labels[f]) {
                depth[f] = 0;
                queue.push_back(f);
                break;
            }
    }
    for (size_t q = 0; q < queue.size(); ++q) {
        const uint32_t h = queue[q];
        for (uint32_t j = s.adjOffsets[h]; j < s.adjOffsets[h + 1]; ++j) {
            const uint32_t g = s.adjFaces[j];
            if (depth[g] >= 0 || s.labels[g] != s.labels[h]) continue;
            depth[g] = depth[h] + 1;
            queue.push_back(g);
        }
    }
    // The share of the bar each pass over the faces takes (its time on four
    // million triangles): the depths, the cores, the regrowth by buckets,
    // the relabelling and the relax that follow.
    using vesk_uv::compute::ReportWorkDone;
    ReportWorkDone(0.15);
    std::vector<int32_t> maxDepth(R, 0), erosion(R, 0);
    for (uint32_t f = 0; f < s.F; ++f)
        if (pre.active_poly[f] && s.labels[f] >= 0 && size_t(s.labels[f]) < R)
            maxDepth[size_t(s.labels[f])] = std::max(maxDepth[size_t(s.labels[f])], depth[f]);
    for (size_t r = 0; r < R; ++r) {
        const int D = maxDepth[r];
        erosion[r] = D <= 3 ? 0 : (D <= k + 1 ? (2 * D) / 3 : k);
    }
    std::vector<uint8_t> core(s.F, 0);
    for (uint32_t f = 0; f < s.F; ++f) {
        const int32_t L = s.labels[f];
        if (!pre.active_poly[f] || L < 0 || size_t(L) >= R) continue;
        core[f] = depth[f] < 0 || depth[f] >= erosion[size_t(L)];
    }
    struct CoreBlob {
        int32_t region;
        double area;
        uint32_t first, end;
    };
    std::vector<CoreBlob> blobs;
    std::vector<uint32_t> blobFaces;
    std::vector<uint8_t> seen(s.F, 0);
    std::vector<double> coreArea(R, 0.0);
    std::vector<int32_t> bestBlob(R, -1);
    for (uint32_t f = 0; f < s.F; ++f) {
        if (!core[f] || seen[f]) continue;
        const int32_t L = s.labels[f];
        CoreBlob b{L, 0.0, uint32_t(blobFaces.size()), 0};
        seen[f] = 1;
        blobFaces.push_back(f);
        for (size_t q = b.first; q < blobFaces.size(); ++q) {
            const uint32_t h = blobFaces[q];
            b.area += s.faceArea[h];
            for (uint32_t j = s.adjOffsets[h]; j < s.adjOffsets[h + 1]; ++j) {
                const uint32_t g = s.adjFaces[j];
                if (!core[g] || seen[g] || s.labels[g] != L) continue;
                seen[g] = 1;
                blobFaces.push_back(g);
            }
        }
        b.end = uint32_t(blobFaces.size());
        coreArea[size_t(L)] += b.area;
        if (bestBlob[size_t(L)] < 0 || b.area > blobs[size_t(bestBlob[size_t(L)])].area)
            bestBlob[size_t(L)] = int32_t(blobs.size());
        blobs.push_back(b);
    }
    for (size_t i = 0; i < blobs.size(); ++i) {
        const CoreBlob& b = blobs[i];
        if (bestBlob[size_t(b.region)] == int32_t(i) || !(b.area < 0.15 * coreArea[size_t(b.region)])) continue;
        for (uint32_t q = b.first; q < b.end; ++q) core[blobFaces[q]] = 0;
    }
    ReportWorkDone(0.3);
    std::vector<int32_t> saved;
    CopyFresh(saved, s.labels);
    for (uint32_t f = 0; f < s.F; ++f)
        if (pre.active_poly[f] && !core[f]) s.labels[f] = -1;

    GeodesicRegrow g;
    AssignFresh(g.geoDist, s.F, FLT_MAX);
    AssignFresh(g.geoLabel, s.F, int32_t(-1));
    AssignFresh(g.geoSettled, s.F, uint8_t(0));
    g.lengthScale = 1.0f / std::max(pre.mean_edge_length, 1e-12f);
    g.edgeIsFeature = &s.blocked;
    g.edgeWeight = &s.creaseStrength;
    for (uint32_t f = 0; f < s.F; ++f) {
        if (!pre.active_poly[f] || s.labels[f] < 0) continue;
        g.geoDist[f] = 0.0f;
        g.geoLabel[f] = s.labels[f];
        g.geoSettled[f] = 1;
    }
    for (uint32_t f = 0; f < s.F; ++f)
        if (pre.active_poly[f] && s.labels[f] >= 0) RelaxGeodesicNeighbours(s, g, f, s.labels[f], 0);
    for (int b = 0; b < kGeodesicBuckets; ++b) {
        if (b % 64 == 0 && (!ReportWorkDone(0.35 + 0.4 * double(b) / kGeodesicBuckets) || s.Cancelled())) return false;
        std::vector<uint32_t>& bucket = g.buckets[size_t(b)];
        while (!bucket.empty()) {
            const uint32_t f = bucket.back();
            bucket.pop_back();
            if (g.geoSettled[f]) continue;
            g.geoSettled[f] = 1;
            s.labels[f] = g.geoLabel[f];
            RelaxGeodesicNeighbours(s, g, f, g.geoLabel[f], b);
        }
    }
    for (uint32_t f = 0; f < s.F; ++f)
        if (pre.active_poly[f] && s.labels[f] < 0) s.labels[f] = saved[f];

    ReportWorkDone(0.75);
    RelabelPieces(s, s.smoothNormals);
    {
        const vesk_uv::compute::ScopedWorkSpan relax(0.8, 0.92);
        RelaxRegionLabels(s, PottsInputs{&s.smoothNormals, &s.newellNormals, &s.affinityBlend}, 10, false);
    }
    if (!ReportWorkDone(0.92) || s.Cancelled()) return false;
    for (int pass = 0; pass < 3; ++pass)
        if (!AbsorbGlobally(s)) break;
    ReportWorkDone(0.97);
    RelabelPieces(s, s.smoothNormals);
    return true;
}

bool RunGlobalLabelPasses(ZidarState& s, std::atomic<float>* progress, GlobalPassTimes& times) {
    using vesk_uv::compute::ReportWorkDone;
    const std::vector<Vec3f>& sn = s.smoothNormals;
    ErodeRegions(s, sn, s.affinity);
    ReportWorkDone(0.08);
    MergeRegions(s, sn, s.creaseStrength);
    ReportWorkDone(0.16);
    ErodeRegions(s, sn, s.affinity);
    if (s.Cancelled()) return false;
    ReportWorkDone(0.24);
    if (progress) progress->store(0.56f, std::memory_order_relaxed);
    const int sweeps = int(std::clamp<long>(std::lround(std::sqrt(double(s.A) / 10000.0) * 12.0), 16, 80));
    const auto tp = std::chrono::steady_clock::now();
    {
        const vesk_uv::compute::ScopedWorkSpan potts(0.24, 0.6);
        RelaxRegionLabels(s, PottsInputs{&s.smoothNormals, &s.newellNormals, &s.affinityBlend}, sweeps, true);
    }
    times.pottsMs = ElapsedMs(tp);
    if (!ReportWorkDone(0.6) || s.Cancelled()) return false;
    ErodeRegions(s, sn, s.affinity);
    ReportWorkDone(0.66);
    MergeRegions(s, sn, s.creaseStrength);
    if (!ReportWorkDone(0.72) || s.Cancelled()) return false;
    ErodeRegions(s, sn, s.affinity);
    ReportWorkDone(0.78);
    times.erodeMs = 0;
    if (s.A >= kErodeRegrowMinPolys && s.regionNormals.size() >= 2 && !s.Cancelled()) {
        const auto te = std::chrono::steady_clock::now();
        const vesk_uv::compute::ScopedWorkSpan regrow(0.78, 1.0);
        if (!ErodeAndRegrow(s)) return false;
        times.erodeMs = ElapsedMs(te);
        times.regrew = true;
    }
    return !s.Cancelled();
}

}  // namespace vadura_didaru
