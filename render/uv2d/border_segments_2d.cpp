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
    const uint64_t L = mesh.L;
    const std::vector<float>& uv = mesh.uvs;
    const bool useMask = !hiddenMask.empty();
    const int64_t n = int64_t(edges.size());
    // Filled in place and compacted after: the list's memory is kept from
    // one rebuild to the next.
    out.resize(size_t(n));
    std::vector<uint8_t> accepted(static_cast<size_t>(n), 0);
#pragma omp parallel for schedule(static) if (n > 4095)
    for (int64_t i = 0; i < n; ++i) {
        const BorderLoopEdge& e = edges[size_t(i)];
        if (e.loopStart >= L || e.loopEnd >= L) continue;
        if (uv.size() <= 2 * uint64_t(e.loopStart) + 1 || uv.size() <= 2 * uint64_t(e.loopEnd) + 1) continue;
        uint32_t poly = 0;
        if (selection != nullptr && e.loopStart < selection->loop_poly.size()) poly = selection->loop_poly[e.loopStart];
        if (useMask && (poly >= hiddenMask.size() || hiddenMask[poly] != 0)) continue;
        BorderSegment2D s;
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
        out[size_t(i)] = s;
        accepted[size_t(i)] = 1;
    }
    size_t kept = 0;
    for (int64_t i = 0; i < n; ++i)
        if (accepted[size_t(i)]) out[kept++] = out[size_t(i)];
    out.resize(kept);
}

namespace {

using JoinGroupKey2D = BorderJoinGroup2D;
using JoinStart2D = BorderJoinStart2D;

// Starts are looked up by cell, island and kind together (a group): stacked
// or collapsed layouts put thousands of islands' corners in one cell, and a
// walk over the whole cell would make the join quadratic. The groups are
// found through a hash table, so neither a sort of every start nor a search
// of the sorted starts is needed; within its group a start sits by its UV.
uint64_t HashGroup(const JoinGroupKey2D& g) {
    uint64_t h = g.key * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t(g.island) << 1 | g.hole) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

// Within its group a start is ordered by its exact UV, then its segment.
bool StartLess(const JoinStart2D& a, const JoinStart2D& b) {
    if (a.u != b.u) return a.u < b.u;
    if (a.v != b.v) return a.v < b.v;
    return a.index < b.index;
}

constexpr int32_t kNoGroup = -1;

// The group's slot in `table` (its id there, or kNoGroup where it would go).
size_t FindGroupSlot(const std::vector<int32_t>& table, const std::vector<JoinGroupKey2D>& groups,
                     const JoinGroupKey2D& g) {
    const size_t mask = table.size() - 1;
    size_t at = size_t(HashGroup(g)) & mask;
    while (table[at] != kNoGroup && !(groups[size_t(table[at])] == g)) at = (at + 1) & mask;
    return at;
}

}  // namespace

size_t JoinBorderSegments2D(std::vector<BorderSegment2D>& segs, size_t limit, BorderJoinScratch2D* scratch) {
    for (BorderSegment2D& s : segs) s.prev = s.next = -1;
    const size_t n = segs.size();
    if (n == 0 || n > limit) return 0;
    BorderJoinScratch2D local;
    BorderJoinScratch2D& w = scratch != nullptr ? *scratch : local;
    std::vector<int32_t>& table = w.table;
    // Each start's group, numbered in order of first appearance.
    size_t slots = 16;
    while (slots < 2 * n) slots *= 2;
    table.assign(slots, kNoGroup);
    w.startGroup.resize(n);
    std::vector<JoinGroupKey2D>& keys = w.groups;
    keys.clear();
    for (size_t i = 0; i < n; ++i) {
        const BorderSegment2D& s = segs[i];
        JoinGroupKey2D g{0, s.island, s.hole};
        if (!BorderJoinKey2D(s.startUV[0], s.startUV[1], g.key)) {
            w.startGroup[i] = kNoGroup;
            continue;
        }
        const size_t at = FindGroupSlot(table, keys, g);
        if (table[at] == kNoGroup) {
            table[at] = int32_t(keys.size());
            keys.push_back(g);
        }
        w.startGroup[i] = table[at];
    }
    // The starts of each group side by side, in segment order, then each
    // group ordered by UV.
    const size_t G = keys.size();
    w.groupBegin.assign(G + 1, 0);
    for (size_t i = 0; i < n; ++i)
        if (w.startGroup[i] != kNoGroup) ++w.groupBegin[size_t(w.startGroup[i]) + 1];
    for (size_t g = 0; g < G; ++g) w.groupBegin[g + 1] += w.groupBegin[g];
    w.starts.resize(w.groupBegin[G]);
    {
        std::vector<uint32_t>& fill = w.fill;
        fill.assign(w.groupBegin.begin(), w.groupBegin.end() - 1);
        for (size_t i = 0; i < n; ++i) {
            const int32_t g = w.startGroup[i];
            if (g == kNoGroup) continue;
            w.starts[fill[size_t(g)]++] = {segs[i].startUV[0], segs[i].startUV[1], uint32_t(i)};
        }
    }
    for (size_t g = 0; g < G; ++g) {
        const auto b = w.starts.begin() + w.groupBegin[g], e = w.starts.begin() + w.groupBegin[g + 1];
        if (e - b > 1) std::sort(b, e, StartLess);
    }
    std::vector<int32_t>& candidate = w.candidate;
    candidate.assign(n, -1);
    const int64_t count = int64_t(n);
    size_t examined = 0;
#pragma omp parallel for schedule(static) reduction(+ : examined) if (count > 4095)
    for (int64_t ii = 0; ii < count; ++ii) {
        const size_t i = size_t(ii);
        const BorderSegment2D& s = segs[i];
        JoinGroupKey2D g{0, s.island, s.hole};
        if (!BorderJoinKey2D(s.endUV[0], s.endUV[1], g.key)) continue;
        const int32_t gid = table[FindGroupSlot(table, keys, g)];
        if (gid == kNoGroup) continue;
        const JoinStart2D end{s.endUV[0], s.endUV[1], 0};
        const auto lo = w.starts.cbegin() + w.groupBegin[size_t(gid)];
        const auto hi = w.starts.cbegin() + w.groupBegin[size_t(gid) + 1];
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
