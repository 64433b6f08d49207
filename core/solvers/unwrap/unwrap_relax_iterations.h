#pragma once
// How long the unwrap's relax with the border guard runs. Its step schedule
// reaches full steps only after about a dozen iterations, so its fixed
// count leaves an island that started far from its optimum a few full steps
// short: a large island, laid out from a coarser version of itself or from a
// convex embedding, of which the finer the mesh the more there are. Such an
// island goes on while a step still lowers its energy by a set share of it;
// an island already converged, or small enough for the exact flattenings
// (which start it near its optimum), is not touched again.

#include <cstdint>

#include "core/solvers/slim/slim_optimizer.h"

class SharedMesh;

namespace vesk_uv {

// Iterations an island not yet converged may go on after the fixed count,
// and the share of its energy a step must still take off for it to go on.
inline constexpr int kUnwrapRelaxFurtherIterations = 16;
inline constexpr double kUnwrapRelaxFurtherTolerance = 1e-3;

// Relaxes the prepared `opt` for `iterations`, then up to `further` more on
// the islands of more than `largeWedges` corners that have not converged,
// each stopping at the first step that lowers its energy by less than
// kUnwrapRelaxFurtherTolerance of it. The first iterations report through
// `progress` as one Iterate call would; the further ones report the relax
// as done (k = K = `iterations`) and stop when that is refused. False when
// `progress` refused. Each island's result is that of its own steps, so it
// does not depend on the thread count; the first iterations are those of
// the fixed count alone, bit for bit.
bool IterateUnwrapRelax(SharedMesh& mesh, SlimOptimizer& opt, int iterations, int further, uint32_t largeWedges,
                        const SlimOptimizer::ProgressFn& progress);

}  // namespace vesk_uv
