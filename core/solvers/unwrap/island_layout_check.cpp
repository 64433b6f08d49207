// The final check of an unwrapped island, read from the mesh's UVs: the
// stored-layout check (exact, per triangle, border crossings included).

#include "core/solvers/unwrap/conformal_unwrap_internal.h"
#include "core/solvers/unwrap/stored_layout_check.h"

bool IslandLayoutInvalid(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    return !vesk_uv::CheckStoredIsland(mesh, hem, island).Valid();
}
