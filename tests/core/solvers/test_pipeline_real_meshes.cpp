// The automatic pipeline judged by the independent layout judge, with every
// algorithm, on small meshes of Debian's CGAL demo data whose layouts came
// back with crossed borders, folded or collapsed islands.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/core/solvers/pipeline_validity_run.h"
#include "tests/support/real_mesh_loader.h"

using namespace plyra::test;

namespace {

// Small meshes of the CGAL demo data whose layouts came back with crossed
// borders (pipe, pinion, elk, cow), folded or collapsed islands (boeing,
// mpi) with one algorithm or another.
TEST(PipelineValidity, SmallRealMeshes) {
    const std::filesystem::path dir = CgalMeshFolder(std::filesystem::current_path() / "real_meshes");
    if (dir.empty()) GTEST_SKIP() << "libcgal-demo is not installed";
    uint32_t run = 0;
    for (const char* name : {"pipe.off", "mpi.off", "mpi_triang.off", "oblong.off", "helmet.off", "anchor.off",
                             "pinion.off", "elk.off", "boeing.off", "cow.off"}) {
        SharedMesh mesh;
        std::string error;
        if (!LoadMeshThroughAssimp(dir / name, mesh, &error)) continue;
        ExpectValid(mesh, name);
        ++run;
    }
    EXPECT_GT(run, 0u);
}

}  // namespace
