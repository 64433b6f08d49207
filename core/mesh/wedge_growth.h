#pragma once
// One wedge of a vertex grown from its seed corner: the corners about the
// vertex reached across welded sides, breadth first. The whole rebuild and
// the rebuild after new seams both grow their wedges with this one walk,
// so that the two store the same bits.

#include <cstdint>

#include "core/mesh/half_edge_mesh.h"

// Marks `seed` and every corner of vertex `v` it reaches with `mark`,
// appending them to `list` from `count` on (the list doubles as the
// queue); `active(face)` says which faces take part. Returns 1 where the
// wedge meets a side without a weld (a border of its island).
template <class Active>
inline uint8_t GrowWedgeFromSeed(HalfEdgeMesh::HalfEdge* he, uint64_t halfEdgeCount, uint32_t v, uint32_t seed,
                                 uint32_t mark, const Active& active, uint32_t* list, uint32_t& count) {
    constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
    const uint32_t first = count;
    uint8_t onBoundary = 0;
    he[seed].wedge = mark;
    list[count++] = seed;
    const auto join = [&](uint32_t c) {
        if (c >= halfEdgeCount) return;
        HalfEdgeMesh::HalfEdge& ch = he[c];
        // The vertex test comes first: a half-edge of another vertex may
        // belong to another range being grown.
        if (ch.vertex != v || ch.wedge != kNone || !active(ch.face)) return;
        ch.wedge = mark;
        list[count++] = c;
    };
    for (uint32_t q = first; q < count; ++q) {
        const HalfEdgeMesh::HalfEdge& o = he[list[q]];
        if (o.uvTwin != kNone)
            join(he[o.uvTwin].next);
        else
            onBoundary = 1;
        const uint32_t pTwin = o.prev < halfEdgeCount ? he[o.prev].uvTwin : kNone;
        if (pTwin != kNone)
            join(pTwin);
        else
            onBoundary = 1;
    }
    return onBoundary;
}
