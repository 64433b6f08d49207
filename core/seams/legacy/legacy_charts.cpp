// Charts of the legacy seamer: seeds placed in flat regions first, every
// active polygon grown to its cheapest seed, then neighbouring charts merged
// greedily by score over a disjoint set. Chart borders are the first seams.

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <unordered_map>

#include "core/mesh/shared_mesh.h"
#include "core/seams/legacy/legacy_seamer.h"
#include "core/selection/selection_state.h"

namespace legacy_seamer {

namespace {

// One claim on a polygon by a chart. Costs are not changed inside the queue; a cheaper claim is
// pushed as a new item.
struct GrowItem {
    float cost;
    uint32_t poly;
    uint32_t chart;
};
// priority_queue pops its greatest element, so the reversed comparison yields the lowest cost
// first.
struct GrowLater {
    bool operator()(const GrowItem& a, const GrowItem& b) const { return a.cost > b.cost; }
};
using GrowQueue = std::priority_queue<GrowItem, std::vector<GrowItem>, GrowLater>;

// Totals for one pair of neighbouring charts. featureLength is weighted by edge length, so
// dividing it by length gives the mean feature; sums and maxima can be folded together when charts
// merge.
struct SharedBorderStats {
    float length = 0;
    float featureLength = 0;
    float maxFeature = 0;
    uint8_t preserved = 0;
};

// Mixes the chart id in the upper half of the key into the lower bits, which would otherwise
// depend on the other id alone.
struct PairKeyHash {
    size_t operator()(uint64_t k) const {
        uint64_t h = k ^ (k >> 33);
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return size_t(h);
    }
};
using BorderMap = std::unordered_map<uint64_t, SharedBorderStats, PairKeyHash>;

// The smaller id goes into the upper half, so (5, 2) and (2, 5) name the same border.
uint64_t PairKey(uint32_t a, uint32_t b) {
    if (a > b) std::swap(a, b);
    return (uint64_t(a) << 32) | b;
}

// A snapshot of a possible merge. The length is kept to tell later whether the border has changed
// since it was scored.
struct MergeCandidate {
    float score;
    uint32_t chartA;
    uint32_t chartB;
    float length;
};
struct MergeLater {
    bool operator()(const MergeCandidate& a, const MergeCandidate& b) const { return a.score > b.score; }
};

// Union of charts with their running totals. The totals are current only at a root, so ids must go
// through Find before any of them is read.
struct ChartDisjointSet {
    std::vector<uint32_t> parent;
    std::vector<uint32_t> faceCount;
    std::vector<float> area;
    std::vector<Vec3f> normalSum;
    std::vector<float> borderLength;

