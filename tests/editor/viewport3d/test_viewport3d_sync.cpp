// The 3D view's narrow refreshes after editor edits: what each operation
// copies into a private mesh, which renderer calls it makes, balanced upload
// batches, the UV-metric deferral and the UV-set switch.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/editor/canvas_probe.h"
#include "editor/viewport3d/viewport3d.h"
#include "tests/editor/editor_fixtures.h"
#include "mesh_builders.h"
#include "tests/editor/recording_renderer_3d.h"
#include "ui/settings/app_settings.h"

using plyra::test::MakeMesh;
using plyra::test::Render3DLog;
using plyra::test::RecordingDevice;

namespace {

// A unit square with one face: 4 vertices and 8 UV floats (4 corners times 2). The default object
// is made here because the tests index `objects[0]` directly.
SharedMesh Quad(uint32_t id) {
    SharedMesh m = MakeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {{0, 1, 2, 3}}, {0, 0, 1, 0, 1, 1, 0, 1});
    m.mesh_id = id;
    m.EnsureDefaultObjectInitialized();
    m.RefreshObjectCache();
    return m;
}

// The renderer calls after the first mark, batches left out.
std::vector<std::string> CallsSince(const Render3DLog& log, size_t from, bool withBatches = false) {
    // `from` is the size of the log at an earlier moment, so the slice holds just the calls
    // appended since then. Order is kept, which lets tests compare whole sequences.
    std::vector<std::string> out;
    for (size_t i = from; i < log.calls.size(); ++i)
        if (withBatches || (log.calls[i] != "BeginUploadBatch" && log.calls[i] != "EndUploadBatch"))
            out.push_back(log.calls[i]);
    return out;
}

using Calls = std::vector<std::string>;

// A private view (no canvas) with a selection and a recording renderer.
struct PrivateRig {
    // Declaration order matters: the device keeps a pointer to the log and the view one to the
    // selection. Members are destroyed in reverse, so the view goes first, while everything it
    // points to still exists.
    Render3DLog log;
    RecordingDevice dev{&log};
    SelectionState sel;
    Viewport3D view{std::make_shared<SharedMesh>(Quad(1))};
    PrivateRig() {
        sel.BuildTopology(*view.mesh, false);
        view.selection = &sel;
        // Init makes the one UploadMesh call that later counts start from.
        view.Init(&dev);
    }
};

}  // namespace

// Each case gets a fresh rig and an edited mesh that differs in seams, UVs and visibility at once.
// An operation that copies more than its part therefore shows up as an unexpected match with the
// edited mesh.
TEST(Viewport3DSync, EachOperationCopiesAndRefreshesOnlyItsPart) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*run)(Viewport3D&, const SharedMesh&);
        Calls calls;
        bool seamsCopied, uvsCopied, metricsDirty;
    };
    const Calls borders = {"UpdateIslandBorders", "UpdateSeamBuffers"};
    const Case cases[] = {
        {"seams", [](Viewport3D& v, const SharedMesh& m) { v.UpdateSeamsOnly(m); }, borders, true, false, false},
        {"uvs and seams", [](Viewport3D& v, const SharedMesh& m) { v.SyncUVsAndSeamsOnly(m, true); }, borders, true,
         true, true},
        {"seams of a uv sync", [](Viewport3D& v, const SharedMesh& m) { v.SyncUVsAndSeamsOnly(m, false); }, borders,
         true, false, false},
        {"visibility", [](Viewport3D& v, const SharedMesh& m) { v.SyncObjectVisibility(m); },
         {"UpdateIslandBorders", "UpdateSeamBuffers", "UpdateSelection"}, false, false, false},
        {"uv sets", [](Viewport3D& v, const SharedMesh& m) { v.SyncUVSetsFromMesh(m); },
         {"UpdateUVCoordinatesFast", "UpdateIslandBorders", "UpdateSeamBuffers", "UpdateSelection"}, true, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateRig rig;
        SharedMesh edited = *rig.view.mesh;
        edited.seams.assign(edited.E, 1);
        // The quad's own UVs are all 0 or 1, so 0.5 everywhere cannot equal them unless it was
        // copied.
        edited.uvs.assign(edited.uvs.size(), 0.5f);
        edited.objects[0].visible = false;
        // Taken after the rig is built, so Init's calls stay out of the comparison.
        const size_t mark = rig.log.calls.size();
        // Cleared first, so a set flag afterwards can only come from the operation under test.
        rig.view.uvMetricsDirty = false;
        c.run(rig.view, edited);
        EXPECT_EQ(CallsSince(rig.log, mark), c.calls);
        EXPECT_EQ(rig.log.batchDepth, 0);
        EXPECT_EQ(rig.view.mesh->seams == edited.seams, c.seamsCopied);
        EXPECT_EQ(rig.view.mesh->uvs == edited.uvs, c.uvsCopied);
        // The cases that copy UVs list no UpdateUVMetrics call: they leave the flag set instead of
        // refreshing the metrics at once.
        EXPECT_EQ(rig.view.uvMetricsDirty, c.metricsDirty);
        EXPECT_EQ(rig.log.Count("UploadMesh"), 1u);  // only Init's
    }
}

