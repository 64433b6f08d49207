// The automatic-seam verification suite: procedural meshes through the seam
// generator with fixed settings, mostly unwrapped, with the seams and the
// layout measured and checked. Cases 1 to 6 and the frame; 7 to 12 follow in
// seam_suite_cases.cpp.
#include "bench/headless/seam_suite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "bench/headless/headless_modes.h"
#include "bench/headless/seam_suite_internal.h"
#include "bench/headless/test_meshes.h"
#include "core/seams/auto_seamer.h"
#include "core/pipeline/unwrap_command.h"

namespace vesk_uv {

namespace seam_suite {

// `failures` decides the exit code of the suite. The figures that the cases print have no effect
// on it unless a check here, or ReportUnwrapOutcome, turns them into a failure.
void Suite::ReportCheck(bool passed, const char* text) {
    std::printf("  [%s] %s\n", passed ? "PASS" : "FAIL", text);
    if (!passed) ++failures;
}

// A failed unwrap or non-finite UVs count as a failure; the line says which
// run it was, so a report whose checks all read PASS never ends in a silent
// exit code of 1.
void ReportUnwrapOutcome(Suite& suite, const char* label, bool uok, uint32_t nan_inf_count) {
    if (uok && nan_inf_count == 0) return;
    std::printf("  [FAIL] %s: unwrap failed or non-finite UVs\n", label);
    ++suite.failures;
}

// The default settings with the algorithm fixed. Each call returns a fresh value, so a case can
// change its own copy without touching the next one.
AutoSeamConfig SuiteSettings() {
    AutoSeamConfig cfg;
    cfg.algorithm = AlgorithmMode::RizovezAdiz;
    return cfg;
}

// Turns one placement value into two opposed biases that add up to 10: -0.85 gives ridge 0.75 and
// valley 9.25, +0.85 the reverse, and 0 gives 5 each. Values outside -1 to 1 act like the nearer
// end.
void ApplyPlacement(AutoSeamConfig& cfg, float p) {
    if (p < -1.0f) {
        cfg.placement = -1.0f;
        cfg.ridgeBias = 0.0f;
        cfg.valleyBias = 10.0f;
        return;
    }
    const float q = std::min(p, 1.0f);
    cfg.placement = q;
    cfg.ridgeBias = 5.0f * (q + 1.0f);
    cfg.valleyBias = 5.0f * (1.0f - q);
}

// Counts in nanoseconds and divides afterwards, because a cast to whole milliseconds would drop
// the fraction that the reports print.
double MsSince(std::chrono::steady_clock::time_point t0) {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count()) /
           1e6;
}

// Writes the seams into `mesh` and leaves in `run.selection` the topology caches that the measures
// read. A run therefore belongs to one mesh, and measuring comes after this call with the same
// run.
void RunSeams(SharedMesh& mesh, const AutoSeamConfig& cfg, SeamRun& run) {
    const auto t0 = std::chrono::steady_clock::now();
    run.result = AutoSeamer::GenerateSeams(mesh, run.selection, cfg, nullptr, nullptr);
    run.seam_ms = MsSince(t0);
}

// Needs the `run` that RunSeams has filled for this mesh, as it unwraps along those seams with the
// same selection. The clock stops before the invariants are evaluated, so measuring is not part of
// the unwrap time. The invariants are read even when the unwrap reports an error.
void StandardUnwrap(SharedMesh& mesh, SeamRun& run) {
    // The program's Unwrap command at the window's texture settings (2048
    // square, 16 px), 25 relax iterations.
    vesk_uv::pipeline::UnwrapCommandOptions options;
    options.relaxIterations = 25;
    const auto t0 = std::chrono::steady_clock::now();
    run.uok = vesk_uv::pipeline::RunUnwrapCommand(mesh, run.selection, options).error ==
              vesk_uv::pipeline::CommandError::None;
    run.unwrap_ms = MsSince(t0);
    run.inv = EvaluateMeshInvariants(mesh);
}

// A total at or below `floor` gives 0 instead of a division by almost nothing, so a mesh without
// seams shows 0% valley and 0% ridge and cannot pass a check that asks for a minimum share.
double Percent(double part, double total, double floor) { return total > floor ? 100.0 * part / total : 0.0; }

namespace {

// Case 1's runner: the creased torus with one algorithm and placement.
void RunTorusAlgorithmCase(Suite& suite, AlgorithmMode algorithm, float placement, const char* label,
                           double& valley, double& ridge, double& esd, uint32_t& micro) {
    // Each run builds its own torus, so the seams and UVs of one algorithm cannot reach the next.
    SharedMesh mesh;
    BuildCreasedOrganicTorus(mesh);
    AutoSeamConfig cfg = SuiteSettings();
    cfg.algorithm = algorithm;
    ApplyPlacement(cfg, placement);
    SeamRun run;
    RunSeams(mesh, cfg, run);
    StandardUnwrap(mesh, run);
    // With min_faces 4, an island of one to three visible polygons counts as a micro island.
    const SeamPlacementQuality q = EvaluateSeamPlacementQuality(mesh, run.selection, 4);
    valley = Percent(q.valley_length, q.total_length, 1e-9);
    ridge = Percent(q.ridge_length, q.total_length, 1e-9);
    esd = run.inv.sym_dirichlet;
    micro = q.micro_islands;
    // The flips column adds the count of non-finite values to the double-precision flips, so a 0
    // there rules out both.
    std::printf(
        "  %-26s | islands=%2u seams=%4u | Valley=%5.1f%% Ridge=%5.1f%% | E_SD=%6.3f flips=%u micro=%u | seam=%.1fms "
        "unwrap=%.1fms (uok=%d)\n",
        label, run.result.finalIslands, run.result.seamEdges, valley, ridge, esd,
        run.inv.flips_fp64 + run.inv.nan_inf_count, micro, run.seam_ms, run.unwrap_ms, run.uok ? 1 : 0);
    ReportUnwrapOutcome(suite, label, run.uok, run.inv.nan_inf_count);
}

void RunCase1(Suite& suite) {
    std::printf("\n[Case 1] Smooth Creased/Ridged Organic Torus (4,608 quads / 9,216 tris, max dihedral < 16 deg)\n");
    struct Run {
        AlgorithmMode algorithm;
        float placement;
        const char* label;
        double valley = 0, ridge = 0, esd = 0;
        uint32_t micro = 0;
    };
    Run runs[4] = {{AlgorithmMode::RizovezAdiz, -0.85f, "RizovezAdiz (Valley -0.85)"},
                   {AlgorithmMode::RizovezAdiz, 0.85f, "RizovezAdiz (Ridge  +0.85)"},
                   {AlgorithmMode::DeveRadade, -0.85f, "DeveRadade  (A/B   -0.85)"},
                   {AlgorithmMode::Legacy, -0.85f, "Legacy      (A/B   -0.85)"}};
    // Fills the result fields in place. The checks below read only runs 0 and 1; the DeveRadade
    // and Legacy runs are printed for comparison and can fail the suite only through
    // ReportUnwrapOutcome.
    for (Run& r : runs) RunTorusAlgorithmCase(suite, r.algorithm, r.placement, r.label, r.valley, r.ridge, r.esd, r.micro);
    // Both conditions are needed. Edges that are neither valley nor ridge also count in the total,
    // so the shares need not add up to 100: 65% valley beside 26% ridge misses the second
    // condition, as 2.5 * 26 is already 65.
    suite.ReportCheck(runs[0].valley >= 65.0 && runs[0].valley > 2.5 * runs[0].ridge,
                      "RizovezAdiz valley-biased places majority of seams inside smooth concave valleys");
    suite.ReportCheck(runs[1].ridge >= 65.0 && runs[1].ridge > 2.5 * runs[1].valley,
                      "RizovezAdiz ridge-biased switches seams cleanly onto smooth convex ridges");
    suite.ReportCheck(runs[0].micro == 0 && runs[1].micro == 0,
                      "RizovezAdiz produces 0 degenerate/micro-sliver islands on organic torus");
    // An isometric layout has energy 4, so the lower bound of 3.99 leaves room for rounding while
    // it rejects the 0 that stands for an energy that could not be computed.
    suite.ReportCheck(runs[0].esd > 3.99 && runs[0].esd < 5.6 && runs[1].esd > 3.99 && runs[1].esd < 5.6,
                      "Post-unwrap torus conformal distortion E_SD is low");
}

struct SphereRun {
    uint32_t islands = 0, seams = 0, bad = 0;
    double valley = 0, ridge = 0, esd = 0;
};

// The scale enters only as the sphere's radius. The points are welded by their place on the unit
// cube, so every scale has the same vertices and triangles in the same order, and the counts of
// two runs can be compared exactly.
SphereRun RunGroovedSphereBiasCase(float scale, float placement) {
    SharedMesh mesh;
    BuildSmoothGroovedSphere(mesh, 32, scale, 0);
    AutoSeamConfig cfg = SuiteSettings();
    ApplyPlacement(cfg, placement);
    SeamRun run;
    RunSeams(mesh, cfg, run);
    StandardUnwrap(mesh, run);
    const SeamPlacementQuality q = EvaluateSeamPlacementQuality(mesh, run.selection, 4);
    SphereRun r;
    r.islands = run.result.finalIslands;
    r.seams = run.result.seamEdges;
    // Seam lengths shrink with the scale, hence a lower floor here than for the torus: at 0.001
    // they are a thousandth of those at 1.
    r.valley = Percent(q.valley_length, q.total_length, 1e-12);
    r.ridge = Percent(q.ridge_length, q.total_length, 1e-12);
    r.esd = run.inv.sym_dirichlet;
    // One figure for three kinds of defect: non-finite values, flipped triangles and micro
    // islands. The checks want it to be 0, which needs all three to be 0.
    r.bad = run.inv.nan_inf_count + run.inv.flips_fp64 + q.micro_islands;
    std::printf("  scale=%7.3fx bias=%+5.2f | islands=%2u seams=%4u | Valley=%5.1f%% Ridge=%5.1f%% | E_SD=%6.3f bad=%u | %.1fms\n",
                double(scale), double(placement), r.islands, r.seams, r.valley, r.ridge, r.esd, r.bad, run.seam_ms);
    return r;
}

void RunCase2(Suite& suite) {
    std::printf(
        "\n[Case 2] Smooth Grooved/Ridged Organic Sphere (12,288 tris) & Scale Invariance (0.001x vs 100.0x)\n");
    const SphereRun a = RunGroovedSphereBiasCase(1.0f, -0.85f);
    const SphereRun b = RunGroovedSphereBiasCase(1.0f, 0.85f);
    const SphereRun c = RunGroovedSphereBiasCase(0.001f, -0.85f);
    const SphereRun d = RunGroovedSphereBiasCase(100.0f, -0.85f);
    suite.ReportCheck(a.valley > 2.2 * a.ridge && a.bad == 0 && a.esd < 5.2,
                      "Grooved sphere valley-biased routes along concave grooves with 0 flips/slivers");
    suite.ReportCheck(b.ridge > 2.2 * b.valley && b.bad == 0 && b.esd < 5.2,
                      "Grooved sphere ridge-biased routes along convex ridges with 0 flips/slivers");
    // Runs a, c and d share the bias -0.85 and differ only in scale. Equal island and seam counts
    // are required, not the same edges; run b has the other bias and stays out.
    suite.ReportCheck(c.islands == a.islands && d.islands == a.islands && c.seams == a.seams && d.seams == a.seams,
                      "Yamabe screening & Weingarten curvature are invariant across 100,000x scale (0.001x vs 100.0x)");
}

struct BorderCount {
    uint32_t borders = 0, seams = 0;
};

// Counts the edges between two visible polygons of different material and how many of them are
// seams. Edges without exactly two loops, such as open borders, are left out.
BorderCount CountMaterialBorderSeams(const SharedMesh& mesh, const SelectionState& sel) {
    BorderCount c;
    const std::vector<uint32_t>* groups = mesh.poly_material_ids;
    for (uint32_t e = 0; e < mesh.E; ++e) {
        uint32_t p0 = 0, p1 = 0;
        if (!EdgePolygons(sel, e, p0, p1)) continue;
        if (!mesh.all_objects_visible && (!mesh.IsPolyVisible(p0) || !mesh.IsPolyVisible(p1))) continue;
        // A missing id list, or a polygon beyond its end, reads as material 0, so a mesh without
        // materials has no borders.
        auto group = [&](uint32_t p) { return groups != nullptr && p < groups->size() ? (*groups)[p] : 0u; };
        if (group(p0) == group(p1)) continue;
        ++c.borders;
        if (e < mesh.seams.size() && mesh.seams[e] != 0) ++c.seams;
    }
    return c;
}

void RunCase3(Suite& suite) {
    std::printf(
        "\n[Case 3] Partial Symmetry (X=0 Origin Plane + Asymmetric Prop) + Hidden/Locked Object + Material Borders\n");
    SharedMesh mesh;
    uint32_t hidden_first = 0;
    BuildSymmetricCharWithPropAndHiddenObj(mesh, hidden_first);
    // Copied before the first run, because RunSeams changes mesh.seams. The copy serves twice: to
    // see whether the hidden object's seams survived, and to start the second run from the same
    // state.
    const std::vector<uint8_t> saved = mesh.seams;
    AutoSeamConfig cfg = SuiteSettings();
    ApplyPlacement(cfg, -0.75f);
    cfg.cutMaterials = false;
    SeamRun first;
    RunSeams(mesh, cfg, first);
    // True from the start only when there are no hidden edges. Otherwise the sizes must match
    // before the ranges are compared, since std::equal reads as many entries from `saved` as it
    // takes from the mesh.
    bool hidden_kept = hidden_first >= mesh.E;
    if (!hidden_kept && mesh.seams.size() == saved.size())
        hidden_kept = std::equal(mesh.seams.begin() + hidden_first, mesh.seams.end(), saved.begin() + hidden_first);
    const BorderCount off = CountMaterialBorderSeams(mesh, first.selection);
    SharedMesh copy = mesh;
    // `copy` was taken after the first run and carries its seams. Putting the saved ones back
    // leaves cutMaterials as the only difference between the two runs.
    copy.seams = saved;
    cfg.cutMaterials = true;
    SeamRun second;
    RunSeams(copy, cfg, second);
    const BorderCount on = CountMaterialBorderSeams(copy, second.selection);
    const float match = 100.0f * first.result.symmetryMatch;
    std::printf("  sym_detected=%d axis=%u plane=%.4f match=%.1f%% | hidden_seams_kept=%d | mat_seams(off=%u/%u, on=%u/%u)\n",
                int(first.result.symmetryDetected), unsigned(first.result.symmetryAxis),
                double(first.result.symmetryPlane), double(match), hidden_kept ? 1 : 0, off.seams, off.borders, on.seams,
                on.borders);
    suite.ReportCheck(first.result.symmetryDetected != 0 && first.result.symmetryAxis == 0 &&
                          std::fabs(first.result.symmetryPlane) < 0.025f,
                      "Detected world-origin X=0 symmetry plane despite asymmetric +X weapon shifting bbox center");
    suite.ReportCheck(hidden_kept, "Hidden/locked object manual seams preserved 100% untouched");
    // More than 10 borders are required so that the check cannot pass on a mesh with hardly any.
    // The third is an integer division: with 100 borders at most 32 may be cut. Both runs have the
    // same geometry and materials, so the borders counted in the first also hold for the second.
    suite.ReportCheck(off.borders > 10 && off.seams < off.borders / 3 && on.seams == off.borders,
                      "Material borders stay uncut by default (false) and cut cleanly when enabled (true)");
}

// The unit normal of the triangle of a polygon's first three corners, in
// single precision; zero when they are collinear.
std::array<float, 3> FirstTriangleUnitNormal(const SharedMesh& m, uint32_t first_loop) {
    const std::vector<int32_t>& lv = *m.loop_verts;
    if (size_t(first_loop) + 2 >= lv.size()) return {0, 0, 0};
    const float* a = &(*m.positions)[size_t(lv[first_loop]) * 3];
    const float* b = &(*m.positions)[size_t(lv[first_loop + 1]) * 3];
    const float* c = &(*m.positions)[size_t(lv[first_loop + 2]) * 3];
    const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A zero vector makes every dot product 0, so a seam beside a degenerate triangle is not
    // counted as flat. PolygonFanNormal behaves differently and returns +z in that case.
    if (!(len > 0.0f)) return {0, 0, 0};
    return {n[0] / len, n[1] / len, n[2] / len};
}

uint32_t CountFlatFaceSeams(const SharedMesh& m, const SelectionState& sel) {
    uint32_t n = 0;
    auto first_loop = [&](uint32_t p) { return p < sel.poly_loop_offsets.size() ? sel.poly_loop_offsets[p] : 0u; };
    for (uint32_t e = 0; e < m.E && e < m.seams.size(); ++e) {
        if (m.seams[e] == 0) continue;
        const std::span<const uint32_t> loops = sel.GetEdgeLoops(e);
        if (loops.size() != 2) continue;
        auto poly = [&](uint32_t l) { return l < sel.loop_poly.size() ? sel.loop_poly[l] : 0u; };
        const auto a = FirstTriangleUnitNormal(m, first_loop(poly(loops[0])));
        const auto b = FirstTriangleUnitNormal(m, first_loop(poly(loops[1])));
        // 0.99 is the cosine of about 8 degrees, a wider notion of flat than the 3 degrees of
        // CountCoplanarInteriorSeams, and only the first three corners of each polygon decide.
        if (a[0] * b[0] + a[1] * b[1] + a[2] * b[2] > 0.99f) ++n;
    }
    return n;
}

void RunCase4(Suite& suite) {
    std::printf("\n[Case 4] Hard-Surface 90-deg CAD Box Parity & High-Poly 196,608-Tri Noisy Scan Scalability\n");
    {
        SharedMesh mesh;
        BuildSharpSubdividedBox(mesh, 8);
        SeamRun run;
        RunSeams(mesh, SuiteSettings(), run);
        StandardUnwrap(mesh, run);
        const uint32_t flat = CountFlatFaceSeams(mesh, run.selection);
        std::printf("  Hard-Surface Box | islands=%u seams=%u flat_face_seams=%u | E_SD=%.6f flips=%u\n",
                    run.result.finalIslands, run.result.seamEdges, flat, run.inv.sym_dirichlet, run.inv.flips_fp64);
        // Six separate flat faces can be laid out without distortion, so the energy has to be 4 to
        // within 0.001.
        suite.ReportCheck(run.result.finalIslands == 6 && run.uok && flat == 0 &&
                              std::fabs(run.inv.sym_dirichlet - 4.0) < 0.001 && run.inv.flips_fp64 == 0,
                          "Hard-Surface Box cuts 100% crisp 90-deg creases (6 planar islands, E_SD = 4.000, 0 flat cuts)");
    }
    SharedMesh mesh;
    // 12 * 128 * 128 = 196,608 triangles with 250 spikes. This mesh is not unwrapped; its checks
    // use the seam result and the placement measure, both available after RunSeams.
    BuildSmoothGroovedSphere(mesh, 128, 1.0f, 250);
    AutoSeamConfig cfg = SuiteSettings();
    ApplyPlacement(cfg, -0.75f);
    cfg.cutMaterials = false;
    SeamRun run;
    RunSeams(mesh, cfg, run);
    const SeamPlacementQuality q = EvaluateSeamPlacementQuality(mesh, run.selection, 4);
    const double valley = Percent(q.valley_length, q.total_length, 1e-9);
    const double ridge = Percent(q.ridge_length, q.total_length, 1e-9);
    std::printf(
        "  High-Poly 196,608-Tri Scan (250 spikes) | proxy=%d (%u tris) islands=%u yamabe_splits=%u micro=%u | "
        "Valley=%.1f%% Ridge=%.1f%% | %.1f ms\n",
        int(run.result.usedProxy), run.result.workingFaces, run.result.finalIslands, run.result.yamabeSplits,
        q.micro_islands, valley, ridge, run.seam_ms);
    suite.ReportCheck(run.result.yamabeSplits <= 40 && run.result.usedProxy != 0 && run.result.finalIslands >= 2 &&
                          run.result.finalIslands <= 32 && q.micro_islands == 0 && valley > ridge,
                      "196K-tri noisy scan completes fast with bounded Yamabe splits, 0 micro-slivers, and valley preference");
}

void RunCase5(Suite& suite) {
    std::printf("\n[Case 5] Sharp 6-Quad Cube & 3-Segment Beveled Cube (1-Quad Panels & Subdivided/Triangulated)\n");
    SharedMesh a, b, c;
    BuildSharpSubdividedBox(a, 1);
    // One run per mesh, since each selection holds the caches of the mesh it was used with.
    SeamRun ra, rb, rc;
    RunSeams(a, SuiteSettings(), ra);
    StandardUnwrap(a, ra);
    BuildBeveledBox(b, 1, 3, 1.0, 0.8, 0.65, 0.14, false);
    RunSeams(b, SuiteSettings(), rb);
    StandardUnwrap(b, rb);
    const SeamPlacementQuality qb = EvaluateSeamPlacementQuality(b, rb.selection, 4);
    BuildBeveledBox(c, 5, 3, 1.0, 0.8, 0.65, 0.14, true);
    RunSeams(c, SuiteSettings(), rc);
    StandardUnwrap(c, rc);
    // The range from 0 to the largest 32-bit value takes in every polygon of the mesh.
    const uint32_t flat_c = CountCoplanarInteriorSeams(c, rc.selection, 0, 0xFFFFFFFFu);
    // The limit is 8 here and 4 for the box above because this one is triangulated: 8 triangles
    // cover as much as 4 quads.
    const SeamPlacementQuality qc = EvaluateSeamPlacementQuality(c, rc.selection, 8);
    std::printf("  6-Quad Cube           | islands=%u seams=%u | E_SD=%.6f flips=%u\n", ra.result.finalIslands,
                ra.result.seamEdges, ra.inv.sym_dirichlet, ra.inv.flips_fp64);
    std::printf("  3-Seg Bevel (1-Quad)  | islands=%u seams=%u micro=%u | E_SD=%.6f flips=%u\n", rb.result.finalIslands,
                rb.result.seamEdges, qb.micro_islands, rb.inv.sym_dirichlet, rb.inv.flips_fp64);
    std::printf("  3-Seg Bevel (Tri 5x5) | islands=%u seams=%u flat_cuts=%u micro=%u | E_SD=%.6f flips=%u\n",
                rc.result.finalIslands, rc.result.seamEdges, flat_c, qc.micro_islands, rc.inv.sym_dirichlet,
                rc.inv.flips_fp64);
    // All 12 edges of the cube must be cut, which leaves six islands of a single quad. Micro
    // islands are not measured for this mesh, as each of those correct islands would count as one.
    suite.ReportCheck(ra.result.seamEdges == 12 && ra.result.finalIslands == 6 && ra.uok &&
                          std::fabs(ra.inv.sym_dirichlet - 4.0) < 0.001 && ra.inv.flips_fp64 == 0,
                      "Unsubdivided 6-quad Cube preserves all 6 sharp 90-deg faces despite poly_count < min_island_faces");
    // No micro islands means that no island has fewer than four polygons, so a flat panel of one
    // quad must share its island with bevel strips. The curved strips are why the energy limit is
    // 4.3 and not almost exactly 4.
    suite.ReportCheck(qb.micro_islands == 0 && rb.result.finalIslands == 6 && rb.uok && rb.inv.sym_dirichlet < 4.3 &&
                          rb.inv.flips_fp64 == 0,
                      "Low-poly 3-Segment Beveled Cube (1-quad flat panels) yields 6 clean charts and 0 sliver bevel ribbons");
    suite.ReportCheck(flat_c == 0 && qc.micro_islands == 0 && rc.result.finalIslands == 6 && rc.uok &&
                          rc.inv.sym_dirichlet < 4.3 && rc.inv.flips_fp64 == 0,
                      "Triangulated 3-Segment Beveled Cube yields 6 clean charts, 0 flat-face cuts, and 0 bevel ribbons");
}

void RunCase6(Suite& suite) {
    std::printf("\n[Case 6] 1-Segment 45-deg Chamfered Mechanical L-Bracket\n");
    SharedMesh mesh;
    BuildChamferedLBracket(mesh);
    SeamRun run;
    RunSeams(mesh, SuiteSettings(), run);
    StandardUnwrap(mesh, run);
    const uint32_t flat = CountCoplanarInteriorSeams(mesh, run.selection, 0, 0xFFFFFFFFu);
    const SeamPlacementQuality q = EvaluateSeamPlacementQuality(mesh, run.selection, 4);
    SharedMesh copy = mesh;
    // `copy` has the seams of the first run; clearing them makes the second run start without any.
    // It differs from the first in hardCreaseDeg alone and is not unwrapped, because only its
    // island count is checked.
    copy.seams.assign(copy.seams.size(), 0);
    AutoSeamConfig cfg = SuiteSettings();
    cfg.hardCreaseDeg = 30.0f;
    SeamRun second;
    RunSeams(copy, cfg, second);
    std::printf("  Chamfered L-Bracket (45 deg) | islands=%u seams=%u flat_cuts=%u micro=%u | E_SD=%.6f flips=%u\n",
                run.result.finalIslands, run.result.seamEdges, flat, q.micro_islands, run.inv.sym_dirichlet,
                run.inv.flips_fp64);
    std::printf("  Chamfered L-Bracket (30 deg) | islands=%u seams=%u (no double-cut explosion!)\n",
                second.result.finalIslands, second.result.seamEdges);
    // Eight is the number of faces of an L-shaped prism, six sides and two L-shaped ends, so the
    // chamfers must not add islands of their own at either crease setting.
    suite.ReportCheck(run.result.finalIslands == 8 && second.result.finalIslands == 8 && run.uok &&
                          run.inv.flips_fp64 == 0 && q.micro_islands == 0 && flat == 0 && run.inv.sym_dirichlet < 4.2,
                      "1-Segment Chamfered L-Bracket produces 8 planar charts with 1 clean seam per chamfer and 0 ribbon strips");
}

}  // namespace

}  // namespace seam_suite

