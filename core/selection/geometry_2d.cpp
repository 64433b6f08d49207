// The plain 2D tests under the shape selections and the 3D view's screen
// tests. Pure functions of their arguments.

#include <algorithm>
#include <cmath>

#include "core/selection/selection_shapes.h"

bool SelectionShapes::PointInPolygon2D(float x, float y, const std::vector<ImVec2>& polygon) {
    const size_t n = polygon.size();
    if (n < 3) return false;
    bool inside = false;
    // j trails i by one and starts at the last corner, which closes the outline.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const ImVec2& pi = polygon[i];
        const ImVec2& pj = polygon[j];
        // The strict test on both ends counts a corner shared by two edges correctly and skips
        // horizontal edges, so the division below has a real height.
        if ((pi.y > y) != (pj.y > y)) {
            const float X = (pj.x - pi.x) * (y - pi.y) / ((pj.y - pi.y) + 1e-12f) + pi.x;
            if (X > x) inside = !inside;
        }
    }
    return inside;
}

// Solves the point as a + s * (b - a) + t * (c - a), which works for either winding. For a (0,0),
// b (4,0), c (0,4) and point (1,2), s is 0.25 and t is 0.5. The small tolerance lets a point on a
// shared edge count for both triangles.
bool SelectionShapes::PointInTriangle2D(float px, float py, float ax, float ay, float bx, float by, float cx,
                                        float cy) {
    const float e0x = bx - ax, e0y = by - ay, e1x = cx - ax, e1y = cy - ay, e2x = px - ax, e2y = py - ay;
    const float d00 = e0x * e0x + e0y * e0y, d01 = e0x * e1x + e0y * e1y, d02 = e0x * e2x + e0y * e2y;
    const float d11 = e1x * e1x + e1y * e1y, d12 = e1x * e2x + e1y * e2y;
    const float k = 1.0f / (d00 * d11 - d01 * d01 + 1e-12f);
    const float s = (d11 * d02 - d01 * d12) * k;
    const float t = (d00 * d12 - d01 * d02) * k;
    return t >= -1e-4f && s >= -1e-4f && s + t <= 1.0001f;
}

float SelectionShapes::DistPointToSegment2D(float px, float py, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    const float len2 = dx * dx + dy * dy;
    if (len2 < 1e-20f) return std::sqrt((px - ax) * (px - ax) + (py - ay) * (py - ay));
    float t = ((px - ax) * dx + (py - ay) * dy) / len2;
    // std::clamp would pass a NaN through; an undefined t, such as infinity over infinity, falls
    // back to the first end.
    if (std::isnan(t)) t = 0.0f;
    // Past an end the nearest point is that end: from (13, 4) to the segment (0,0)-(10,0), t 1.3
    // becomes 1 and the distance is 5.
    t = std::clamp(t, 0.0f, 1.0f);
    const float qx = ax + t * dx - px, qy = ay + t * dy - py;
    return std::sqrt(qx * qx + qy * qy);
}

bool SelectionShapes::SegmentIntersectsRect2D(float ax, float ay, float bx, float by, float x0, float y0,
                                              float x1, float y1) {
    // A segment with a NaN end lies nowhere; without this test the clip below
    // would let it through (every comparison with NaN is false).
    if (std::isnan(ax) || std::isnan(ay) || std::isnan(bx) || std::isnan(by)) return false;
    // The rectangle's corners may come in any order, and touching its border counts as a hit.
    const float rx0 = std::min(x0, x1), rx1 = std::max(x0, x1);
    const float ry0 = std::min(y0, y1), ry1 = std::max(y0, y1);
    if (rx0 > std::max(ax, bx) || std::min(ax, bx) > rx1) return false;
    if (ry0 > std::max(ay, by) || std::min(ay, by) > ry1) return false;
    auto inside = [&](float x, float y) { return x >= rx0 && x <= rx1 && y >= ry0 && y <= ry1; };
    if (inside(ax, ay) || inside(bx, by)) return true;
    float t0 = 0.0f, t1 = 1.0f;
    // Narrows the part t0..t1 of the segment that lies between lo and hi on one axis. For
    // (0,3)-(3,0) against the unit square, x leaves 0..1/3 and y needs 2/3..1, so nothing remains
    // and the segment misses.
    auto clip = [&](float a, float delta, float lo, float hi) {
        if (std::fabs(delta) < 1e-20f) return a >= lo && a <= hi;
        float enter = (lo - a) / delta, leave = (hi - a) / delta;
        if (delta < 0.0f) std::swap(enter, leave);
        t0 = std::max(t0, enter);
        t1 = std::min(t1, leave);
        return t0 <= t1;
    };
    if (!clip(ax, bx - ax, rx0, rx1)) return false;
    if (!clip(ay, by - ay, ry0, ry1)) return false;
    return t0 <= t1;
}

// Tests the outline only: a segment wholly inside the polygon touches no edge and gives false, so
// a filled test also needs PointInPolygon2D.
bool SelectionShapes::SegmentIntersectsPolygon2D(float ax, float ay, float bx, float by,
                                                 const std::vector<ImVec2>& polygon) {
    const size_t n = polygon.size();
    if (n < 2) return false;
    auto cross = [](double ux, double uy, double vx, double vy) { return ux * vy - uy * vx; };
    auto inBox = [](float px, float py, float sx, float sy, float tx, float ty) {
        return px >= std::min(sx, tx) - 1e-6f && px <= std::max(sx, tx) + 1e-6f && py >= std::min(sy, ty) - 1e-6f &&
               py <= std::max(sy, ty) + 1e-6f;
    };
    for (size_t i = 0; i < n; ++i) {
        const ImVec2& P = polygon[i];
        const ImVec2& Q = polygon[(i + 1) % n];
        const double dA = cross(Q.x - P.x, Q.y - P.y, ax - P.x, ay - P.y);
        const double dB = cross(Q.x - P.x, Q.y - P.y, bx - P.x, by - P.y);
        const double dP = cross(bx - ax, by - ay, P.x - ax, P.y - ay);
        const double dQ = cross(bx - ax, by - ay, Q.x - ax, Q.y - ay);
        // A proper crossing needs each segment's ends strictly on opposite sides of the other. The
        // four tests after it catch what this leaves out: an end resting on the other segment, and
        // collinear overlap.
        if (((dA > 0 && dB < 0) || (dA < 0 && dB > 0)) && ((dP > 0 && dQ < 0) || (dP < 0 && dQ > 0))) return true;
        if (std::fabs(dA) <= 1e-12 && inBox(ax, ay, P.x, P.y, Q.x, Q.y)) return true;
        if (std::fabs(dB) <= 1e-12 && inBox(bx, by, P.x, P.y, Q.x, Q.y)) return true;
        if (std::fabs(dP) <= 1e-12 && inBox(P.x, P.y, ax, ay, bx, by)) return true;
        if (std::fabs(dQ) <= 1e-12 && inBox(Q.x, Q.y, ax, ay, bx, by)) return true;
    }
    return false;
}
