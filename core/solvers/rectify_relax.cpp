#include "core/solvers/rectify_relax.h"

namespace vesk_uv::rectify {

bool RelaxRectifiedPolys(SharedMesh&, const std::vector<uint32_t>&, UVConstraintManager&, int) {
    // No SLIM optimiser in the build yet: the rectangle layout stays as laid.
    return false;
}

}  // namespace vesk_uv::rectify
