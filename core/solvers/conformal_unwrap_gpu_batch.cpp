/*
 * Reports false for every input and leaves the mesh and the vectors untouched, so a caller gets no
 * unwrap from this call.
 */
#include "core/solvers/conformal_unwrapper.h"
#include "core/solvers/slim_optimizer.h"

bool UnwrapHighPolyIslandsBatchedGpu(SharedMesh&, const HalfEdgeMesh&, const std::vector<uint32_t>& islands,
                                     std::vector<uint32_t>&, vesk_uv::compute::IUVComputeSession* session,
                                     const SlimHyperparameters&) {
    if (islands.empty() || session == nullptr) return false;
    return false;
}
