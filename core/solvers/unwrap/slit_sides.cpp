/*
 * Finds the corners of one island where two border sides of the same 3D edge share a UV point,
 * then pulls each of them a little into its own fan so that the sides come apart. The finding pass
 * gathers wedge indices and moves nothing; the second pass takes those wedges in ascending order
 * and writes mesh.uvs at once, so a later wedge is measured against neighbours already moved. The
 * half-edge mesh is only read, and its half-edge indices double as corner indices into mesh.uvs.
 */
#include "core/solvers/unwrap/slit_sides.h"

#include <algorithm>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"

namespace vesk_uv {

uint32_t PartSidesLaidTogether(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, double share) {
    constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
    const size_t H = hem.halfEdges.size();
    auto readable = [&](uint32_t l) { return l < H && 2ull * l + 1 < mesh.uvs.size(); };
    // The corners of border sides that lie on a side of the other way round
    // (each side's own corners, never the tip's shared one).
    std::vector<uint32_t> sides;
    for (uint32_t f : hem.GetIslandFaces(island)) {
        if (f >= hem.faces.size()) continue;
        for (uint32_t k = 0; k < hem.faces[f].halfEdgeCount; ++k) {
            const uint32_t h = hem.faces[f].firstHalfEdge + k;
            if (h >= H) continue;
            const HalfEdgeMesh::HalfEdge& e = hem.halfEdges[h];
            if (e.uvTwin != kNone || e.twin >= H || !readable(h) || !readable(e.next)) continue;
            const HalfEdgeMesh::HalfEdge& t = hem.halfEdges[e.twin];
            if (t.face >= hem.faces.size() || hem.faces[t.face].island != island || !readable(e.twin) ||
                !readable(t.next))
                continue;
            // The twin runs the other way, so its start matches this side's end: h pairs with
            // t.next and e.next with e.twin. Each end is tested on its own, so a side that touches
            // at one end gives that corner alone.
            const uint32_t mine[2] = {h, e.next}, theirs[2] = {t.next, e.twin};
            for (int s = 0; s < 2; ++s) {
                const uint32_t a = mine[s], b = theirs[s];
                const uint32_t wa = hem.halfEdges[a].wedge, wb = hem.halfEdges[b].wedge;
                if (wa >= hem.wedges.size() || wa == wb || hem.halfEdges[a].vertex != hem.halfEdges[b].vertex) continue;
                if (mesh.uvs[2ull * a] == mesh.uvs[2ull * b] && mesh.uvs[2ull * a + 1] == mesh.uvs[2ull * b + 1])
                    sides.push_back(wa);
            }
        }
    }
    // A wedge between two such sides is gathered from both, and without this it would be moved
    // twice.
    std::sort(sides.begin(), sides.end());
    sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
    auto at = [&](uint32_t l, double& u, double& v) {
        u = double(mesh.uvs[2ull * l]);
        v = double(mesh.uvs[2ull * l + 1]);
    };
    auto twice = [](double au, double av, double bu, double bv, double cu, double cv) {
        return (bu - au) * (cv - av) - (bv - av) * (cu - au);
    };
    uint32_t moved = 0;
    for (uint32_t w : sides) {
        const HalfEdgeMesh::Wedge& wd = hem.wedges[w];
        if (wd.cornerCount == 0 || size_t(wd.firstCorner) + wd.cornerCount > hem.wedgeCorners.size()) continue;
        bool ok = true;
        double pu = 0.0, pv = 0.0, mu = 0.0, mv = 0.0;
        // The middle and the area limits need the whole fan, so one unreadable corner leaves the
        // wedge where it is.
        for (uint32_t c = 0; c < wd.cornerCount && ok; ++c) {
            const uint32_t l = hem.wedgeCorners[wd.firstCorner + c];
            ok = readable(l) && readable(hem.halfEdges[l].next) && readable(hem.halfEdges[l].prev);
            if (!ok) break;
            double u1, v1, u2, v2;
            at(l, pu, pv);
            at(hem.halfEdges[l].next, u1, v1);
            at(hem.halfEdges[l].prev, u2, v2);
            mu += (pu + u1 + u2) / 3.0;
            mv += (pv + v1 + v2) / 3.0;
        }
        if (!ok) continue;
        // The full move runs to the mean of the fan's triangle centroids: for a lone triangle
        // (0,0), (3,0), (0,3) with the corner at the origin it is (1,1).
        const double du = mu / wd.cornerCount - pu, dv = mv / wd.cornerCount - pv;
        // Every triangle of a face about the corner that holds it (the
        // corner's own, and its neighbours' in the face), kept at half its
        // area or more: each area is linear along the move.
        double s = share;
        for (uint32_t c = 0; c < wd.cornerCount && s > 0.0; ++c) {
            const uint32_t l = hem.wedgeCorners[wd.firstCorner + c];
            const uint32_t nx = hem.halfEdges[l].next, pr = hem.halfEdges[l].prev;
            const uint32_t nn = readable(nx) ? hem.halfEdges[nx].next : kNone;
            const uint32_t pp = readable(pr) ? hem.halfEdges[pr].prev : kNone;
            if (!readable(nn) || !readable(pp)) {
                s = 0.0;
                break;
            }
            double a[2], b[2], n2[2], p2[2];
            at(nx, a[0], a[1]);
            at(pr, b[0], b[1]);
            at(nn, n2[0], n2[1]);
            at(pp, p2[0], p2[1]);
            // (p, next, prev), (p, next, next-next), (prev-prev, prev, p);
            // in a triangle the last two are the first.
            const double tri[3][4] = {{a[0], a[1], b[0], b[1]}, {a[0], a[1], n2[0], n2[1]}, {p2[0], p2[1], b[0], b[1]}};
            const int count = hem.faces[hem.halfEdges[l].face].halfEdgeCount > 3 ? 3 : 1;
            for (int t = 0; t < count; ++t) {
                const double* q = tri[t];
                const double a0 = t == 2 ? twice(q[0], q[1], q[2], q[3], pu, pv) : twice(pu, pv, q[0], q[1], q[2], q[3]);
                const double a1 = t == 2 ? twice(q[0], q[1], q[2], q[3], pu + du, pv + dv)
                                         : twice(pu + du, pv + dv, q[0], q[1], q[2], q[3]);
                // Written as a negation so that a NaN area stops the move as well as a flat or
                // turned one.
                if (!(a0 > 0.0)) {
                    s = 0.0;
                    break;
                }
                // Solves a0 + s * (a1 - a0) = a0 / 2. In the triangle above a0 is 9 and a1 is 3,
                // so s is at most 0.75, where the area is 4.5.
                if (a1 < a0) s = std::min(s, 0.5 * a0 / (a0 - a1));
            }
        }
        if (!(s > 0.0)) continue;
        const float nu = float(pu + s * du), nv = float(pv + s * dv);
        // A move below the float step at this place rounds back to the same point and is not
        // counted.
        if (nu == float(pu) && nv == float(pv)) continue;
        // Every corner of the wedge gets the same value, so the fan stays joined at this point.
        for (uint32_t c = 0; c < wd.cornerCount; ++c) {
            const uint32_t l = hem.wedgeCorners[wd.firstCorner + c];
            mesh.uvs[2ull * l] = nu;
            mesh.uvs[2ull * l + 1] = nv;
        }
        ++moved;
    }
    return moved;
}

}  // namespace vesk_uv
