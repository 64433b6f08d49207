// The editor's Unwrap on real meshes read the way File > Import reads them:
// every island it hands back is positively oriented and no triangle is
// flipped, whatever the file's own layout was. Charts that cannot lie flat
// (the spider's closed body parts, the box without a seam) are cut open
// first; one undo gives the seams and UVs from before back.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/editor/canvas_probe.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "tests/editor/editor_fixtures.h"
#include "io/mesh_io_manager.h"
#include "tests/editor/job_test_helpers.h"

using namespace plyra::test;

namespace {

std::shared_ptr<SharedMesh> ImportLikeTheShell(const std::filesystem::path& path) {
    vesk_uv::io::MeshIOManager io;
    vesk_uv::io::ImportOptions options;
    options.load_textures = 0;
    vesk_uv::io::MeshAsset asset;
    if (!io.LoadMesh(path.string(), options, asset)) return nullptr;
    asset.mesh.SealTopology();
    if (asset.mesh.seams.size() != asset.mesh.E) asset.mesh.seams.resize(asset.mesh.E, 0);
    return std::make_shared<SharedMesh>(std::move(asset.mesh));
}

}  // namespace

TEST(UVCanvasUnwrapRealMesh, EveryIslandComesOutPositivelyOriented) {
    const std::filesystem::path models = "/usr/share/assimp/models/OBJ";
    if (!std::filesystem::exists(models / "spider.obj")) GTEST_SKIP() << "assimp-testmodels is not installed";
    struct Case {
        const char* file;
        size_t islands;  // after the unwrap
    };
    // The spider's file layout has 546 mirrored triangles and closed charts;
    // the box is one closed chart without seams. Closed charts are cut as
    // the automatic seams cut them: the box into its six faces. The spider's
    // four tooth tips (fans of polygons with no 3D area) each go whole into
    // one chart.
    for (const Case& c : {Case{"spider.obj", 58}, Case{"box.obj", 6}}) {
        SCOPED_TRACE(c.file);
        std::shared_ptr<SharedMesh> mesh = ImportLikeTheShell(models / c.file);
        ASSERT_NE(mesh, nullptr);
        EditorRig rig(mesh);
        const std::vector<uint8_t> seamsBefore = mesh->seams;
        const std::vector<float> uvsBefore = mesh->uvs;
        rig.canvas->Unwrap();
        ASSERT_TRUE(JobsOf(*rig.canvas).job.job_running.load());
        WaitJobDone(*rig.canvas);
        rig.canvas->PollAsyncCompute();
        ASSERT_FALSE(JobsOf(*rig.canvas).job.job_running.load());
        ASSERT_EQ(DocOf(*rig.canvas).undo.undo_timeline.size(), 1u) << "the unwrap landed";
        const vesk_uv::FoldoverRepairResult r = vesk_uv::EvaluateMeshDistortionAndFlips(*mesh, nullptr);
        EXPECT_EQ(r.island_count, c.islands);
        EXPECT_EQ(r.inverted_islands, 0u) << "of " << r.island_count << " islands";
        EXPECT_EQ(r.neg_area_tris, 0u) << "of " << r.total_tris << " triangles";
        EXPECT_EQ(r.flips_after, 0u);
        EXPECT_EQ(DocOf(*rig.canvas).figures.last_flipped_count, 0u);
        EXPECT_NE(mesh->seams, seamsBefore) << "the closed charts were cut open";
        // The status line says the unwrap cut surfaces of its own accord.
        EXPECT_NE(std::string(rig.canvas->StatusText()).find("closed surface(s) cut into charts"), std::string::npos)
            << rig.canvas->StatusText();
        rig.canvas->Undo();
        EXPECT_EQ(mesh->seams, seamsBefore);
        EXPECT_EQ(mesh->uvs, uvsBefore);
    }
}
