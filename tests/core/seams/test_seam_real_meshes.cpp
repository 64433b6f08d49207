// Real meshes from Debian's CGAL demo data and Assimp test models through the
// topology check and a legacy seam run: no crash, no closed island left, and
// the same seams for any thread count and on a second run.

#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>

#include "core/mesh/mesh_validation.h"
#include "core/seams/auto_seamer.h"
#include "core/seams/seam_post_pass.h"
#include "core/selection/selection_state.h"
#include "tests/support/real_mesh_loader.h"

namespace {

// Small enough to keep this test to seconds (also under the sanitizers);
// the seam benchmark runs the large ones.
constexpr uint32_t kMaxPolys = 3000;

std::vector<std::filesystem::path> RealMeshes() {
    return plyra::test::RealOffMeshes(std::filesystem::current_path() / "real_meshes");
}

std::vector<uint8_t> Seams(const SharedMesh& input, int threads, AutoSeamResult* result) {
    omp_set_num_threads(threads);
    SharedMesh mesh = input;
    SelectionState sel;
    AutoSeamConfig cfg;
    cfg.algorithm = AlgorithmMode::Legacy;
    *result = AutoSeamer::GenerateSeams(mesh, sel, cfg, nullptr, nullptr);
    // Nothing closed is left for a second post-pass to open.
    AutoSeamResult again;
    EXPECT_EQ(RunSeamPostPass(mesh, sel, cfg, nullptr, again), 0u);
    return mesh.seams;
}

TEST(SeamRealMeshes, LegacyRunsAreCleanAndDeterministic) {
    const auto files = RealMeshes();
    if (files.empty()) GTEST_SKIP() << "neither libcgal-demo nor assimp-testmodels is installed";
    const int threads = omp_get_max_threads();
    uint32_t run = 0, refused = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        SharedMesh mesh;
        std::string error;
        if (!plyra::test::LoadMeshThroughAssimp(file, mesh, &error)) {
            ++refused;
            continue;
        }
        if (!vesk_uv::ValidateMeshTopology(mesh).ok) {
            ++refused;
            continue;
        }
        if (mesh.P > kMaxPolys) continue;
        AutoSeamResult r1, r2, r8, again;
        const auto one = Seams(mesh, 1, &r1);
        EXPECT_EQ(Seams(mesh, 2, &r2), one);
        EXPECT_EQ(Seams(mesh, 8, &r8), one);
        EXPECT_EQ(Seams(mesh, 8, &again), one);
        EXPECT_EQ(r1.seamEdges, r8.seamEdges);
        EXPECT_EQ(r1.finalIslands, r2.finalIslands);
        ++run;
    }
    omp_set_num_threads(threads);
    EXPECT_GT(run, 50u);
    RecordProperty("meshes_run", int(run));
    RecordProperty("meshes_refused", int(refused));
}

}  // namespace
