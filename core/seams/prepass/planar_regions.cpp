// Planar region growing: maximal edge-connected sets of polygons on one
// fixed plane within a tolerance scaled by their shell. Bend polygons (the
// middle facets of a gentle one-directional bend, as on a finely tessellated
// cylinder) grow only under a much tighter angle so that each stave stays
// its own region.

#include <algorithm>
#include <cmath>

#include "core/seams/prepass/prepass_context.h"

namespace vadura_didaru::prepass {

namespace {

// Splits the usable polygons into flat regions by breadth-first growth from ordered seeds, then
// measures each region's border. FindBendPolygons and SeedOrder run first and steer
// GrowPlanarRegions, while Spread judges each candidate against the seed's plane and later the
// finished region against its averaged plane. Every usable polygon ends in exactly one region and
// the others keep label -1. Shell statistics, exact normals, compactness and nonplanar flags must
// be filled in beforehand.
constexpr double kCos1_25 = 0.9997620270666652;
constexpr double kCos8 = 0.9902680682008193;

// A polygon is flagged when two gentle bends at its edges turn opposite ways as seen from it. With
// neighbour normals at -2 and +2 degrees about one axis, the two cross products point along +axis
// and -axis, so their dot is -1, below the -0.96 limit. Later axes are compared only with the
// first one found.
std::vector<uint8_t> FindBendPolygons(const Context& c) {
    const PrecomputedHighMesh& pre = c.pre;
    std::vector<uint8_t> bend(c.P, 0);
    for (uint32_t p = 0; p < c.P; ++p) {
        if (!c.Usable(p)) continue;
        int counted = 0;
        bool flagged = false;
        Vec3d first{0, 0, 1};
        c.ForEachEdge(p, [&](uint32_t, uint32_t e) {
            if (!c.Interior(e) || c.Hard(e)) return;
            const uint32_t q = c.Across(e, p);
            if (q == kNoId || !c.Usable(q)) return;
            if (c.out.poly_compactness[p] < 0.06f || c.out.poly_compactness[q] < 0.06f) return;
            const double d = Dot3(c.N(p), c.N(q));
            // Keeps turns between about 0.85 degrees and the planar limit; flatter pairs give no
            // usable bend axis. The negated form also drops NaN.
            if (!(d >= c.cosPlanar && d < 0.9998899589692082)) return;
            Vec3d axis = Cross3(c.N(p), c.N(q));
            const double h = Len3(axis);
            axis = h > 1e-24 ? Vec3d{axis[0] / h, axis[1] / h, axis[2] / h} : Vec3d{0, 0, 1};
            if (counted == 0) {
                first = axis;
            } else if (Dot3(axis, first) < -0.96) {
                flagged = true;
            }
            ++counted;
        });
        bend[p] = counted > 1 && flagged ? 1 : 0;
    }
    (void)pre;
    return bend;
}

// Seed order: larger (0.08 + compactness) x area first, then the centroid
// order, then the index.
std::vector<uint32_t> SeedOrder(const Context& c) {
    struct Seed {
        int64_t key;
        CentroidKey pos;
        uint32_t p;
    };
    std::vector<Seed> seeds;
    for (uint32_t p = 0; p < c.P; ++p) {
        if (!c.Usable(p)) continue;
        // The 0.08 keeps slivers from scoring zero, yet compact faces still win: compactness 0.92
        // with area 2 scores 2.0, while a strip of 0.02 with area 10 scores 1.0. Zero area falls
        // in the lowest bucket and seeds last.
        const float key = (0.08f + c.out.poly_compactness[p]) * c.pre.poly_area[p];
        seeds.push_back({RelativeBucket(double(key), 1e-6), MakeCentroidKey(c, c.pre.poly_centroid[p]), p});
    }
    std::sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) {
        if (a.key != b.key) return a.key > b.key;
        const int o = CompareCentroid(a.pos, b.pos);
        if (o != 0) return o < 0;
        // The index settles full ties, so the order, and with it the regions, does not depend on
        // how std::sort treats equal items.
        return a.p < b.p;
    });
    std::vector<uint32_t> order(seeds.size());
    for (size_t i = 0; i < seeds.size(); ++i) order[i] = seeds[i].p;
    return order;
}

