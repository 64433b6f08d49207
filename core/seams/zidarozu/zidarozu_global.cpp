#include "core/seams/zidarozu/zidarozu_global.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <optional>

#include "core/base/chunk_gather.h"
#include "core/seams/analysis/seam_blocks.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/union_find.h"
#include "core/seams/seam_fresh_arrays.h"
#include "core/seams/seam_stage_times.h"
#include "core/seams/zidarozu/zidarozu_border_corners.h"
#include "core/seams/zidarozu/zidarozu_component_areas.h"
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
    std::vector<std::vector<uint32_t>> members;
    const uint32_t K = RelabelPieces(s, s.smoothNormals, &members);
    if (K <= 1) return false;
    const int32_t C = int32_t(s.componentCount);
    std::vector<PieceStats> st(K);
    std::vector<int32_t> largest(size_t(std::max(C, 0)), -1);
    // Each piece sums over its own faces in face order, the pieces side by
    // side: every sum is the one a single pass over the faces makes. A
    // large piece's border corners are gathered by the team first (its walk
    // below then adds the same corners in the same order).
    auto everyFace = [](uint32_t) { return true; };
    std::vector<std::vector<BorderCorner>> gathered(K);
    for (uint32_t piece = 0; piece < K; ++piece)
        if (members[piece].size() >= kGatheredBorderFaces)
            gathered[piece] = GatherBorderCorners(s, members[piece], int32_t(piece), everyFace);
    ForEachLargestFirst(K, [&](size_t piece) { return members[piece].size(); }, [&](size_t piece) {
        PieceStats& R = st[piece];
        auto add = [&](const BorderCorner& c) {
            const float l = c.length;
            if (c.region == kCornerOnFlaggedEdge) {
                R.touchesHard = 1;
                R.perimeter += l;
                return;
            }
            if (c.region < 0) return;
            R.perimeter += l;
            const int32_t M = c.region;
            auto it =
                std::find_if(R.neighbours.begin(), R.neighbours.end(), [&](const auto& p) { return p.first == M; });
            if (it == R.neighbours.end()) R.neighbours.push_back({M, l});
            else it->second += l;
        };
        const bool walk = members[piece].size() >= kGatheredBorderFaces;
        for (const uint32_t f : members[piece]) {
            R.area += s.faceArea[f];
            ++R.count;
            if (R.component < 0) R.component = s.ComponentOf(f);
            if (!walk) ForEachBorderCorner(s, f, int32_t(piece), everyFace, add);
        }
        if (walk)
            for (const BorderCorner& c : gathered[piece]) add(c);
    });
    // The components' areas in face order, as the pieces' sums are.
    const std::vector<double> compArea =
        ComponentAreasInFaceOrder(s, C, [&](int32_t L) { return st[size_t(L)].component; });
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
    // Each face follows its own label's chain of merges: side by side.
    ForEachSeamItem(s.F, [&](int64_t i) {
        const uint32_t f = uint32_t(i);
        if (!pre.active_poly[f] || s.labels[f] < 0) return;
        int32_t r = s.labels[f];
        for (uint32_t step = 0; step < K && map[size_t(r)] != r; ++step) r = map[size_t(r)];
        s.labels[f] = r;
    });
    return true;
}

}  // namespace

// The border faces are found side by side; the breadth-first walk from them
// stays on one thread: its levels are a few thousand faces each, less work
// than waking a team for every level.
void RegionBorderDepths(const ZidarState& s, int32_t deepest, std::vector<int32_t>& depth) {
    const PrecomputedHighMesh& pre = *s.pre;
    AssignFresh(depth, s.F, int32_t(-1));
    std::vector<uint32_t> queue;
    {
        std::vector<std::vector<uint32_t>> perBlock(size_t(SeamBlockCount(s.F)));
        ForEachSeamBlock(s.F, [&](int64_t bl, int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) {
                const uint32_t f = uint32_t(i);
                if (!pre.active_poly[f] || s.labels[f] < 0) continue;
                for (uint32_t j = s.adjOffsets[f]; j < s.adjOffsets[f + 1]; ++j)
                    if (s.labels[s.adjFaces[j]] != s.labels[f]) {
                        depth[f] = 0;
                        perBlock[size_t(bl)].push_back(f);
                        break;
                    }
            }
        });
        size_t total = 0;
        for (const std::vector<uint32_t>& v : perBlock) total += v.size();
        queue.reserve(total + s.F / 4);
        for (const std::vector<uint32_t>& v : perBlock) queue.insert(queue.end(), v.begin(), v.end());
    }
    // The walk takes the faces level by level: from the first at the
    // deepest level on, none has a level to hand on.
    for (size_t q = 0; q < queue.size(); ++q) {
        const uint32_t h = queue[q];
        if (depth[h] >= deepest) break;
        for (uint32_t j = s.adjOffsets[h]; j < s.adjOffsets[h + 1]; ++j) {
            const uint32_t g = s.adjFaces[j];
            if (depth[g] >= 0 || s.labels[g] != s.labels[h]) continue;
            depth[g] = depth[h] + 1;
            queue.push_back(g);
        }
    }
}

