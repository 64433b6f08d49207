/*
 * Runs the optimizer up to twice on the same state: a fixed-count pass, then a further one under a
 * temporary tolerance, with the islands' converged flags choosing who takes part and `going`
 * carrying a refusal out of the callbacks.
 */
#include "core/solvers/unwrap/unwrap_relax_iterations.h"

#include "core/compute/compute_cancel.h"
#include "core/mesh/shared_mesh.h"

namespace vesk_uv {

bool IterateUnwrapRelax(SharedMesh& mesh, SlimOptimizer& opt, int iterations, int further, uint32_t largeWedges,
                        const SlimOptimizer::ProgressFn& progress) {
    bool going = true;
    SlimOptimizer::ProgressFn first;
    // Stays empty without a caller's callback; otherwise the wrapper keeps the last answer, which
    // the return value needs.
    if (progress) first = [&](int k, int K, float value) { return going = progress(k, K, value); };
    opt.Iterate(mesh, iterations, first, SlimAxisMode::Both, false);
    if (!going || further < 1 || opt.lastConverged || compute::ComputeCancelRequested()) return going;
    // The small islands are done: the further passes skip a converged one.
    bool anyLarge = false;
    for (SlimOptimizer::Island& is : opt.islands) {
        // An island of exactly `largeWedges` corners counts as small. The flag stays set in `opt`
        // after the return.
        if (is.vertexWedges.size() <= largeWedges) is.converged = true;
        anyLarge |= !is.converged;
    }
    if (!anyLarge) return going;
    // One iteration a pass, so that a stop is seen between them.
    const SlimOptimizer::ProgressFn more = [&](int, int, float value) {
        // Without a callback, a cancel request stands in for the refusal.
        going = progress ? progress(iterations, iterations, value) : !compute::ComputeCancelRequested();
        return going;
    };
    const double kept = opt.params.energyRelTolerance;
    opt.params.energyRelTolerance = kUnwrapRelaxFurtherTolerance;
    opt.Iterate(mesh, further, more, SlimAxisMode::Both, false);
    // `opt` is the caller's, so its own tolerance goes back even after a stop.
    opt.params.energyRelTolerance = kept;
    return going;
}

}  // namespace vesk_uv
