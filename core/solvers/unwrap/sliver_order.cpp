#include "core/solvers/unwrap/sliver_order.h"

#include <cmath>

#include "core/solvers/unwrap/island_triangles.h"

namespace vesk_uv {

namespace {

// The side opposite each corner, and which is longest.
template <int D>
int Longest(const double (&x)[3][D], double (&len)[3]) {
    for (int k = 0; k < 3; ++k) {
        const int a = (k + 1) % 3, b = (k + 2) % 3;
        double s = 0.0;
        for (int d = 0; d < D; ++d) s += (x[b][d] - x[a][d]) * (x[b][d] - x[a][d]);
        len[k] = std::sqrt(s);
    }
    int m = 0;
    for (int k = 1; k < 3; ++k)
        if (len[k] > len[m]) m = k;
    return m;
}

}  // namespace

bool IsSliver3D(const double (&p)[3][3]) {
    double l3[3], e1[3], e2[3];
    const int m3 = Longest(p, l3);
    const double area3 = SidesAndArea3D(p, e1, e2);
    return l3[m3] > 0.0 && 2.0 * area3 < kSliverShape * l3[m3] * l3[m3];
}

bool SwapsCornerOrder(const double (&p)[3][3], const double (&t)[3][2]) {
    if (!IsSliver3D(p)) return false;
    double l3[3], lu[3];
    const int m3 = Longest(p, l3);
    const int mu = Longest(t, lu);
    if (mu == m3 || !(lu[mu] > 0.0)) return false;
    // Clearly longer on another side: a sliver laid out near an
    // equal-sided shape only looks so by rounding. Either way the apex no
    // longer lies between the ends of the 3D long side.
    return lu[mu] > 1.01 * lu[m3];
}

uint32_t CountSwappedSlivers(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t j) {
    uint32_t n = 0;
    ForEachReadableTriangle(mesh, hem, hem.GetIslandFaces(j), [&](const double (&p)[3][3], const double (&t)[3][2], uint32_t) {
        if (SwapsCornerOrder(p, t)) ++n;
    });
    return n;
}

}  // namespace vesk_uv
