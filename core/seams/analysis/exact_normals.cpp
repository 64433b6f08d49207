// Double-precision polygon normals for the hard-surface prepass: a triangle
// takes the cross product at the corner opposite its longest edge (the two
// short edges, the best-conditioned pair on a sliver), larger polygons the
// centroid-relative Newell sum.

#include <algorithm>
#include <cmath>

#include "core/seams/prepass/hard_surface_prepass.h"
#include "core/seams/analysis/precomputed_high_mesh.h"
#include "core/seams/analysis/seam_blocks.h"
#include "core/seams/analysis/seam_mesh_access.h"

namespace vadura_didaru {

namespace {

struct D3 {
    double x = 0, y = 0, z = 0;
    D3 operator+(const D3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    D3 operator-(const D3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    D3 operator*(double s) const { return {x * s, y * s, z * s}; }
};
double Dot(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 Cross(const D3& a, const D3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Len(const D3& a) { return std::sqrt(Dot(a, a)); }
D3 Widen(const Vec3f& v) { return {double(v.x), double(v.y), double(v.z)}; }

}  // namespace

void ComputeExactConditionedNormals(const SharedMesh& mesh, const SelectionState& selection,
                                    PrecomputedHighMesh& pre, HardSurfacePrepass& prepass) {
    const SeamMeshView mv(mesh);
    const SeamPolyRanges ranges(selection, pre.num_polys);
    // The shortest of the arrays indexed by p bounds the loop.
    const uint32_t P = std::min<uint32_t>(pre.num_polys, uint32_t(std::min({pre.active_poly.size(), pre.degenerate_poly.size(),
                                                                           pre.poly_normal.size(), prepass.poly_normal_exact.size(),
                                                                           prepass.poly_compactness.size(), prepass.poly_thickness.size(),
                                                                           prepass.poly_nonplanar.size()})));
    constexpr double kCos6p5 = 0.9935718553192124;
    ForEachSeamItem(P, [&](int64_t pi) {
        const uint32_t p = uint32_t(pi);
        // Inactive and degenerate polygons pass their present normal on; their shape measures stay
        // untouched.
        if (!pre.active_poly[p] || pre.degenerate_poly[p]) {
            const Vec3f n = pre.poly_normal[p];
            prepass.poly_normal_exact[p] = {double(n.x), double(n.y), double(n.z)};
            return;
        }
        uint32_t first = 0, last = 0;
        // Here even the exact normal is left as it was.
        if (!ranges.Get(p, first, last) || last - first <= 2 || !mv.CornersValid(first, last)) return;
        const uint32_t n = last - first;
        // The index wraps, so j + 1 and j + 2 close the loop at the last corners.
        auto corner = [&](uint32_t j) { return Widen(mv.CornerPos(first + (j % n))); };
        D3 sum;
        double perimeter = 0, longest = 0;
        for (uint32_t j = 0; j < n; ++j) {
            sum = sum + corner(j);
            const double l = Len(corner(j + 1) - corner(j));
            perimeter += l;
            longest = std::max(longest, l);
        }
        const D3 c = sum * (1.0 / double(n));
        const D3 current = Widen(pre.poly_normal[p]);
        // The present normal stands when the cross product is too short to give a direction.
        D3 result = current;
        double h = 0;
        if (n == 3) {
            const D3 a = corner(0), b = corner(1), cc = corner(2);
            const D3 ab = b - a, bc = cc - b, ca = a - cc;
            const double lab = Dot(ab, ab), lbc = Dot(bc, bc), lca = Dot(ca, ca);
            D3 cr;
            // All three products have the same direction and length in exact arithmetic, so the
            // choice affects rounding alone. For corners (0,0,0), (4,0,0), (0,3,0) the squared
            // lengths are 16, 25 and 9; bc is longest, and ca x ab gives (0,0,12).
            if (lab >= lbc && lab >= lca)
                cr = Cross(cc - b, a - cc);
            else if (lbc >= lca)
                cr = Cross(a - cc, b - a);
            else
                cr = Cross(b - a, cc - b);
            h = Len(cr);
            if (h > 1e-24) result = cr * (1.0 / h);
        } else {
            D3 N;
            // Taking corners relative to the centroid keeps the terms small for a polygon far from
            // the origin.
            for (uint32_t j = 0; j < n; ++j) N = N + Cross(corner(j) - c, corner(j + 1) - c);
            h = Len(N);
            if (h > 1e-24) result = N * (1.0 / h);
            for (uint32_t j = 0; j < n; ++j) {
                const D3 t = Cross(corner(j + 1) - corner(j), corner(j + 2) - corner(j + 1));
                const double tl = Len(t);
                // Marks the polygon when the turn at a corner leans more than 6.5 degrees from its
                // normal. Turns tiny against h, as at collinear corners, have no dependable
                // direction and are passed over.
                if (tl > h * 1e-12 && Dot(t, result) / tl < kCos6p5) {
                    prepass.poly_nonplanar[p] = 1;
                    break;
                }
            }
        }
        prepass.poly_normal_exact[p] = {result.x, result.y, result.z};
        pre.poly_normal[p] = {float(result.x), float(result.y), float(result.z)};
        if (perimeter > 1e-20 && longest > 1e-20) {
            // In both branches h is twice the area. The 3-4-5 triangle has h = 12, area 6 and
            // perimeter 12, so its compactness is about 0.52 (a circle would give 1) and its
            // thickness 12 / 5 = 2.4, the height over the longest edge.
            const double area = 0.5 * h;
            prepass.poly_compactness[p] = float(std::clamp(area * 12.566370964050293 / (perimeter * perimeter), 0.0, 1.0));
            prepass.poly_thickness[p] = float(2.0 * area / longest);
        }
    });
}

}  // namespace vadura_didaru