// Both Begin calls come before the first End, so batches must be counted by depth; a simple
// open/closed flag would end the outer one too early.
TEST(Viewport3DSync, BordersNestOneBatchInsideAnother) {
    PrivateRig rig;
    const size_t mark = rig.log.calls.size();
    rig.view.UpdateSeamsOnly(*rig.view.mesh);
    EXPECT_EQ(CallsSince(rig.log, mark, true),
              (Calls{"BeginUploadBatch", "BeginUploadBatch", "UpdateIslandBorders", "UpdateSeamBuffers",
                     "EndUploadBatch", "EndUploadBatch"}));
    // Without a selection only the seam lines are rebuilt.
    rig.view.selection = nullptr;
    // The log keeps growing, so a new mark is needed; the old one would return the first refresh's
    // calls as well.
    const size_t mark2 = rig.log.calls.size();
    rig.view.UpdateBordersVisuals();
    EXPECT_EQ(CallsSince(rig.log, mark2), (Calls{"UpdateSeamBuffers"}));
}

namespace {
// Fails in the second of the two border calls, when UpdateIslandBorders has already run and both
// nested batches are open. A depth of 0 afterwards means each was closed while the exception
// unwound.
struct ThrowingRenderer : plyra::test::RecordingRenderer3D {
    using RecordingRenderer3D::RecordingRenderer3D;
    void UpdateSeamBuffers(const SharedMesh&, const SelectionState*) override {
        throw std::runtime_error("device lost");
    }
};
}  // namespace

TEST(Viewport3DSync, BatchesCloseWhenTheRendererThrows) {
    PrivateRig rig;
    // Replaces the renderer made by Init but writes to the same log, so `batchDepth` still counts
    // its batches.
    rig.view.renderer = std::make_unique<ThrowingRenderer>(&rig.log);
    EXPECT_THROW(rig.view.UpdateSeamsOnly(*rig.view.mesh), std::runtime_error);
    EXPECT_EQ(rig.log.batchDepth, 0);
    EXPECT_THROW(rig.view.SyncUVsAndSeamsOnly(*rig.view.mesh, true), std::runtime_error);
    EXPECT_EQ(rig.log.batchDepth, 0);
}

