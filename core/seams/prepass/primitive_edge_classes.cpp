// Edge classes between and inside primitives: soft edges must not become
// seams, hard edges are primitive boundaries the seams should follow, and
// candidate edges are weaker boundaries a seam may take.

#include <algorithm>
#include <cmath>

#include "core/seams/prepass/prepass_context.h"

namespace vadura_didaru::prepass {

namespace {

// Sorts interior edges of hard shells into soft, hard and candidate by comparing the primitives on
// their two sides. ClassifyPrimitiveEdges first settles edges within one primitive, then flagged
// edges between two, and last the unflagged ones by primitive kind and crease angle. Each edge it
// handles gets at most one of the three flags. Primitives, their per-polygon assignment and the
// shell flags must be final by then.
enum class EdgeClass { None, Soft, Hard, Candidate };

}  // namespace

void ClassifyPrimitiveEdges(const Context& c) {
    HardSurfacePrepass& out = c.out;
    const PrecomputedHighMesh& pre = c.pre;
    const std::vector<SurfacePrimitive>& prims = out.primitives;
    const int32_t nPrims = int32_t(prims.size());
    for (uint32_t e = 0; e < c.E; ++e) {
        if (!c.Interior(e)) continue;
        const uint32_t a = pre.edge_poly0[e], b = pre.edge_poly1[e];
        if (a >= c.P || b >= c.P || pre.degenerate_poly[a] || pre.degenerate_poly[b]) continue;
        const uint32_t s = c.Shell(a);
        // Edges skipped here or above keep whatever flags they already had.
        if (s >= out.shell_is_hard.size() || !out.shell_is_hard[s]) continue;
        const int32_t pa = out.poly_primitive[a], pb = out.poly_primitive[b];
        if (pa < 0 || pb < 0) continue;
        const bool dense = out.shell_dense_tri[s] != 0;
        const bool H = c.Hard(e), M = c.Material(e);
        const double d = Dot3(c.N(a), c.N(b));
        const bool creased = d <= double(c.cosCrease);
        auto freeform = [&](int32_t p) { return p < nPrims && prims[size_t(p)].kind == 3; };
        auto solid = [&](int32_t p) { return p < nPrims && prims[size_t(p)].solid != 0; };
        // Used where a side is not solid. Material edges stay hard, but a hard edge on a dense
        // shell drops to candidate.
        auto weak = [&]() {
            if (M) return EdgeClass::Hard;
            if (H && !dense) return EdgeClass::Hard;
            return EdgeClass::Candidate;
        };
        auto border = [&](int32_t A, int32_t B) { return solid(A) && solid(B) ? EdgeClass::Hard : weak(); };
        EdgeClass cls = EdgeClass::None;
        if (pa == pb) {
            if (M || (H && !dense)) {
                // Polygons outside the primitive's core soften their edges unless the turn is
                // sharp; a crease counts as hard only within a solid primitive that is not
                // freeform.
                cls = EdgeClass::Hard;
            } else if ((!out.poly_primitive_core[a] || !out.poly_primitive_core[b]) && d > double(c.cosSharpBorder)) {
                cls = EdgeClass::Soft;
            } else if (creased && !freeform(pa) && solid(pa)) {
                cls = EdgeClass::Hard;
            }
        } else {
            const bool anyFree = freeform(pa) || freeform(pb);
            if (H) {
                cls = anyFree ? weak() : border(pa, pb);
            } else if (M) {
                // Both choices end in Hard, since weak() also returns it for a material edge.
                cls = anyFree ? EdgeClass::Hard : border(pa, pb);
            } else if (pa >= nPrims || pb >= nPrims) {
                // An index past the table has no primitive to compare, and this branch must come
                // before the lookups below.
                cls = EdgeClass::Soft;
            } else {
                const SurfacePrimitive& A = prims[size_t(pa)];
                const SurfacePrimitive& B = prims[size_t(pb)];
                auto creaseTest = [&]() {
                    if (!creased) return EdgeClass::Soft;
                    return anyFree ? weak() : border(pa, pb);
                };
                if (A.kind == 1 && B.kind == 1) {
                    // Two planes are judged by their fitted normals, so a single tilted polygon at
                    // the border does not decide.
                    const float dp = float(std::clamp(Dot3(A.normal, B.normal), -1.0, 1.0));
                    cls = dp <= c.cosCrease ? border(pa, pb) : EdgeClass::Soft;
                } else if (A.kind == 2 && B.kind == 2) {
                    cls = border(pa, pb);
                } else if ((A.kind == 1 && B.kind == 2) || (A.kind == 2 && B.kind == 1)) {
                    const SurfacePrimitive& cyl = A.kind == 2 ? A : B;
                    const SurfacePrimitive& pl = A.kind == 2 ? B : A;
                    // Near 1 in size when the plane caps the cylinder, near 0 when it runs along
                    // it. Above 0.258, about 15 degrees from lying along the axis, the edge is a
                    // border; below, only a crease makes it one.
                    const double t = double(cyl.axis[0]) * pl.normal[0] + double(cyl.axis[1]) * pl.normal[1] +
                                     double(cyl.axis[2]) * pl.normal[2];
                    cls = std::fabs(t) > 0.258 ? border(pa, pb) : creaseTest();
                } else {
                    cls = creaseTest();
                }
            }
        }
        out.edge_soft[e] = cls == EdgeClass::Soft;
        out.edge_hard[e] = cls == EdgeClass::Hard;
        out.edge_candidate[e] = cls == EdgeClass::Candidate;
    }
}

}  // namespace vadura_didaru::prepass
