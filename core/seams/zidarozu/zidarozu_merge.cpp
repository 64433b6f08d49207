#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <unordered_set>

#include "core/base/chunk_gather.h"
#include "core/seams/analysis/seam_blocks.h"
#include "core/seams/seam_stage_times.h"
#include "core/seams/zidarozu/zidarozu_region_ops.h"
#include "core/seams/zidarozu/zidarozu_vsa.h"

namespace vadura_didaru {

namespace {

struct RagEdge {
    uint64_t key;
    float length, weighted, blockedLength;
};

int32_t Root(std::vector<int32_t>& parent, int32_t r) {
    while (parent[size_t(r)] != r) {
        parent[size_t(r)] = parent[size_t(parent[size_t(r)])];
        r = parent[size_t(r)];
    }
    return r;
}

struct MergeCandidate {
    float cost;
    int32_t lo, hi;
};

}  // namespace

void MergeRegions(ZidarState& s, const std::vector<Vec3f>& fn, const std::vector<float>& w, LabelPieces labels) {
    const SeamStageClock clock("merge_regions");
    const auto t0 = std::chrono::steady_clock::now();
    auto addTime = [&] {
        s.mergeMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    const PrecomputedHighMesh& pre = *s.pre;
    std::vector<std::vector<uint32_t>> members;
    const uint32_t n =
        labels == LabelPieces::Numbered ? uint32_t(s.regionNormals.size()) : RelabelPieces(s, fn, &members);
    if (n <= 1) {
        addTime();
        return;
    }
    const int32_t K = int32_t(s.componentCount);
    std::vector<int32_t> parent(n);
    for (uint32_t r = 0; r < n; ++r) parent[r] = int32_t(r);
    std::vector<Vec3f> nsum(n);
    std::vector<double> area(n, 0.0);
    std::vector<int32_t> comp(n, -1);
    if (labels == LabelPieces::Numbered) MembersByLabel(s, n, members);
    // Each region sums over its own faces in face order, the regions side
    // by side: every sum is the one a single pass over the faces makes.
    ForEachLargestFirst(n, [&](size_t r) { return members[r].size(); }, [&](size_t r) {
        for (const uint32_t f : members[r]) {
            nsum[r] += fn[f] * s.faceArea[f];
            area[r] += s.faceArea[f];
        }
        if (!members[r].empty()) comp[r] = s.ComponentOf(members[r].front());
    });
    for (uint32_t r = 0; r < n; ++r) {
        const float len = std::sqrt(Dot(nsum[r], nsum[r]));
        if (len > 1e-12f) s.regionNormals[r] = nsum[r] / len;
    }
    std::vector<int32_t> perComponent(size_t(std::max(K, 0)), 0);
    for (uint32_t r = 0; r < n; ++r)
        if (comp[r] >= 0 && comp[r] < K) ++perComponent[size_t(comp[r])];
    // The edges between two regions, in edge order.
    std::vector<uint32_t> cand =
        vesk_uv::GatherChunks<uint32_t>(s.E, size_t(kSeamBlock), [&](size_t from, size_t to, std::vector<uint32_t>& out) {
            for (size_t i = from; i < to; ++i) {
                const uint32_t e = uint32_t(i);
                if (pre.edge_flags[e] & 0x0F) continue;
                const uint32_t a = pre.edge_poly0[e], b = pre.edge_poly1[e];
                if (std::max(a, b) >= s.F || !pre.active_poly[a] || !pre.active_poly[b]) continue;
                if (s.labels[a] < 0 || s.labels[b] < 0 || s.labels[a] == s.labels[b]) continue;
                out.push_back(e);
            }
        });
    const int32_t N = s.config->maxIslands;
    int32_t count = int32_t(n);
    std::vector<RagEdge> rag;
    std::vector<MergeCandidate> eligible;
    // Pairs whose union was found too curved; forgotten when either side grows.
    std::unordered_set<uint64_t> tooCurved;
    while (!cand.empty()) {
        if (s.Cancelled()) {
            addTime();
            return;
        }
        rag.clear();
        size_t keep = 0;
        for (size_t i = 0; i < cand.size(); ++i) {
            const uint32_t e = cand[i];
            const int32_t a = Root(parent, s.labels[pre.edge_poly0[e]]), b = Root(parent, s.labels[pre.edge_poly1[e]]);
            if (a == b) continue;
            cand[keep++] = e;
            const float len = pre.edge_length[e];
            rag.push_back({(uint64_t(uint32_t(std::min(a, b))) << 32) | uint32_t(std::max(a, b)), len, len * w[e],
                           s.blocked[e] ? len : 0.0f});
        }
        cand.resize(keep);
        if (rag.empty()) break;
        std::sort(rag.begin(), rag.end(), [](const RagEdge& x, const RagEdge& y) { return x.key < y.key; });
        const bool overTarget = N > 0 && N < count;
        eligible.clear();
        for (size_t i = 0; i < rag.size();) {
            size_t j = i;
            float L = 0, W = 0, B = 0;
            for (; j < rag.size() && rag[j].key == rag[i].key; ++j) {
                L += rag[j].length;
                W += rag[j].weighted;
                B += rag[j].blockedLength;
            }
            const int32_t lo = int32_t(rag[i].key >> 32), hi = int32_t(rag[i].key & 0xFFFFFFFFu);
            i = j;
            if (!(L > 1e-20f)) continue;
            const int32_t k = comp[size_t(lo)];
            if (k >= 0 && k < K && !s.hasOpenBorder[size_t(k)] && perComponent[size_t(k)] <= 2) continue;
            if (!overTarget && B > 0.55f * L) continue;
            const float d = std::clamp(Dot(s.regionNormals[size_t(lo)], s.regionNormals[size_t(hi)]), -1.0f, 1.0f);
            const float angle = std::acos(d);
            const float wl = W / L;
            if (!overTarget && !(N == 0 && wl < 0.35f && angle < s.angleThr)) continue;
            const float cost = 1.5f * wl + (0.45f + 0.55f * (1.0f - d)) * (2.0f * wl * wl + wl + 0.05f);
            eligible.push_back({cost, lo, hi});
        }
        // Cheapest first, key order on ties. Without a target count a pair
        // merges only when its union stays as flat as the per-component
        // merge demands: the angle between the two mean normals alone lets
        // a chain of merges wrap a chart around a limb or a tube, which no
        // flattening can open without folding.
        std::stable_sort(eligible.begin(), eligible.end(),
                         [](const MergeCandidate& x, const MergeCandidate& y) { return x.cost < y.cost; });
        int32_t bestLo = -1, bestHi = -1;
        for (const MergeCandidate& c : eligible) {
            if (!overTarget) {
                const uint64_t key = (uint64_t(uint32_t(c.lo)) << 32) | uint32_t(c.hi);
                if (tooCurved.count(key)) continue;
                if (ComputeUnionSpread90(members[size_t(c.lo)], members[size_t(c.hi)], fn, s.faceArea, nullptr) >=
                    s.angleThr) {
                    tooCurved.insert(key);
                    continue;
                }
            }
            bestLo = c.lo;
            bestHi = c.hi;
            break;
        }
        if (bestLo < 0) break;
        for (auto it = tooCurved.begin(); it != tooCurved.end();) {
            const int32_t a = int32_t(*it >> 32), b = int32_t(*it & 0xFFFFFFFFu);
            it = (a == bestLo || b == bestLo || a == bestHi || b == bestHi) ? tooCurved.erase(it) : std::next(it);
        }
        members[size_t(bestLo)].insert(members[size_t(bestLo)].end(), members[size_t(bestHi)].begin(),
                                       members[size_t(bestHi)].end());
        std::vector<uint32_t>().swap(members[size_t(bestHi)]);
        parent[size_t(bestHi)] = bestLo;
        nsum[size_t(bestLo)] += nsum[size_t(bestHi)];
        area[size_t(bestLo)] += area[size_t(bestHi)];
        const float len = std::sqrt(Dot(nsum[size_t(bestLo)], nsum[size_t(bestLo)]));
        if (len > 1e-12f) s.regionNormals[size_t(bestLo)] = nsum[size_t(bestLo)] / len;
        const int32_t k = comp[size_t(bestLo)];
        if (k >= 0 && k < K && perComponent[size_t(k)] > 0) --perComponent[size_t(k)];
        ++s.dissolvedCount;
        if (--count == 1) break;
    }
    // The merged regions numbered in the order a scan of the faces meets
    // them: each block of faces lists the regions it meets first in its own
    // order, the blocks are met in order, and every face then takes its
    // region's number, side by side.
    std::vector<int32_t> rootOf(n);
    for (uint32_t r = 0; r < n; ++r) rootOf[r] = Root(parent, int32_t(r));
    auto labelled = [&](uint32_t f) { return pre.active_poly[f] && s.labels[f] >= 0; };
    std::vector<std::vector<int32_t>> firstMet(size_t(SeamBlockCount(s.F)));
    ForEachSeamBlock(s.F, [&](int64_t b, int64_t begin, int64_t end) {
        std::vector<int32_t>& met = firstMet[size_t(b)];
        // A block meets a few regions, each in runs of faces; a block of
        // many small regions looks them up in a set instead.
        std::unordered_set<int32_t> seen;
        for (int64_t i = begin; i < end; ++i) {
            const uint32_t f = uint32_t(i);
            if (!labelled(f)) continue;
            const int32_t r = rootOf[size_t(s.labels[f])];
            if (!met.empty() && met.back() == r) continue;
            if (met.size() < 32) {
                if (std::find(met.begin(), met.end(), r) != met.end()) continue;
                met.push_back(r);
                if (met.size() == 32) seen.insert(met.begin(), met.end());
            } else if (seen.insert(r).second) {
                met.push_back(r);
            }
        }
    });
    std::vector<int32_t> index(n, -1);
    std::vector<Vec3f> normals;
    normals.reserve(size_t(count));
    for (const std::vector<int32_t>& met : firstMet)
        for (const int32_t r : met)
            if (index[size_t(r)] < 0) {
                index[size_t(r)] = int32_t(normals.size());
                normals.push_back(s.regionNormals[size_t(r)]);
            }
    ForEachSeamItem(s.F, [&](int64_t i) {
        const uint32_t f = uint32_t(i);
        if (labelled(f)) s.labels[f] = index[size_t(rootOf[size_t(s.labels[f])])];
    });
    s.regionNormals.swap(normals);
    addTime();
}

}  // namespace vadura_didaru
