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
#include "core/seams/stage1a.h"
#include "core/selection/selection_state.h"
#include "tests/support/real_mesh_loader.h"

namespace {

using vadura_didaru::PrecomputedHighMesh;

// Keeps the test to seconds, also under the sanitizers; the benchmark runs
// the large meshes.
constexpr uint32_t kMaxPolys = 15000;

std::vector<std::filesystem::path> RealMeshes() {
    return plyra::test::RealOffMeshes(std::filesystem::current_path() / "real_meshes_analysis");
}

PrecomputedHighMesh Analyse(const SharedMesh& mesh, const SelectionState& sel, int threads) {
    omp_set_num_threads(threads);
    PrecomputedHighMesh pre;
    const AutoSeamConfig cfg;
    vadura_didaru::RunStage0_Precompute(mesh, sel, cfg, pre, nullptr, nullptr);
    if (pre.active_poly_count != 0 && pre.num_polys != 0 && pre.num_edges != 0)
        vadura_didaru::RunStage1A_TaubinAndFeatures(mesh, sel, cfg, pre);
    return pre;
}

TEST(SeamAnalysisRealMeshes, StagesZeroAndOneA) {
    const auto files = RealMeshes();
    if (files.empty()) GTEST_SKIP() << "neither libcgal-demo nor assimp-testmodels is installed";
    const int threads = omp_get_max_threads();
    uint32_t run = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        SharedMesh mesh;
        std::string error;
        if (!plyra::test::LoadMeshThroughAssimp(file, mesh, &error)) continue;
        if (!vesk_uv::ValidateMeshTopology(mesh).ok) continue;
        if (mesh.P > kMaxPolys) continue;
        SelectionState sel;
        sel.BuildTopology(mesh, true);
        const PrecomputedHighMesh one = Analyse(mesh, sel, 1);
        const PrecomputedHighMesh eight = Analyse(mesh, sel, 8);
        EXPECT_EQ(one.edge_flags, eight.edge_flags);
        EXPECT_EQ(one.edge_cut_cost, eight.edge_cut_cost);
        EXPECT_EQ(one.edge_feature_weight, eight.edge_feature_weight);
        EXPECT_EQ(one.poly_normal_smooth, eight.poly_normal_smooth);
        EXPECT_EQ(one.shell_count, eight.shell_count);
        EXPECT_EQ(one.params.surface_class, eight.params.surface_class);
        for (uint32_t e = 0; e < one.num_edges && !one.edge_cut_cost.empty(); ++e) {
            if (one.edge_poly0[e] == vadura_didaru::kNoId) continue;
            ASSERT_TRUE(std::isfinite(one.edge_cut_cost[e]) && one.edge_cut_cost[e] > 0.0f) << e;
            ASSERT_GE(one.edge_feature_weight[e], 1.0f) << e;
        }
        std::printf("surface_class %s %u polys=%u shells=%u\n", file.filename().c_str(), one.params.surface_class,
                    mesh.P, one.shell_count);
        ++run;
    }
    omp_set_num_threads(threads);
    EXPECT_GT(run, 50u);
}

}  // namespace
