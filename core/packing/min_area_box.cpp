/*
 * Finds the rotation by reducing the points to a convex hull and trying the box flush with each
 * hull edge, since a smallest-area box has a side along one of them. The steps depend on each
 * other: the sort feeds both the merging of close points and the hull chains, and the caliper walk
 * needs the hull convex and counter-clockwise.
 */
#include "core/packing/min_area_box.h"

#include <algorithm>
#include <cmath>

namespace vesk_uv::packing {

double ComputeMinAreaOBBAngle(std::vector<UvPoint> pts) {
    std::sort(pts.begin(), pts.end(), [](const UvPoint& a, const UvPoint& b) {
        return a.u != b.u ? a.u < b.u : a.v < b.v;
    });
    std::vector<UvPoint> uniq;
    uniq.reserve(pts.size());
    for (const UvPoint& p : pts)
        if (uniq.empty() || std::fabs(p.u - uniq.back().u) > 1e-6f || std::fabs(p.v - uniq.back().v) > 1e-6f)
            uniq.push_back(p);
    if (uniq.size() < 3) return 0.0;
    auto cross = [](const UvPoint& o, const UvPoint& a, const UvPoint& b) {
        return (double(a.u) - o.u) * (double(b.v) - o.v) - (double(a.v) - o.v) * (double(b.u) - o.u);
    };
    std::vector<UvPoint> hull(2 * uniq.size());
    size_t k = 0;
    for (const UvPoint& p : uniq) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
        hull[k++] = p;
    }
    // The upper chain runs back from the second-last point; t stops it from popping the finished
    // lower chain.
    for (size_t i = uniq.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], uniq[i]) <= 0) --k;
        hull[k++] = uniq[i];
    }
    // The upper chain ends on the starting point again, so that repeat is cut off. Collinear input
    // leaves two points here and returns 0.
    hull.resize(k > 0 ? k - 1 : 0);
    const size_t m = hull.size();
    if (m < 3) return 0.0;
    // Rotating calipers: the three extreme points (largest and smallest along
    // the edge, farthest along its normal) come from one full scan for the
    // first edge and only move forward round the hull as the edge direction
    // turns, so the whole search is linear in the hull size.
    auto along = [&](size_t i, double dx, double dy) { return dx * hull[i].u + dy * hull[i].v; };
    auto across = [&](size_t i, double dx, double dy) { return -dy * hull[i].u + dx * hull[i].v; };
    double bestArea = 1e300, bestAngle = 0.0;
    bool scanned = false;
    size_t iMaxE = 0, iMinE = 0, iMaxN = 0;
    for (size_t e = 0; e < m; ++e) {
        const UvPoint& a = hull[(e + m - 1) % m];
        const UvPoint& b = hull[e];
        double dx = double(b.u) - a.u, dy = double(b.v) - a.v;
        const double len = std::hypot(dx, dy);
        if (len < 1e-12) continue;
        dx /= len;
        dy /= len;
        if (!scanned) {
            for (size_t i = 1; i < m; ++i) {
                if (along(i, dx, dy) > along(iMaxE, dx, dy)) iMaxE = i;
                if (along(i, dx, dy) < along(iMinE, dx, dy)) iMinE = i;
                if (across(i, dx, dy) > across(iMaxN, dx, dy)) iMaxN = i;
            }
            scanned = true;
        } else {
            // Ties advance too, so a side parallel to the edge can't stall the walk; s caps it at
            // one lap.
            for (size_t s = 0; s < m && along((iMaxE + 1) % m, dx, dy) >= along(iMaxE, dx, dy); ++s)
                iMaxE = (iMaxE + 1) % m;
            for (size_t s = 0; s < m && along((iMinE + 1) % m, dx, dy) <= along(iMinE, dx, dy); ++s)
                iMinE = (iMinE + 1) % m;
            for (size_t s = 0; s < m && across((iMaxN + 1) % m, dx, dy) >= across(iMaxN, dx, dy); ++s)
                iMaxN = (iMaxN + 1) % m;
        }
        // The hull lies left of its edge, so the edge itself marks the box's lowest normal extent.
        const double n0 = -dy * a.u + dx * a.v;
        const double extE = along(iMaxE, dx, dy) - along(iMinE, dx, dy);
        const double extN = across(iMaxN, dx, dy) - n0;
        const double area = extE * extN;
        if (area < bestArea) {
            bestArea = area;
            // For an edge at 30 degrees, extents 3 along and 1 across give -30; 1 along and 3
            // across give 60, which lays the normal along u.
            bestAngle = extN > extE ? M_PI / 2 - std::atan2(dy, dx) : -std::atan2(dy, dx);
        }
    }
    return bestAngle;
}

}  // namespace vesk_uv::packing
