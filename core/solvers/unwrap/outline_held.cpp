/*
 * Picks the border sides of one island and pins the corners on them for as long as the object
 * lives. The constructor gathers the unwelded sides and, for the outline alone, chains them into
 * loops and keeps the one with the largest UV area. It then marks matching corners in the mesh's
 * shared pins and remembers which it set. The destructor clears just those, so a relax must run
 * while the object is alive.
 */
#include "core/solvers/unwrap/outline_held.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/island_uv_backup.h"

namespace vesk_uv {
namespace {

// Faces about a corner, at most, that a walk along a border turns over.
constexpr size_t kMostTurns = 64;

}  // namespace

OutlineHeld::OutlineHeld(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, HeldLoops which)
    : mesh_(mesh), size_(mesh.pins.size()) {
    const std::vector<uint32_t> loops = IslandLoops(hem, island);
    const size_t H = hem.halfEdges.size();
    // The island's border sides (no other face of it shares them in
    // UV), sorted, each walked once along its loop.
    std::vector<uint32_t> sides;
    for (uint32_t l : loops)
        if (l < H && hem.halfEdges[l].uvTwin == HalfEdgeMesh::INVALID_INDEX && hem.halfEdges[l].next < H)
            sides.push_back(l);
    std::sort(sides.begin(), sides.end());
    // The border side after `h` along its loop: about the corner `h`
    // ends at, across the welded sides.
    const auto nextSide = [&](uint32_t h) {
        uint32_t n = hem.halfEdges[h].next;
        // Past the turn limit the result may still be a welded side; the caller does not find it
        // among the border sides and ends the loop there.
        for (size_t turn = 0; turn < kMostTurns && n < H && hem.halfEdges[n].uvTwin != HalfEdgeMesh::INVALID_INDEX;
             ++turn) {
            const uint32_t t = hem.halfEdges[n].uvTwin;
            n = t < H ? hem.halfEdges[t].next : HalfEdgeMesh::INVALID_INDEX;
        }
        return n;
    };
    std::vector<uint8_t> walked(sides.size(), 0);
    // Below zero, so that a loop of no area can still be taken.
    double largest = -1.0;
    std::vector<uint32_t> outline;
    if (which == HeldLoops::Every) outline = sides;
    for (size_t k = 0; k < sides.size() && which == HeldLoops::Outline; ++k) {
        if (walked[k]) continue;
        std::vector<uint32_t> loop;
        double area = 0.0;
        for (uint32_t h = sides[k]; h < H && loop.size() <= sides.size(); h = nextSide(h)) {
            const auto at = std::lower_bound(sides.begin(), sides.end(), h);
            if (at == sides.end() || *at != h || walked[size_t(at - sides.begin())]) break;
            walked[size_t(at - sides.begin())] = 1;
            loop.push_back(h);
            // Cross products sum to twice the signed area: a unit square gives 0 + 1 + 1 + 0 = 2.
            // The factor does not change which loop is largest, and the sign, which follows the
            // loop's direction, is dropped below.
            const uint32_t e = hem.halfEdges[h].next;
            if (2ull * e + 1 < mesh.uvs.size() && 2ull * h + 1 < mesh.uvs.size())
                area += double(mesh.uvs[2ull * h]) * mesh.uvs[2ull * e + 1] -
                        double(mesh.uvs[2ull * e]) * mesh.uvs[2ull * h + 1];
        }
        if (std::fabs(area) > largest) {
            largest = std::fabs(area);
            outline = std::move(loop);
        }
    }
    std::vector<uint32_t> border;
    for (uint32_t h : outline) {
        border.push_back(hem.halfEdges[h].wedge);
        border.push_back(hem.halfEdges[hem.halfEdges[h].next].wedge);
    }
    std::sort(border.begin(), border.end());
    border.erase(std::unique(border.begin(), border.end()), border.end());
    if (mesh.pins.size() < mesh.L) mesh.pins.resize(mesh.L, 0);
    // Matching by wedge also pins corners of faces that touch the border at a point only. Corners
    // already pinned are not recorded, so their pins outlast this hold.
    for (uint32_t l : loops)
        if (l < hem.halfEdges.size() && l < mesh.pins.size() &&
            std::binary_search(border.begin(), border.end(), hem.halfEdges[l].wedge) && mesh.pins[l] == 0) {
            mesh.pins[l] = 1;
            pinned_.push_back(l);
        }
}

OutlineHeld::~OutlineHeld() {
    for (uint32_t l : pinned_) mesh_.pins[l] = 0;
    if (mesh_.pins.size() > size_) mesh_.pins.resize(size_);
}

}  // namespace vesk_uv
