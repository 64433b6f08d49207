#include "core/solvers/rectify/rectify_relax.h"

#include "core/history/uv_constraint_manager.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/slim/slim_optimizer.h"

namespace vesk_uv::rectify {

bool RelaxRectifiedPolys(SharedMesh& mesh, const std::vector<uint32_t>& polys, UVConstraintManager& constraints,
                         int iterations) {
    if (iterations < 1 || polys.empty()) return false;
    // A fresh optimiser in its default state for every call: nothing of an
    // earlier relax (islands, tier, constraints) carries over.
    SlimOptimizer slim;
    slim.SetConstraintManager(&constraints);
    slim.Initialize(mesh, polys);
    if (!slim.initialized) return false;
    slim.Iterate(mesh, iterations, SlimOptimizer::ProgressFn{}, SlimAxisMode::Both, false);
    return true;
}

}  // namespace vesk_uv::rectify
