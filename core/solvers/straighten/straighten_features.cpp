// Feature detections on a finished work mesh: boundary notches (a short dip of
// the outer boundary between two runs of one straight line, bridged by a cut
// chord) and cut-off regions (a small part hanging on the island through one
// short neck edge). They only add flags and chord edges.

#include <algorithm>
#include <deque>

#include "core/solvers/straighten/straighten_internal.h"

namespace uv_ops {

namespace {

// Both detectors read the finished mesh and write their findings back as flags on its vertices,
// edges and triangles. The notch search walks the outer loop in layout UV, compares runs of a few
// edges with the chord between their ends, and marks that chord as cut, adding it to the edge
// tables when the mesh has no such edge. The region search takes short edges with a triangle on
// both sides and both ends on the outer loop, floods one side and flags the smaller part. It skips
// cut chords, so it respects only notches found before it runs.
bool UnitDir(const Vec2d& from, const Vec2d& to, Vec2d& out) {
    const Vec2d d = Sub(to, from);
    const double l = Len(d);
    if (l < 1e-10) return false;
    out = {d[0] / l, d[1] / l};
    return true;
}

// Measures to the infinite line, not the segment: the cross product is a parallelogram area, and
// dividing by its base leaves the height. With a = (0,0,0), b = (2,0,0) and p = (5,3,0) that is 6
// / 2 = 3. When a and b coincide, the distance to a is used.
double DistToLine3(const Vec3d& p, const Vec3d& a, const Vec3d& b) {
    const Vec3d d = Sub(b, a);
    const double l = Len(d);
    if (l <= 0.0) return Len(Sub(p, a));
    return Len(Cross(Sub(p, a), d)) / l;
}

}  // namespace

void DetectBoundaryNotches(IslandWorkMesh& work, const TrimAlignConfig& config, TrimAlignStats& stats) {
    if (work.outerLoop < 0) return;
    const BoundaryLoop loop = work.boundaryLoops[size_t(work.outerLoop)];
    const int64_t n = int64_t(loop.vertices.size());
    if (n <= 6) return;
    const double theta = double(config.smoothAngleDeg) * kDegToRad;
    // Flips the cross products of a clockwise loop, so that a positive offset from a chord means
    // the inner side whichever way the loop runs.
    const double g = loop.signedAreaUV >= 0.0 ? 1.0 : -1.0;
    // Indices may run past either end, and % keeps the sign of a negative operand, hence the
    // second wrap: with n = 10, i = -1 gives (-1 + 10) % 10 = 9.
    auto q = [&](int64_t i) { return loop.vertices[size_t(((i % n) + n) % n)]; };
    auto uv = [&](int64_t i) -> const Vec2d& { return work.layoutUV[q(i)]; };
    auto P = [&](int64_t i) -> const Vec3d& { return work.positions[q(i)]; };
    auto edgeAt = [&](int64_t i) { return loop.edges[size_t(((i % n) + n) % n)]; };
    std::vector<uint8_t> used(size_t(n), 0);
    auto isUsed = [&](int64_t i) { return used[size_t(((i % n) + n) % n)] != 0; };

    for (int64_t i = 0; i < n; ++i) {
        if (used[size_t(i)]) continue;
        Vec2d dinStart;
        if (!UnitDir(uv(i - 1), uv(i), dinStart)) continue;
        // The first match ends the search, so the shortest run starting here wins. The bound
        // leaves at least four loop edges outside the run: with n = 7, l stops at 3.
        for (int64_t l = 2; l <= 8 && l + 3 < n; ++l) {
            bool blocked = false;
            for (int64_t k = i; k < i + l && !blocked; ++k) blocked = isUsed(k);
            if (blocked) continue;
            const Vec2d c = Sub(uv(i + l), uv(i));
            const double cl = Len(c);
            if (cl < 1e-10) continue;
            const double chord3 = Len(Sub(P(i + l), P(i)));
            if (chord3 < 1e-10 || chord3 > 0.35 * work.principalLength) continue;
            Vec2d dout;
            if (!UnitDir(uv(i + l), uv(i + l + 1), dout)) continue;
            const Vec2d dc = {c[0] / cl, c[1] / cl};
            // dout may be replaced below by a longer span, while the turn test needs the real edge
            // leaving the run.
            const Vec2d doutRaw = dout;
            Vec2d din = dinStart;
            if (n > 10) {
                // A small kink beside the notch can spoil the direction of the adjoining edge, so
                // spans of 2 to 4 edges are tried and the first within theta of the chord is
                // taken. If none fits, the angle test below rejects the run.
                if (AngleBetween(dc, din) > theta)
                    for (int64_t back = 2; back <= 4; ++back) {
                        Vec2d d;
                        if (!UnitDir(uv(i - back), uv(i), d)) continue;
                        if (AngleBetween(dc, d) <= theta) {
                            din = d;
                            break;
                        }
                    }
                if (AngleBetween(dc, dout) > theta)
                    for (int64_t fwd = 2; fwd <= 4; ++fwd) {
                        Vec2d d;
                        if (!UnitDir(uv(i + l), uv(i + l + fwd), d)) continue;
                        if (AngleBetween(dc, d) <= theta) {
                            dout = d;
                            break;
                        }
                    }
            }
            // The third comparison matters because two directions can lie within theta of the
            // chord on opposite sides and still differ by up to twice theta.
            if (AngleBetween(din, dc) > theta || AngleBetween(dc, dout) > theta || AngleBetween(din, dout) > theta)
                continue;
            double depth = -1e300, bulge = 0.0;
            bool inner = true;
            for (int64_t x = i + 1; x <= i + l - 1; ++x) {
                const Vec2d r = Sub(uv(x), uv(i));
                // dc has unit length, so sd is a UV distance, while proj is a fraction of the
                // chord. On a counterclockwise loop with a chord from (0,0) to (4,0), the corner
                // (2,1) gives sd = 1 and proj = 0.5.
                const double sd = g * Cross(dc, r);
                const double proj = Dot(r, dc) / cl;
                if (!(sd > 1e-6 * cl) || proj < -0.25 || proj > 1.25) {
                    inner = false;
                    break;
                }
                depth = std::max(depth, sd);
                bulge = std::max(bulge, DistToLine3(P(x), P(i), P(i + l)));
            }
            if (!inner) continue;
            // Largest turn along the run, in degrees.
            double turn = 0.0;
            auto turnAt = [&](const Vec2d& a, const Vec2d& b) {
                if (Len(a) <= 1e-12 || Len(b) <= 1e-12) return;
                const Vec2d ua = {a[0] / Len(a), a[1] / Len(a)}, ub = {b[0] / Len(b), b[1] / Len(b)};
                turn = std::max(turn, AngleBetween(ua, ub) * kRadToDeg);
            };
            for (int64_t x = i; x <= i + l - 1; ++x) turnAt(Sub(uv(x), uv(x - 1)), Sub(uv(x + 1), uv(x)));
            turnAt(Sub(uv(i + l), uv(i + l - 1)), doutRaw);
            // For the run (0,0), (2,1), (4,0) the middle corner turns by about 53 degrees and the
            // depth 1 lies between 0.32 and 18, so only the 3D bulge is left to decide.
            if (!(turn >= 28.0 && depth >= 0.08 * cl && bulge < 0.78 * work.stripWidth && depth < 4.5 * cl)) continue;

            for (int64_t k = i; k < i + l; ++k) {
                used[size_t(((k % n) + n) % n)] = 1;
                work.edges[edgeAt(k)].notch = 1;
            }
            for (int64_t x = i + 1; x <= i + l - 1; ++x) work.inNotch[q(x)] = 1;
            const uint32_t a = q(i), b = q(i + l);
            const int32_t existing = work.FindEdge(a, b);
            if (existing >= 0) {
                work.edges[size_t(existing)].cutChord = 1;
            } else {
                // The new edge is given no triangles, so code reading triangles[0] of a boundary
                // edge must check for an empty list first.
                WorkEdge e;
                e.a = std::min(a, b);
                e.b = std::max(a, b);
                e.length3D = chord3;
                e.lengthUV = cl;
                e.polygonEdge = 1;
                e.boundary = 1;
                e.cutChord = 1;
                const uint32_t id = uint32_t(work.edges.size());
                work.edges.push_back(std::move(e));
                work.edgeIndex[EdgeKey(a, b)] = id;
                work.vertexEdges[a].push_back(id);
                work.vertexEdges[b].push_back(id);
            }
            ++stats.notches;
            break;
        }
    }
}

void DetectCutRegions(IslandWorkMesh& work) {
    const uint32_t T = uint32_t(work.triangles.size());
    std::vector<uint32_t> label(T, 0);
    uint32_t counter = 0;
    std::vector<uint32_t> collected;
    std::vector<uint8_t> inRegion(T, 0);
    for (uint32_t k = 0; k < work.edges.size(); ++k) {
        const WorkEdge& neck = work.edges[k];
        if (neck.cutChord || neck.triangles.size() != 2) continue;
        if (!work.onOuterLoop[neck.a] || !work.onOuterLoop[neck.b]) continue;
        if (!(neck.length3D < 0.55 * work.stripWidth)) continue;
        const uint32_t t0 = neck.triangles[0], t1 = neck.triangles[1];
        // A fresh label for each neck makes the marks of earlier floods stale without clearing the
        // array.
        const uint32_t lab = ++counter;
        collected.clear();
        std::deque<uint32_t> queue{t0};
        label[t0] = lab;
        bool reached = false;
        while (!queue.empty() && !reached) {
            const uint32_t t = queue.front();
            queue.pop_front();
            collected.push_back(t);
            const WorkTri& tri = work.triangles[t];
            for (int j = 0; j < 3 && !reached; ++j) {
                const int32_t e = work.FindEdge(tri.v[j], tri.v[(j + 1) % 3]);
                if (e < 0 || uint32_t(e) == k) continue;
                for (uint32_t o : work.edges[size_t(e)].triangles) {
                    if (label[o] == lab) continue;
                    // The far triangle was reached by a way around the edge, so cutting here would
                    // not split the island.
                    if (o == t1) {
                        reached = true;
                        break;
                    }
                    label[o] = lab;
                    queue.push_back(o);
                }
            }
        }
        if (reached) continue;
        double a = 0.0;
        for (uint32_t t : collected) a += work.triangles[t].restArea;
        const double r = std::max(work.area3D - a, 0.0);
        // With area3D = 100, sides of 90 and 10 pass because 10 is below 16, while 80 and 20 are
        // dropped.
        if (std::min(a, r) >= 0.16 * work.area3D) continue;
        std::vector<uint32_t> region;
        if (a <= r) {
            region = collected;
        } else {
            for (uint32_t t = 0; t < T; ++t)
                if (label[t] != lab) region.push_back(t);
        }
        // The division rounds down: with 9 triangles the limit is 4, so a region may hold at most
        // 3.
        if (region.size() >= T / 2) continue;
        std::fill(inRegion.begin(), inRegion.end(), 0);
        for (uint32_t t : region) inRegion[t] = 1;
        // The boundary running almost straight through a neck end means the
        // edge is no neck.
        auto straightThrough = [&](uint32_t x) {
            std::vector<Vec2d> inside, outside;
            for (uint32_t e : work.vertexEdges[x]) {
                const WorkEdge& we = work.edges[e];
                if (!we.boundary || we.cutChord || e == k) continue;
                const uint32_t o = we.a == x ? we.b : we.a;
                Vec2d d;
                if (!UnitDir(work.layoutUV[x], work.layoutUV[o], d)) continue;
                if (!we.triangles.empty() && inRegion[we.triangles[0]]) inside.push_back(d);
                else outside.push_back(d);
            }
            // Both vectors have unit length and leave x, so their dot product is the cosine of the
            // angle between them. The test fires above 148 degrees, that is, within 32 degrees of
            // a straight line.
            for (const Vec2d& o : outside)
                for (const Vec2d& i : inside)
                    if (Dot(o, i) < -0.848048096156426) return true;
            return false;
        };
        if (straightThrough(neck.a) || straightThrough(neck.b)) continue;
        for (uint32_t t : region) {
            work.triangles[t].inCutRegion = 1;
            // The neck ends also belong to the rest of the island, so this region leaves them
            // unflagged.
            for (uint32_t v : work.triangles[t].v)
                if (v != neck.a && v != neck.b) work.inCutRegion[v] = 1;
        }
        for (WorkEdge& e : work.edges) {
            if (e.cutChord || e.triangles.empty()) continue;
            bool all = true;
            // The triangle flags include regions of earlier necks. The neck edge has a triangle on
            // each side, so its own region alone does not flag it.
            for (uint32_t t : e.triangles) all = all && work.triangles[t].inCutRegion;
            if (all) e.inCutRegion = 1;
        }
    }
}

}  // namespace uv_ops
