/*
 * Runs the caller's work on one part through beside_ and keeps its outcome and corners, to be read
 * only after Ended() returns true.
 */
#include "core/solvers/unwrap/part_beside.h"

#include "core/compute/compute_cancel.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/island_uv_backup.h"

namespace vesk_uv {

PartBeside::PartBeside(const SharedMesh& mesh, std::shared_ptr<const HalfEdgeMesh> sub, uint32_t j, int width, Work work)
    : sub_(std::move(sub)), part_(j), loops_(IslandLoops(*sub_, j)) {
    (void)beside_.Start(mesh, loops_, width, [this, work = std::move(work)](SharedMesh& copy) {
        const Outcome outcome = work(copy, *sub_, part_);
        if (beside_.Abandoned() || compute::ComputeCancelRequested()) return;
        corners_ = SaveUVs(copy, loops_);
        outcome_ = outcome;
        // Set last: cancelled work, or memory running out in SaveUVs, leaves it false.
        ran_ = true;
    });
}

}  // namespace vesk_uv
