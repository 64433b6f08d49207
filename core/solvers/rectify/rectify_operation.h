#pragma once
// The Rectify driver with its relax step passed in, so that the constraint
// set the relax sees and the restore after it can be checked on their own.
// UVRectifier::Rectify calls it with the SLIM relax.

#include <cstdint>
#include <functional>
#include <vector>

class SharedMesh;
class SelectionState;
class UVConstraintManager;

namespace vesk_uv::rectify {

// Called once, with the polygons of the rectified islands (ascending), the
// scratch constraint set and the iteration count, when at least one island
// was rectified and the count is at least 1.
using RelaxFn = std::function<void(SharedMesh& mesh, const std::vector<uint32_t>& polys,
                                   UVConstraintManager& scratch, int iterations)>;

uint32_t RectifyWithRelax(SharedMesh& mesh, const SelectionState& sel, UVConstraintManager& constraints,
                          int slimIterations, bool keepConstraints, const RelaxFn& relax);

}  // namespace vesk_uv::rectify
