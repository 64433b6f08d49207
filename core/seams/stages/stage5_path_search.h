#pragma once
// The vertex search both stage-5 path routers share: settle the cheapest
// heap entry until the target is settled, and read the path back along the
// predecessor links.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/seams/stages/full_mesh_access.h"

namespace vadura_didaru {

// Pops `heap` (a heap under `greater`) at most `maxPops` times; an entry
// whose vertex (`vertexOf(entry)`) is already in `closed` is skipped, else
// the vertex is closed and, unless it is `target`, `expand(entry)` pushes
// its neighbours. True when `target` was settled.
template <class Entry, class Greater, class VertexOf, class Expand>
bool SettleUntilTarget(std::vector<Entry>& heap, Greater greater, VertexOf vertexOf, StampSet& closed,
                       uint32_t target, uint32_t maxPops, Expand&& expand) {
    for (uint32_t pops = 0; pops < maxPops && !heap.empty(); ++pops) {
        std::pop_heap(heap.begin(), heap.end(), greater);
        const Entry top = heap.back();
        heap.pop_back();
        const uint32_t v = vertexOf(top);
        if (closed.Has(v)) continue;
        closed.Add(v);
        if (v == target) return true;
        expand(top);
    }
    return false;
}

// Hands the edges of the path that ends at `to` to `visit`, walking the
// predecessor links back to `from`. False when a link is missing or out of
// range, or the path runs longer than `maxSteps` edges.
template <class Visit>
bool WalkPredecessors(uint32_t from, uint32_t to, const std::vector<uint32_t>& predEdge,
                      const std::vector<uint32_t>& predVert, uint32_t vertexCount, uint32_t edgeCount,
                      uint32_t maxSteps, Visit&& visit) {
    uint32_t v = to;
    for (uint32_t steps = 0; steps < maxSteps; ++steps) {
        if (v >= vertexCount || v >= predEdge.size() || predEdge[v] >= edgeCount) return false;
        visit(predEdge[v]);
        v = predVert[v];
        if (v == from) return true;
    }
    return false;
}

}  // namespace vadura_didaru
