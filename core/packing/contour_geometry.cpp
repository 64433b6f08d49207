/*
 * Thins long traced outlines, builds convex hulls and picks the turn that gives a hull its
 * smallest box. Simplification works on the integer grid: the ring is cut into two open chains,
 * and RdpMarkOpenRange marks the points to keep in one shared array, again from scratch for each
 * larger tolerance. The hull and angle routines work in doubles, and PreAlignmentAngle compares
 * candidate turns by box area.
 */
#include "core/packing/contour_geometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk_uv::packing {

void RdpMarkOpenRange(const Path64& pts, const std::vector<uint64_t>& chain, size_t last, double toleranceSq,
                      std::vector<uint8_t>& keep) {
    std::vector<std::pair<size_t, size_t>> stack;
    stack.reserve(64);
    // The two end points of the chain are never marked here; the caller has to mark them.
    stack.push_back({0, last});
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        if (a + 1 >= b) continue;
        const Point64& P = pts[chain[a]];
        const Point64& Q = pts[chain[b]];
        const double qx = double(Q.X) - double(P.X), qy = double(Q.Y) - double(P.Y);
        const double L2 = qx * qx + qy * qy;
        double best = -1.0;
        size_t bi = a;
        for (size_t i = a + 1; i < b; ++i) {
            const Point64& X = pts[chain[i]];
            const double dx = double(X.X) - double(P.X), dy = double(X.Y) - double(P.Y);
            double d2;
            // The squared distance to the line through P and Q, so no square root is needed: for P
            // (0,0), Q (10,0) and X (4,3), c is -30 and d2 is 900 / 100 = 9. When P and Q coincide
            // there is no line, and the distance to P is used.
            if (L2 > 1e-6) {
                const double c = dx * qy - dy * qx;
                d2 = c * c / L2;
            } else {
                d2 = dx * dx + dy * dy;
            }
            if (d2 > best) {
                best = d2;
                bi = i;
            }
        }
        // The farthest point lies strictly between a and b, so both halves are shorter than the
        // range and the loop ends.
        if (best > toleranceSq) {
            keep[chain[bi]] = 1;
            stack.push_back({a, bi});
            stack.push_back({bi, b});  // handled next
        }
    }
}

Path64 SimplifyClosedContourRdp(const Path64& path, double* tolerance) {
    const size_t n = path.size();
    if (tolerance) *tolerance = 0.0;
    if (n <= kMaxContourPoints) return path;
    // d becomes the leftmost point and c the rightmost, with ties settled by Y. They are the fixed
    // ends that split the closed ring into two chains.
    size_t d = 0, c = 0;
    int64_t mnX = path[0].X, mxX = path[0].X, mnY = path[0].Y, mxY = path[0].Y;
    for (size_t i = 1; i < n; ++i) {
        const Point64& p = path[i];
        if (p.X < path[d].X || (p.X == path[d].X && p.Y < path[d].Y)) d = i;
        if (p.X > path[c].X || (p.X == path[c].X && p.Y > path[c].Y)) c = i;
        mnX = std::min<int64_t>(mnX, p.X); mxX = std::max<int64_t>(mxX, p.X);
        mnY = std::min<int64_t>(mnY, p.Y); mxY = std::max<int64_t>(mxY, p.Y);
    }
    // Happens only when all points coincide; the point half a ring away then gives both chains two
    // ends.
    if (c == d) c = (c + n / 2) % n;
    const double diag = std::hypot(double(mxX - mnX), double(mxY - mnY));
    std::vector<uint64_t> chainA, chainB;
    // Both chains include both ends and wrap past the last index. With n = 600, d = 10 and c =
    // 300, chain A has 291 points and chain B has 311.
    for (size_t i = d;; i = (i + 1) % n) {
        chainA.push_back(i);
        if (i == c) break;
    }
    for (size_t i = c;; i = (i + 1) % n) {
        chainB.push_back(i);
        if (i == d) break;
    }
    // Starts at 0.02 % of the box diagonal, but at least 1000 grid units. A diagonal of 1e7 starts
    // at 2000, and seven growth steps of 1.65 take it to about 66,600.
    double t = std::max(diag * 2e-4, 1000.0);
    std::vector<uint8_t> keep(n);
    Path64 out;
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Each attempt marks the original path afresh, so the errors of successive attempts do not
        // add up and `t` alone bounds the distance.
        std::fill(keep.begin(), keep.end(), 0);
        keep[c] = keep[d] = 1;
        RdpMarkOpenRange(path, chainA, chainA.size() - 1, t * t, keep);
        RdpMarkOpenRange(path, chainB, chainB.size() - 1, t * t, keep);
        out.clear();
        for (size_t i = 0; i < n; ++i)
            if (keep[i]) out.push_back(path[i]);
        if (out.size() <= kMaxContourPoints) {
            // Fewer than three points enclose no area, so the full path is returned, with the
            // tolerance still 0.
            if (out.size() < 3) return path;
            if (tolerance) *tolerance = t;
            return out;
        }
        // The last attempt is returned even if it still exceeds kMaxContourPoints.
        if (attempt == 7) {
            if (tolerance) *tolerance = t;
            return out;
        }
        t *= 1.65;
    }
    return out;
}

