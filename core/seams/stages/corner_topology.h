#pragma once
// The cut-open surface of a list of faces, counted on a local corner
// structure: corners are paired across edges that a caller calls pairable,
// joined into vertex classes by a union-find whose roots are the smallest
// corners, and the unpaired corners are walked into boundary loops. The
// chart evaluation of the working mesh and the island evaluation of the full
// mesh differ only in where corners and edges come from.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/mesh/union_find.h"

namespace vadura_didaru {

struct CornerArrays {
    std::vector<uint32_t> start;    // face position + 1
    std::vector<uint32_t> face;     // per corner: face position
    std::vector<uint32_t> next, prev;
    std::vector<uint32_t> vertex;
    std::vector<int32_t> edge;      // -1 none
    std::vector<int32_t> twin;      // -1 boundary
    std::vector<int32_t> loop;      // boundary loop of a boundary corner, else -1
    std::vector<uint8_t> visited;
    std::vector<uint32_t> parent;   // vertex classes; roots are the smallest corners
};

struct CornerCounts {
    uint32_t vertices = 0, edges = 0, loops = 0;
};

// `faceCorners(i, visit)` calls visit(vertex, edge) for the corners of face
// position i in winding order (edge < 0 when none); `pairable(edge)` says
// whether corners may pair across it; `edgeSlot` is indexed by edge (all -1
// on entry, restored on return).
template <typename FaceCorners, typename CornerCount, typename Pairable>
CornerCounts EvaluateCorners(uint32_t n, CornerCount&& cornerCount, FaceCorners&& faceCorners, Pairable&& pairable,
                             std::vector<int32_t>& edgeSlot, CornerArrays& c) {
    c.start.assign(std::size_t(n) + 1, 0u);
    for (uint32_t i = 0; i < n; ++i) c.start[i + 1] = c.start[i] + cornerCount(i);
    const uint32_t C = c.start[n];
    c.face.resize(C);
    c.next.resize(C);
    c.prev.resize(C);
    c.vertex.resize(C);
    c.edge.resize(C);
    c.twin.assign(C, -1);
    c.loop.assign(C, -1);
    c.visited.assign(C, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t s = c.start[i], m = c.start[i + 1] - s;
        uint32_t k = 0;
        faceCorners(i, [&](uint32_t vertex, int32_t e) {
            if (k >= m) return;
            const uint32_t q = s + k;
            c.face[q] = i;
            c.next[q] = s + (k + 1) % m;
            c.prev[q] = s + (k + m - 1) % m;
            c.vertex[q] = vertex;
            c.edge[q] = e;
            ++k;
            if (e < 0 || !pairable(uint32_t(e))) return;
            const int32_t p = edgeSlot[std::size_t(e)];
            if (p < 0) {
                edgeSlot[std::size_t(e)] = int32_t(q);
                return;
            }
            if (c.face[std::size_t(p)] == i || c.vertex[std::size_t(p)] == vertex) {
                c.twin[std::size_t(p)] = -1;
                c.twin[q] = -1;
            } else {
                c.twin[std::size_t(p)] = int32_t(q);
                c.twin[q] = p;
            }
            edgeSlot[std::size_t(e)] = -2;
        });
    }
    for (uint32_t q = 0; q < C; ++q)
        if (c.edge[q] >= 0 && std::size_t(c.edge[q]) < edgeSlot.size()) edgeSlot[std::size_t(c.edge[q])] = -1;

    CornerCounts out;
    if (C == 0) {
        c.parent.clear();
        return out;
    }
    c.parent.resize(C);
    std::iota(c.parent.begin(), c.parent.end(), 0u);
    for (uint32_t q = 0; q < C; ++q) {
        if (c.twin[q] == -1 || int32_t(q) < c.twin[q]) ++out.edges;
        const int32_t t = c.twin[c.prev[q]];
        if (t == -1) continue;
        vesk_uv::JoinSets(c.parent, q, uint32_t(t));
    }
    for (uint32_t q = 0; q < C; ++q)
        if (vesk_uv::FindSetRoot(c.parent, q) == q) ++out.vertices;
    for (uint32_t k = 0; k < C; ++k) {
        if (c.twin[k] != -1 || c.visited[k]) continue;
        const int32_t L = int32_t(out.loops++);
        uint32_t cur = k;
        for (uint32_t steps = 0; steps < C; ++steps) {
            c.visited[cur] = 1;
            c.loop[cur] = L;
            uint32_t nxt = c.next[cur];
            uint32_t turns = 0;
            while (c.twin[nxt] != -1 && turns < C) {
                nxt = c.next[uint32_t(c.twin[nxt])];
                ++turns;
            }
            if (turns >= C && c.twin[nxt] != -1) break;
            if (c.visited[nxt]) break;
            cur = nxt;
        }
    }
    return out;
}

}  // namespace vadura_didaru
