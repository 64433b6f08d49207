#include "core/solvers/unwrap/needle_references.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Core>

#include "core/mesh/flat_polygon.h"
#include "core/solvers/unwrap/stored_layout_check.h"

namespace vesk_uv {

namespace {

// The least height, in margins of the island's size: the check's margin
// is about twice its share of the square root of the island's area, and the
// raise of thin triangles it asks for lifts an apex to twice that; twice
// again leaves the rounding of a move room.
constexpr double kLeastHeightMargins = 8.0;
// Only a triangle this many least heights long is a needle; a small
// well-shaped one keeps its shape (its size comes from its neighbours).
constexpr double kNeedleLengths = 4.0;

// Whether the triangle has no 3D area by the measure the check lets lie flat
// in UV (flat_polygon.h): the frame's height is held off zero, the points
// are not. Such a triangle is no fault laid out flat, and raised it would
// push its neighbours apart where the whole fan has no area at all.
bool NoArea(const LocalRefTri& t, const std::vector<double>& points) {
    const size_t c[3] = {t.i0, t.i1, t.i2};
    for (size_t k : c)
        if (3 * k + 2 >= points.size()) return true;
    const double* const corner[3] = {&points[3 * c[0]], &points[3 * c[1]], &points[3 * c[2]]};
    return HasNo3DArea(MeasureTriangleShape3D(corner));
}

}  // namespace

size_t RaiseNeedleReferences(std::vector<LocalRefTri>& tris, const std::vector<double>& points, bool anyIsland) {
    double area = 0.0;
    for (const LocalRefTri& t : tris) area += t.area;
    const double least = kLeastHeightMargins * kStoredLayoutMargin * std::sqrt(area);
    if (!(least > 0.0) || !std::isfinite(least)) return 0;
    // Only an island that holds a triangle with no 3D area (a tip whose
    // ring of corners lies on its point, or a flat fan) is flattened so:
    // elsewhere a needle is a sliver of a scan or a CAD part, laid out
    // right by the check's mends, and raised it spread its island and
    // packed worse (a femur's fill 0.70 -> 0.55).
    if (!anyIsland && std::none_of(tris.begin(), tris.end(), [&](const LocalRefTri& t) { return NoArea(t, points); })) return 0;
    size_t raised = 0;
    for (LocalRefTri& t : tris) {
        // The frame: corner 0 at the origin, corner 1 at (x1, 0), corner 2
        // at (x2, y2), counter-clockwise.
        const Eigen::Vector2d q[3] = {{0.0, 0.0}, {t.x1, 0.0}, {t.x2, t.y2}};
        // The longest side runs from corner k to k + 1.
        const auto [k, squared] = LongestSide(q);
        const double longest = std::sqrt(squared);
        const double height = 2.0 * t.area / longest;
        if (!(height < least) || longest < kNeedleLengths * least || NoArea(t, points)) continue;
        // The apex moves off the longest side, square to it, until it lies
        // `least` above it; the side keeps its corners.
        Eigen::Vector2d p[3] = {q[0], q[1], q[2]};
        const Eigen::Vector2d a = q[k], side = (q[(k + 1) % 3] - a) / longest;
        const Eigen::Vector2d normal(-side.y(), side.x());
        const Eigen::Vector2d& apex = q[(k + 2) % 3];
        p[(k + 2) % 3] = a + (apex - a).dot(side) * side + least * normal;
        const double p0[3] = {p[0].x(), p[0].y(), 0.0}, p1[3] = {p[1].x(), p[1].y(), 0.0},
                     p2[3] = {p[2].x(), p[2].y(), 0.0};
        t = MakeLocalRefTri(t.i0, t.i1, t.i2, p0, p1, p2);
        ++raised;
    }
    return raised;
}

}  // namespace vesk_uv
