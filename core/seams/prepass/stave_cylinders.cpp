// Cylinders from stave facets: neighbouring planar regions that hinge about
// an axis parallel to their shared border are linked, chains of links are
// followed with a running axis, and a chain whose normals fit one axis,
// bends far enough and is bounded by sharp or wide borders is a cylinder.

#include <algorithm>
#include <cmath>

#include "core/seams/geometry/eigensolve_sym3x3.h"
#include "core/seams/geometry/canonical_axis.h"
#include "core/seams/prepass/prepass_context.h"

namespace vadura_didaru::prepass {

namespace {

// One record per mesh edge between two regions. The key holds the lower region index in its upper
// 32 bits and the higher one below, so sorting by key brings the edges of a border together.
struct PairEdgeAcc {
    uint64_t key;
    Vec3f dir;  // direction x length
    float len;
};

// Stored on both regions of a pair, each copy naming the opposite one. The angle is in radians,
// and alignment is the cosine between the shared border and the hinge axis.
struct StaveLink {
    uint32_t other;
    Vec3f axis;
    float angle;
    float alignment;
};

Vec3f ToF(const Vec3d& v) { return {float(v[0]), float(v[1]), float(v[2])}; }

// Regions by area (larger first, equal within 1e-7 relative), then the
// centroid order, then the index.
std::vector<uint32_t> RegionOrder(const Context& c, const Work& w) {
    // The index breaks the last ties. A fixed order matters because FindCylinders seeds its chains
    // in it, and an earlier chain can claim regions that a later one would have used.
    struct Item {
        int64_t area;
        CentroidKey pos;
        uint32_t r;
    };
    std::vector<Item> items(w.regions.size());
    for (uint32_t r = 0; r < items.size(); ++r)
        items[r] = {RelativeBucket(w.regions[r].area, 1e-7), MakeCentroidKey(c, w.regions[r].centroid), r};
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.area != b.area) return a.area > b.area;
        const int o = CompareCentroid(a.pos, b.pos);
        if (o != 0) return o < 0;
        return a.r < b.r;
    });
    std::vector<uint32_t> order(items.size());
    for (size_t i = 0; i < items.size(); ++i) order[i] = items[i].r;
    return order;
}

}  // namespace

