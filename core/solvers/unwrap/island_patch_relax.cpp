#include "core/solvers/unwrap/island_patch_relax.h"

#include <Eigen/Core>
#include <algorithm>
#include <array>
#include <utility>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/untangle/bijective_untangler.h"
#include "core/solvers/unwrap/island_patch_smoothing.h"

namespace vesk_uv {

namespace {

// Enough for a patch of a few rings to come out of a shrunk spot; each is a
// solve of the patch's corners only.
constexpr int kPatchIterations = 24;

}  // namespace

bool RelaxPatchWhereItLies(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const std::vector<uint32_t>& faces,
                           int rings) {
    if (faces.empty() || !mesh.positions) return false;
    const std::vector<float>& P = *mesh.positions;
    IslandPatch patch;
    if (!GatherIslandPatch(mesh, hem, island, faces, rings, true, false, patch)) return false;
    const uint32_t n = uint32_t(patch.wedges.size());
    if (std::none_of(patch.movable.begin(), patch.movable.end(), [](uint8_t m) { return m != 0; })) return false;
    std::vector<Eigen::Vector3d> points(n);
    std::vector<uint32_t> i0, i1, i2;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t v = 3ull * hem.wedges[patch.wedges[i]].vertex;
        if (v + 2 >= P.size()) return false;
        points[i] = Eigen::Vector3d(P[v], P[v + 1], P[v + 2]);
        if (!points[i].allFinite()) return false;
    }
    for (const std::array<uint32_t, 3>& t : patch.tris) {
        i0.push_back(t[0]);
        i1.push_back(t[1]);
        i2.push_back(t[2]);
    }
    // The patch's border: the sides of one of its triangles only, as they
    // run (its rim inside the island and its share of the island's border).
    std::vector<std::pair<uint32_t, uint32_t>> sides;
    for (const std::array<uint32_t, 3>& t : patch.tris)
        for (int k = 0; k < 3; ++k) sides.emplace_back(t[k], t[(k + 1) % 3]);
    std::vector<std::pair<uint32_t, uint32_t>> sorted = sides;
    std::sort(sorted.begin(), sorted.end());
    std::vector<BijectiveUntangler::BoundaryEdge> border;
    for (const auto& [a, b] : sides)
        if (!std::binary_search(sorted.begin(), sorted.end(), std::pair{b, a})) border.emplace_back(a, b);
    // About the patch's first corner: the iterations' sums keep the digits
    // of the island's place.
    const Eigen::Vector2d origin = patch.uv[0];
    BijectiveUntangler::Layout uv(n);
    for (uint32_t i = 0; i < n; ++i) uv[i] = patch.uv[i] - origin;
    std::vector<uint8_t> held(n);
    for (uint32_t i = 0; i < n; ++i) held[i] = patch.movable[i] ? 0 : 1;
    if (!BijectiveUntangler::RelaxWithHeldCorners(n, points, i0, i1, i2, border, held, uv, kPatchIterations)) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (patch.movable[i] && !(uv[i] + origin).allFinite()) return false;
    bool any = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (!patch.movable[i]) continue;
        const Eigen::Vector2d q = uv[i] + origin;
        any = PutPatchCorner(mesh, hem, patch, i, float(q.x()), float(q.y())) || any;
    }
    return any;
}

}  // namespace vesk_uv
