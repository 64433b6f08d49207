#include "core/solvers/unwrap/layout_ahead.h"

#include "core/compute/compute_cancel.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/island_guarantee.h"
#include "core/solvers/unwrap/island_uv_backup.h"

namespace vesk_uv {

LayoutAhead::LayoutAhead(const SharedMesh& mesh, std::shared_ptr<const HalfEdgeMesh> sub, uint32_t j, double density,
                         uint32_t largeIslandWedges, bool cutFromGiveUp, int width)
    : sub_(std::move(sub)), part_(j), loops_(IslandLoops(*sub_, j)) {
    (void)beside_.Start(mesh, loops_, width, [this, density, largeIslandWedges, cutFromGiveUp](SharedMesh& copy) {
        IslandWedgeScratch scratch;
        bool relaxLeft = false;
        const bool sound =
            LayOutIslandAnew(copy, *sub_, part_, density, scratch, largeIslandWedges, true, cutFromGiveUp, &relaxLeft);
        if (beside_.Abandoned() || compute::ComputeCancelRequested()) return;
        laid_ = SaveUVs(copy, loops_);
        sound_ = sound;
        relaxLeft_ = relaxLeft;
        ran_ = true;
    });
}

}  // namespace vesk_uv
