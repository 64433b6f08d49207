#pragma once
// A knob parted off its chart is nearly closed and crumpled: its curvature
// sits on a few dozen vertices (peaks and saddles alike), and any layout
// that keeps it whole spreads their angle defect over the faces round
// them as stretch. Cut open along a tree that joins each such vertex to
// the knob's border (a shortest path from the tree grown so far, nearest
// vertex first), every one of them lies on the border and can open or
// close its angle there, and the knob flattens with little stretch. The
// paths run along the coarse mesh's edges where the knob was subdivided
// (zidarozu_bulb_chains.h), so that the tree is the same at every level,
// and a saddle whose border corner would hold more than a full turn gets
// a branch that splits it (zidarozu_bulb_saddles.h).

#include <cstdint>
#include <vector>

#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

// Makes seams of the tree's edges inside `bulb` (faces ascending, its
// border seams, a disc) through its vertices whose angle defect is above
// `minDefect` radians in size; the cut keeps it a disc. Returns the edges
// made seams, so that the caller can undo them.
std::vector<uint32_t> CutBulbThroughCones(WorkingMesh& w, const std::vector<uint32_t>& bulb, double minDefect);

// The corner angle at `a` of the triangle a, b, c (0 when degenerate).
double CornerAngleAt(const Vec3f& a, const Vec3f& b, const Vec3f& c);

// Per-lane tables of AbsoluteDefect, sized on first use for one working
// mesh and cleared again by each call.
struct DefectScratch {
    std::vector<uint8_t> inChart;
    std::vector<double> angle;
    std::vector<uint8_t> border;
};

// The sum of |angle defect| over the inner vertices of the piece `faces`
// (its border edges seams, or edges to other faces) in units of a sphere's
// (4 pi): how crumpled the piece is, whatever its tessellation.
double AbsoluteDefect(const WorkingMesh& w, const std::vector<uint32_t>& faces, DefectScratch& d);

}  // namespace vadura_didaru
