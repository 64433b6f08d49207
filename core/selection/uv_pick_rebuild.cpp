#include "core/selection/uv_pick_rebuild.h"

#include <utility>
#include <vector>

#include "core/selection/pick_caches.h"

using namespace plyra_selection_detail;

struct UVPickRebuild::Parts {
    // The cache's change count after Start, and the keys of the UVs seen.
    uint64_t changes = 0;
    uint32_t mesh_id = 0, P = 0, L = 0;
    uint64_t uv_hash = 0;
    bool started = false, built = false;
    std::vector<AABB2D> boxes;
    std::vector<uint32_t> overflow;
    SpatialGrid2D grid;
};

UVPickRebuild::UVPickRebuild() = default;
UVPickRebuild::~UVPickRebuild() = default;
UVPickRebuild::UVPickRebuild(UVPickRebuild&&) noexcept = default;
UVPickRebuild& UVPickRebuild::operator=(UVPickRebuild&&) noexcept = default;

bool UVPickRebuild::Start(const SharedMesh& mesh) {
    parts_.reset();
    if (!MeshUsable2D(mesh)) return false;
    SpatialCache2D& c = UVPickCache();
    const uint64_t hash = HashUVSamples(mesh.uvs);
    if (c.Holds(mesh, hash)) return false;
    c.TakeBoxes(mesh, hash);
    auto parts = std::make_unique<Parts>();
    parts->changes = UVPickCacheChanges();
    parts->mesh_id = mesh.mesh_id;
    parts->P = mesh.P;
    parts->L = mesh.L;
    parts->uv_hash = hash;
    parts->started = true;
    // The boxes and the grid's kept storage go with the build; the cache,
    // left without boxes, rebuilds in full if a pick comes first.
    parts->boxes = std::move(c.poly_boxes);
    c.poly_boxes.clear();
    parts->overflow = std::move(c.overflow_polys);
    parts->overflow.clear();
    c.overflow_polys.clear();
    parts->grid = std::move(c.grid);
    c.grid = SpatialGrid2D{};
    parts_ = std::move(parts);
    return true;
}

void UVPickRebuild::Build() {
    if (!parts_ || !parts_->started || parts_->built) return;
    parts_->grid.Build(parts_->P, parts_->boxes, parts_->overflow);
    parts_->built = true;
}

bool UVPickRebuild::Finish(const SharedMesh& mesh) {
    std::unique_ptr<Parts> parts = std::move(parts_);
    if (!parts || !parts->built) return false;
    SpatialCache2D& c = UVPickCache();
    if (parts->changes != UVPickCacheChanges() || mesh.mesh_id != parts->mesh_id || mesh.P != parts->P ||
        mesh.L != parts->L || !MeshUsable2D(mesh) || HashUVSamples(mesh.uvs) != parts->uv_hash ||
        c.mesh_id != parts->mesh_id || c.poly_count != parts->P || c.loop_count != parts->L ||
        c.uv_hash != parts->uv_hash || c.poly_first_loop.size() != parts->P) {
        // Dropped: a cache that has not been built again since takes the
        // grid's storage back (not its cells), so that its next build finds
        // written pages.
        if (c.grid.cell_polys.capacity() == 0 && c.grid.block_counts.empty() && c.mesh_id == parts->mesh_id) {
            c.grid = std::move(parts->grid);
            c.grid.cell_start.clear();
            c.grid.cell_polys.clear();
        }
        return false;
    }
    c.poly_boxes = std::move(parts->boxes);
    c.overflow_polys = std::move(parts->overflow);
    c.grid = std::move(parts->grid);
    ++c.build_count;
    c.ListOverflow();
    return true;
}