PathD ComputeConvexHull2D(const PathsD& paths) {
    bool anyPositive = false;
    std::vector<double> areas(paths.size(), 0.0);
    for (size_t i = 0; i < paths.size(); ++i) {
        const PathD& p = paths[i];
        if (p.size() <= 2) continue;
        double a = 0.0;
        const PointD* prev = &p.back();
        for (const PointD& q : p) {
            a += (prev->y + q.y) * (prev->x - q.x);
            prev = &q;
        }
        areas[i] = a * 0.5;
        if (areas[i] > 0) anyPositive = true;
    }
    std::vector<PointD> pts;
    for (size_t i = 0; i < paths.size(); ++i) {
        // Holes lie inside outer paths and cannot reach the hull, so they are skipped as soon as
        // one positive path exists.
        if (anyPositive && (paths[i].size() <= 2 || !(areas[i] > 0))) continue;
        for (const PointD& q : paths[i])
            if (std::isfinite(q.x) && std::isfinite(q.y)) pts.push_back(q);
    }
    if (pts.size() < 3) return {};
    // The hull passes below rely on this order by x, then y; it also brings equal points together
    // for the duplicate check.
    std::sort(pts.begin(), pts.end(), [](const PointD& a, const PointD& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    std::vector<PointD> u;
    for (const PointD& p : pts)
        if (u.empty() || std::fabs(p.x - u.back().x) > 1e-9 || std::fabs(p.y - u.back().y) > 1e-9) u.push_back(p);
    if (u.size() < 3) return {};
    auto cross = [](const PointD& o, const PointD& a, const PointD& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    PathD h(2 * u.size());
    size_t k = 0;
    // Lower chain, left to right. Popping on a cross product of 0 as well as on right turns drops
    // points in the middle of a straight edge.
    for (const PointD& p : u) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p) <= 0) --k;
        h[k++] = p;
    }
    // Upper chain, right to left, starting one before the last point, which the lower chain
    // already holds. The bound t keeps this pass from popping points of the lower chain.
    for (size_t i = u.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(h[k - 2], h[k - 1], u[i]) <= 0) --k;
        h[k++] = u[i];
    }
    // The upper chain ends on the starting point again, so the last entry is dropped. Collinear
    // input leaves only two points here and gives an empty hull.
    h.resize(k > 0 ? k - 1 : 0);
    if (h.size() < 3) return {};
    return h;
}

double EvalHullAabbArea(const PathD& hull, double c, double s) {
    double mnX = 1e30, mxX = -1e30, mnY = 1e30, mxY = -1e30;
    for (const PointD& p : hull) {
        const double x = c * p.x - s * p.y, y = s * p.x + c * p.y;
        mnX = std::min(mnX, x); mxX = std::max(mxX, x);
        mnY = std::min(mnY, y); mxY = std::max(mxY, y);
    }
    return (mxX - mnX) * (mxY - mnY);
}

double PreAlignmentAngle(const PathD& hull, int32_t mode) {
    if (hull.size() < 3 || mode == 3) return 0.0;
    double best = EvalHullAabbArea(hull, 1.0, 0.0), angle = 0.0;
    auto consider = [&](double c, double s, double a) {
        const double area = EvalHullAabbArea(hull, c, s);
        // A turn must win by more than one part in 1e9, so rounding noise cannot replace the
        // unturned hull or an earlier candidate.
        if (area < 0.999999999 * best) {
            best = area;
            angle = a;
        }
    };
    if (mode == 0) {
        consider(6.123233995736766e-17, 1.0, M_PI / 2);
    } else if (mode == 1) {
        consider(0.7071067811865476, 0.7071067811865475, M_PI / 4);
        consider(6.123233995736766e-17, 1.0, M_PI / 2);
        consider(-0.7071067811865475, 0.7071067811865476, 3 * M_PI / 4);
    } else {
        // A smallest enclosing box always has a side along some hull edge, so testing the edge
        // directions is enough.
        const size_t m = hull.size();
        for (size_t k = 0; k < m; ++k) {
            const PointD& a = hull[k];
            const PointD& b = hull[(k + 1) % m];
            const double dx = b.x - a.x, dy = b.y - a.y, L = std::hypot(dx, dy);
            if (!(L > 1e-12)) continue;
            const double ex = dx / L, ey = dy / L;
            double s0 = 1e300, s1 = -1e300, t0 = 1e300, t1 = -1e300;
            for (const PointD& p : hull) {
                // s runs along the edge and t across it, so W and V are the box sides in the
                // edge's own frame.
                const double s = ex * p.x + ey * p.y, t = -ey * p.x + ex * p.y;
                s0 = std::min(s0, s); s1 = std::max(s1, s);
                t0 = std::min(t0, t); t1 = std::max(t1, t);
            }
            const double W = s1 - s0, V = t1 - t0;
            if (W * V < 0.999999999 * best) {
                best = W * V;
                const double phi = std::atan2(ey, ex);
                // Turning by -phi lays the edge along x; if the box is then taller than wide, a
                // further quarter turn puts its long side on x. An edge at 30 degrees with W = 1
                // and V = 3 gives 60 degrees.
                angle = W < V ? M_PI / 2 - phi : -phi;
            }
        }
    }
    // Turns of at most 1e-4 radians count as none.
    return std::fabs(angle) <= 1e-4 ? 0.0 : angle;
}

}  // namespace vesk_uv::packing
