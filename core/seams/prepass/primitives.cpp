// The primitive list: accepted planes, cylinders, then smooth free-form
// patches of the remaining hard-shell polygons; a rank weight per primitive
// that later favours the larger, higher ones; and the final fill of
// polygons the leftover propagation did not reach.

#include <algorithm>
#include <cmath>

#include "core/seams/prepass/prepass_context.h"

namespace vadura_didaru::prepass {

namespace {

// An index past the flag array counts as not hard, so callers may pass a shell number without
// checking it first.
bool HardShell(const Context& c, uint32_t s) { return s < c.out.shell_is_hard.size() && c.out.shell_is_hard[s]; }

bool Dense(const Context& c, uint32_t s) { return s < c.out.shell_dense_tri.size() && c.out.shell_dense_tri[s]; }

std::array<float, 3> Arr(const Vec3f& v) { return {v.x, v.y, v.z}; }

// Sorts a separate key array and writes only the weight field. The primitive list keeps its order,
// because poly_primitive and PlanarRegion::primitive hold positions in it. Planes come first, then
// cylinders, then free-form patches; inside a class the larger area bucket leads, then the greater
// height.
void RankPrimitives(const Context& c) {
    std::vector<SurfacePrimitive>& prims = c.out.primitives;
    const size_t n = prims.size();
    if (n == 0) return;
    struct Key {
        int cls;
        int64_t area, height;
        CentroidKey pos;
        uint32_t i;
    };
    std::vector<Key> keys(n);
    for (uint32_t i = 0; i < n; ++i) {
        const SurfacePrimitive& p = prims[i];
        const Vec3f cen{p.centroid[0], p.centroid[1], p.centroid[2]};
        // Height is measured along a tilted direction in which z counts most and x least: a
        // centroid at (0,0,1) scores 0.7, one at (0,1,0) 0.55 and one at (1,0,0) 0.25.
        const float height = 0.55f * cen.y + 0.7f * cen.z + 0.25f * cen.x;
        // Area and height become integer buckets before sorting. A tolerance test inside the
        // comparator would not be transitive, and std::sort requires a consistent ordering.
        keys[i] = {p.kind == 1 ? 0 : (p.kind == 2 ? 1 : 2), RelativeBucket(p.area, 0.05),
                   AbsoluteBucket(double(height), 0.0, double(c.eps)), MakeCentroidKey(c, cen), i};
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.cls != b.cls) return a.cls < b.cls;
        if (a.area != b.area) return a.area > b.area;
        if (a.height != b.height) return a.height > b.height;
        const int o = CompareCentroid(a.pos, b.pos);
        if (o != 0) return o < 0;
        // The index makes every key distinct, so the instability of std::sort cannot change the
        // result.
        return a.i < b.i;
    });
    // Weights rise evenly from the first rank to the last: five primitives get 0.968, 0.984, 1.0,
    // 1.016 and 1.032. A single primitive gets 1 directly, since n - 1 would be a zero divisor.
    for (size_t k = 0; k < n; ++k)
        prims[keys[k].i].weight = n == 1 ? 1.0f : 0.968f + 0.064f * float(k) / float(n - 1);
}

}  // namespace

