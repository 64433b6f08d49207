#pragma once
// The SLIM relax that follows the rectangle layout, kept behind one function.

#include <cstdint>
#include <vector>

class SharedMesh;
class UVConstraintManager;

namespace vesk_uv::rectify {

// Relaxes the UVs of `polys` with SLIM for `iterations` steps under the given
// constraints. False when no relax could run.
bool RelaxRectifiedPolys(SharedMesh& mesh, const std::vector<uint32_t>& polys, UVConstraintManager& constraints,
                         int iterations);

}  // namespace vesk_uv::rectify
