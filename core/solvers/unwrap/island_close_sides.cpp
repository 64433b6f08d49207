/*
 * Moves border sides of an island's stored layout apart where they lie too close, working on a
 * small patch and leaving other wedges' UVs as they were. PartCloseSidesOfEveryIsland drives it:
 * each island is checked, the half-edges the check names go to PartCloseSidesWhereTheyLie, and the
 * island is checked again. That step copies the patch into local arrays in double, has
 * PartCloseSides move the corners, and writes the moved ones back as floats. SidesApartAlongBorder
 * stands apart from this path and only reads the half-edge mesh.
 */
#include "core/solvers/unwrap/island_close_sides.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/island_walks.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/coarse_island.h"
#include "core/solvers/unwrap/island_cut_paths.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/island_patch_smoothing.h"
#include "core/solvers/unwrap/stored_layout_check.h"

namespace vesk_uv {

namespace {

constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
// Rings of faces about the close sides that the patch holds: the parting
// moves corners up to five rings off the sides, and every triangle about a
// moved corner must lie in the patch.
constexpr int kPatchRings = 8;
// The sides are parted to this much more than the margin, so that the
// rounding of a later move does not bring them back under it.
constexpr double kGapRoom = 1.25;

}  // namespace

bool PartCloseSidesWhereTheyLie(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                                const std::vector<uint32_t>& close, double gap) {
    // Written as a negation, so a NaN gap is turned away too.
    if (close.empty() || !(gap > 0.0) || !std::isfinite(gap) || !mesh.positions) return false;
    const std::vector<float>& P = *mesh.positions;
    std::vector<uint32_t> seeds;
    for (uint32_t h : close)
        if (h < hem.halfEdges.size()) seeds.push_back(hem.halfEdges[h].face);
    const std::vector<uint32_t> patch = IslandPatchFaces(hem, island, seeds, kPatchRings);
    if (patch.empty()) return false;
    // The patch's wedges, numbered locally, its triangles and its part of
    // the island's border.
    std::vector<uint32_t> wedges;
    std::unordered_map<uint32_t, uint32_t> local;
    bool intact = true;
    // Numbers wedges in the order they are first met: corners sharing a wedge get one local index
    // and so move as one. A half-edge without a wedge or a UV clears `intact`, which refuses the
    // whole patch before any UV is written.
    auto id = [&](uint32_t h) {
        const uint32_t w = h < hem.halfEdges.size() ? hem.halfEdges[h].wedge : kNone;
        if (w >= hem.wedges.size() || 2ull * h + 1 >= mesh.uvs.size()) {
            intact = false;
            return kNone;
        }
        const auto [it, added] = local.emplace(w, uint32_t(wedges.size()));
        if (added) wedges.push_back(w);
        return it->second;
    };
    auto point = [&](uint32_t h, double* p) {
        const uint32_t v = hem.halfEdges[h].vertex;
        for (int d = 0; d < 3; ++d)
            p[d] = v != kNone && 3ull * v + 2 < P.size() && std::isfinite(P[3ull * v + d]) ? double(P[3ull * v + d]) : 0.0;
    };
    std::vector<LocalRefTri> tris;
    BoundaryEdgeList border;
    ForEachIslandFace(
        mesh, hem, patch,
        [&](uint32_t h, uint32_t next) {
            const uint32_t a = id(h), b = id(next);
            if (a != kNone && b != kNone && a != b) border.emplace_back(a, b);
        },
        [&](uint32_t ha, uint32_t hb, uint32_t hc) {
            const uint32_t a = id(ha), b = id(hb), c = id(hc);
            if (a == kNone || b == kNone || c == kNone || a == b || b == c || a == c) return;
            double pa[3], pb[3], pc[3];
            point(ha, pa);
            point(hb, pb);
            point(hc, pc);
            tris.push_back(MakeLocalRefTri(a, b, c, pa, pb, pc));
        });
    const uint32_t n = uint32_t(wedges.size());
    // A gap lies between two sides, so a patch with fewer than two border sides has nothing to
    // part.
    if (!intact || n == 0 || tris.empty() || border.size() < 2) return false;
    std::vector<double> u(n), v(n);
    for (uint32_t i = 0; i < n; ++i) {
        bool first = true;
        // The first corner with a stored UV speaks for the whole wedge.
        ForEachWedgeCorner(hem, wedges[i], [&](uint64_t l) {
            if (!first || 2 * l + 1 >= mesh.uvs.size()) return;
            u[i] = mesh.uvs[2 * l];
            v[i] = mesh.uvs[2 * l + 1];
            first = false;
        });
        if (!std::isfinite(u[i]) || !std::isfinite(v[i])) return false;
    }
    const std::vector<double> u0 = u, v0 = v;
    // With a gap of 0.004 the sides are asked to stand 0.005 apart.
    const bool parted = PartCloseSides(n, tris, border, u, v, 0.0, kGapRoom * gap);
    // Runs whatever `parted` says, so a false result can still leave moved UVs in the mesh. Wedges
    // whose position did not change are skipped and keep their stored floats.
    for (uint32_t i = 0; i < n; ++i) {
        if (u[i] == u0[i] && v[i] == v0[i]) continue;
        const float fu = float(u[i]), fv = float(v[i]);
        ForEachWedgeCorner(hem, wedges[i], [&](uint64_t l) {
            if (2 * l + 1 >= mesh.uvs.size()) return;
            mesh.uvs[2 * l] = fu;
            mesh.uvs[2 * l + 1] = fv;
        });
    }
    return parted;
}

std::vector<uint32_t> SidesApartAlongBorder(const HalfEdgeMesh& hem, uint32_t island,
                                            const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
    // Pairs keep kNone when a side is on no border loop of the island or the two lie on different
    // loops.
    std::vector<uint32_t> apart(pairs.size(), kNone);
    if (pairs.empty()) return apart;
    // Each border half-edge's loop and place along it.
    struct Place {
        uint32_t loop, at;
    };
    std::unordered_map<uint32_t, Place> place;
    const std::vector<std::vector<uint32_t>> loops = IslandBorderLoops(hem, island);
    std::vector<uint32_t> wanted;
    for (const auto& [a, b] : pairs) {
        wanted.push_back(a);
        wanted.push_back(b);
    }
    std::sort(wanted.begin(), wanted.end());
    // Only the sides asked for are entered, so the map grows with the pairs and not with the
    // border.
    for (uint32_t l = 0; l < uint32_t(loops.size()); ++l)
        for (uint32_t k = 0; k < uint32_t(loops[l].size()); ++k)
            if (std::binary_search(wanted.begin(), wanted.end(), loops[l][k])) place.emplace(loops[l][k], Place{l, k});
    for (size_t p = 0; p < pairs.size(); ++p) {
        const auto ia = place.find(pairs[p].first), ib = place.find(pairs[p].second);
        if (ia == place.end() || ib == place.end() || ia->second.loop != ib->second.loop) continue;
        const uint32_t m = uint32_t(loops[ia->second.loop].size());
        const uint32_t d = ia->second.at > ib->second.at ? ia->second.at - ib->second.at : ib->second.at - ia->second.at;
        // The loop closes on itself, so the shorter way round counts: on a loop of 10 sides,
        // places 1 and 9 differ by 8 but lie 2 apart.
        apart[p] = std::min(d, m - d);
    }
    return apart;
}

// Stops with false at the first island it cannot mend; islands mended before it keep their new
// UVs, and later ones are not looked at.
bool PartCloseSidesOfEveryIsland(SharedMesh& mesh, const HalfEdgeMesh& hem) {
    for (uint32_t i = 0; i < hem.islandCount; ++i) {
        const StoredIslandVerdict v = CheckStoredIsland(mesh, hem, i, true, kStoredLayoutMargin);
        if (v.Valid()) continue;
        // Only an island that fails by the margin alone goes on; parting sides is no answer to a
        // collapsed triangle, and without named half-edges there is no place to start.
        if (!ValidWithoutTheMargin(v) || v.collapsed != 0 || v.crossingHalfEdges.empty()) return false;
        if (!PartCloseSidesWhereTheyLie(mesh, hem, i, v.crossingHalfEdges, v.gap)) return false;
        // The parting saw only its patch, so the whole island is judged again with the moved
        // corners stored as floats.
        if (!CheckStoredIsland(mesh, hem, i, false, kStoredLayoutMargin).Valid()) return false;
    }
    return true;
}

}  // namespace vesk_uv
