// The window's Unwrap and AutoSeam jobs and the path the benchmarks and the
// validity tests take are one pipeline: on the same mesh and selection they
// hand back the same UVs and seams, bit for bit. A closed torus (its chart
// is cut open before it is flattened), islands with a layout, and a real
// file with closed parts.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/editor/canvas_probe.h"
#include "core/pipeline/unwrap_command.h"
#include "io/mesh_io_manager.h"
#include "tests/editor/editor_fixtures.h"
#include "tests/editor/job_test_helpers.h"
#include "tests/support/mesh_builders.h"
#include "tests/support/pipeline_stages.h"

using namespace plyra::test;

namespace {

struct MeshCase {
    const char* name;
    std::function<std::shared_ptr<SharedMesh>()> make;  // null: the case is skipped
};

std::shared_ptr<SharedMesh> Sealed(SharedMesh m) {
    m.SealTopology();
    if (m.seams.size() != m.E) m.seams.resize(m.E, 0);
    if (m.uvs.size() < 2ull * m.L) m.uvs.resize(2ull * m.L, 0.0f);
    m.has_uvs = 1;
    return std::make_shared<SharedMesh>(std::move(m));
}

std::shared_ptr<SharedMesh> ImportFile(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path)) return nullptr;
    vesk_uv::io::MeshIOManager io;
    vesk_uv::io::ImportOptions options;
    options.load_textures = 0;
    vesk_uv::io::MeshAsset asset;
    if (!io.LoadMesh(path.string(), options, asset)) return nullptr;
    return Sealed(std::move(asset.mesh));
}

std::vector<MeshCase> Cases() {
    return {
        {"closed torus", [] { return Sealed(MakeTorus(24, 12)); }},
        {"islands with a layout", [] { return MakeIslandGridPtr(IslandGridOptions{3, 2, 4}); }},
        {"spider.obj", [] { return ImportFile("/usr/share/assimp/models/OBJ/spider.obj"); }},
    };
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Runs the rig's current command to its hand-back.
void Land(EditorRig& rig) {
    ASSERT_TRUE(JobsOf(*rig.canvas).job.job_running.load());
    WaitJobDone(*rig.canvas);
    rig.canvas->PollAsyncCompute();
    ASSERT_FALSE(JobsOf(*rig.canvas).job.job_running.load());
    ASSERT_EQ(DocOf(*rig.canvas).undo.undo_timeline.size(), 1u) << rig.canvas->StatusText();
}

}  // namespace

TEST(UVCanvasPipelineEntry, TheUnwrapJobIsTheCoreCommandWithItsDefaults) {
    for (const MeshCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<SharedMesh> mesh = c.make();
        if (!mesh) continue;
        EditorRig rig(mesh);
        // What the job copies at its start.
        SharedMesh copy = *mesh;
        SelectionState selection = rig.selection;
        rig.canvas->Unwrap();
        ASSERT_NO_FATAL_FAILURE(Land(rig));

        const vesk_uv::pipeline::CommandReport report =
            vesk_uv::pipeline::RunUnwrapCommand(copy, selection, vesk_uv::pipeline::UnwrapCommandOptions{});
        ASSERT_EQ(report.error, vesk_uv::pipeline::CommandError::None);
        EXPECT_TRUE(SameBits(mesh->uvs, copy.uvs));
        EXPECT_EQ(mesh->seams, copy.seams);
        if (std::string(c.name) == "closed torus") {
            EXPECT_GT(report.chartsOpened, 0u) << "the torus was cut open";
        }
    }
}

TEST(UVCanvasPipelineEntry, TheAutoSeamJobIsTheBenchmarksPipeline) {
    for (const MeshCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<SharedMesh> mesh = c.make();
        if (!mesh) continue;
        // The benchmarks start from the geometry alone: no seams, no layout.
        mesh->seams.assign(mesh->E, 0);
        mesh->uvs.assign(2ull * mesh->L, 0.0f);
        SharedMesh copy = *mesh;
        EditorRig rig(mesh);
        rig.canvas->AutoSeam();
        ASSERT_NO_FATAL_FAILURE(Land(rig));

        // The window's texture size and padding.
        plyra::pipeline::PipelineSettings settings;
        settings.algorithm = AutoSeamConfig{}.algorithm;
        settings.resolution = DocOf(*rig.canvas).texture.texture_width;
        settings.paddingPx = DocOf(*rig.canvas).texture.padding_px;
        SelectionState selection;
        vesk_uv::pipeline::CommandReport report;
        std::string error;
        ASSERT_EQ(plyra::pipeline::RunAutoSeamStage(copy, selection, settings, {}, &report, &error),
                  plyra::pipeline::StageEnd::Done)
            << error;
        EXPECT_TRUE(report.unwrapped);
        EXPECT_TRUE(SameBits(mesh->uvs, copy.uvs));
        EXPECT_EQ(mesh->seams, copy.seams);
    }
}
