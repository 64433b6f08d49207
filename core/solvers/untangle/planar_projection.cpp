// The best-fit planar projection of an island, its principal-axes frame and
// the rescaling of a layout to a target area.

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include <cmath>
#include <limits>

#include "core/solvers/untangle/untangle_internal.h"

namespace BijectiveUntangler {

using detail::IsFinite;

namespace {

// Turns a 3D island into a flat layout by projecting it on one plane, and rescales layouts to a
// wanted area. The projection sums triangle area vectors into a mean normal, picks two in-plane
// axes from the spread of the points, then mirrors, rotates, scales and moves the result to suit
// the UVs passed in. When the area vectors cancel out it takes its axes from the principal-axes
// routine instead. Points with NaN or infinite coordinates are kept out of the sums, so one bad
// vertex cannot spoil the frame.
bool Finite3(const Eigen::Vector3d& p) {
    return IsFinite(p.x()) && IsFinite(p.y()) && IsFinite(p.z());
}

// A zero vector is left as it is, which avoids a division by zero; callers then still hold a zero
// axis.
void NormalizeAxis(Eigen::Vector3d& a) {
    const double l2 = a.squaredNorm();
    if (l2 > 0.0) a /= std::sqrt(l2);
}

}  // namespace

namespace detail {

// The outputs are set to the origin and the X and Y axes first, so they hold usable values when no
// point is finite or the eigen solver fails. In the latter case the centroid is already the real
// mean.
void Compute3DPCABasis(const std::vector<Eigen::Vector3d>& points, Eigen::Vector3d& centroid,
                       Eigen::Vector3d& axis1, Eigen::Vector3d& axis2) {
    centroid.setZero();
    axis1 = Eigen::Vector3d(1, 0, 0);
    axis2 = Eigen::Vector3d(0, 1, 0);
    size_t count = 0;
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (const auto& p : points)
        if (Finite3(p)) {
            sum += p;
            ++count;
        }
    if (count == 0) return;
    centroid = sum / double(count);
    Eigen::Matrix3d S = Eigen::Matrix3d::Zero();
    for (const auto& p : points)
        if (Finite3(p)) {
            const Eigen::Vector3d d = p - centroid;
            S += d * d.transpose();
        }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(S);
    if (es.info() != Eigen::Success) return;
    // Eigen sorts the eigenvalues of a self-adjoint matrix in increasing order, so column 2 is the
    // direction of widest spread, column 1 the next, and the skipped column 0 serves as the
    // plane's normal.
    axis1 = es.eigenvectors().col(2);
    axis2 = es.eigenvectors().col(1);
    NormalizeAxis(axis1);
    NormalizeAxis(axis2);
}

// Scales about the mean of the finite points and moves that mean to the given centre, or leaves it
// in place when useCenter is false. With too few points or no measurable area the layout stays
// untouched.
void NormalizeUVLayout(uint32_t n, Layout& uv, const Tris& i0, const Tris& i1, const Tris& i2,
                       double targetArea, const Eigen::Vector2d& center, bool useCenter) {
    if (n == 0 || uv.size() < n) return;
    const double A = AnalyzeTriangles(uv, i0, i1, i2).absArea;
    if (!IsFinite(A) || A <= 1e-18) return;
    // The mean of the finite points only: one NaN must not spread to the
    // whole island. Non-finite points end at the resulting centre.
    Eigen::Vector2d sum = Eigen::Vector2d::Zero();
    size_t k = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (IsFinite(uv[i])) {
            sum += uv[i];
            ++k;
        }
    if (k == 0) return;
    const Eigen::Vector2d m = sum / double(k);
    // Area grows with the square of length, hence the root: an area of 4 with a target of 1 gives
    // a factor of 0.5.
    const double s = std::sqrt(std::max(targetArea, 1e-18) / A);
    const Eigen::Vector2d d = useCenter ? center : m;
    for (uint32_t i = 0; i < n; ++i) uv[i] = IsFinite(uv[i]) ? Eigen::Vector2d((uv[i] - m) * s + d) : d;
}

}  // namespace detail

// Every failing return comes before uv is first written, so on false the caller still has its old
// layout.
bool ComputeBestFitPlanarProjection(uint32_t n, const std::vector<Eigen::Vector3d>& positions,
                                    const std::vector<uint32_t>& i0,
                                    const std::vector<uint32_t>& i1,
                                    const std::vector<uint32_t>& i2, Layout& uv,
                                    bool keepExistingArea, bool keepExistingCenter) {
    if (n < 3 || i0.empty() || positions.size() != n || uv.size() != n) return false;
    if (i1.size() != i0.size() || i2.size() != i0.size()) return false;
    Eigen::Vector3d N = Eigen::Vector3d::Zero(), C = Eigen::Vector3d::Zero();
    double F = 0.0;
    for (size_t t = 0; t < i0.size(); ++t) {
        const uint32_t a = i0[t], b = i1[t], c = i2[t];
        if (a >= n || b >= n || c >= n) continue;
        const Eigen::Vector3d &p0 = positions[a], &p1 = positions[b], &p2 = positions[c];
        if (!Finite3(p0) || !Finite3(p1) || !Finite3(p2)) continue;
        // The cross product points along the triangle's normal with twice its area as length, so
        // summing it unnormalised weights the mean normal by area and lets slivers count for
        // little.
        const Eigen::Vector3d cr = (p1 - p0).cross(p2 - p0);
        const double area = 0.5 * cr.norm();
        N += cr;
        F += area;
        C += area * (p0 + p1 + p2) / 3.0;
    }
    // Written as a negated comparison so that a NaN area fails as well.
    if (!(F > 1e-18) || !IsFinite(F)) return false;
    Eigen::Vector3d c0 = C / F, axis1(1, 0, 0), axis2(0, 1, 0);
    // For a flat, evenly wound island the length of N is 2F. A value near zero means the normals
    // cancel, as on a closed surface, and no mean normal exists; the principal axes replace it,
    // and c0 becomes the plain vertex mean.
    if (N.norm() <= 1e-10 * F) {
        detail::Compute3DPCABasis(positions, c0, axis1, axis2);
    } else {
        const Eigen::Vector3d nh = N.normalized();
        Eigen::Matrix3d M = Eigen::Matrix3d::Zero();
        for (uint32_t i = 0; i < n; ++i) {
            if (!Finite3(positions[i])) continue;
            const Eigen::Vector3d o = positions[i] - c0;
            // Dropping the part along the normal first makes the scatter matrix measure spread
            // within the plane, so height differences cannot tilt the main axis.
            const Eigen::Vector3d d = o - o.dot(nh) * nh;
            M += d * d.transpose();
        }
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(M);
        bool done = false;
        if (es.info() == Eigen::Success) {
            const Eigen::Vector3d e = es.eigenvectors().col(2);
            // The eigenvector is flattened once more, because rounding or a nearly empty scatter
            // matrix can leave a component along the normal.
            const Eigen::Vector3d ep = e - e.dot(nh) * nh;
            if (ep.norm() > 1e-12) {
                axis1 = ep / ep.norm();
                // With this order axis1, axis2 and the normal form a right-handed frame, so
                // triangles facing along the normal project with positive area.
                axis2 = nh.cross(axis1);
                NormalizeAxis(axis2);
                done = true;
            }
        }
        if (!done) {
            // The helper must not be parallel to the normal or the cross product vanishes. Z is
            // used while the normal is well away from it, otherwise X.
            const Eigen::Vector3d h = std::abs(nh.z()) < 0.9 ? Eigen::Vector3d(0, 0, 1)
                                                             : Eigen::Vector3d(1, 0, 0);
            axis1 = h.cross(nh);
            NormalizeAxis(axis1);
            axis2 = nh.cross(axis1);
            NormalizeAxis(axis2);
        }
    }
    // Vertices without a finite position keep the zero entry, which is the projected centroid.
    Layout P(n, Eigen::Vector2d::Zero());
    for (uint32_t i = 0; i < n; ++i)
        if (Finite3(positions[i])) {
            const Eigen::Vector3d o = positions[i] - c0;
            P[i] = Eigen::Vector2d(o.dot(axis1), o.dot(axis2));
        }
    TriangleAnalysis pa = AnalyzeTriangles(P, i0, i1, i2);
    // The principal-axes branch fixes no orientation, so the projection may come out mirrored.
    // Negating x turns the winding round and keeps the area.
    if (pa.signedArea < 0.0) {
        for (auto& p : P) p.x() = -p.x();
        pa = AnalyzeTriangles(P, i0, i1, i2);
    }
    const double Ap = pa.absArea;
    if (!(Ap > 1e-18) || !IsFinite(Ap)) return false;

    size_t k = 0;
    Eigen::Vector2d S = Eigen::Vector2d::Zero();
    Eigen::Vector2d lo = Eigen::Vector2d::Constant(std::numeric_limits<double>::infinity()), hi = -lo;
    for (uint32_t i = 0; i < n; ++i)
        if (IsFinite(uv[i])) {
            S += uv[i];
            lo = lo.cwiseMin(uv[i]);
            hi = hi.cwiseMax(uv[i]);
            ++k;
        }
    const TriangleAnalysis B = AnalyzeTriangles(uv, i0, i1, i2);
    Eigen::Vector2d mo(0.5, 0.5);
    double s;
    if (k == n) {
        // Judged against the layout's own extent: a small island of a packed
        // atlas keeps its size.
        const double side = k > 0 ? (hi - lo).maxCoeff() : 0.0, ext2 = side * side;
        // With a side of 0.1, ext2 is 0.01, so the old area must exceed 1e-7, and either the
        // signed area must exceed 1e-7 too or the absolute area 1e-6. A collapsed layout fails
        // this and its area is not reused.
        const bool areaFlag = keepExistingArea && IsFinite(B.absArea) && B.absArea > 1e-30 &&
                              B.absArea > 1e-5 * ext2 &&
                              (std::abs(B.signedArea) > 1e-5 * ext2 || B.absArea > 1e-4 * ext2);
        mo = S / double(n);
        double X = 0.0, Y = 0.0;
        for (uint32_t i = 0; i < n; ++i) {
            const Eigen::Vector2d g = uv[i] - mo;
            // X sums the cross products and Y the dot products of matching points, so atan2(X, Y)
            // is the rotation that best fits P to the old layout in the least-squares sense. P
            // needs no centring, as the g vectors sum to zero. One pair P = (1, 0), g = (0, 1)
            // gives X = 1, Y = 0 and a quarter turn.
            X += P[i].x() * g.y() - P[i].y() * g.x();
            Y += P[i].x() * g.x() + P[i].y() * g.y();
        }
        if (X * X + Y * Y > 1e-20 && IsFinite(X) && IsFinite(Y)) {
            const double th = std::atan2(X, Y), c = std::cos(th), sn = std::sin(th);
            for (auto& p : P) p = Eigen::Vector2d(p.x() * c - p.y() * sn, p.x() * sn + p.y() * c);
        }
        s = areaFlag ? std::sqrt(B.absArea / Ap) : std::sqrt(std::max(F, 1e-6) / Ap);
    } else {
        if (k > 0) mo = S / double(k);
        s = std::sqrt(std::max(F, 1e-6) / Ap);
    }
    // The mean has to be taken after the mirroring and rotation, since both move it.
    Eigen::Vector2d mp = Eigen::Vector2d::Zero();
    for (const auto& p : P) mp += p;
    mp /= double(n);
    const Eigen::Vector2d t = (keepExistingCenter && k > 0) ? mo : Eigen::Vector2d(0.5, 0.5);
    for (uint32_t i = 0; i < n; ++i) uv[i] = (P[i] - mp) * s + t;
    return true;
}

}  // namespace BijectiveUntangler
