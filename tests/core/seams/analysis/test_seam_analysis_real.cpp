// Stage 0 and stage 1A on real meshes (Debian's CGAL demo data and Assimp
// test models, unpacked at test time): no crash on any, bad input included;
// every surface edge ends with a sound cut cost; the same result at 1 and 8
// threads.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/mesh/mesh_validation.h"
#include "core/seams/prepass/hard_surface_prepass.h"
#include "core/seams/analysis/imported_edge_masks.h"
#include "core/seams/organic/organic_fields.h"
#include "core/seams/analysis/stage1a.h"
#include "core/selection/selection_state.h"
#include "tests/support/real_mesh_loader.h"

namespace {

using vadura_didaru::PrecomputedHighMesh;

// Keeps the test to seconds, also under the sanitizers; the benchmark runs
// the large meshes.
constexpr uint32_t kMaxPolys = 15000;

std::vector<std::filesystem::path> RealMeshes() {
    // Both tests name the same directory under the working directory; an empty list makes them
    // skip rather than fail.
    return plyra::test::RealOffMeshes(std::filesystem::current_path() / "real_meshes_analysis");
}

// Each call starts from an empty result and a default config, so two calls on one mesh share no
// output and differ only in the thread count. The OpenMP thread count stays changed on return; the
// calling test puts it back.
PrecomputedHighMesh Analyse(const SharedMesh& mesh, const SelectionState& sel, int threads) {
    omp_set_num_threads(threads);
    PrecomputedHighMesh pre;
    const AutoSeamConfig cfg;
    vadura_didaru::RunStage0_Precompute(mesh, sel, cfg, pre, nullptr, nullptr);
    // Stage 1A runs only on what stage 0 found to work on. With no active polygon, no polygons or
    // no edges, the result is returned as stage 0 left it.
    if (pre.active_poly_count != 0 && pre.num_polys != 0 && pre.num_edges != 0)
        vadura_didaru::RunStage1A_TaubinAndFeatures(mesh, sel, cfg, pre);
    return pre;
}

// fn(file, mesh, selection) for every real mesh that imports, passes the
// topology check and is small enough; the number of meshes run.
template <typename Fn>
uint32_t ForEachSmallRealMesh(const std::vector<std::filesystem::path>& files, Fn&& fn) {
    // Counts only the meshes handed to fn, so the callers can tell a real pass from one in which
    // nearly every file was skipped.
    uint32_t run = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        SharedMesh mesh;
        std::string error;
        // A file that does not import is passed over, not failed: its error text is dropped and it
        // does not count.
        if (!plyra::test::LoadMeshThroughAssimp(file, mesh, &error)) continue;
        // Comes before BuildTopology, so the selection is built only on meshes that passed the
        // check.
        if (!vesk_uv::ValidateMeshTopology(mesh).ok) continue;
        // The polygon count is known only after the import, so a large file still costs its load,
        // but no analysis.
        if (mesh.P > kMaxPolys) continue;
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        fn(file, mesh, sel);
        ++run;
    }
    return run;
}