bool ErodeAndRegrow(ZidarState& s) {
    const PrecomputedHighMesh& pre = *s.pre;
    const int k = int(std::clamp<long>(std::lround(std::sqrt(double(s.A) / 10000.0) * 2.2), 3, 16));
    const size_t R = s.regionNormals.size();
    std::vector<int32_t> depth;
    std::optional<SeamStageClock> clock;
    clock.emplace("regrow_cores");
    // A region's erosion reads its faces' depths against at most k, and
    // its deepest face only as "deeper than k + 1" past that: faces deeper
    // than k + 2 count as cores, as unreached faces do.
    RegionBorderDepths(s, k + 2, depth);
    // The share of the bar each pass over the faces takes (its time on four
    // million triangles): the depths, the cores, the regrowth by buckets,
    // the relabelling and the relax that follow.
    using vesk_uv::compute::ReportWorkDone;
    ReportWorkDone(0.15);
    auto labelledInRange = [&](uint32_t f) { return pre.active_poly[f] && s.labels[f] >= 0 && size_t(s.labels[f]) < R; };
    // The deepest face per region: a maximum, the same in any order.
    std::vector<int32_t> maxDepth(R, 0), erosion(R, 0);
    {
        std::vector<std::vector<int32_t>> perBlock(size_t(SeamBlockCount(s.F)));
        ForEachSeamBlock(s.F, [&](int64_t bl, int64_t begin, int64_t end) {
            std::vector<int32_t>& m = perBlock[size_t(bl)];
            m.assign(R, 0);
            for (int64_t i = begin; i < end; ++i)
                if (labelledInRange(uint32_t(i)))
                    m[size_t(s.labels[size_t(i)])] = std::max(m[size_t(s.labels[size_t(i)])], depth[size_t(i)]);
        });
        for (const std::vector<int32_t>& m : perBlock)
            for (size_t r = 0; r < R; ++r) maxDepth[r] = std::max(maxDepth[r], m[r]);
    }
    for (size_t r = 0; r < R; ++r) {
        const int D = maxDepth[r];
        erosion[r] = D <= 3 ? 0 : (D <= k + 1 ? (2 * D) / 3 : k);
    }
    std::vector<uint8_t> core;
    ResizeFresh(core, s.F);
    ForEachSeamItem(s.F, [&](int64_t i) {
        const uint32_t f = uint32_t(i);
        core[f] = labelledInRange(f) && (depth[f] < 0 || depth[f] >= erosion[size_t(s.labels[f])]);
    });
    // Core blobs: the edge-connected sets of core faces under one label, in
    // the order of their lowest face, each with its area summed in the
    // order of a breadth-first walk from that face. The sets are joined side
    // by side; each blob's walk is its own, so the blobs walk side by side.
    struct CoreBlob {
        int32_t region;
        double area;
        uint32_t first, end;
    };
    std::vector<uint32_t> parent;
    ResizeFresh(parent, s.F);
    ForEachSeamItem(s.F, [&](int64_t f) { parent[size_t(f)] = uint32_t(f); });
    ForEachSeamItem(s.F, [&](int64_t fi) {
        const uint32_t f = uint32_t(fi);
        if (!core[f]) return;
        for (uint32_t j = s.adjOffsets[f]; j < s.adjOffsets[f + 1]; ++j) {
            const uint32_t g = s.adjFaces[j];
            if (g > f && core[g] && s.labels[g] == s.labels[f]) vesk_uv::JoinSetsConcurrent(parent.data(), f, g);
        }
    });
    std::vector<uint32_t> blobSize;
    AssignFresh(blobSize, s.F, 0u);
    // A blob's faces come in long runs of the face order: each run adds its
    // count to its root's once (a count a face, every thread on the same few
    // roots, made the team wait on those roots' cache lines).
    ForEachSeamBlock(s.F, [&](int64_t, int64_t begin, int64_t end) {
        uint32_t root = 0, run = 0;
        auto addRun = [&] {
            if (run != 0) std::atomic_ref<uint32_t>(blobSize[root]).fetch_add(run, std::memory_order_relaxed);
        };
        for (int64_t f = begin; f < end; ++f) {
            if (!core[size_t(f)]) continue;
            const uint32_t r = vesk_uv::FindSetRootConcurrent(parent.data(), uint32_t(f));
            if (r != root) {
                addRun();
                root = r;
                run = 0;
            }
            ++run;
        }
        addRun();
    });
    std::vector<CoreBlob> blobs;
    {
        std::vector<std::vector<CoreBlob>> perBlock(size_t(SeamBlockCount(s.F)));
        ForEachSeamBlock(s.F, [&](int64_t bl, int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i)
                if (core[size_t(i)] && parent[size_t(i)] == uint32_t(i))
                    perBlock[size_t(bl)].push_back({s.labels[size_t(i)], 0.0, uint32_t(i), blobSize[size_t(i)]});
        });
        uint32_t at = 0;
        for (const std::vector<CoreBlob>& v : perBlock)
            for (CoreBlob b : v) {
                const uint32_t size = b.end;
                b.end = b.first;  // the root face, until the walk below
                b.first = at;
                at += size;
                blobs.push_back(b);
            }
    }
    // Every place of the blobs' list is written by its blob's walk.
    std::vector<uint32_t> blobFaces;
    ResizeFresh(blobFaces, blobs.empty() ? 0 : size_t(blobs.back().first) + blobSize[blobs.back().end]);
    std::vector<uint8_t> seen;
    AssignFresh(seen, s.F, uint8_t(0));
    const int64_t blobCount = int64_t(blobs.size());
    std::vector<uint32_t> blobFaceCount(blobs.size());
    for (size_t i = 0; i < blobs.size(); ++i) blobFaceCount[i] = blobSize[blobs[i].end];
    // The largest blobs start first: a few of them hold most core faces.
    ForEachLargestFirst(blobs.size(), [&](size_t i) { return blobFaceCount[i]; }, [&](size_t i) {
        CoreBlob& b = blobs[i];
        const uint32_t root = b.end;
        const int32_t L = b.region;
        uint32_t tail = b.first;
        seen[root] = 1;
        blobFaces[tail++] = root;
        for (uint32_t q = b.first; q < tail; ++q) {
            const uint32_t h = blobFaces[q];
            b.area += s.faceArea[h];
            for (uint32_t j = s.adjOffsets[h]; j < s.adjOffsets[h + 1]; ++j) {
                const uint32_t g = s.adjFaces[j];
                if (!core[g] || seen[g] || s.labels[g] != L) continue;
                seen[g] = 1;
                blobFaces[tail++] = g;
            }
        }
        b.end = tail;
    });
    std::vector<double> coreArea(R, 0.0);
    std::vector<int32_t> bestBlob(R, -1);
    for (size_t i = 0; i < blobs.size(); ++i) {
        const CoreBlob& b = blobs[i];
        coreArea[size_t(b.region)] += b.area;
        if (bestBlob[size_t(b.region)] < 0 || b.area > blobs[size_t(bestBlob[size_t(b.region)])].area)
            bestBlob[size_t(b.region)] = int32_t(i);
    }
