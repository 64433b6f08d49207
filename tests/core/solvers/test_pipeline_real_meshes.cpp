// The automatic pipeline judged by the independent layout judge, with every
// algorithm, on small meshes of Debian's CGAL demo data whose layouts came
// back with crossed borders, folded or collapsed islands.

#include <gtest/gtest.h>

#include <filesystem>

#include "io/mesh_io_manager.h"
#include "tests/core/solvers/pipeline_validity_run.h"
#include "tests/support/real_mesh_loader.h"

using namespace plyra::test;

namespace {

// Small meshes of the CGAL demo data whose layouts came back with crossed
// borders (pipe, pinion, elk, cow), folded or collapsed islands (boeing,
// mpi) with one algorithm or another, or with an island laid against the
// tile's edge whose corner rounded past it (eight).
TEST(PipelineValidity, SmallRealMeshes) {
    const std::filesystem::path dir = CgalMeshFolder(std::filesystem::current_path() / "real_meshes");
    if (dir.empty()) GTEST_SKIP() << "libcgal-demo is not installed";
    uint32_t run = 0;
    for (const char* name : {"pipe.off", "mpi.off", "mpi_triang.off", "oblong.off", "helmet.off", "anchor.off",
                             "pinion.off", "elk.off", "boeing.off", "cow.off", "eight.off"}) {
        SharedMesh mesh;
        std::string error;
        if (!LoadMeshThroughAssimp(dir / name, mesh, &error)) continue;
        ExpectValid(mesh, name);
        ++run;
    }
    EXPECT_GT(run, 0u);
}

// The staged strategy left the spider's small closed parts whole; opened by
// one short slit each, they came back as crushed star-shaped islands (mean
// symmetric Dirichlet 45, the 99th percentile 620). Split by their shape,
// they lie as flat as the other strategies' islands.
TEST(PipelineValidity, StagedSeamsOnTheSpiderLayNoCrushedIslands) {
    const std::filesystem::path spider = "/usr/share/assimp/models/OBJ/spider.obj";
    if (!std::filesystem::exists(spider)) GTEST_SKIP() << "assimp-testmodels is not installed";
    if (!vadura_didaru::IsSeamAlgorithmAvailable(AlgorithmMode::DeveRadade)) GTEST_SKIP() << "not built";
    // Through the program's own importer, as an artist loads it.
    vesk_uv::io::MeshIOManager io;
    vesk_uv::io::ImportOptions options;
    options.load_textures = 0;
    vesk_uv::io::MeshAsset asset;
    ASSERT_TRUE(io.LoadMesh(spider.string(), options, asset)) << asset.error;
    const PipelineRun r = RunPipeline(std::move(asset.mesh), AlgorithmMode::DeveRadade);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_TRUE(r.final.valid);
    EXPECT_EQ(r.afterUnwrap.invalidIslands, 0u);
    EXPECT_LT(r.final.symDirichletMean, 4.6);
    EXPECT_LT(r.final.symDirichletP99, 12.0);
}

}  // namespace
