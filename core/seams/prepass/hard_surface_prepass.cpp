// The hard-surface prepass: exact normals, the tolerant quad pairing, shell
// statistics, planar regions, cylinders, plane acceptance, classification
// and, when some shell is hard, primitives and their edge classes.

#include "core/seams/prepass/hard_surface_prepass.h"

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/seams/analysis/imported_edge_masks.h"
#include "core/seams/prepass/prepass_context.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {

namespace prepass {

// Turns the angle settings into cosines and sines once, so later steps compare dot products
// directly. A setting that is not finite falls back to 45 degrees for creases and 4 for planarity,
// because a clamp would let NaN through.
Context::Context(const SeamMeshView& m, const SelectionState& s, const AutoSeamConfig& c, const PrecomputedHighMesh& p,
                 const std::vector<uint8_t>& hard, const std::vector<uint8_t>& mat, const std::vector<uint8_t>& quad,
                 HardSurfacePrepass& o)
    : mv(m), sel(s), cfg(c), pre(p), hardEdges(hard), materialEdges(mat), quadDiagonals(quad), out(o),
      ranges(s, p.num_polys), P(p.num_polys), E(p.num_edges), shells(std::max<uint32_t>(p.shell_count, 1)) {
    constexpr double kDeg = 3.14159265358979323846 / 180.0;
    const float c0 = std::isfinite(c.hardCreaseDeg) ? c.hardCreaseDeg : 45.0f;
    // The quarter degree of slack lets an edge right at the chosen angle count as a crease: a
    // setting of 45 tests against 44.75.
    creaseDeg = std::clamp(c0, 15.0f, 89.0f) - 0.25f;
    cosCrease = std::cos(float(creaseDeg * kDeg));
    // Twelve degrees past the crease setting, held between 58 and 82; a setting of 45 gives 57 and
    // is raised to 58.
    const float sharp = std::clamp(c0 + 12.0f, 58.0f, 82.0f);
    cosSharpBorder = sharp >= 82.0f ? 0.1391731f : std::cos(float(sharp * kDeg));
    double t = std::isfinite(c.planarTolDeg) ? double(c.planarTolDeg) : 4.0;
    t = std::clamp(t, 0.5, 10.0);
    cosPlanar = std::cos(t * kDeg);
    sinPlanar = std::sin(t * kDeg);
    // Length tolerance relative to model size: a diagonal of 2 gives 2e-5, and a zero diagonal
    // still gives a positive value.
    eps = std::max(1e-6f, p.bbox_diagonal) * 1e-5f;
}

}  // namespace prepass

namespace {

void Reset(HardSurfacePrepass& out) { out = HardSurfacePrepass{}; }

// Checks that the listed arrays cover all polygons or edges, since the main loop below indexes
// such arrays without bounds tests. Longer arrays pass.
bool RecordUsable(const PrecomputedHighMesh& pre) {
    const size_t P = pre.num_polys, E = pre.num_edges;
    return pre.active_poly.size() >= P && pre.degenerate_poly.size() >= P && pre.poly_normal.size() >= P &&
           pre.poly_centroid.size() >= P && pre.poly_area.size() >= P && pre.poly_shell.size() >= P &&
           pre.edge_flags.size() >= E && pre.edge_poly0.size() >= E && pre.edge_poly1.size() >= E &&
           pre.edge_length.size() >= E;
}

}  // namespace

void RunHardSurfacePrimitiveAndBevelPrepass(const SharedMesh& mesh, const SelectionState& selection,
                                            const AutoSeamConfig& config, PrecomputedHighMesh& pre,
                                            const std::vector<uint8_t>& hardEdges,
                                            const std::vector<uint8_t>& materialEdges,
                                            std::vector<uint8_t>& quadDiagonals, HardSurfacePrepass& out) {
    using namespace prepass;
    Reset(out);
    const uint32_t P = pre.num_polys, E = pre.num_edges;
    const uint32_t shells = std::max<uint32_t>(pre.shell_count, 1);
    // Outputs are sized before the record is judged, so a caller can index them even after the
    // early return for an unusable record.
    out.poly_normal_exact.assign(P, Vec3d{0.0, 0.0, 1.0});
    out.poly_compactness.assign(P, 0.0f);
    out.poly_thickness.assign(P, 0.0f);
    out.poly_nonplanar.assign(P, 0);
    const bool recordOk = RecordUsable(pre);
    if (recordOk) ComputeExactConditionedNormals(mesh, selection, pre, out);
    if (recordOk) {
        EnhanceVirtualQuadDiagonals(mesh, selection, pre, quadDiagonals);
    } else if (quadDiagonals.size() != E) {
        quadDiagonals.assign(E, 0);
    }
    out.shell_is_hard.assign(shells, 0);
    out.shell_dense_tri.assign(shells, 0);
    out.poly_primitive.assign(P, -1);
    out.poly_primitive_core.assign(P, 0);
    out.edge_planar_interior.assign(E, 0);
    out.edge_soft.assign(E, 0);
    out.edge_hard.assign(E, 0);
    out.edge_candidate.assign(E, 0);
    if (!recordOk || P == 0) return;

    const SeamMeshView mv(mesh);
    const Context c(mv, selection, config, pre, hardEdges, materialEdges, quadDiagonals, out);
    // Carries region labels and region records from step to step, so the calls below depend on
    // their order.
    Work w;
    GatherShellStats(c, w);
    GrowPlanarRegions(c, w);
    FindCylinders(c, w);
    MeasureBendOutsideCylinders(c, w);
    AcceptPlanes(c, w);
    ClassifyShells(c, w);

    // Has to follow shell classification, whose verdict it reads. An edge is planar interior only
    // if both polygons carry the same region label and that region did not grow from a nonplanar
    // seed.
    for (uint32_t e = 0; e < E; ++e) {
        if (!c.Interior(e)) continue;
        const uint32_t a = pre.edge_poly0[e], b = pre.edge_poly1[e];
        if (a >= P || b >= P) continue;
        const int32_t r = w.label[a];
        if (r < 0 || r != w.label[b] || w.regions[size_t(r)].nonplanar_seed) continue;
        const uint32_t s = uint32_t(w.regions[size_t(r)].shell);
        if (s < shells && out.shell_is_hard[s]) out.edge_planar_interior[e] = 1;
    }

    // With no hard shell there is nothing to divide into primitives, and the four steps below are
    // skipped.
    if (!out.has_hard_surface) return;
    BuildPrimitives(c, w);
    // Needs the primitives built just above: it hands them to hard-shell polygons that still have
    // none.
    PropagateLeftovers(c, w);
    FillAndCount(c, w);
    ClassifyPrimitiveEdges(c);
}

}  // namespace vadura_didaru
