/*
 * Shifts the UV layout of one island by the move a relax makes on a coarsened version of it.
 * Positions and UVs are gathered per wedge into island corners, the island is coarsened, and the
 * kept corners are relaxed from where they lie now. What is carried back to the left-out corners
 * is the displacement, not the relaxed layout, so the fine detail rides along with it. The UVs in
 * the mesh are written in the last loop only, so a return of false leaves them as they were.
 */
#include "core/solvers/unwrap/coarse_relax_step.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/island_walks.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/unwrap/coarse_island.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/small_relax_mesh.h"

namespace vesk_uv {
namespace {

// Positive for a counter-clockwise triangle: (0,0), (1,0), (0,1) gives 1, and swapping the last
// two corners gives -1.
double TwiceArea(const std::vector<double>& u, const std::vector<double>& v, uint32_t a, uint32_t b, uint32_t c) {
    return (u[b] - u[a]) * (v[c] - v[a]) - (v[b] - v[a]) * (u[c] - u[a]);
}

// Whether every triangle keeps the island's turn with some area.
template <class Tri>
bool AllTurnOneWay(const std::vector<Tri>& tris, const std::vector<double>& u, const std::vector<double>& v,
                   double turn) {
    // Written as a negated comparison so that a NaN area fails too, along with zero and negative
    // ones.
    for (const Tri& t : tris)
        if (!(turn * TwiceArea(u, v, t[0], t[1], t[2]) > 0.0)) return false;
    return true;
}

}  // namespace

bool RelaxIslandOnCoarseLevel(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const CoarseRelaxStep& step) {
    if (!mesh.positions || island >= hem.islandCount) return false;
    const std::vector<uint32_t>& wedges = hem.GetIslandWedges(island);
    const std::vector<uint32_t>& faces = hem.GetIslandFaces(island);
    const uint32_t n = uint32_t(wedges.size());
    // An island with fewer than twice the target corners is turned away early, as CoarsenIsland
    // has to get below half of them: for a target of 1000, 1999 corners are refused and 2000 go
    // on.
    if (n < 2 * step.coarseCorners || faces.empty()) return false;
    constexpr uint32_t kNo = std::numeric_limits<uint32_t>::max();
    // Maps a wedge of the whole mesh to its corner in the island; kNo marks wedges of other
    // islands.
    std::vector<uint32_t> local(hem.wedges.size(), kNo);
    for (uint32_t i = 0; i < n; ++i)
        if (wedges[i] < local.size()) local[wedges[i]] = i;
    const std::vector<float>& pos = *mesh.positions;
    std::vector<double> P(3 * size_t(n), 0.0), u(n, 0.0), v(n, 0.0);
    for (uint32_t i = 0; i < n; ++i) {
        const HalfEdgeMesh::Wedge& w = hem.wedges[wedges[i]];
        if (w.vertex == HalfEdgeMesh::INVALID_INDEX || 3ull * w.vertex + 2 >= pos.size()) return false;
        for (int d = 0; d < 3; ++d) {
            P[3 * size_t(i) + d] = double(pos[3ull * w.vertex + d]);
            if (!std::isfinite(P[3 * size_t(i) + d])) return false;
        }
        // UVs are stored per half-edge, so the seed half-edge's value stands for the whole wedge
        // here.
        const uint32_t h = w.seedHalfEdge;
        if (h >= hem.halfEdges.size() || 2ull * h + 1 >= mesh.uvs.size()) return false;
        u[i] = double(mesh.uvs[2ull * h]);
        v[i] = double(mesh.uvs[2ull * h + 1]);
        if (!std::isfinite(u[i]) || !std::isfinite(v[i])) return false;
    }
    std::vector<LocalRefTri> tris;
    std::vector<std::array<uint32_t, 3>> fine;
    // The callbacks cannot leave the outer function, so they clear this flag when a half-edge has
    // no corner here or a triangle uses a corner twice.
    bool whole = true;
    auto wedgeOf = [&](uint32_t h) { return h < hem.halfEdges.size() && hem.halfEdges[h].wedge < local.size()
                                                ? local[hem.halfEdges[h].wedge]
                                                : kNo; };
    ForEachIslandFace(
        mesh, hem, faces,
        [&](uint32_t h, uint32_t next) {
            if (wedgeOf(h) == kNo || wedgeOf(next) == kNo) whole = false;
        },
        [&](uint32_t ha, uint32_t hb, uint32_t hc) {
            const uint32_t a = wedgeOf(ha), b = wedgeOf(hb), c = wedgeOf(hc);
            if (a == kNo || b == kNo || c == kNo || a == b || b == c || a == c) {
                whole = false;
                return;
            }
            tris.push_back(MakeLocalRefTri(a, b, c, &P[3 * size_t(a)], &P[3 * size_t(b)], &P[3 * size_t(c)]));
            fine.push_back({a, b, c});
        });
    if (!whole || tris.empty()) return false;
    // Only a layout running counter-clockwise throughout is moved.
    constexpr double turn = 1.0;
    if (!AllTurnOneWay(fine, u, v, turn)) return false;
    CoarseIsland coarse;
    if (!CoarsenIsland(n, P, tris, step.coarseCorners, coarse) || coarse.n < 3) return false;
    std::vector<double> cu(coarse.n), cv(coarse.n);
    for (uint32_t c = 0; c < coarse.n; ++c) {
        // The kept corners start from the present layout, not from a fresh flattening.
        cu[c] = u[coarse.fine[c]];
        cv[c] = v[coarse.fine[c]];
    }
    // The layout on the coarse triangles may fold where a kept corner's
    // neighbours were left out (a fine fan bent in the layout): the relax
    // starts from it unfolded, and the move is measured from where it lay.
    std::vector<double> su = cu, sv = cv;
    if (!AllTurnOneWay(coarse.tris, cu, cv, turn)) {
        std::vector<LocalRefTri> ctris;
        ctris.reserve(coarse.tris.size());
        for (const auto& r : coarse.tris)
            ctris.push_back(MakeLocalRefTri(r[0], r[1], r[2], &coarse.points[3 * size_t(r[0])],
                                            &coarse.points[3 * size_t(r[1])], &coarse.points[3 * size_t(r[2])]));
        std::vector<uint8_t> cBorder(coarse.n, 0);
        for (const auto& [a, b] : coarse.border) {
            if (a < coarse.n) cBorder[a] = 1;
            if (b < coarse.n) cBorder[b] = 1;
        }
        // Only su and sv are unfolded; cu and cv stay as the origin of the move. The strict area
        // test is repeated on the result before it goes to the relax.
        if (!UnfoldInPlace(coarse.n, ctris, cBorder, su, sv) || !AllTurnOneWay(coarse.tris, su, sv, turn))
            return false;
    }
    SharedMesh m = SmallRelaxMesh(coarse.n, coarse.points, coarse.tris, su, sv);
    SlimOptimizer opt;
    opt.params.autoUntangle = false;
    opt.params.stepSchedule = true;
    opt.params.gpuTier3Enabled = false;
    opt.params.cpuTier3MinTriangles = std::numeric_limits<uint32_t>::max();
    opt.InitializeForOneRelax(m, {});
    if (!opt.initialized) return false;
    opt.Iterate(m, step.iterations, {}, SlimAxisMode::Both, false);
    std::vector<double> du(coarse.n, 0.0), dv(coarse.n, 0.0);
    {
        std::vector<double> ru, rv;
        SmallRelaxMeshLayout(m, coarse.n, ru, rv);
        for (uint32_t c = 0; c < coarse.n; ++c) {
            if (!std::isfinite(ru[c]) || !std::isfinite(rv[c])) return false;
            // Measured from cu rather than su, so the unfolding counts as part of the move: a
            // corner at 0.30, unfolded to 0.32 and relaxed to 0.35, moves by 0.05 and lands at
            // 0.35.
            du[c] = ru[c] - cu[c];
            dv[c] = rv[c] - cv[c];
        }
    }
    std::vector<double> fu, fv;
    // A folded corner gets the weighted mean of its triangle's moves: moves of 0.1, 0.2 and 0.4
    // with wa 0.5 and wb 0.25 give 0.05 + 0.05 + 0.1 = 0.2.
    CarryLayoutBack(coarse, n, du, dv, fu, fv);
    if (fu.size() != n || fv.size() != n) return false;
    // The whole move where it folds no triangle, else a part of it.
    const std::vector<double> u0 = u, v0 = v;
    bool holds = false;
    // Tries 1, 0.5 and 0.25 of the move; 0.125 is below the bound and ends the loop. Each try
    // starts again from u0 and v0, so the parts do not add up.
    for (double part = 1.0; part >= 0.24 && !holds; part *= 0.5) {
        for (uint32_t i = 0; i < n; ++i) {
            u[i] = u0[i] + part * fu[i];
            v[i] = v0[i] + part * fv[i];
            if (!std::isfinite(u[i]) || !std::isfinite(v[i])) return false;
        }
        holds = AllTurnOneWay(fine, u, v, turn);
    }
    if (!holds) return false;
    for (uint32_t f : faces) {
        if (f >= hem.faces.size()) continue;
        const HalfEdgeMesh::Face& face = hem.faces[f];
        for (uint32_t j = 0; j < face.halfEdgeCount; ++j) {
            const uint32_t h = face.firstHalfEdge + j;
            // Every half-edge of a wedge gets the same corner's UV, which keeps the triangles
            // around it joined in the layout.
            const uint32_t a = wedgeOf(h);
            if (a == kNo || 2ull * h + 1 >= mesh.uvs.size()) continue;
            mesh.uvs[2ull * h] = float(u[a]);
            mesh.uvs[2ull * h + 1] = float(v[a]);
        }
    }
    return true;
}

}  // namespace vesk_uv
