// The layout of a large island whose best-fit plane folds it. The
// ARAP-conformal iteration never folds a triangle that starts unfolded, but
// it cannot unfold one that starts folded: its step is bounded by the
// triangles that are still positive. On a curved island (a limb, a torso
// wrapped half round) the plane folds a tenth to half of the triangles, the
// iteration stalls and the island went on to the untangler, which on a
// hundred thousand vertices takes most of a minute and may still fail. A
// convex Tutte embedding is fold-free by construction (positive weights,
// border on a circle) and costs one solve; the iteration then runs from it
// and keeps it fold-free.
//
// A long thin island crowds: its far end shrinks so much on the circle that
// triangles there lose their area when stored. Such an embedding is refused
// and the caller goes its old way, unless the island is very large (see
// kCrowdedEmbeddingCorners).

#include "core/solvers/unwrap/fold_free_start.h"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>

#include "core/solvers/untangle/bijective_untangler.h"

namespace {

// Islands of more corners than this take their embedding crowded below what
// floats tell apart, as long as every triangle keeps a clear positive area
// in double: the embedding is never stored, and the ARAP-conformal solve
// from it runs in double and spreads the crowded end out. Refused, the two
// largest islands of a 3.8M-triangle body (545k and 446k corners, their
// least triangles a millionth of the mean area) started from their best-fit
// planes, which folded 153k and 47k triangles; the solve kept 143k and 32k
// of them, the relax 14k, and the check's cuts and new layouts of the two
// took 9 s of a 33 s unwrap. From the crowded embeddings both came out
// fold-free. A CAD part's 154k-corner island taken so came out with no fold
// and five low triangles, but its 179k-face part laid out anew by the
// check's cuts crushed (its check 1.6 -> 3.4 s): below this size the
// refusal stands.
constexpr uint32_t kCrowdedEmbeddingCorners = 1u << 18;

double DoubledArea(const LocalRefTri& t, const std::vector<double>& u, const std::vector<double>& v) {
    return (u[t.i1] - u[t.i0]) * (v[t.i2] - v[t.i0]) - (v[t.i1] - v[t.i0]) * (u[t.i2] - u[t.i0]);
}

bool AnyFold(const std::vector<LocalRefTri>& tris, const std::vector<double>& u, const std::vector<double>& v) {
    double total = 0.0;
    for (const LocalRefTri& t : tris) total += DoubledArea(t, u, v);
    const double s = total < 0.0 ? -1.0 : 1.0;
    for (const LocalRefTri& t : tris)
        if (!(s * DoubledArea(t, u, v) > 0.0)) return true;
    return false;
}

// Whether every triangle keeps a clear positive area in double: at least
// 1e-13 of the mean (the flattening's own acceptance rule). `A` gets the
// layout's doubled area.
bool UnfoldedInDouble(const std::vector<LocalRefTri>& tris, const std::vector<double>& u, const std::vector<double>& v,
                      double& A) {
    A = 0.0;
    for (const LocalRefTri& t : tris) A += DoubledArea(t, u, v);
    if (!(A > 0.0) || !std::isfinite(A)) return false;
    const double floor = std::max(A / double(tris.size()) * 1e-13, 1e-300);
    for (const LocalRefTri& t : tris)
        if (!(DoubledArea(t, u, v) > floor)) return false;
    return true;
}

// Whether every triangle keeps a clear positive area in double, and positive
// once the layout is scaled to unit area, centred and rounded to floats, as
// the unwrap stores it.
bool UnfoldedAsStored(const std::vector<LocalRefTri>& tris, const std::vector<double>& u,
                      const std::vector<double>& v) {
    const size_t n = u.size();
    double A = 0.0;
    if (!UnfoldedInDouble(tris, u, v, A)) return false;
    const double f = 1.0 / std::sqrt(0.5 * A);
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (size_t i = 0; i < n; ++i) {
        lo[0] = std::min(lo[0], f * u[i]);
        hi[0] = std::max(hi[0], f * u[i]);
        lo[1] = std::min(lo[1], f * v[i]);
        hi[1] = std::max(hi[1], f * v[i]);
    }
    const double cu = 0.5 * (lo[0] + hi[0]), cv = 0.5 * (lo[1] + hi[1]);
    std::vector<double> su(n), sv(n);
    for (size_t i = 0; i < n; ++i) {
        su[i] = double(float(f * u[i] - cu));
        sv[i] = double(float(f * v[i] - cv));
    }
    for (const LocalRefTri& t : tris)
        if (!(DoubledArea(t, su, sv) > 0.0)) return false;
    return true;
}

}  // namespace

bool TakeTutteLayoutOfFoldedIsland(uint32_t n, const std::vector<LocalRefTri>& tris, const BoundaryEdgeList& boundary,
                                   const std::vector<double>& points, std::vector<double>& u,
                                   std::vector<double>& v, bool borderMeets) {
    if (n < 3 || tris.empty() || boundary.size() < 3 || u.size() < n || v.size() < n || points.size() < 3ull * n)
        return false;
    if (!borderMeets && !AnyFold(tris, u, v)) return false;

    std::vector<Eigen::Vector3d> pts(n);
    for (uint32_t i = 0; i < n; ++i) pts[i] = Eigen::Vector3d(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
    std::vector<uint32_t> c0(tris.size()), c1(tris.size()), c2(tris.size());
    for (size_t t = 0; t < tris.size(); ++t) {
        c0[t] = tris[t].i0;
        c1[t] = tris[t].i1;
        c2[t] = tris[t].i2;
    }
    // The circle takes the size and turn of the current layout.
    BijectiveUntangler::Layout layout(n);
    for (uint32_t i = 0; i < n; ++i) layout[i] = Eigen::Vector2d(u[i], v[i]);
    // The caller gave the embedding a span of its own.
    if (!BijectiveUntangler::ComputeConvexTutteEmbedding(n, pts, c0, c1, c2, boundary, layout, nullptr, true))
        return false;

    std::vector<double> tu(n), tv(n);
    for (uint32_t i = 0; i < n; ++i) {
        tu[i] = layout[i].x();
        tv[i] = layout[i].y();
    }
    // The circle runs the way the border does; a border given the other way
    // round lays the island out mirrored, which a reflection mends.
    double total = 0.0;
    for (const LocalRefTri& t : tris) total += DoubledArea(t, tu, tv);
    if (total < 0.0)
        for (double& x : tu) x = -x;
    double A = 0.0;
    if (n > kCrowdedEmbeddingCorners ? !UnfoldedInDouble(tris, tu, tv, A) : !UnfoldedAsStored(tris, tu, tv)) return false;
    u.swap(tu);
    v.swap(tv);
    return true;
}