#pragma omp parallel for schedule(dynamic, 1) if (blobCount > 1)
    for (int64_t i = 0; i < blobCount; ++i) {
        const CoreBlob& b = blobs[size_t(i)];
        if (bestBlob[size_t(b.region)] == int32_t(i) || !(b.area < 0.15 * coreArea[size_t(b.region)])) continue;
        for (uint32_t q = b.first; q < b.end; ++q) core[blobFaces[q]] = 0;
    }
    ReportWorkDone(0.3);
    std::vector<int32_t> saved;
    CopyFresh(saved, s.labels);
    ForEachSeamItem(s.F, [&](int64_t f) {
        if (pre.active_poly[size_t(f)] && !core[size_t(f)]) s.labels[size_t(f)] = -1;
    });

    clock.emplace("regrow_flood");
    GeodesicRegrow g;
    AssignFresh(g.geoDist, s.F, FLT_MAX);
    AssignFresh(g.geoLabel, s.F, int32_t(-1));
    AssignFresh(g.geoSettled, s.F, uint8_t(0));
    g.lengthScale = 1.0f / std::max(pre.mean_edge_length, 1e-12f);
    g.edgeIsFeature = &s.blocked;
    g.edgeWeight = &s.creaseStrength;
    ForEachSeamItem(s.F, [&](int64_t i) {
        const uint32_t f = uint32_t(i);
        if (!pre.active_poly[f] || s.labels[f] < 0) return;
        g.geoDist[f] = 0.0f;
        g.geoLabel[f] = s.labels[f];
        g.geoSettled[f] = 1;
    });
    // Only the kept faces beside an open one push anything: they are found
    // side by side, then push in face order.
    std::vector<uint32_t> rim;
    {
        std::vector<std::vector<uint32_t>> perBlock(size_t(SeamBlockCount(s.F)));
        ForEachSeamBlock(s.F, [&](int64_t bl, int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) {
                const uint32_t f = uint32_t(i);
                if (!g.geoSettled[f]) continue;
                for (uint32_t j = s.adjOffsets[f]; j < s.adjOffsets[f + 1]; ++j)
                    if (!g.geoSettled[s.adjFaces[j]]) {
                        perBlock[size_t(bl)].push_back(f);
                        break;
                    }
            }
        });
        for (const std::vector<uint32_t>& v : perBlock) rim.insert(rim.end(), v.begin(), v.end());
    }
    FillGeodesicStepCosts(s, g, rim);
    for (const uint32_t f : rim) RelaxGeodesicNeighbours(s, g, f, s.labels[f], 0);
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
    std::vector<float>().swap(g.stepCost);
    ForEachSeamItem(s.F, [&](int64_t f) {
        if (pre.active_poly[size_t(f)] && s.labels[size_t(f)] < 0) s.labels[size_t(f)] = saved[size_t(f)];
    });

    ReportWorkDone(0.75);
    clock.emplace("regrow_tidy");
    RelabelPieces(s, s.smoothNormals);
    {
        const vesk_uv::compute::ScopedWorkSpan relax(0.8, 0.92);
        RelaxRegionLabels(s, PottsInputs{&s.smoothNormals, &s.newellNormals, &s.affinityBlend}, 10, false);
    }
    if (!ReportWorkDone(0.92) || s.Cancelled()) return false;
    // A pass that merges nothing leaves the pieces it numbered.
    bool numbered = false;
    for (int pass = 0; pass < 3 && !numbered; ++pass) numbered = !AbsorbGlobally(s);
    ReportWorkDone(0.97);
    if (!numbered) RelabelPieces(s, s.smoothNormals);
    return true;
}