TEST(SeamAnalysisRealMeshes, StagesZeroAndOneA) {
    const auto files = RealMeshes();
    if (files.empty()) GTEST_SKIP() << "neither libcgal-demo nor assimp-testmodels is installed";
    const int threads = omp_get_max_threads();
    // An ASSERT in this lambda returns from the lambda only: the remaining checks of that mesh are
    // dropped, the mesh still counts as run, and the loop goes on to the next file.
    const uint32_t run = ForEachSmallRealMesh(files, [&](const std::filesystem::path& file, const SharedMesh& mesh,
                                                          const SelectionState& sel) {
        const PrecomputedHighMesh one = Analyse(mesh, sel, 1);
        const PrecomputedHighMesh eight = Analyse(mesh, sel, 8);
        // The vectors are compared exactly, floats included, with no tolerance: a sum whose
        // rounding depends on how the threads share the work fails here.
        EXPECT_EQ(one.edge_flags, eight.edge_flags);
        EXPECT_EQ(one.edge_cut_cost, eight.edge_cut_cost);
        EXPECT_EQ(one.edge_feature_weight, eight.edge_feature_weight);
        EXPECT_EQ(one.poly_normal_smooth, eight.poly_normal_smooth);
        EXPECT_EQ(one.shell_count, eight.shell_count);
        EXPECT_EQ(one.params.surface_class, eight.params.surface_class);
        for (uint32_t e = 0; e < one.num_edges && !one.edge_cut_cost.empty(); ++e) {
            // An edge with no first polygon lies on no surface, so nothing is asked of its cost.
            if (one.edge_poly0[e] == vadura_didaru::kNoId) continue;
            ASSERT_TRUE(std::isfinite(one.edge_cut_cost[e]) && one.edge_cut_cost[e] > 0.0f) << e;
            ASSERT_GE(one.edge_feature_weight[e], 1.0f) << e;
        }
        std::printf("surface_class %s %u polys=%u shells=%u\n", file.filename().c_str(), one.params.surface_class,
                    mesh.P, one.shell_count);
    });
    // Reached even after a failed ASSERT in the lambda, so later tests get their thread count
    // back.
    omp_set_num_threads(threads);
    // Guards against an empty pass: if most files stopped importing or validating, the loop alone
    // would still succeed.
    EXPECT_GT(run, 50u);
}

// What one run of the chain leaves for comparison; valley and ridge hold one value an edge. The
// edge masks and the BVH stay local to AnalyseChain.
struct Chain {
    PrecomputedHighMesh pre;
    vadura_didaru::HardSurfacePrepass prepass;
    vadura_didaru::SymmetryInfo symmetry;
    std::vector<float> valley, ridge;
};

// The RizovezAdiz analysis chain: imported edge masks, the hard-surface
// prepass and the organic fields.
Chain AnalyseChain(const SharedMesh& mesh, const SelectionState& sel, int threads) {
    omp_set_num_threads(threads);
    Chain c;
    const AutoSeamConfig cfg;
    vadura_didaru::RunStage0_Precompute(mesh, sel, cfg, c.pre, nullptr, nullptr);
    // Nothing to analyse: the prepass, the symmetry and the fields keep their default state, which
    // is the same at either thread count.
    if (c.pre.active_poly_count == 0 || c.pre.num_polys == 0 || c.pre.num_edges == 0) return c;
    std::vector<uint8_t> hard, quad, surfaceVerts;
    // All zero, one entry an edge: the chain runs with no edge marked by material.
    const std::vector<uint8_t> material(c.pre.num_edges, 0);
    // The order matters: the hard and quad masks filled by these two calls are inputs of the
    // prepass, and the prepass result is in turn an input of the organic fields.
    vadura_didaru::DetectImportedHardNormalEdges(mesh, sel, c.pre, cfg.hardNormals, hard);
    vadura_didaru::DetectVirtualQuadDiagonals(sel, c.pre, quad);
    vadura_didaru::RunHardSurfacePrimitiveAndBevelPrepass(mesh, sel, cfg, c.pre, hard, material, quad, c.prepass);
    vadura_didaru::ProxyBVH bvh;
    vadura_didaru::ComputeOrganicHighMeshFields(mesh, sel, cfg, c.pre, c.prepass, hard, material, quad, surfaceVerts,
                                                bvh, c.symmetry, c.valley, c.ridge);
    return c;
}

