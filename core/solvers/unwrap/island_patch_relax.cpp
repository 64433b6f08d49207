#include "core/solvers/unwrap/island_patch_relax.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/untangle/bijective_untangler.h"
#include "core/solvers/unwrap/island_patch_smoothing.h"
#include "core/solvers/unwrap/layout_quality.h"

namespace vesk_uv {

namespace {

// Enough for a patch of a few rings to come out of a shrunk spot; each is a
// solve of the patch's corners only.
constexpr int kPatchIterations = 24;

// Parts of at most this many wedges are left to a new layout, which costs
// little at that size: kept where they lay, parts of 487-1,208 wedges of a
// genus-133 cheese and of 14-101 faces of a 469-island OBJ model stayed
// crushed through the crushed relax or came out of the stages after it
// worse than laid out anew (p99 E_SD 296 against 8.6; 33,345 against
// 32,871), where the 1,457- and 1,527-wedge parts of a CAD part came out
// better (p99 6.38 against 6.53) and spared 60-75 ms each.
constexpr size_t kLeastRelaxedWedges = 1280;

// The island's triangles crushed past kCrushedRatio at its own density,
// as the layout is stored, beside its 3D and UV totals (whose ratio is
// that density).
CrushedAreas IslandCrushingAsStored(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    std::vector<double> area3, areaUv;
    IslandTriangleAreas(mesh, hem, island, area3, areaUv);
    return SumCrushedArea(area3, areaUv, kCrushedRatio);
}

// The 3D area of the triangles laid out more than kCrushedRatio times too
// small or too large for `density` (the share the judge counts crushed).
double CrushedArea(const std::vector<Eigen::Vector3d>& points, const std::vector<uint32_t>& i0,
                   const std::vector<uint32_t>& i1, const std::vector<uint32_t>& i2,
                   const BijectiveUntangler::Layout& uv, double density) {
    double crushed = 0.0;
    for (size_t t = 0; t < i0.size(); ++t) {
        const double area = 0.5 * (points[i1[t]] - points[i0[t]]).cross(points[i2[t]] - points[i0[t]]).norm();
        const Eigen::Vector2d e1 = uv[i1[t]] - uv[i0[t]], e2 = uv[i2[t]] - uv[i0[t]];
        const double ratio = 0.5 * std::abs(e1.x() * e2.y() - e1.y() * e2.x()) / (density * area);
        if (area > 0.0 && !(ratio >= 1.0 / kCrushedRatio && ratio <= kCrushedRatio)) crushed += area;
    }
    return crushed;
}

}  // namespace

bool RelaxPatchWhereItLies(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const std::vector<uint32_t>& faces,
                           int rings, const RelaxPatchOptions& options) {
    if (faces.empty() || !mesh.positions || !mesh.loop_verts) return false;
    if (hem.GetIslandWedges(island).size() <= kLeastRelaxedWedges) return false;
    const std::vector<float>& P = *mesh.positions;
    IslandPatch patch;
    if (!GatherIslandPatch(mesh, hem, island, faces, rings, {.moveBorder = options.moveBorder}, patch)) return false;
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
    const BijectiveUntangler::Layout start = uv;
    if (!BijectiveUntangler::RelaxWithHeldCorners(n, points, i0, i1, i2, border, held, uv, kPatchIterations)) return false;
    // The relax keeps the patch's area: drawing a shrunk spot out, it may
    // shrink its neighbours past what a texel density bears. It is taken
    // only where it leaves no more of the patch crushed than it found.
    const CrushedAreas before = IslandCrushingAsStored(mesh, hem, island);
    double density = before.area3D > 0.0 ? before.areaUv / before.area3D : 0.0;
    if (!std::isfinite(density)) density = 0.0;
    if (CrushedArea(points, i0, i1, i2, uv, density) > CrushedArea(points, i0, i1, i2, start, density)) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (patch.movable[i] && !(uv[i] + origin).allFinite()) return false;
    // Nor may it leave more of the whole island crushed (the share the
    // judge counts, at the island's density as it then is): with its border
    // share free a patch can grow, and the island's density with it, past
    // what the rest bears (a 14-face part of a 469-island model: the patch less
    // crushed, the part 51 % -> 56 %). Its worst percent may rise a hair: a
    // shrunk spot drawn out spreads over the patch (a grid's p99 E_SD 4 ->
    // 4.0001, nothing crushed any more).
    bool any = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (!patch.movable[i]) continue;
        const Eigen::Vector2d q = uv[i] + origin;
        any = PutPatchCorner(mesh, hem, patch, i, float(q.x()), float(q.y())) || any;
    }
    return any && !(IslandCrushingAsStored(mesh, hem, island).crushed3D > before.crushed3D);
}

}  // namespace vesk_uv
