/*
 * Runs integer outlines through the clipping library's union, intersection and offset, and
 * converts the results to double outlines. The three library calls clear `out` before they read
 * their input, so `out` must not be the same object as an input list. A library exception leaves
 * `out` empty and returns false.
 */
#include "core/packing/clipper_adapter.h"

#include <exception>

namespace vesk_uv::packing {

double SignedArea(const Path64& path) {
    const size_t n = path.size();
    if (n < 3) return 0.0;
    double a = 0.0;
    const Point64* prev = &path[n - 1];
    for (const Point64& p : path) {
        // Coordinates become doubles before they are added, so large grid values cannot overflow.
        // The square (0,0), (1,0), (1,1), (0,1) sums to 2 and gives area 1.
        a += (double(prev->Y) + double(p.Y)) * (double(prev->X) - double(p.X));
        prev = &p;
    }
    return a * 0.5;
}

bool UnionNonZero(const Paths64& subject, Paths64& out) {
    out.clear();
    try {
        ClipperLib::Clipper c;
        // Without this the library drops vertices that lie on a straight line between their
        // neighbours.
        c.PreserveCollinear(true);
        c.AddPaths(subject, ClipperLib::ptSubject, true);
        return c.Execute(ClipperLib::ctUnion, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    } catch (const std::exception&) {
        out.clear();
        return false;
    }
}

bool IntersectNonZero(const Paths64& subject, const Paths64& clip, Paths64& out) {
    out.clear();
    try {
        ClipperLib::Clipper c;
        c.PreserveCollinear(true);
        c.AddPaths(subject, ClipperLib::ptSubject, true);
        c.AddPaths(clip, ClipperLib::ptClip, true);
        return c.Execute(ClipperLib::ctIntersection, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    } catch (const std::exception&) {
        out.clear();
        return false;
    }
}

bool OffsetMiter(const Paths64& paths, double delta, Paths64& out) {
    out.clear();
    try {
        // The second argument is the arc tolerance, which matters for round joins only.
        ClipperLib::ClipperOffset o(2.0, 0.25);
        o.AddPaths(paths, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
        o.Execute(out, delta);
        return true;
    } catch (const std::exception&) {
        out.clear();
        return false;
    }
}

PathsD ToPathsD(const Paths64& paths, double unit) {
    PathsD r;
    r.reserve(paths.size());
    for (const Path64& p : paths) {
        PathD d;
        d.reserve(p.size());
        // With unit 1e-7, X = 5,000,000 becomes 0.5.
        for (const Point64& q : p) d.push_back({double(q.X) * unit, double(q.Y) * unit});
        r.push_back(std::move(d));
    }
    return r;
}

}  // namespace vesk_uv::packing