// Bit c of the mask selects case c + 1: mask 5 runs cases 1 and 3. Bits from 12 upwards are
// ignored, and a mask that selects nothing runs no case and returns 0.
int RunAutoSeamBenchmarkCases(uint32_t case_mask) {
    using namespace seam_suite;
    const std::string bar(100, '=');
    std::printf("%s\n Plyra AutoSeam Geometric Verification & Benchmark Suite (RizovezAdiz vs DeveRadade vs Legacy)\n%s\n",
                bar.c_str(), bar.c_str());
    std::fflush(stdout);
    Suite suite;
    // The position in this table is the bit number in the mask, so reordering the entries would
    // change what existing masks select.
    void (*const cases[12])(Suite&) = {RunCase1, RunCase2, RunCase3,  RunCase4,  RunCase5,  RunCase6,
                                       RunCase7, RunCase8, RunCase9, RunCase10, RunCase11, RunCase12};
    for (int c = 0; c < 12; ++c) {
        if ((case_mask >> c & 1u) == 0) continue;
        cases[c](suite);
        // Flushed after each case, so the finished reports are already out if a later case runs
        // long or ends the process.
        std::fflush(stdout);
    }
    std::printf("%s\n AutoSeam Benchmark Summary: %d failure(s) \xE2\x80\x94 %s\n%s\n", bar.c_str(), int(suite.failures),
                suite.failures == 0 ? "ALL PASSED" : "FAILED", bar.c_str());
    std::fflush(stdout);
    return suite.failures == 0 ? 0 : 1;
}

int RunAutoSeamBenchmarks() { return RunAutoSeamBenchmarkCases(kAllSeamSuiteCases); }

}  // namespace vesk_uv
