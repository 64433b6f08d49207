#pragma once
// One Rectify island from topology to rectangle: the tests that make an
// island eligible, its boundary cycles and outer cycle, geometry, corners and
// sides, and the rectangle layout.

#include <cstdint>
#include <vector>

#include "core/solvers/rectify/rectify_corners.h"
#include "core/solvers/rectify/rectify_layout.h"
#include "core/solvers/rectify/rectify_topology.h"

class SharedMesh;

namespace vesk_uv::rectify {

enum class IslandSkip : uint8_t {
    None = 0,
    NoPolys,        // the island has no polygons
    TooFewWedges,   // 3 wedges or fewer
    AllPinned,      // every wedge is pinned
    NoCycle,        // the boundary forms no closed cycle (closed surface)
    NoOuterCycle,   // no cycle of 4+ wedges, or a zero perimeter
    NonFiniteLayout,  // the rectangle does not fit in single precision
};

struct IslandPlan {
    std::vector<std::vector<uint32_t>> cycles;  // all boundary cycles, island-local
    int32_t outer = -1;                         // index into cycles
    std::vector<uint32_t> outerCycle;           // oriented counter-clockwise
    double outerPerimeter = 0.0;
    std::vector<uint8_t> pinned;                // per local wedge
    uint32_t pinnedCount = 0;
    IslandGeometry geometry;
    CornerChoice corners;
    IslandLayout layout;
    bool elongated = false;                     // mean side lengths differ 2x or more
};

// Runs every per-island step up to and including the rectangle layout.
// `localOf` is scratch of one entry per topology wedge, all kNone on entry and
// on return.
IslandSkip PlanIsland(const SharedMesh& mesh, const ValidatedMeshPolys& layout, const RectifyTopology& topo,
                      const TopoIsland& island, std::vector<uint32_t>& localOf, IslandPlan& out);

}  // namespace vesk_uv::rectify