// Here the view and the editor hold the same mesh object, so the seam edit is already in place
// before the refresh. The pointer comparison at the end shows that the view did not swap in a mesh
// of its own.
TEST(Viewport3DSync, SharedMeshIsRefreshedWithoutCopies) {
    Render3DLog log;
    RecordingDevice dev(&log);
    plyra::test::EditorRig rig;
    rig.view->SetUVCanvas(rig.canvas.get());
    rig.view->selection = &rig.selection;
    rig.view->Init(&dev);
    rig.Mesh().seams.assign(rig.Mesh().E, 1);
    const size_t mark = log.calls.size();
    rig.view->UpdateSeamsOnly(rig.Mesh());
    EXPECT_EQ(CallsSince(log, mark), (Calls{"UpdateIslandBorders", "UpdateSeamBuffers"}));
    EXPECT_EQ(rig.view->mesh.get(), &rig.Mesh());
}

TEST(Viewport3DSync, UVMetricsWaitForThePending2DRebuild) {
    Render3DLog log;
    RecordingDevice dev(&log);
    vesk_uv::AppSettings settings;
    plyra::test::EditorRig rig;
    Viewport3D& view = *rig.view;
    view.SetUVCanvas(rig.canvas.get());
    view.settings = &settings;
    view.Init(&dev);
    WinOf(*rig.canvas).view.overlay_mode = 1;
    DocOf(*rig.canvas).marks.gpu_rebuild_all = true;
    size_t mark = log.calls.size();
    // With the 2D rebuild still pending, the request makes no renderer call and only sets the
    // dirty flag.
    view.UpdateUVMetrics(true);
    EXPECT_TRUE(CallsSince(log, mark).empty());
    EXPECT_TRUE(view.uvMetricsDirty);
    // Next frame: the window completes it exactly once.
    DocOf(*rig.canvas).marks.gpu_rebuild_all = false;
    DocOf(*rig.canvas).marks.gpu_uvs_dirty = false;
    // No frame is drawn in this test: the marks and the flag are reset by hand and
    // SyncUVMetricsNow is called directly. The first mark still serves, as the deferred request
    // logged nothing.
    view.uvMetricsDirty = false;
    view.SyncUVMetricsNow(true);
    EXPECT_EQ(CallsSince(log, mark), (Calls{"UpdateUVMetrics"}));
    mark = log.calls.size();
    // With nothing pending, the same request as before now goes straight to the renderer and
    // leaves no flag.
    view.UpdateUVMetrics(true);
    EXPECT_FALSE(view.uvMetricsDirty);
    EXPECT_EQ(CallsSince(log, mark), (Calls{"UpdateUVMetrics"}));
}

TEST(Viewport3DSync, OverlayOffStreamsUVsOnlyWithTheTextureShown) {
    struct Case {
        bool texture;
        bool normalMap;
        Calls calls;
    };
    const Case cases[] = {
        {false, false, {}},
        {true, false, {"UpdateUVCoordinatesFast"}},
        {true, true, {"UpdateTangents", "UpdateUVCoordinatesFast"}},
    };
    for (const Case& c : cases) {
        PrivateRig rig;
        vesk_uv::AppSettings settings;
        settings.show_texture_3d = c.texture;
        settings.normal_map_mode = c.normalMap ? 2 : 0;
        // The setting and the log's flag change together, so the cases cover a normal map that is
        // both enabled and present, or neither.
        rig.log.hasNormalMap = c.normalMap;
        rig.view.settings = &settings;
        const size_t mark = rig.log.calls.size();
        rig.view.UpdateUVMetrics(true);
        EXPECT_EQ(CallsSince(rig.log, mark), c.calls);
    }
}