// Needs the shell flags, the accepted and qualified marks, the region labels and the cylinders to
// be final. The poly_primitive arrays are indexed but not sized here, so they must already hold
// c.P entries, negative where a polygon has no owner.
void BuildPrimitives(const Context& c, Work& w) {
    HardSurfacePrepass& out = c.out;
    const PrecomputedHighMesh& pre = c.pre;
    out.primitives.clear();
    for (PlanarRegion& r : w.regions) {
        const uint32_t s = uint32_t(std::max(r.shell, 0));
        if (!HardShell(c, s) || !r.accepted) continue;
        // Taken before the push, so the number equals the position the primitive is about to get.
        r.primitive = int32_t(out.primitives.size());
        SurfacePrimitive p;
        p.kind = 1;
        p.shell = r.shell;
        p.area = r.area;
        p.width = r.width;
        p.normal = r.normal;
        p.plane_w = r.w;
        p.centroid = Arr(r.centroid);
        // On a dense shell only a qualified plane is solid; on other shells each accepted plane
        // is.
        p.solid = (r.qualified || !Dense(c, s)) ? 1 : 0;
        out.primitives.push_back(p);
    }
    // Runs parallel to w.cylinders. An entry stays -1 when the cylinder is on a shell that is not
    // hard or when cylinder cutting is off, and the polygon loop below then assigns nothing from
    // it.
    std::vector<int32_t> cylPrim(w.cylinders.size(), -1);
    if (c.cfg.cutCylinders) {
        for (size_t i = 0; i < w.cylinders.size(); ++i) {
            const CylCandidate& cyl = w.cylinders[i];
            if (!HardShell(c, uint32_t(std::max(cyl.shell, 0)))) continue;
            cylPrim[i] = int32_t(out.primitives.size());
            SurfacePrimitive p;
            p.kind = 2;
            p.shell = cyl.shell;
            p.area = cyl.area;
            p.axis = Arr(cyl.axis);
            p.centroid = Arr(cyl.centroid);
            p.solid = 1;
            out.primitives.push_back(p);
        }
    }
    for (uint32_t f = 0; f < c.P; ++f) {
        if (!c.Usable(f) || !HardShell(c, c.Shell(f)) || w.label[f] < 0) continue;
        const int32_t r = w.label[f];
        int32_t prim = w.regions[size_t(r)].primitive;
        // The plane has priority: a region that is both accepted and part of a cylinder keeps its
        // plane primitive, and the cylinder is consulted only when there is none.
        if (prim < 0 && c.cfg.cutCylinders && w.regionCyl[size_t(r)] >= 0) prim = cylPrim[size_t(w.regionCyl[size_t(r)])];
        if (prim >= 0) {
            out.poly_primitive[f] = prim;
            out.poly_primitive_core[f] = 1;
        }
    }

    std::vector<uint8_t> visited(c.P, 0);
    std::vector<uint32_t> list;
    for (uint32_t f = 0; f < c.P; ++f) {
        if (!c.Usable(f) || out.poly_primitive[f] >= 0 || visited[f] || !HardShell(c, c.Shell(f))) continue;
        visited[f] = 1;
        list.assign(1, f);
        bool touches = false;
        // The list is also the flood-fill queue and grows inside the loop, so it is walked by
        // index; a push may reallocate it and would invalidate iterators.
        for (size_t li = 0; li < list.size(); ++li) {
            const uint32_t i = list[li];
            c.ForEachEdge(i, [&](uint32_t, uint32_t e) {
                if (!c.Walkable(e)) return;
                const uint32_t g = c.Across(e, i);
                if (g == kNoId || !c.Usable(g)) return;
                // A neighbour that already has an owner is never entered, only noted as contact.
                // This comes before the crease test, so contact across a sharp but walkable edge
                // counts too.
                if (out.poly_primitive[g] >= 0) {
                    touches = true;
                    return;
                }
                // The bend is compared between direct neighbours, not with the seed, so one patch
                // can turn through a large total angle in small steps.
                if (Dot3(c.N(i), c.N(g)) > double(c.cosCrease) && !visited[g]) {
                    visited[g] = 1;
                    list.push_back(g);
                }
            });
        }
        double area = 0;
        Vec3d nSum{0, 0, 0}, cSum{0, 0, 0};
        for (const uint32_t i : list) {
            const double a = double(pre.poly_area[i]);
            area += a;
            for (int k = 0; k < 3; ++k) nSum[size_t(k)] += a * c.N(i)[size_t(k)];
            const Vec3d ci = ToD(pre.poly_centroid[i]);
            for (int k = 0; k < 3; ++k) cSum[size_t(k)] += a * ci[size_t(k)];
        }
        const uint32_t s = c.Shell(f);
        const double shellArea = s < w.shells.size() ? w.shells[s].area : 0.0;
        // A patch touching an existing primitive must have more than 35% of the shell area and at
        // least 32 polygons. On a shell of area 10, a touching patch of area 3 is skipped whatever
        // its count, and one of area 4 passes with 40 polygons but not with 31. Skipped polygons
        // stay unowned; an isolated patch is kept at any size.
        if (touches && (area <= 0.35 * shellArea || list.size() <= 31)) continue;
        SurfacePrimitive p;
        p.kind = 3;
        p.shell = int32_t(s);
        p.area = area;
        const double nl = Len3(nSum);
        // Normals can cancel out, as on a closed round patch, and the z axis then stands in so
        // that nothing is divided by zero.
        p.normal = nl > 1e-24 ? Vec3d{nSum[0] / nl, nSum[1] / nl, nSum[2] / nl} : Vec3d{0, 0, 1};
        const double inv = 1.0 / std::max(area, 1e-24);
        p.centroid = {float(cSum[0] * inv), float(cSum[1] * inv), float(cSum[2] * inv)};
        p.solid = 0;
        const int32_t id = int32_t(out.primitives.size());
        out.primitives.push_back(p);
        for (const uint32_t i : list) {
            out.poly_primitive[i] = id;
            out.poly_primitive_core[i] = 1;
        }
    }
    // Runs once the list is complete, because each weight depends on the total count.
    RankPrimitives(c);
}

