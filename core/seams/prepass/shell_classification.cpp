// Shell statistics and the hard-surface decision: how much of a shell's edge
// length is sharp, gently or moderately bent, and how much of its area the
// accepted planes and cylinders explain.

#include <algorithm>
#include <cmath>

#include "core/seams/prepass/prepass_context.h"

namespace vadura_didaru::prepass {

namespace {

// Shell index for the statistics: values below 1 count as shell 0.
uint32_t StatShell(const Context& c, uint32_t p) {
    const int32_t s = int32_t(c.pre.poly_shell[p]);
    return s < 1 ? 0u : uint32_t(s);
}

}  // namespace

// Replaces w.shells completely, so it has to run before MeasureBendOutsideCylinders and
// ClassifyShells, which add to the same records. One pass over polygons collects area, counts and
// bounds; one over edges collects lengths by kind. Polygons and edges whose shell number is out of
// range are left out.
void GatherShellStats(const Context& c, Work& w) {
    const PrecomputedHighMesh& pre = c.pre;
    w.shells.assign(c.shells, ShellStats{});
    for (uint32_t p = 0; p < c.P; ++p) {
        if (!c.Usable(p)) continue;
        const uint32_t s = StatShell(c, p);
        if (s >= c.shells) continue;
        ShellStats& st = w.shells[s];
        st.faces += 1;
        const double area = double(pre.poly_area[p]);
        st.area += area;
        uint32_t first = 0, end = 0;
        // A polygon without a corner range still adds its area and one triangle, but nothing to
        // the bounds or the n-gon and quadlike areas.
        if (!c.ranges.Get(p, first, end)) {
            st.triangles += 1;
            continue;
        }
        const uint32_t n = end - first;
        st.triangles += n < 3 ? 1 : n - 2;
        if (n >= 4) st.ngon_area += area;
        bool quadlike = n >= 4;
        for (uint32_t l = first; l < end; ++l) {
            const uint32_t v = c.mv.LoopVert(l);
            if (v != kNoId) {
                const Vec3f q = c.mv.Pos(v);
                const float xyz[3] = {q.x, q.y, q.z};
                for (int k = 0; k < 3; ++k) {
                    st.bbox_min[k] = std::min(st.bbox_min[k], xyz[k]);
                    st.bbox_max[k] = std::max(st.bbox_max[k], xyz[k]);
                }
            }
            // A triangle counts as quadlike as well when one of its edges passes c.Quad, so a
            // triangulated quad mesh is not mistaken for plain triangles.
            if (l < c.sel.loop_edge.size()) {
                const uint32_t e = c.sel.loop_edge[l];
                if (int32_t(e) >= 0 && c.Quad(e)) quadlike = true;
            }
        }
        if (quadlike) st.quadlike_area += area;
    }
    for (ShellStats& st : w.shells) {
        // An inverted box means no vertex position was read for the shell, so its diagonal keeps
        // the initial value.
        if (st.faces <= 0 || st.bbox_min[0] > st.bbox_max[0]) continue;
        const float dx = st.bbox_max[0] - st.bbox_min[0], dy = st.bbox_max[1] - st.bbox_min[1],
                    dz = st.bbox_max[2] - st.bbox_min[2];
        st.diag = std::max(std::sqrt(dx * dx + dy * dy + dz * dz), 1e-6f);
    }

    // The crease statistic never uses an angle below 55 degrees: a setting of 30 is measured at
    // 55, a setting of 70 at 70.
    const float cosCreaseStat = std::cos(std::max(c.creaseDeg, 55.0f) * float(3.14159265358979323846 / 180.0));
    for (uint32_t e = 0; e < c.E; ++e) {
        const uint32_t f0 = pre.edge_poly0[e], f1 = pre.edge_poly1[e];
        const uint8_t flags = pre.edge_flags[e];
        const double len = double(pre.edge_length[e]);
        // Must come before the next test, which skips any edge with one of the low three flag bits
        // and would drop these. Only the first polygon is looked at, since such an edge need not
        // have a valid second one.
        if (f0 < c.P && !pre.degenerate_poly[f0] && (flags & 3) != 0) {
            const uint32_t s = StatShell(c, f0);
            if (s < c.shells) w.shells[s].boundary_len += len;
            continue;
        }
        if ((flags & 7) != 0 || f0 >= c.P || f1 >= c.P || pre.degenerate_poly[f0] || pre.degenerate_poly[f1]) continue;
        const uint32_t s = StatShell(c, f0);
        if (s >= c.shells) continue;
        ShellStats& st = w.shells[s];
        const double d = Dot3(c.N(f0), c.N(f1));
        st.interior_len += len;
        if (c.Hard(e)) st.hard_split_len += len;
        // The cosine of about 35 degrees. The classes overlap on purpose of the sums: a 60 degree
        // bend with a 30 degree crease setting adds to both sharp35_len and crease_len.
        if (d <= 0.8191519975662231) st.sharp35_len += len;
        if (d <= double(cosCreaseStat)) st.crease_len += len;
    }
}

// Needs the shell records from GatherShellStats and the regionCyl ids from FindCylinders. It adds
// up the soft bends that no cylinder explains and from them sets the dense flag, which
// ClassifyShells and BuildPrimitives read.
void MeasureBendOutsideCylinders(const Context& c, Work& w) {
    const PrecomputedHighMesh& pre = c.pre;
    for (uint32_t e = 0; e < c.E; ++e) {
        const uint32_t f0 = pre.edge_poly0[e], f1 = pre.edge_poly1[e];
        if ((pre.edge_flags[e] & 7) != 0 || f0 >= c.P || f1 >= c.P || pre.degenerate_poly[f0] ||
            pre.degenerate_poly[f1])
            continue;
        const int32_t r0 = w.label[f0], r1 = w.label[f1];
        // Both sides must belong to the same cylinder. The bend between two staves is then already
        // explained and would otherwise make a clean cylinder look like organic curvature.
        const bool insideCylinder = r0 >= 0 && r1 >= 0 && w.regionCyl[size_t(r0)] >= 0 &&
                                    w.regionCyl[size_t(r0)] == w.regionCyl[size_t(r1)];
        if (insideCylinder) continue;
        const uint32_t s = StatShell(c, f0);
        if (s >= c.shells) continue;
        ShellStats& st = w.shells[s];
        const double d = Dot3(c.N(f0), c.N(f1)), len = double(pre.edge_length[e]);
        // Bends under about 0.35 degrees count as flat. The negated comparison also skips a dot
        // product that is not a number.
        if (!(d < 0.9999813422400187)) continue;
        // Gentle covers about 0.35 to 8.5 degrees and moderate about 3.5 to 30, so they overlap: 2
        // degrees is gentle only, 5 is both, 20 is moderate only and 40 is neither.
        if (d > 0.9890158627517155) {
            st.gentle_len += len;
            if (d < 0.9981347983180914) st.moderate_len += len;
        } else if (d > 0.8660253964992068) {
            st.moderate_len += len;
        }
    }
    for (uint32_t s = 0; s < c.shells; ++s) {
        const ShellStats& st = w.shells[s];
        const double A = std::max(st.area, 1e-24);
        // Dense needs at least 3500 triangles and under a quarter of the area in n-gons, and then
        // either enough gentle bending or few quads. With 60% quadlike area, a gentle share of 0.2
        // makes the shell dense and 0.1 does not; with 30% quadlike area it is dense either way.
        bool dense = st.triangles >= 3500 && st.ngon_area / A < 0.25;
        if (dense) {
            const bool quadPoor = st.quadlike_area / A < 0.45;
            dense = st.interior_len > 1e-20 ? (st.gentle_len / st.interior_len >= 0.16 || quadPoor) : quadPoor;
        }
        c.out.shell_dense_tri[s] = dense ? 1 : 0;
    }
}

// Adds the plane and cylinder areas to the shell records, so it must run once per
// GatherShellStats; a second run would count them twice. It also sets PlanarRegion::qualified,
// which later decides whether a plane on a dense shell is solid.
void ClassifyShells(const Context& c, Work& w) {
    HardSurfacePrepass& out = c.out;
    auto shellOf = [&](int32_t s) { return s < 0 ? 0u : uint32_t(s); };
    for (PlanarRegion& r : w.regions) {
        if (!r.accepted) continue;
        const uint32_t s = shellOf(r.shell);
        if (s >= c.shells) continue;
        ShellStats& st = w.shells[s];
        st.plane_area += r.area;
        // Shells of up to 512 triangles accept a plane of any size. Larger ones ask for 0.5% of
        // the shell area, so 1 unit on a shell of 200.
        const bool bigEnough = st.triangles <= 512 || r.area >= 0.005 * std::max(st.area, 1e-24);
        // Only dense shells check the fit. The deviation limit scales with the shell: a diagonal
        // of 10 allows 0.0022.
        const bool clean = !out.shell_dense_tri[s] ||
                           (r.rms_deviation <= 2.2e-4 * double(st.diag) && r.mean_bend <= 0.006981317202250163 &&
                            r.compactness >= 0.14);
        r.qualified = bigEnough && clean ? 1 : 0;
        if (r.qualified) st.qualified_plane_area += r.area;
    }
    for (const CylCandidate& cyl : w.cylinders) {
        const uint32_t s = shellOf(cyl.shell);
        if (s >= c.shells) continue;
        ShellStats& st = w.shells[s];
        st.cylinder_area += cyl.area;
        // On a shell above 512 triangles a cylinder needs 1% of the area, and on a dense one also
        // at least six member regions.
        if (st.triangles <= 512 || (cyl.area >= 0.01 * std::max(st.area, 1e-24) &&
                                    (!out.shell_dense_tri[s] || cyl.members.size() > 5)))
            st.qualified_cylinder_area += cyl.area;
    }
    for (uint32_t s = 0; s < c.shells; ++s) {
        const ShellStats& st = w.shells[s];
        // Shells without faces or area are neither hard nor rejected, and their flag keeps its
        // earlier value.
        if (st.faces <= 0 || !(st.area > 0)) continue;
        const double I = st.interior_len, A = st.area;
        double fh = 0, fm = 0, f35 = 0, fc = 0;
        // Without interior edges the four shares stay 0 instead of being divided by zero.
        if (I > 1e-20) {
            fh = st.hard_split_len / I;
            fm = st.moderate_len / I;
            f35 = st.sharp35_len / I;
            fc = st.crease_len / I;
        }
        const double coverage = (st.qualified_plane_area + st.qualified_cylinder_area) / A;
        const double raw = (st.plane_area + st.cylinder_area) / A;
        const bool dense = out.shell_dense_tri[s] != 0;
        bool hard = false;
        switch (c.cfg.mode) {
            case AutoSeamMode::Organic:
                hard = false;
                break;
            case AutoSeamMode::HardSurf:
                hard = coverage >= 0.45 || (!dense && fh >= 0.04 && raw >= 0.35);
                break;
            case AutoSeamMode::SmartAuto:
            default:
                // Dense shells are decided by coverage and moderate bending alone; the hard-split
                // and crease shares are not consulted.
                if (dense) {
                    hard = coverage >= 0.45 && fm < 0.36;
                    break;
                }
                // With a hard-split share of at least 0.025 there are three ways out. Coverage
                // from 0.25 with little moderate bending is hard at once; coverage below 0.25 is
                // settled here by the raw share; coverage from 0.25 with much bending goes on to
                // the second step. So shares of 0.03 hard, 0.5 covered and 0.4 moderate still
                // reach step two.
                bool tryStep2 = true;
                if (fh >= 0.025) {
                    if (coverage >= 0.25) {
                        if (fm < 0.38) {
                            hard = true;
                            tryStep2 = false;
                        }
                    } else {
                        hard = raw >= 0.35 && fm < 0.38;
                        tryStep2 = false;
                    }
                }
                // Coverage alone is not enough here: it needs support from planes, from large
                // cylinders on a shell that has open borders or sharp edges, or from creases.
                if (tryStep2)
                    hard = coverage >= 0.45 &&
                           (st.qualified_plane_area >= 0.05 * A ||
                            (st.qualified_cylinder_area >= 0.45 * A && (st.boundary_len > 0 || f35 >= 0.025)) ||
                            fc >= 0.16);
                break;
        }
        if (hard) {
            out.shell_is_hard[s] = 1;
            out.has_hard_surface = 1;
        } else {
            out.shell_is_hard[s] = 0;
            out.has_rejected_shell = 1;
            out.rejected_tri_count += st.triangles;
        }
    }
}

}  // namespace vadura_didaru::prepass
