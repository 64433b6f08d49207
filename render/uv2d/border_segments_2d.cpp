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

namespace {

// A start as the join looks it up: its cell, island and kind, then its
// exact UV, then its segment.
struct JoinStart2D {
    uint64_t key;
    uint32_t island;
    uint32_t hole;
    float u, v;
    uint32_t index;
};

bool SameGroup(const JoinStart2D& a, const JoinStart2D& b) {
    return a.key == b.key && a.island == b.island && a.hole == b.hole;
}

bool GroupLess(const JoinStart2D& a, const JoinStart2D& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.island != b.island) return a.island < b.island;
    return a.hole < b.hole;
}

bool StartLess(const JoinStart2D& a, const JoinStart2D& b) {
    if (!SameGroup(a, b)) return GroupLess(a, b);
    if (a.u != b.u) return a.u < b.u;
    if (a.v != b.v) return a.v < b.v;
    return a.index < b.index;
}

}  // namespace

size_t JoinBorderSegments2D(std::vector<BorderSegment2D>& segs, size_t limit) {
    for (BorderSegment2D& s : segs) s.prev = s.next = -1;
    const size_t n = segs.size();
    if (n == 0 || n > limit) return 0;
    // Starts are looked up by cell, island and kind together: stacked or
    // collapsed layouts put thousands of islands' corners in one cell, and
    // a walk over the whole cell would make the join quadratic. Within its
    // group a start sits by its UV, so the walk begins at the end point and
    // stops where no nearer start can follow.
    std::vector<JoinStart2D> starts;
    starts.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const BorderSegment2D& s = segs[i];
        uint64_t k = 0;
        if (BorderJoinKey2D(s.startUV[0], s.startUV[1], k))
            starts.push_back({k, s.island, s.hole, s.startUV[0], s.startUV[1], uint32_t(i)});
    }
    std::sort(starts.begin(), starts.end(), StartLess);
    std::vector<int32_t> candidate(n, -1);
    const int64_t count = int64_t(n);
    size_t examined = 0;
#pragma omp parallel for schedule(static) reduction(+ : examined) if (count > 4095)
    for (int64_t ii = 0; ii < count; ++ii) {
        const size_t i = size_t(ii);
        const BorderSegment2D& s = segs[i];
        JoinStart2D end{0, s.island, s.hole, s.endUV[0], s.endUV[1], 0};
        if (!BorderJoinKey2D(end.u, end.v, end.key)) continue;
        const auto lo = std::lower_bound(starts.begin(), starts.end(), end, GroupLess);
        const auto hi = std::upper_bound(lo, starts.end(), end, GroupLess);
        const auto at = std::lower_bound(lo, hi, end, StartLess);
        float best = 9e-6f;
        int32_t pick = -1;
        uint32_t walked = 0;
        // Nearest first; equal distances go to the lowest segment index.
        auto consider = [&](const JoinStart2D& o) {
            ++walked;
            const float du = o.u - end.u, dv = o.v - end.v;
            const float d2 = du * du + dv * dv;
            if (d2 < best || (pick >= 0 && d2 == best && int32_t(o.index) < pick)) {
                best = d2;
                pick = int32_t(o.index);
            }
        };
        // Starts are sorted by u within the group: once the u distance alone
        // exceeds the best, nothing further that way is nearer. Many starts
        // on one u (an island collapsed to a point) are cut off by the walk
        // limit, keeping the nearest seen.
        auto up = at, down = at;
        bool upOpen = true, downOpen = true;
        while ((upOpen || downOpen) && walked < kBorderJoinWalkLimit) {
            if (upOpen) {
                if (up == hi) {
                    upOpen = false;
                } else {
                    const float du = up->u - end.u;
                    if (du * du > best)
                        upOpen = false;
                    else if (up->index != i)
                        consider(*up);
                    ++up;
                }
            }
            if (downOpen && walked < kBorderJoinWalkLimit) {
                if (down == lo) {
                    downOpen = false;
                } else {
                    const JoinStart2D& o = *(down - 1);
                    const float du = end.u - o.u;
                    if (du * du > best)
                        downOpen = false;
                    else if (o.index != i)
                        consider(o);
                    --down;
                }
            }
        }
        candidate[i] = pick;
        examined += walked;
    }
    for (size_t i = 0; i < n; ++i) {
        const int32_t c = candidate[i];
        if (c >= 0 && segs[size_t(c)].prev < 0) {
            segs[i].next = c;
            segs[size_t(c)].prev = int32_t(i);
        }
    }
    return examined;
}

}  // namespace vesk_uv::render