// Works in three stages: collect border edges per region pair, turn suitable pairs into links,
// then grow and test chains. regionCyl tracks the state of a region: -1 is free, -2 is in the
// chain being tested, 0 or more is a cylinder id. No -2 remains on return.
void FindCylinders(const Context& c, Work& w) {
    const PrecomputedHighMesh& pre = c.pre;
    const size_t R = w.regions.size();
    w.regionCyl.assign(R, -1);
    w.cylinders.clear();
    if (R == 0) return;
    constexpr float kDeg = float(3.14159265358979323846 / 180.0);
    // Two staves may differ by at most 32.5 degrees, or by the crease angle if that is smaller: a
    // setting of 45 gives 32.5, a setting of 20 gives 20.
    const float cosPair = std::cos(std::min(c.creaseDeg, 32.5f) * kDeg);

    std::vector<PairEdgeAcc> pairs;
    for (uint32_t e = 0; e < c.E; ++e) {
        if (!c.Walkable(e)) continue;
        const uint32_t a = pre.edge_poly0[e], b = pre.edge_poly1[e];
        if (a >= c.P || b >= c.P) continue;
        const int32_t la = w.label[a], lb = w.label[b];
        if (la < 0 || lb < 0 || la == lb) continue;
        if (w.regions[size_t(la)].nonplanar_seed || w.regions[size_t(lb)].nonplanar_seed) continue;
        const float d = float(Clamp1(Dot3(w.regions[size_t(la)].normal, w.regions[size_t(lb)].normal)));
        if (!(d > cosPair)) continue;
        uint32_t v0, v1;
        // Stands in when the edge's vertices cannot be read or coincide, so the direction never
        // comes from a division by zero.
        Vec3f dir{1, 0, 0};
        if (c.mv.EdgeVerts(e, v0, v1) && v0 < c.mv.VertCount() && v1 < c.mv.VertCount()) {
            const Vec3f t = c.mv.Pos(v1) - c.mv.Pos(v0);
            const float len = Length(t);
            if (len > 1e-12f) dir = t / len;
        }
        dir = CanonicalizeAxisSign(dir);
        // Putting the lower index first gives both orientations of an edge one key: regions 7 and
        // 3 and regions 3 and 7 both become the pair (3, 7).
        const uint32_t lo = uint32_t(std::min(la, lb)), hi = uint32_t(std::max(la, lb));
        pairs.push_back({(uint64_t(lo) << 32) | hi, dir * pre.edge_length[e], pre.edge_length[e]});
    }
    // A stable sort keeps edges of one pair in mesh order, so the floating-point sums below come
    // out the same on each run.
    std::stable_sort(pairs.begin(), pairs.end(), [](const PairEdgeAcc& x, const PairEdgeAcc& y) { return x.key < y.key; });

    std::vector<std::vector<StaveLink>> links(R);
    for (size_t i = 0; i < pairs.size();) {
        size_t j = i;
        Vec3f s{0, 0, 0};
        for (; j < pairs.size() && pairs[j].key == pairs[i].key; ++j) {
            // An edge direction has no meaningful sign, so one that points against the sum is
            // subtracted; otherwise parallel border edges could cancel each other.
            if (Dot(pairs[j].dir, s) < 0.0f) {
                s -= pairs[j].dir;
            } else {
                s += pairs[j].dir;
            }
        }
        const uint32_t a = uint32_t(pairs[i].key >> 32), b = uint32_t(pairs[i].key & 0xFFFFFFFFu);
        i = j;
        const PlanarRegion& ra = w.regions[a];
        const PlanarRegion& rb = w.regions[b];
        const double wa = ra.width, wb = rb.width;
        // Staves of one cylinder have similar widths: 1 and 2 may link, 1 and 3 may not.
        if (std::max(wa, wb) > 2.4 * std::max(std::min(wa, wb), 1e-12)) continue;
        const Vec3d cr = Cross3(ra.normal, rb.normal);
        // The length of the cross product of two unit normals is the sine of their angle. Nearly
        // parallel normals give no usable hinge axis and are dropped next.
        const double h = Len3(cr);
        if (h < 1e-4) continue;
        const Vec3f axis = CanonicalizeAxisSign(ToF(Vec3d{cr[0] / h, cr[1] / h, cr[2] / h}));
        const float sl = Length(s);
        const Vec3f sh = sl > 1e-12f ? s / sl : Vec3f{0, 0, 1};
        const float alignment = std::fabs(Dot(sh, axis));
        // The border must run within about 15 degrees of the hinge axis, as the long side of a
        // stave does.
        if (alignment < 0.965f) continue;
        const float angle = float(std::asin(std::min(h, 1.0)));
        links[a].push_back({b, axis, angle, alignment});
        links[b].push_back({a, axis, angle, alignment});
    }

    const std::vector<uint32_t> order = RegionOrder(c, w);
    std::vector<uint32_t> chain;
    for (const uint32_t t : order) {
        const PlanarRegion& rt = w.regions[t];
        if (rt.nonplanar_seed || w.regionCyl[t] != -1 || links[t].empty()) continue;
        chain.assign(1, t);
        // Marks chain membership. The border test further down relies on it to recognise inner
        // edges, so it must stay until the chain is accepted or released.
        w.regionCyl[t] = -2;
        Vec3f u = links[t][0].axis;
        float H = 0.0f;
        Vec3f q{0, 0, 0};
        // The chain is also the queue and grows during the walk. Links are tested against u, which
        // moves as links are added, so the outcome depends on the visiting order.
        for (size_t ci = 0; ci < chain.size(); ++ci) {
            const uint32_t i = chain[ci];
            for (const StaveLink& L : links[i]) {
                const float au = Dot(L.axis, u);
                if (std::fabs(au) < 0.965f) continue;
                const uint32_t j = L.other;
                const PlanarRegion& rj = w.regions[j];
                // A stave's normal must be nearly perpendicular to the axis; 0.148 allows a tilt
                // of about 8.5 degrees.
                if (rj.nonplanar_seed || std::fabs(double(Dot(u, ToF(rj.normal)))) > 0.148) continue;
                // Each link can be met from both of its ends, so the angle is added only from the
                // lower index: the link between 4 and 9 counts while i is 4. The link that closes
                // a ring is included, because this comes before the membership check.
                if (i < j) H += L.angle;
                const float ai = float(w.regions[i].area);
                // Axes are flipped to agree with u before summing, and weighted by area so that
                // small facets hardly move the running axis.
                q += (au < 0.0f ? L.axis * -1.0f : L.axis) * ai;
                const float q2 = Dot(q, q);
                if (q2 > 1e-12f) u = CanonicalizeAxisSign(q / std::sqrt(q2));
                if (w.regionCyl[j] == -1) {
                    w.regionCyl[j] = -2;
                    chain.push_back(j);
                }
            }
        }
        double A = 0;
        Vec3d cen{0, 0, 0}, nrm{0, 0, 0};
        // Area-weighted sum of normal products, stored as xx, xy, xz, yy, yz, zz. Normals around a
        // cylinder have almost no component along its axis, so that direction shows up as a
        // near-zero eigenvalue.
        double C[6] = {0, 0, 0, 0, 0, 0};
        for (const uint32_t r : chain) {
            const PlanarRegion& reg = w.regions[r];
            const double a = reg.area;
            const Vec3d& n = reg.normal;
            A += a;
            cen = {cen[0] + a * reg.centroid.x, cen[1] + a * reg.centroid.y, cen[2] + a * reg.centroid.z};
            nrm = {nrm[0] + a * n[0], nrm[1] + a * n[1], nrm[2] + a * n[2]};
            C[0] += a * n[0] * n[0];
            C[1] += a * n[0] * n[1];
            C[2] += a * n[0] * n[2];
            C[3] += a * n[1] * n[1];
            C[4] += a * n[1] * n[2];
            C[5] += a * n[2] * n[2];
        }
        if (A > 1e-24)
            for (double& x : C) x /= A;
        double lambda[3];
        Vec3f vec[3];
        EigensolveSym3x3(C, lambda, vec);
        const double T = std::max(lambda[0] + lambda[1] + lambda[2], 1e-12);
        // The eigenvector replaces the running axis only when its eigenvalue is below 2% of the
        // total, which means the normals really lie close to one plane.
        const Vec3f axis = CanonicalizeAxisSign(lambda[0] < 0.02 * T ? vec[0] : u);
        // Length of the mean normal: near 1 for an almost flat chain, near 0 for a full ring.
        const double mLen = A > 1e-24 ? Len3(nrm) / A : Len3(nrm);
        const size_t members = chain.size();
        const uint32_t shell = uint32_t(std::max(rt.shell, 0));
        const double shellArea = shell < w.shells.size() ? w.shells[shell].area : 0.0;
        bool candidate = false;
        // Either five or more staves turn through at least 2.05 radians with spread normals, or
        // three or more turn through 1.45 and hold 1.5% of the shell area. Four staves 30 degrees
        // apart sum to about 1.57, so they can pass only the second way.
        if (lambda[0] < 0.05 * T && members >= 3) {
            if (members > 4 && H >= 2.05f && mLen < 0.82) candidate = true;
            if (!candidate && H >= 1.45f && A >= 0.015 * std::max(shellArea, 1e-24)) candidate = true;
        }
        if (candidate) {
            double total = 0, sharp = 0;
            const Vec3d axisD = ToD(axis);
            for (const uint32_t r : chain) {
                const double widthR = w.regions[r].width;
                for (uint32_t k = w.regionOffsets[r]; k < w.regionOffsets[size_t(r) + 1]; ++k) {
                    const uint32_t f = w.regionPolys[k];
                    c.ForEachEdge(f, [&](uint32_t, uint32_t e) {
                        const double L = double(pre.edge_length[e]);
                        // Open and blocking edges count as sharp border, since the surface cannot
                        // run on smoothly across them.
                        if (!c.Interior(e) || c.Blocking(e)) {
                            total += L;
                            sharp += L;
                            return;
                        }
                        const uint32_t g = c.Across(e, f);
                        if (g == kNoId || !c.Usable(g)) {
                            total += L;
                            sharp += L;
                            return;
                        }
                        const int32_t lg = w.label[g];
                        // An edge to another region of the same chain is inside the cylinder and
                        // counts neither way.
                        if (lg >= 0 && w.regionCyl[size_t(lg)] == -2) return;
                        const bool wide = lg >= 0 && !w.regions[size_t(lg)].nonplanar_seed &&
                                          double(w.regions[size_t(lg)].width) >= 2.2 * widthR;
                        // The border is also sharp where the bend reaches about 10.5 degrees,
                        // where a much wider plane adjoins, or where the neighbour's normal leans
                        // along the axis as an end cap's does.
                        const bool isSharp = Dot3(c.N(g), c.N(f)) <= 0.983254906634615 || wide ||
                                             std::fabs(Dot3(axisD, c.N(g))) >= 0.22;
                        total += L;
                        if (isSharp) sharp += L;
                    });
                }
            }
            // At least 65% of the border must be sharp: of a length of 10, 7 passes and 6 fails. A
            // smoothly blended bend is rejected this way.
            candidate = total > 1e-12 && sharp >= 0.65 * total;
        }
        if (candidate) {
            const int32_t id = int32_t(w.cylinders.size());
            for (const uint32_t r : chain) w.regionCyl[r] = id;
            CylCandidate cyl;
            cyl.shell = rt.shell;
            cyl.axis = axis;
            const double inv = 1.0 / std::max(A, 1e-24);
            cyl.centroid = {float(cen[0] * inv), float(cen[1] * inv), float(cen[2] * inv)};
            cyl.area = A;
            cyl.hinge_sum = H;
            cyl.members = chain;
            w.cylinders.push_back(std::move(cyl));
        } else {
            // Released regions become free again, so a later seed may still build a different
            // chain from them.
            for (const uint32_t r : chain) w.regionCyl[r] = -1;
        }
    }
}

}  // namespace vadura_didaru::prepass