TEST(Viewport3DSync, UVSetsOfAnotherGeometryUploadInFullAndKeepTheCamera) {
    PrivateRig rig;
    rig.view.camera.SetTarget(0.3f, 0.3f, 0.0f);
    SharedMesh other = MakeMesh({0, 0, 0, 3, 0, 0, 3, 3, 0}, {{0, 1, 2}});
    // The same id as the quad's, so the full upload must come from the changed geometry (3
    // vertices instead of 4), not from a new id.
    other.mesh_id = 1;
    rig.view.SyncUVSetsFromMesh(other);
    EXPECT_EQ(rig.log.Count("UploadMesh"), 2u);
    EXPECT_EQ(rig.view.lastVertexCount, 3u);
    // The new triangle spans 0 to 3, with its middle at 1.5, so a target still at 0.3 shows the
    // view was not reframed.
    EXPECT_NEAR(rig.view.camera.target.x, 0.3f, 1e-6f);

    // Same counts and topology, another id: no upload, the id is recorded.
    SharedMesh renamed = *rig.view.mesh;
    renamed.mesh_id = 77;
    rig.view.SyncUVSetsFromMesh(renamed);
    EXPECT_EQ(rig.log.Count("UploadMesh"), 2u);
    EXPECT_EQ(rig.view.lastMeshId, 77u);
}

TEST(Viewport3DSync, VisibilityRebuildsTheMasksEvenWithoutCopies) {
    PrivateRig rig;
    // Any nonzero value would do; the sync must bring it back to 0 although the mesh passed in is
    // the view's own and holds no change.
    rig.view.hiddenMaskVersion = 5;
    rig.view.projectionDirty = rig.view.occlusionDirty = false;
    rig.view.SyncObjectVisibility(*rig.view.mesh);
    EXPECT_EQ(rig.view.hiddenMaskVersion, 0u);
    EXPECT_TRUE(rig.view.projectionDirty);
    EXPECT_TRUE(rig.view.occlusionDirty);
}

TEST(Viewport3DSync, SwitchUVChannelOnAPrivateMesh) {
    PrivateRig rig;
    SharedMesh& m = *rig.view.mesh;
    m.EnsurePerObjectUVSetsInitialized();
    m.DuplicateUVSetByName(m.GetCurrentActiveUVSetName(), "Second");
    const auto names = m.GetAllUniqueUVSetNames();
    ASSERT_EQ(names.size(), 2u);
    // The duplicate starts with the first set's UVs; distinct values (4 corners times 2 floats)
    // make it visible which set is loaded into `m.uvs`.
    m.objects[0].uv_sets[1].uvs.assign(8, 0.25f);
    // Read after the setup, so that only the switch itself is counted.
    const uint64_t rev = m.uv_set_revision;

    rig.view.SwitchUVChannel(9);  // beyond the names: nothing
    EXPECT_EQ(m.uv_set_revision, rev);

    rig.view.SwitchUVChannel(1);
    EXPECT_EQ(m.objects[0].active_uv_set, 1u);
    EXPECT_EQ(m.uvs, std::vector<float>(8, 0.25f));
    EXPECT_EQ(m.uv_set_revision, rev + 1);
    // The view has recorded the revision it caused, so the two numbers agree after its own switch.
    EXPECT_EQ(rig.view.lastUVSetRevision, rev + 1);
    EXPECT_FALSE(rig.view.switchingUVChannel);

    // Re-entry while switching does nothing.
    rig.view.switchingUVChannel = true;
    // Channel 0 exists and is not the active one, so the guard flag is the only thing that can
    // stop this switch.
    rig.view.SwitchUVChannel(0);
    EXPECT_EQ(m.objects[0].active_uv_set, 1u);
}

TEST(Viewport3DSync, SwitchUVChannelMakesTheDefaultObjectFirst) {
    // Built from a null mesh, yet the test writes through `view.mesh` below, so the constructor
    // has to supply a mesh. Init is not called, so the switch must also work without it.
    Viewport3D view(nullptr);
    SharedMesh m = MakeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0}, {{0, 1, 2}}, {0, 0, 1, 0, 1, 1});
    m.objects.clear();
    *view.mesh = m;
    ASSERT_TRUE(view.mesh->objects.empty());
    view.SwitchUVChannel(0);
    EXPECT_FALSE(view.mesh->objects.empty());
    // 3 corners times 2 floats: the UVs are still there in full after the default object is made.
    EXPECT_EQ(view.mesh->uvs.size(), 6u);
}
