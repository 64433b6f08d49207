// The rest shape every relaxation measures against, and the acceptance test
// of a layout after it is rounded to the mesh's 32-bit UVs.

#include <cmath>

#include "core/solvers/untangle/untangle_internal.h"

namespace BijectiveUntangler::detail {

// Prepares per-triangle rest shapes for the relaxation and judges finished layouts. A rest shape
// is an inverse 2x2 edge matrix plus an area, taken from the caller's arrays, else from the 3D
// positions, else from the UVs. Once the areas are summed, all shapes are scaled together to the
// target area, and the gradients are derived from the scaled inverses, so that order matters. The
// two layout checks look for triangles without positive area and for boundaries that cross
// themselves, one after rounding to float, the other at full precision.
void BuildScaledRestData(uint32_t vertexCount, const std::vector<Eigen::Vector3d>& positions,
                         const Tris& i0, const Tris& i1, const Tris& i2,
                         const std::vector<double>* givenInv00,
                         const std::vector<double>* givenInv01,
                         const std::vector<double>* givenInv10,
                         const std::vector<double>* givenInv11,
                         const std::vector<double>* givenArea, const Layout& uv,
                         const UntangleConfig& config, ScaledRestData& out) {
    const size_t T = i0.size();
    out.restInv00.assign(T, 0.0);
    out.restInv01.assign(T, 0.0);
    out.restInv10.assign(T, 0.0);
    out.restInv11.assign(T, 0.0);
    out.restArea.assign(T, 0.0);

    Eigen::Vector2d sum = Eigen::Vector2d::Zero();
    uint32_t counted = 0;
    for (uint32_t v = 0; v < vertexCount; ++v)
        if (v < uv.size() && IsFinite(uv[v])) {
            sum += uv[v];
            ++counted;
        }
    const TriangleAnalysis in = AnalyzeTriangles(uv, i0, i1, i2);
    // One missing or non-finite vertex makes the count fall short, and the layout's area is then
    // not used as a target.
    out.uvAreaUsable = counted == vertexCount && IsFinite(in.absArea) && in.absArea > 1e-5 &&
                       (std::abs(in.signedArea) > 1e-5 || in.absArea > 1e-4);
    out.uvCentroid = (vertexCount > 0 && counted > 0) ? Eigen::Vector2d(sum / double(counted))
                                                      : Eigen::Vector2d(0.5, 0.5);

    // The supplied data is taken as a whole: one null pointer or wrong length rejects all five
    // arrays.
    const bool given = givenInv00 && givenInv01 && givenInv10 && givenInv11 && givenArea &&
                       givenInv00->size() == T && givenArea->size() == T &&
                       givenInv01->size() == T && givenInv10->size() == T &&
                       givenInv11->size() == T;
    const bool have3D = positions.size() == vertexCount;
    // The box starts inside out, so with no finite position its extent stays negative and the test
    // at the end skips the diagonal.
    Eigen::Vector3d bmin(1e30, 1e30, 1e30), bmax(-1e30, -1e30, -1e30);
    if (have3D)
        for (const auto& p : positions)
            if (IsFinite(p.x()) && IsFinite(p.y()) && IsFinite(p.z())) {
                bmin = bmin.cwiseMin(p);
                bmax = bmax.cwiseMax(p);
            }

    double total = 0.0;
    if (T == 0) {
        total = 1.0;
    } else {
        for (size_t t = 0; t < T; ++t) {
            const uint32_t a = i0[t], b = i1[t], c = i2[t];
            if (given) {
                out.restInv00[t] = (*givenInv00)[t];
                out.restInv01[t] = (*givenInv01)[t];
                out.restInv10[t] = (*givenInv10)[t];
                out.restInv11[t] = (*givenInv11)[t];
                out.restArea[t] = std::max((*givenArea)[t], 1e-18);
            } else if (have3D && a < vertexCount && b < vertexCount && c < vertexCount) {
                const Eigen::Vector3d e1 = positions[b] - positions[a];
                const Eigen::Vector3d e2 = positions[c] - positions[a];
                const double L = std::max(e1.norm(), 1e-12);
                // The triangle is laid flat with its first edge along x: corners (0, 0), (L, 0)
                // and (x, y). Edges (2, 0, 0) and (1, 3, 0) give L = 2, x = 1, y = 3 and det = 6,
                // so the inverse is 0.5, -1/6, 0, 1/3 and the area 3.
                const double x = e1.dot(e2) / L;
                // Rounding can push the difference below zero for a thin triangle; the floor keeps
                // the root real and y above zero.
                const double y = std::sqrt(std::max(e2.squaredNorm() - x * x, 1e-16));
                double det = std::max(L * y, 1e-16);
                if (!IsFinite(det) || !IsFinite(x)) det = 1e-16;
                out.restInv00[t] = IsFinite(y / det) ? y / det : 1.0;
                out.restInv01[t] = IsFinite(x) ? -x / det : 0.0;
                out.restInv10[t] = 0.0;
                out.restInv11[t] = IsFinite(L / det) ? L / det : 1.0;
                out.restArea[t] = det / 2.0;
            } else {
                // A unit right triangle stands in when the UVs cannot be used either.
                Eigen::Vector2d e1(1, 0), e2(0, 1);
                if (a < uv.size() && b < uv.size() && c < uv.size() && IsFinite(uv[a]) &&
                    IsFinite(uv[b]) && IsFinite(uv[c])) {
                    e1 = uv[b] - uv[a];
                    e2 = uv[c] - uv[a];
                }
                const double det = std::max(Cross2(e1, e2), 1e-16);
                out.restInv00[t] = e2.y() / det;
                out.restInv01[t] = -e2.x() / det;
                out.restInv10[t] = -e1.y() / det;
                out.restInv11[t] = e1.x() / det;
                out.restArea[t] = det / 2.0;
            }
            total += out.restArea[t];
        }
        // A sum that is too small or not finite becomes 1, as it is divided by below.
        if (!(total >= 1e-16) || !IsFinite(total)) total = 1.0;
    }
    out.totalRestArea = total;
    out.targetArea = (config.matchExistingLayout && out.uvAreaUsable) ? in.absArea
                                                                       : std::max(total, 1e-6);
    // Lengths scale with the root of the area ratio. A target of 1 for a rest area of 4 gives 0.5:
    // the inverses are then doubled and the areas quartered.
    out.restScale = std::sqrt(out.targetArea / out.totalRestArea);
    const double inv = 1.0 / std::max(out.restScale, 1e-16);
    const double s2 = out.restScale * out.restScale;
    out.grad0X.resize(T);
    out.grad0Y.resize(T);
    out.grad1X.resize(T);
    out.grad1Y.resize(T);
    out.grad2X.resize(T);
    out.grad2Y.resize(T);
    for (size_t t = 0; t < T; ++t) {
        out.restInv00[t] *= inv;
        out.restInv01[t] *= inv;
        out.restInv10[t] *= inv;
        out.restInv11[t] *= inv;
        out.restArea[t] *= s2;
        // The rows of the inverse are the gradients of the linear weights of corners 1 and 2.
        // Corner 0 gets the negated sum, so the three add up to zero and shifting a whole triangle
        // changes no derivative.
        out.grad1X[t] = out.restInv00[t];
        out.grad1Y[t] = out.restInv01[t];
        out.grad2X[t] = out.restInv10[t];
        out.grad2Y[t] = out.restInv11[t];
        out.grad0X[t] = -(out.grad1X[t] + out.grad2X[t]);
        out.grad0Y[t] = -(out.grad1Y[t] + out.grad2Y[t]);
    }
    out.meanTargetArea = std::max(out.targetArea / double(std::max<size_t>(T, 1)), 1e-14);
    // Without 3D data or any extent scaledDiagonal is not written and keeps the value it came in
    // with.
    if (have3D && ((bmax - bmin).array() > 0.0).any())
        out.scaledDiagonal = (bmax - bmin).norm() * out.restScale;
}

// Writes the layout as it looks after storage in 32 bits to rounded, and judges that copy rather
// than uv.
void EvaluateFloat32Layout(uint32_t n, const Layout& uv, const Tris& i0, const Tris& i1,
                           const Tris& i2, const Edges& boundaryEdges, Layout& rounded,
                           uint32_t& badTriangleCount, bool& boundaryBad) {
    // Through a float buffer: g++ 12 folds a vectorised double -> float ->
    // double round trip into a plain copy, which would skip the rounding.
    std::vector<float> stored(2 * size_t(n));
    for (uint32_t v = 0; v < n; ++v) {
        // A vertex missing from uv becomes NaN, which turns its triangles into bad ones below.
        const Eigen::Vector2d p = v < uv.size() ? uv[v] : Eigen::Vector2d(NAN, NAN);
        stored[2 * size_t(v)] = static_cast<float>(p.x());
        stored[2 * size_t(v) + 1] = static_cast<float>(p.y());
    }
    rounded.resize(n);
    for (uint32_t v = 0; v < n; ++v)
        rounded[v] = Eigen::Vector2d(stored[2 * size_t(v)], stored[2 * size_t(v) + 1]);
    badTriangleCount = 0;
    double area = 0.0;
    for (size_t t = 0; t < i0.size(); ++t) {
        const uint32_t a = i0[t], b = i1[t], c = i2[t];
        if (a >= n || b >= n || c >= n || !IsFinite(rounded[a]) || !IsFinite(rounded[b]) ||
            !IsFinite(rounded[c])) {
            ++badTriangleCount;
            continue;
        }
        const double cr = Cross2(rounded[b] - rounded[a], rounded[c] - rounded[a]);
        area += std::abs(cr) / 2.0;
        // Rounding can flatten a thin triangle: u values of 1.0 and 1.00000001 are both stored as
        // 1.0. The negated test counts zero area as bad too.
        if (!(cr > 0.0)) ++badTriangleCount;
    }
    // With no triangles or almost no area the boundary counts as bad without being tested.
    if (i0.empty() || !IsFinite(area) || area <= 1e-12) boundaryBad = true;
    else boundaryBad = HasBoundarySelfIntersections(rounded, boundaryEdges, true);
}

// Stricter than a triangle count alone: a non-finite point fails the layout even if no triangle
// uses it. The boundary test is reached once the other checks have passed.
bool IsCleanLayout(const Layout& uv, const Tris& i0, const Tris& i1, const Tris& i2,
                   const Edges& boundary) {
    const TriangleAnalysis a = AnalyzeTriangles(uv, i0, i1, i2);
    if (a.negativeCount + a.degenerateCount != 0) return false;
    if (!IsFinite(a.absArea) || !(a.absArea > 1e-12)) return false;
    for (const auto& p : uv)
        if (!IsFinite(p)) return false;
    return !HasBoundarySelfIntersections(uv, boundary, true);
}

}  // namespace BijectiveUntangler::detail