bool RunGlobalLabelPasses(ZidarState& s, std::atomic<float>* progress, GlobalPassTimes& times) {
    using vesk_uv::compute::ReportWorkDone;
    const std::vector<Vec3f>& sn = s.smoothNormals;
    ErodeRegions(s, sn, s.affinity);
    ReportWorkDone(0.08);
    MergeRegions(s, sn, s.creaseStrength, LabelPieces::Numbered);
    ReportWorkDone(0.16);
    ErodeRegions(s, sn, s.affinity, LabelPieces::NumberedOtherNormals);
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
    MergeRegions(s, sn, s.creaseStrength, LabelPieces::Numbered);
    if (!ReportWorkDone(0.72) || s.Cancelled()) return false;
    ErodeRegions(s, sn, s.affinity, LabelPieces::NumberedOtherNormals);
    ReportWorkDone(0.78);
    times.erodeMs = 0;
    // Counted by the surface's shape: a hard-surface model subdivided at
    // its midpoints skips the regrowth as its coarse mesh does.
    if (s.shapeFaces >= kErodeRegrowMinPolys && s.regionNormals.size() >= 2 && !s.Cancelled()) {
        const auto te = std::chrono::steady_clock::now();
        const vesk_uv::compute::ScopedWorkSpan regrow(0.78, 1.0);
        if (!ErodeAndRegrow(s)) return false;
        times.erodeMs = ElapsedMs(te);
        times.regrew = true;
    }
    return !s.Cancelled();
}

}  // namespace vadura_didaru