TEST(SeamAnalysisRealMeshes, HardSurfaceAndOrganicChain) {
    const auto files = RealMeshes();
    if (files.empty()) GTEST_SKIP() << "neither libcgal-demo nor assimp-testmodels is installed";
    const int threads = omp_get_max_threads();
    bool sawFandisk = false;
    // For most meshes only agreement between the two runs and sound edge values are checked;
    // fandisk.off alone is also held to expected shapes.
    const uint32_t run = ForEachSmallRealMesh(files, [&](const std::filesystem::path& file, const SharedMesh& mesh,
                                                          const SelectionState& sel) {
        const Chain one = AnalyseChain(mesh, sel, 1);
        const Chain eight = AnalyseChain(mesh, sel, 8);
        EXPECT_EQ(one.prepass.poly_primitive, eight.prepass.poly_primitive);
        EXPECT_EQ(one.prepass.edge_hard, eight.prepass.edge_hard);
        EXPECT_EQ(one.prepass.shell_is_hard, eight.prepass.shell_is_hard);
        EXPECT_EQ(one.valley, eight.valley);
        EXPECT_EQ(one.ridge, eight.ridge);
        EXPECT_EQ(one.pre.edge_cut_cost, eight.pre.edge_cut_cost);
        EXPECT_EQ(one.pre.edge_flags, eight.pre.edge_flags);
        EXPECT_EQ(one.symmetry.edge_mirror, eight.symmetry.edge_mirror);
        for (uint32_t e = 0; e < one.pre.num_edges && !one.pre.edge_cut_cost.empty(); ++e) {
            if (one.pre.edge_poly0[e] == vadura_didaru::kNoId) continue;
            ASSERT_TRUE(std::isfinite(one.pre.edge_cut_cost[e]) && one.pre.edge_cut_cost[e] > 0.0f) << e;
            ASSERT_TRUE(std::isfinite(one.valley[e]) && std::isfinite(one.ridge[e])) << e;
        }
        uint32_t planes = 0, cylinders = 0;
        for (const auto& p : one.prepass.primitives) {
            planes += p.kind == 1;
            cylinders += p.kind == 2;
        }
        std::printf("chain %s class=%u hard=%u planes=%u cylinders=%u symmetry=%u\n", file.filename().c_str(),
                    one.pre.params.surface_class, one.prepass.has_hard_surface, planes, cylinders,
                    one.symmetry.detected);
        if (file.filename() == "fandisk.off") {
            sawFandisk = true;
            EXPECT_EQ(one.prepass.has_hard_surface, 1);
            EXPECT_GE(planes, 5u);
            EXPECT_GE(cylinders, 1u);
            // Its creases (dihedral beyond 60 degrees) are hard primitive
            // borders or seam candidates.
            uint32_t creases = 0, marked = 0;
            for (uint32_t e = 0; e < one.pre.num_edges; ++e) {
                const uint32_t a = one.pre.edge_poly0[e], b = one.pre.edge_poly1[e];
                // A crease needs a polygon on both sides; an edge lacking one has no angle to
                // measure.
                if (a >= one.pre.num_polys || b >= one.pre.num_polys) continue;
                const auto& na = one.prepass.poly_normal_exact[a];
                const auto& nb = one.prepass.poly_normal_exact[b];
                // For unit normals the dot product is the cosine of the angle between them, and
                // cos 60° = 0.5. Faces at 45° give about 0.71 and are skipped; faces at 90° give 0
                // and count as a crease.
                if (na[0] * nb[0] + na[1] * nb[1] + na[2] * nb[2] > 0.5) continue;
                ++creases;
                // Adds at most one an edge, even when it is both hard and a candidate, so marked
                // never exceeds creases.
                marked += one.prepass.edge_hard[e] || one.prepass.edge_candidate[e];
            }
            // Without this floor the next check would hold trivially at zero creases.
            EXPECT_GT(creases, 50u);
            // Nine tenths in whole numbers, rounded down: 51 creases need 45 marked, 100 need 90.
            EXPECT_GE(marked, creases * 9 / 10);
        }
    });
    omp_set_num_threads(threads);
    EXPECT_GT(run, 50u);
    // Its absence is only printed, since which models are found depends on the packages installed.
    if (!sawFandisk) std::printf("fandisk.off not among the meshes\n");
}

}  // namespace
