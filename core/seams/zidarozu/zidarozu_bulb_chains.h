#pragma once
// Paths over a knob that subdivision leaves as they are. Midpoint
// subdivision keeps the coarse mesh's vertices and turns each of its edges
// into a straight chain of edges through the new vertices, which are each
// the middle of two neighbours. A path that may turn only where no such
// chain passes goes along the coarse mesh's edges, at every level alike,
// and a tree of such paths is the same tree however often the knob was
// subdivided. On a mesh without such chains every vertex is a turning
// point and the paths are the plain shortest ones over the edges.

#include <cstdint>
#include <vector>

#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

struct BulbChains {
    std::vector<uint32_t> verts;  // the knob's vertices, ascending
    std::vector<uint32_t> local;  // per mesh vertex: its place in `verts`, or verts.size()
    // The open edges at each vertex (its slots), where each goes, its
    // length, the slot back and the slot that goes on straight from it
    // (kNone where the chain ends).
    std::vector<uint32_t> slotStart, slotEdge, slotTo, back, straight;
    std::vector<double> slotLength;
    // Where a run stops: the vertices inside no chain, and whatever the
    // caller adds (border, cones, the tree).
    std::vector<uint8_t> node;

    uint32_t Size() const { return uint32_t(verts.size()); }
    uint32_t Index(uint32_t v) const { return v < local.size() ? local[v] : Size(); }
    // From a vertex by its slot k, straight on through the vertices that
    // are not nodes: the node reached (Size() when the chain ends first)
    // and the run's length; its slots into `run` when given.
    uint32_t Walk(uint32_t k, double* length, std::vector<uint32_t>* run) const;
};

// Builds `c` over the faces `faces` (flagged in `inBulb`, per mesh face)
// and their open edges (neither seam nor barrier, both faces inside).
void BuildBulbChains(const WorkingMesh& w, const std::vector<uint32_t>& faces, const std::vector<uint8_t>& inBulb,
                     BulbChains& c);

}  // namespace vadura_didaru