// Gives each hard-shell polygon that is still unowned a free-form primitive, then recounts the
// free-form triangles over all usable polygons. The new primitives get no area or centroid here
// and are not ranked.
void FillAndCount(const Context& c, Work&) {
    HardSurfacePrepass& out = c.out;
    std::vector<uint32_t> queue;
    for (uint32_t f = 0; f < c.P; ++f) {
        if (!c.Usable(f) || out.poly_primitive[f] >= 0 || !HardShell(c, c.Shell(f))) continue;
        SurfacePrimitive p;
        p.kind = 3;
        p.shell = int32_t(c.Shell(f));
        p.normal = {0, 0, 1};
        p.solid = 0;
        const int32_t id = int32_t(out.primitives.size());
        out.primitives.push_back(p);
        out.poly_primitive[f] = id;
        out.poly_primitive_core[f] = 1;
        queue.assign(1, f);
        for (size_t qi = 0; qi < queue.size(); ++qi) {
            const uint32_t i = queue[qi];
            c.ForEachEdge(i, [&](uint32_t, uint32_t e) {
                if (!c.Interior(e) || c.Hard(e)) return;
                const uint32_t g = c.Across(e, i);
                // Ownership doubles as the visited mark: a polygon is claimed when it is queued,
                // so it cannot be queued twice.
                if (g == kNoId || !c.Usable(g) || out.poly_primitive[g] >= 0) return;
                if (!(Dot3(c.N(i), c.N(g)) > double(c.cosCrease))) return;
                out.poly_primitive[g] = id;
                out.poly_primitive_core[g] = 1;
                queue.push_back(g);
            });
        }
    }
    out.freeform_tri_count = 0;
    for (uint32_t f = 0; f < c.P; ++f) {
        if (!c.Usable(f)) continue;
        const int32_t prim = out.poly_primitive[f];
        if (prim < 0 || size_t(prim) >= out.primitives.size() || out.primitives[size_t(prim)].kind != 3) continue;
        const uint32_t n = c.Corners(f);
        // A polygon with n corners counts as n - 2 triangles, so a quad gives 2 and a pentagon 3.
        // Two corners still count as 1, fewer as 0.
        out.freeform_tri_count += n == 2 ? 1 : (n >= 2 ? n - 2 : 0);
    }
}

}  // namespace vadura_didaru::prepass
