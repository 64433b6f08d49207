#pragma once
// An island's triangles as the quality measures read them: the 3D corners
// and the UVs of each, split as every solver splits its faces.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/island_walks.h"
#include "core/mesh/shared_mesh.h"

namespace vesk_uv {

// Calls fn(p, t, h) for each triangle of `faces` whose corners all name a
// stored position and UV: p[k] its 3D corners, t[k] their UVs, h[k] the
// half-edges of its corners.
template <class Faces, class Fn>
void ForEachReadableTriangleCorners(const SharedMesh& mesh, const HalfEdgeMesh& hem, const Faces& faces, Fn&& fn) {
    if (!mesh.positions || !mesh.loop_verts) return;
    const std::vector<float>& P = *mesh.positions;
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    const std::vector<float>& uv = mesh.uvs;
    ForEachIslandFace(
        mesh, hem, faces, [](uint32_t, uint32_t) {},
        [&](uint32_t a, uint32_t b, uint32_t c) {
            const uint32_t h[3] = {a, b, c};
            double p[3][3], t[3][2];
            for (int k = 0; k < 3; ++k) {
                const int32_t v = h[k] < lv.size() ? lv[h[k]] : -1;
                if (v < 0 || 3ull * uint64_t(v) + 2 >= P.size() || 2ull * h[k] + 1 >= uv.size()) return;
                for (int d = 0; d < 3; ++d) p[k][d] = P[3ull * v + d];
                for (int d = 0; d < 2; ++d) t[k][d] = uv[2ull * h[k] + d];
            }
            fn(p, t, h);
        });
}

// The same walk, fn(p, t, first) with only the triangle's first corner (a
// half-edge of its face).
template <class Faces, class Fn>
void ForEachReadableTriangle(const SharedMesh& mesh, const HalfEdgeMesh& hem, const Faces& faces, Fn&& fn) {
    ForEachReadableTriangleCorners(mesh, hem, faces,
                                   [&](const double (&p)[3][3], const double (&t)[3][2], const uint32_t (&h)[3]) {
                                       fn(p, t, h[0]);
                                   });
}

// A triangle's two sides from its first corner, and its 3D area.
inline double SidesAndArea3D(const double (&p)[3][3], double (&e1)[3], double (&e2)[3]) {
    for (int d = 0; d < 3; ++d) {
        e1[d] = p[1][d] - p[0][d];
        e2[d] = p[2][d] - p[0][d];
    }
    const double nx = e1[1] * e2[2] - e1[2] * e2[1], ny = e1[2] * e2[0] - e1[0] * e2[2], nz = e1[0] * e2[1] - e1[1] * e2[0];
    return 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
}

// A triangle's UV area.
inline double TriangleUvArea(const double (&t)[3][2]) {
    return 0.5 * std::fabs((t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) - (t[1][1] - t[0][1]) * (t[2][0] - t[0][0]));
}

// The singular values of the map from a triangle's 3D sides e1, e2 (its 3D
// area `area3`) to its UV sides (du1, dv1), (du2, dv2), from the map's
// conformal and anti-conformal parts; false for a triangle of no 3D area.
inline bool TriangleSingularValues(const double (&e1)[3], const double (&e2)[3], double area3, double du1, double dv1,
                                   double du2, double dv2, double& s1, double& s2) {
    const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    if (!(l1 > 0.0) || !(area3 > 0.0)) return false;
    const double x2 = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / l1, y2 = 2.0 * area3 / l1;
    const double i00 = 1.0 / l1, i01 = -x2 / (l1 * y2), i11 = 1.0 / y2;
    const double a = du1 * i00, b = du1 * i01 + du2 * i11, c = dv1 * i00, d = dv1 * i01 + dv2 * i11;
    const double q = std::hypot(0.5 * (a + d), 0.5 * (c - b)), r = std::hypot(0.5 * (a - d), 0.5 * (c + b));
    s1 = q + r;
    s2 = std::fabs(q - r);
    return true;
}

// A triangle's symmetric Dirichlet energy with its UV sides scaled by `s`,
// its 3D area into `area3`; 0 for a triangle of no 3D area. Every measure of
// an island at its own scale reads its triangles so, so that they agree on
// which ones lie past a line.
inline double TriangleSymDirichlet(const double (&p)[3][3], const double (&t)[3][2], double s, double& area3) {
    double e1[3], e2[3];
    area3 = SidesAndArea3D(p, e1, e2);
    double s1 = 0.0, s2 = 0.0;
    if (!TriangleSingularValues(e1, e2, area3, s * (t[1][0] - t[0][0]), s * (t[1][1] - t[0][1]), s * (t[2][0] - t[0][0]),
                                s * (t[2][1] - t[0][1]), s1, s2))
        return 0.0;
    const double e = s1 * s1 + s2 * s2 + 1.0 / (s1 * s1) + 1.0 / (s2 * s2);
    return std::isfinite(e) ? std::min(e, 1e300) : 1e300;
}

}  // namespace vesk_uv
