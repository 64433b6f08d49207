#include "render/uv2d/border_segments_2d.h"

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "render/uv2d/island_pass_2d.h"

namespace vesk_uv::render {

float IslandDepth2D(uint32_t island) { return float(IslandDepthKey(island)) / 65535.0f; }

bool BorderJoinKey2D(float u, float v, uint64_t& key) {
    if (!std::isfinite(u) || !std::isfinite(v) || std::fabs(u) > 1e6f || std::fabs(v) > 1e6f) return false;
    const int32_t qu = int32_t(std::lround(u * 2000.0f));
    const int32_t qv = int32_t(std::lround(v * 2000.0f));
    key = (uint64_t(uint32_t(qu)) << 32) | uint64_t(uint32_t(qv));
    return true;
}

void BuildBorderSegments2D(const SharedMesh& mesh, const SelectionState* selection,
                           std::span<const BorderLoopEdge> edges, const std::vector<uint8_t>& hiddenMask,
                           std::vector<BorderSegment2D>& out) {
    out.clear();
    const uint64_t L = mesh.L;
    const std::vector<float>& uv = mesh.uvs;
    const bool useMask = !hiddenMask.empty();
    const int64_t n = int64_t(edges.size());
    std::vector<BorderSegment2D> all(static_cast<size_t>(n));
    std::vector<uint8_t> accepted(static_cast<size_t>(n), 0);
#pragma omp parallel for schedule(static) if (n > 4095)
    for (int64_t i = 0; i < n; ++i) {
        const BorderLoopEdge& e = edges[size_t(i)];
        if (e.loopStart >= L || e.loopEnd >= L) continue;
        if (uv.size() <= 2 * uint64_t(e.loopStart) + 1 || uv.size() <= 2 * uint64_t(e.loopEnd) + 1) continue;
        uint32_t poly = 0;
        if (selection != nullptr && e.loopStart < selection->loop_poly.size()) poly = selection->loop_poly[e.loopStart];
        if (useMask && (poly >= hiddenMask.size() || hiddenMask[poly] != 0)) continue;
        BorderSegment2D& s = all[size_t(i)];
        s.startLoop = e.loopStart;
        s.endLoop = e.loopEnd;
        s.island = selection != nullptr ? selection->GetPolyIsland(poly) : 0;
        s.hole = e.hole != 0 ? 1 : 0;
        s.startUV[0] = uv[2 * size_t(e.loopStart)];
        s.startUV[1] = uv[2 * size_t(e.loopStart) + 1];
        s.endUV[0] = uv[2 * size_t(e.loopEnd)];
        s.endUV[1] = uv[2 * size_t(e.loopEnd) + 1];
        s.lightAndFlags = s.hole ? 8.9f : 4.9f;
        s.islandDepth = IslandDepth2D(s.island);
        accepted[size_t(i)] = 1;
    }
    size_t count = 0;
    for (uint8_t a : accepted) count += a;
    out.reserve(count);
    for (int64_t i = 0; i < n; ++i)
        if (accepted[size_t(i)]) out.push_back(all[size_t(i)]);
}

void JoinBorderSegments2D(std::vector<BorderSegment2D>& segs, size_t limit) {
    for (BorderSegment2D& s : segs) s.prev = s.next = -1;
    const size_t n = segs.size();
    if (n == 0 || n > limit) return;
    struct Pair {
        uint64_t key;
        uint32_t index;
    };
    std::vector<Pair> pairs;
    pairs.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint64_t k = 0;
        if (BorderJoinKey2D(segs[i].startUV[0], segs[i].startUV[1], k)) pairs.push_back({k, uint32_t(i)});
    }
    // Equal keys keep segment order, so the pick among equal distances is
    // the same on every run.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.key < b.key; });
    std::vector<int32_t> candidate(n, -1);
    for (size_t i = 0; i < n; ++i) {
        const BorderSegment2D& s = segs[i];
        uint64_t k = 0;
        if (!BorderJoinKey2D(s.endUV[0], s.endUV[1], k)) continue;
        auto lo = std::lower_bound(pairs.begin(), pairs.end(), k, [](const Pair& p, uint64_t v) { return p.key < v; });
        float best = 9e-6f;
        int32_t pick = -1;
        for (auto it = lo; it != pairs.end() && it->key == k; ++it) {
            if (it->index == i) continue;
            const BorderSegment2D& o = segs[it->index];
            if (o.island != s.island || o.hole != s.hole) continue;
            const float du = o.startUV[0] - s.endUV[0], dv = o.startUV[1] - s.endUV[1];
            const float d2 = du * du + dv * dv;
            if (d2 < best) {
                best = d2;
                pick = int32_t(it->index);
            }
        }
        candidate[i] = pick;
    }
    for (size_t i = 0; i < n; ++i) {
        const int32_t c = candidate[i];
        if (c >= 0 && segs[size_t(c)].prev < 0) {
            segs[i].next = c;
            segs[size_t(c)].prev = int32_t(i);
        }
    }
}

}  // namespace vesk_uv::render