struct VertexSpread {
    double maxDist = 0, maxDev = 0;
};
// Returns the farthest vertex distance from center and the largest distance from the plane n.x =
// d. A polygon without a loop range yields zeros, which pass any upper limit on deviation.
VertexSpread Spread(const Context& c, uint32_t q, const Vec3d& n, const Vec3d& center, double d) {
    VertexSpread s;
    uint32_t first = 0, end = 0;
    if (!c.ranges.Get(q, first, end)) return s;
    for (uint32_t l = first; l < end; ++l) {
        const uint32_t v = c.mv.LoopVert(l);
        if (v == kNoId) continue;
        const Vec3d x = ToD(c.mv.Pos(v));
        const Vec3d r{x[0] - center[0], x[1] - center[1], x[2] - center[2]};
        s.maxDist = std::max(s.maxDist, Len3(r));
        s.maxDev = std::max(s.maxDev, std::fabs(Dot3(n, x) - d));
    }
    return s;
}

double MaxPlaneDistance(const Context& c, uint32_t p, const Vec3d& n, double d) {
    return Spread(c, p, n, Vec3d{0, 0, 0}, d).maxDev;
}

}  // namespace

void GrowPlanarRegions(const Context& c, Work& w) {
    const PrecomputedHighMesh& pre = c.pre;
    const HardSurfacePrepass& out = c.out;
    const std::vector<uint8_t> bend = FindBendPolygons(c);
    const std::vector<uint32_t> order = SeedOrder(c);
    w.label.assign(c.P, -1);
    w.regions.clear();
    std::vector<uint32_t> queue;
    queue.reserve(c.P);
    for (const uint32_t s : order) {
        if (w.label[s] != -1) continue;
        const int32_t r = int32_t(w.regions.size());
        w.label[s] = r;
        const uint32_t g = c.Shell(s);
        const double D = g < c.shells ? double(w.shells[g].diag) : double(pre.bbox_diagonal);
        const Vec3d n = c.N(s);
        const Vec3d center = ToD(pre.poly_centroid[s]);
        const double d = Dot3(n, center);
        // Both limits follow shell size: a diagonal of 10 gives 0.012 and 0.0025.
        const double loose = 0.0012 * D, tight = 2.5e-4 * D;
        Vec3d nSum{0, 0, 0}, cSum{0, 0, 0};
        double aSum = 0;
        queue.clear();
        queue.push_back(s);
        // The queue doubles as the member list used below for the deviation. It grows during the
        // walk, so the loop goes by index and rereads the size.
        for (size_t qi = 0; qi < queue.size(); ++qi) {
            const uint32_t i = queue[qi];
            const double a = double(pre.poly_area[i]);
            const Vec3d ci = ToD(pre.poly_centroid[i]);
            for (int k = 0; k < 3; ++k) {
                nSum[size_t(k)] += a * c.N(i)[size_t(k)];
                cSum[size_t(k)] += a * ci[size_t(k)];
            }
            aSum += a;
            // Nonplanar neighbours are refused below, so only a seed can stop here; it stays a
            // region of one polygon.
            if (out.poly_nonplanar[i]) continue;
            const double neighbourCos = (bend[s] || bend[i]) ? kCos1_25 : c.cosPlanar;
            c.ForEachEdge(i, [&](uint32_t, uint32_t e) {
                if (!c.Walkable(e)) return;
                const uint32_t q = c.Across(e, i);
                if (q == kNoId || !c.Usable(q) || w.label[q] != -1 || out.poly_nonplanar[q]) return;
                const double dn = Dot3(n, c.N(q));
                // Checked before the sliver rule, so its 8 degree allowance never admits a bend
                // polygon.
                if (bend[q] && dn < kCos1_25) return;
                const VertexSpread sp = Spread(c, q, n, center, d);
                // For slivers position counts more than direction: the normal may be 8 degrees off
                // the seed's if every vertex stays within the tight limit.
                const bool sliver = (out.poly_compactness[q] < 0.05f || out.poly_compactness[i] < 0.05f) &&
                                    dn >= kCos8 && sp.maxDev <= tight;
                // The normal must agree with the seed as well as with the polygon just left, so
                // small turns cannot add up along a chain. The distance limit widens with reach
                // from the seed's centre but never drops below loose.
                const bool flat = dn >= neighbourCos && Dot3(c.N(i), c.N(q)) >= neighbourCos &&
                                  sp.maxDev <= std::max(c.sinPlanar * sp.maxDist, loose);
                if (!sliver && !flat) return;
                // Labelling on entry rather than on visit keeps a polygon from being queued twice.
                // Refused polygons stay at -1 and may join from another side or a later seed.
                w.label[q] = r;
                queue.push_back(q);
            });
        }
        PlanarRegion reg;
        reg.shell = int32_t(pre.poly_shell[s]) <= 0 ? 0 : int32_t(pre.poly_shell[s]);
        const double nl = Len3(nSum);
        reg.normal = nl > 1e-24 ? Vec3d{nSum[0] / nl, nSum[1] / nl, nSum[2] / nl} : n;
        Vec3d centroid = center;
        double dd;
        if (aSum > 1e-24) {
            centroid = {cSum[0] / aSum, cSum[1] / aSum, cSum[2] / aSum};
            dd = Dot3(reg.normal, centroid);
            double dev = 0;
            for (const uint32_t j : queue) {
                // Each polygon counts with its worst vertex, weighted by area: areas 3 and 1 with
                // distances 0 and 0.2 give sqrt(0.04 / 4) = 0.1.
                const double m = MaxPlaneDistance(c, j, reg.normal, dd);
                dev += double(pre.poly_area[j]) * m * m;
            }
            reg.rms_deviation = std::sqrt(dev / aSum);
        } else {
            dd = Dot3(reg.normal, center);
            reg.rms_deviation = 0;
        }
        reg.faces = uint32_t(queue.size());
        reg.area = aSum;
        // Sign chosen so that points on the plane satisfy normal.x + w = 0.
        reg.w = -dd;
        reg.centroid = {float(centroid[0]), float(centroid[1]), float(centroid[2])};
        reg.nonplanar_seed = out.poly_nonplanar[s];
        reg.primitive = -1;
        w.regions.push_back(reg);
    }

    // Region -> polygon table, each row ascending.
    const size_t R = w.regions.size();
    // Counts go one slot late so the running sum turns them into row starts: sizes 2, 0, 3 become
    // 0, 2, 2, 5. Scanning polygons upwards then keeps rows ascending.
    w.regionOffsets.assign(R + 1, 0);
    for (uint32_t p = 0; p < c.P; ++p)
        if (w.label[p] >= 0) ++w.regionOffsets[size_t(w.label[p]) + 1];
    for (size_t r = 0; r < R; ++r) w.regionOffsets[r + 1] += w.regionOffsets[r];
    w.regionPolys.assign(w.regionOffsets[R], 0);
    {
        std::vector<uint32_t> cursor(w.regionOffsets.begin(), w.regionOffsets.end() - 1);
        for (uint32_t p = 0; p < c.P; ++p)
            if (w.label[p] >= 0) w.regionPolys[cursor[size_t(w.label[p])]++] = p;
    }

    std::vector<double> bendSum(R, 0.0), interiorLen(R, 0.0);
    for (uint32_t e = 0; e < c.E; ++e) {
        const uint32_t a = pre.edge_poly0[e], b = pre.edge_poly1[e];
        if (a == kNoId) continue;
        const int32_t l0 = a < c.P ? w.label[a] : -1, l1 = b < c.P ? w.label[b] : -1;
        if (l0 < 0 && l1 < 0) continue;
        const double L = double(pre.edge_length[e]);
        // Edges inside a region feed only its mean bend, even hard ones that growth went around;
        // they never count as perimeter.
        if (l0 == l1) {
            if (a < c.P && b < c.P && c.Interior(e)) {
                bendSum[size_t(l0)] += L * std::acos(Clamp1(Dot3(c.N(a), c.N(b))));
                interiorLen[size_t(l0)] += L;
            }
            continue;
        }
        // Whatever fails this is sharp border, including open mesh edges and edges to inactive
        // polygons.
        const bool soft = c.Interior(e) && !c.Blocking(e) && a < c.P && b < c.P && pre.active_poly[a] &&
                          pre.active_poly[b] && Dot3(c.N(a), c.N(b)) > double(c.cosSharpBorder);
        for (const int32_t l : {l0, l1}) {
            if (l < 0) continue;
            PlanarRegion& reg = w.regions[size_t(l)];
            reg.perimeter += L;
            reg.longest_border_edge = std::max(reg.longest_border_edge, L);
            if (!soft) reg.sharp_border_len += L;
        }
    }
    for (size_t r = 0; r < R; ++r) {
        PlanarRegion& reg = w.regions[r];
        // Approximates the short side of a strip: 10 by 1 has area 10 and perimeter 22, so 10 /
        // max(9.9, 10) = 1.
        reg.width = float(reg.area / std::max({1e-20, 0.45 * reg.perimeter, reg.longest_border_edge}));
        reg.compactness =
            reg.perimeter > 1e-16 ? std::clamp(4.0 * 3.14159265358979323846 * reg.area / (reg.perimeter * reg.perimeter), 0.0, 1.0) : 0.0;
        reg.mean_bend = interiorLen[r] > 1e-20 ? bendSum[r] / interiorLen[r] : 0.0;
    }
}

}  // namespace vadura_didaru::prepass