    // Halves the path while walking, which keeps later lookups short.
    uint32_t Find(uint32_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
};

float Clamp(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }

}  // namespace

// Fills polyChart with the charts as grown, before merging, and edgeSeam with the borders after
// merging. The merges live only in the local disjoint set, so polyChart alone does not tell the
// final charts.
void BuildCharts(LegacyRun& r) {
    const uint32_t P = r.P, E = r.E;
    const AutoSeamConfig& cfg = r.cfg;
    const bool hard = r.effectiveMode == AutoSeamMode::HardSurf;
    const int64_t active = r.activeCount;

    // Derived limits.
    const uint32_t maxSeeds =
        cfg.maxIslands <= 0 ? 768u : uint32_t(std::clamp<int64_t>(4ll * cfg.maxIslands, 32, 2048));
    // Smallest region that may place a seed in the sweep. For a soft mesh with minFaces 40 and 900
    // active polygons it is min(10, 4) = 4; hard surfaces accept single polygons.
    uint32_t minRegion = 1;
    if (!hard) {
        if (cfg.minFaces > 11) minRegion = uint32_t(std::min<int64_t>(cfg.minFaces / 4, active / 300 + 1));
        else minRegion = active >= 300 ? 2u : 1u;
    }
    const double minChartArea = double(Clamp(cfg.minAreaFraction, 0.0f, 0.25f)) * r.totalArea;
    // Capped at a sixteenth of the active polygons, so that a small mesh does not count every
    // chart as too small: minFaces 50 with 320 polygons gives 20.
    const uint32_t minChartFaces =
        uint32_t(std::min<int64_t>(std::max<int64_t>(cfg.minFaces, 1), std::max<int64_t>(active / 16, 1)));
    // A target, not a hard limit: while more charts are live, the merge tests below are looser,
    // but charts that still fail them stay apart.
    const uint32_t maxCharts = cfg.maxIslands > 0 ? uint32_t(cfg.maxIslands) : (hard ? 64u : 8u);
    const float easyMergeThreshold = 0.22f * std::max((r.valleyWeight + r.ridgeWeight) / 4.0f, 1.0f);

    // Shared by the seed sweep and the growth, so both stop at the same walls.
    auto crossable = [&](uint32_t e) {
        return e != kNone && !r.edgeBorder[e] && !(cfg.preserveSeams && r.IsMeshSeam(e));
    };

    // 1. Sweep order: weak-feature polygons first (stable counting sort).
    std::vector<uint32_t> order;
    {
        // Counts are stored one slot higher, so after the running sum count[b] is where bin b
        // starts and count[64] is the total.
        std::vector<uint32_t> count(65, 0);
        auto bin = [&](uint32_t p) {
            const float f = 8.0f * r.polyMaxFeature[p];
            // A feature of 0.3 lands in bin 2; everything from 7.875 up shares bin 63.
            return uint32_t(std::clamp<float>(std::trunc(f), 0.0f, 63.0f));
        };
        for (uint32_t p = 0; p < P; ++p)
            if (r.polyActive[p]) ++count[bin(p) + 1];
        for (int b = 0; b < 64; ++b) count[b + 1] += count[b];
        order.resize(count[64]);
        for (uint32_t p = 0; p < P; ++p)
            if (r.polyActive[p]) order[count[bin(p)]++] = p;
    }

    // 2. Seed sweep.
    std::vector<uint32_t> seedPolys;
    std::vector<Vec3f> seedNormals;
    {
        // Claims outlive the region that made them. Polygons of a region dropped as too small
        // start no further sweep and are left to the growth step.
        std::vector<uint8_t> claimed(P, 0);
        std::vector<uint32_t> members;
        GrowQueue queue;
        for (uint32_t p : order) {
            if (claimed[p]) continue;
            if (seedPolys.size() >= maxSeeds) break;
            claimed[p] = 1;
            members.assign(1, p);
            double aSum = r.polyArea[p];
            Vec3f cSum = r.polyCentroid[p] * r.polyArea[p];
            Vec3f nSum = r.polySmoothNormal[p] * r.polyArea[p];
            queue = GrowQueue();
            queue.push({0.0f, p, uint32_t(seedPolys.size())});
            while (!queue.empty()) {
                const GrowItem it = queue.top();
                queue.pop();
                const uint32_t q = it.poly;
                uint32_t f = 0, end = 0;
                if (!r.PolyLoops(q, f, end)) continue;
                for (uint32_t k = f; k < end; ++k) {
                    const uint32_t e = r.LoopEdge(k);
                    if (!crossable(e)) continue;
                    const uint32_t n = r.OtherPoly(e, q);
                    if (n == kNone || n >= P || !r.polyActive[n] || claimed[n]) continue;
                    // Measured against the starting polygon, not the neighbour just crossed, so a
                    // region cannot bend round a curve in small steps.
                    const float d = Dot(r.polySmoothNormal[n], r.polySmoothNormal[p]);
                    // Written as a negated test so that a NaN is refused too.
                    if (!(d >= r.coneCos && r.edgeFeature[e] <= r.featureStop)) continue;
                    // Claimed on push, so each polygon joins once. Acceptance does not look at the
                    // cost, which therefore affects the order of members but not which ones join.
                    claimed[n] = 1;
                    members.push_back(n);
                    aSum += r.polyArea[n];
                    cSum += r.polyCentroid[n] * r.polyArea[n];
                    nSum += r.polySmoothNormal[n] * r.polyArea[n];
                    const float step = std::max(Length(r.polyCentroid[n] - r.polyCentroid[q]) * r.invMeanEdgeLength, 0.1f);
                    const float t = 1.0f - d;
                    queue.push({it.cost + step * r.edgeBarrier[e] * (1.0f + 4.0f * t * t), n, it.chart});
                }
            }
            // The first region is exempt, so a mesh with any active polygon gets at least one
            // seed.
            if (members.size() < minRegion && !seedPolys.empty()) continue;
            uint32_t seed = p;
            // Moves the seed from the sweep's starting polygon towards the middle of the region.
            // The area check protects the division below.
            if (members.size() > 3 && aSum > 1e-9) {
                const Vec3f centroid = cSum / float(aSum);
                // Large regions are sampled: 5000 members give a stride of 4 and 1250 tests.
                const size_t stride = members.size() <= 2048 ? 1 : members.size() / 1024;
                float best = std::numeric_limits<float>::max();
                for (size_t i = 0; i < members.size(); i += stride) {
                    const uint32_t m = members[i];
                    // Strong features push a polygon away from being the seed; a feature of 0.5
                    // doubles its distance.
                    const float s = (1.0f + 2.0f * r.polyMaxFeature[m]) * Length(r.polyCentroid[m] - centroid) *
                                    r.invMeanEdgeLength;
                    if (s < best) {
                        best = s;
                        seed = m;
                    }
                }
            }
            seedPolys.push_back(seed);
            // The chart is later judged by the region's area-weighted normal, not by that of the
            // seed polygon.
            seedNormals.push_back(Normalize(nSum));
        }
    }

    // 3. A second seed facing away from the only one.
    if (seedPolys.size() == 1 && r.activeCount > 11) {
        float best = 1.0f;
        uint32_t pick = kNone;
        for (uint32_t p : order) {
            const float d = Dot(r.polySmoothNormal[p], seedNormals[0]);
            if (d < best) {
                best = d;
                pick = p;
            }
        }
        // Added only when it lies outside the cone of the first seed; a nearly flat mesh keeps one
        // seed.
        if (pick != kNone && best < r.coneCos) {
            seedPolys.push_back(pick);
            seedNormals.push_back(r.polySmoothNormal[pick]);
        }
    }

    // 4. Growth from all seeds at once; late seeds for unreached polygons.
    r.polyChart.assign(P, kNone);
    std::vector<float> dist(P, std::numeric_limits<float>::max());
    GrowQueue queue;
    auto grow = [&]() {
        while (!queue.empty()) {
            const GrowItem it = queue.top();
            queue.pop();
            const uint32_t q = it.poly;
            // A cheaper claim has reached q since this item was pushed.
            if (it.cost > dist[q]) continue;
            r.polyChart[q] = it.chart;
            uint32_t f = 0, end = 0;
            if (!r.PolyLoops(q, f, end)) continue;
            for (uint32_t k = f; k < end; ++k) {
                const uint32_t e = r.LoopEdge(k);
                if (!crossable(e)) continue;
                const uint32_t n = r.OtherPoly(e, q);
                if (n == kNone || n >= P || !r.polyActive[n]) continue;
                const float u = Length(r.polyCentroid[n] - r.polyCentroid[q]) * r.invMeanEdgeLength;
                const float v = Clamp(Dot(seedNormals[it.chart], r.polySmoothNormal[n]), -1.0f, 1.0f);
                // Outside the cone growth gets expensive but is not forbidden, unlike in the seed
                // sweep. With coneCos 0.7 and v = 0.2 the factor is 1 + 3.2 + 10 = 14.2.
                const float o = std::max(r.coneCos - v, 0.0f);
                const float w = it.cost + std::max(u, 0.1f) * r.edgeBarrier[e] *
                                              (1.0f + 5.0f * (1.0f - v) * (1.0f - v) + 40.0f * o * o);
                if (dist[n] > w) {
                    dist[n] = w;
                    r.polyChart[n] = it.chart;
                    queue.push({w, n, it.chart});
                }
            }
        }
    };
    // All seeds are queued before the first grow call, so that they compete on equal terms.
    for (uint32_t i = 0; i < seedPolys.size(); ++i) {
        dist[seedPolys[i]] = 0.0f;
        r.polyChart[seedPolys[i]] = i;
        queue.push({0.0f, seedPolys[i], i});
    }
    grow();
    for (uint32_t p : order) {
        if (r.polyChart[p] != kNone) continue;
        const uint32_t id = uint32_t(seedPolys.size());
        seedPolys.push_back(p);
        seedNormals.push_back(r.polySmoothNormal[p]);
        dist[p] = 0.0f;
        r.polyChart[p] = id;
        queue.push({0.0f, p, id});
        // Growing at once lets this seed take its whole unreached patch; otherwise each polygon in
        // it would become a chart of its own.
        grow();
    }
    const uint32_t n = uint32_t(seedPolys.size());
    r.result.initialIslands = n;

    // 5. Chart statistics and shared borders.
    ChartDisjointSet ds;
    ds.parent.resize(n);
    for (uint32_t i = 0; i < n; ++i) ds.parent[i] = i;
    ds.faceCount.assign(n, 0);
    ds.area.assign(n, 0.0f);
    ds.normalSum.assign(n, Vec3f{});
    ds.borderLength.assign(n, 0.0f);
    for (uint32_t p = 0; p < P; ++p) {
        if (!r.polyActive[p]) continue;
        // Valid for every active polygon, because the late seeds above leave none without a chart.
        const uint32_t c = r.polyChart[p];
        ds.faceCount[c] += 1;
        ds.area[c] += r.polyArea[p];
        ds.normalSum[c] += r.polySmoothNormal[p] * r.polyArea[p];
    }
    BorderMap border(6ull * n + 16);
    std::vector<uint64_t> keys;  // first-seen order: adjacency independent of the hash layout
    for (uint32_t e = 0; e < E; ++e) {
        const uint32_t A = r.edgePolyA[e];
        if (A == kNone) continue;
        const uint32_t B = r.edgePolyB[e];
        const uint32_t c1 = r.polyChart[A];
        // An open edge adds to the chart's perimeter but has no neighbour to merge with.
        if (B == kNone) {
            ds.borderLength[c1] += r.edgeLength[e];
            continue;
        }
        const uint32_t c2 = r.polyChart[B];
        if (c1 == c2) continue;
        ds.borderLength[c1] += r.edgeLength[e];
        ds.borderLength[c2] += r.edgeLength[e];
        const uint64_t key = PairKey(c1, c2);
        auto [it, inserted] = border.try_emplace(key);
        if (inserted) keys.push_back(key);
        SharedBorderStats& s = it->second;
        s.length += r.edgeLength[e];
        s.featureLength += r.edgeLength[e] * r.edgeFeature[e];
        s.maxFeature = std::max(s.maxFeature, r.edgeFeature[e]);
        // One kept seam edge locks the whole border between the two charts.
        if (cfg.preserveSeams && r.IsMeshSeam(e)) s.preserved = 1;
    }
    std::vector<std::vector<uint32_t>> adjacency(n);
    for (uint64_t key : keys) {
        const uint32_t a = uint32_t(key >> 32), b = uint32_t(key & 0xFFFFFFFFu);
        adjacency[a].push_back(b);
        adjacency[b].push_back(a);
    }

    // 6. Candidates of one chart.
    std::priority_queue<MergeCandidate, std::vector<MergeCandidate>, MergeLater> merges;
    // Expects root ids; failing either limit is enough to be small.
    auto isSmall = [&](uint32_t c) { return double(ds.area[c]) < minChartArea || ds.faceCount[c] < minChartFaces; };
    auto pushCandidates = [&](uint32_t d) {
        d = ds.Find(d);
        std::vector<uint32_t>& adj = adjacency[d];
        // Neighbours may have merged since they were listed. Mapping them to their roots and
        // removing duplicates gives one candidate per neighbour, and the sort fixes the order in
        // which they are pushed.
        for (uint32_t& x : adj) x = ds.Find(x);
        std::sort(adj.begin(), adj.end());
        adj.erase(std::unique(adj.begin(), adj.end()), adj.end());
        for (uint32_t o : adj) {
            if (o == d) continue;
            auto it = border.find(PairKey(d, o));
            if (it == border.end() || it->second.length <= 0.0f || it->second.preserved) continue;
            const SharedBorderStats& s = it->second;
            const bool small = isSmall(d) || isSmall(o);
            // Share of the shorter perimeter that the common border takes up; a long common border
            // favours merging.
            const float S = s.length / std::max(std::min(ds.borderLength[d], ds.borderLength[o]), 1e-5f);
            const float O = 1.0f - Clamp(Dot(Normalize(ds.normalSum[d]), Normalize(ds.normalSum[o])), -1.0f, 1.0f);
            // The lowest score merges first. Parallel normals, no feature and S = 0.5 give -0.4;
            // normals at a right angle give 2.6.
            float score = 3.0f * std::max(O, 0.0f) + 2.2f * s.featureLength / std::max(s.length, 1e-6f) -
                          0.8f * std::min(S, 1.0f);
            // Puts small charts ahead of ordinary pairs, so they are absorbed before the larger
            // merges are weighed.
            if (small) score -= 100.0f;
            merges.push({score, d, o, s.length});
        }
    };
    for (uint32_t c = 0; c < n; ++c) pushCandidates(c);

    // 7. Greedy merging.
    uint32_t live = n;
    while (live > 1 && !merges.empty()) {
        const MergeCandidate mc = merges.top();
        merges.pop();
        // The charts named by the candidate may have been absorbed since, so the current roots are
        // used.
        const uint32_t ra = ds.Find(mc.chartA), rb = ds.Find(mc.chartB);
        if (ra == rb) continue;
        auto it = border.find(PairKey(ra, rb));
        if (it == border.end() || it->second.preserved) continue;
        // The border has grown since scoring; the merge that changed it has already queued a fresh
        // candidate.
        if (std::fabs(it->second.length - mc.length) > 1e-4f) continue;
        const SharedBorderStats stats = it->second;
        const float dot = Dot(Normalize(ds.normalSum[ra]), Normalize(ds.normalSum[rb]));
        bool merge = false;
        bool small = false;
        if (isSmall(ra) || isSmall(rb)) {
            small = true;
            // Small charts merge unless their normals are almost opposite, beyond about 139
            // degrees; charts of one or two polygons merge even then.
            merge = dot > -0.75f || ds.faceCount[ra] <= 2 || ds.faceCount[rb] <= 2;
        } else {
            const float meanFeature = stats.featureLength / std::max(stats.length, 1e-6f);
            // With unit normals this is 1 for a flat pair and falls towards 0 as the surface
            // closes on itself. Two flat charts of equal area at a right angle give about 0.71.
            const float flat = Length(ds.normalSum[ra] + ds.normalSum[rb]) / std::max(ds.area[ra] + ds.area[rb], 1e-9f);
            if (hard) {
                if (meanFeature < easyMergeThreshold && dot >= r.coneCos && flat >= 0.58f) merge = true;
                else if (live > maxCharts)
                    merge = dot > -0.15f && flat >= 0.38f && stats.maxFeature < r.featureStop;
            } else {
                if (meanFeature < easyMergeThreshold && dot >= r.coneCos && flat >= 0.28f) merge = true;
                else if (live > maxCharts)
                    merge = dot > -0.5f && flat >= 0.18f && meanFeature < 1.5f * r.featureStop;
            }
        }
        // The refused candidate is gone, but the pair is scored again when either chart takes part
        // in a merge.
        if (!merge) continue;
        if (small) r.result.mergedSmall += 1;
        // The larger area survives, and ra on a tie.
        const uint32_t survivor = ds.area[rb] > ds.area[ra] ? rb : ra;
        const uint32_t absorbed = survivor == ra ? rb : ra;
        ds.parent[absorbed] = survivor;
        ds.faceCount[survivor] += ds.faceCount[absorbed];
        ds.area[survivor] += ds.area[absorbed];
        ds.normalSum[survivor] += ds.normalSum[absorbed];
        // The common border was counted in both perimeters, so it comes off twice: 10 and 6
        // sharing 2 leave 12. The floor at 0 absorbs rounding.
        ds.borderLength[survivor] =
            std::max(ds.borderLength[survivor] + ds.borderLength[absorbed] - 2.0f * stats.length, 0.0f);
        --live;
        border.erase(it);
        const std::vector<uint32_t> absorbedAdj = adjacency[absorbed];
        for (uint32_t x : absorbedAdj) {
            const uint32_t t = ds.Find(x);
            if (t == survivor || t == absorbed) continue;
            auto from = border.find(PairKey(absorbed, t));
            // Also reached when two old ids in the list lead to the same root; its border was
            // moved the first time.
            if (from == border.end()) continue;
            // Copied before the erase, which ends the life of the entry.
            const SharedBorderStats moved = from->second;
            border.erase(from);
            SharedBorderStats& to = border[PairKey(survivor, t)];
            // A zero length means the lookup has just created the entry, so the two charts were
            // not neighbours before and must be linked both ways.
            if (to.length == 0.0f) {
                adjacency[survivor].push_back(t);
                adjacency[t].push_back(survivor);
            }
            to.length += moved.length;
            to.featureLength += moved.featureLength;
            // The lock carries over, so a kept seam cannot be lost through a chain of merges.
            to.preserved |= moved.preserved;
            to.maxFeature = std::max(to.maxFeature, moved.maxFeature);
        }
        pushCandidates(survivor);
    }

    // 8. First seam set: chart borders (plus the kept seams).
    r.edgeSeam.assign(E, 0);
    // Kept seams go in first; the loop below only adds to them, so they stay even inside a chart.
    if (cfg.preserveSeams)
        for (uint32_t e = 0; e < E && e < r.mesh.seams.size(); ++e) r.edgeSeam[e] = r.mesh.seams[e] != 0;
    for (uint32_t e = 0; e < E; ++e) {
        const uint32_t A = r.edgePolyA[e], B = r.edgePolyB[e];
        if (A == kNone || B == kNone) continue;
        // Both ids go through Find, because polyChart still holds the ids from before the merging.
        if (ds.Find(r.polyChart[A]) != ds.Find(r.polyChart[B])) r.edgeSeam[e] = 1;
    }
}

}  // namespace legacy_seamer
