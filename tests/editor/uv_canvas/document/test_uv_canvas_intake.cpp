// Mesh intake: repairs of short arrays, what survives a re-read of the same
// topology, what a new topology clears, and the host's UV and seam updates.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/editor/canvas_probe.h"
#include "editor/uv_canvas/jobs/uv_canvas_live_relax.h"
#include "tests/editor/editor_fixtures.h"

using namespace plyra::test;

namespace {

void LockIsland(EditorRig& rig, uint32_t island) {
    rig.selection.DeselectAll();
    rig.selection.SelectIslandById(island, true);
    rig.canvas->ToggleLockSelectedIslandsTransformTD();
    rig.selection.DeselectAll();
}

}  // namespace

TEST(UVCanvasIntake, ShortArraysAreRepaired) {
    EditorRig rig;
    SharedMesh incoming = MakeIslandGrid({});
    incoming.uvs.resize(5);
    incoming.seams.assign(3, 1);
    rig.canvas->UpdateMesh(std::move(incoming), true);
    const SharedMesh& m = rig.Mesh();
    ASSERT_EQ(m.uvs.size(), 2ull * m.L);
    for (float f : m.uvs) EXPECT_EQ(f, 0.0f);
    ASSERT_EQ(m.seams.size(), m.E);
    for (uint32_t e = 0; e < m.E; ++e) EXPECT_EQ(m.seams[e], e < 3 ? 1 : 0) << e;
    EXPECT_STREQ(rig.canvas->StatusText(), "Loaded: Verts: 18 | Polys: 8");
    EXPECT_TRUE(WinOf(*rig.canvas).view.frame_all_pending);
}

TEST(UVCanvasIntake, SameTopologyKeepsConstraintsGroupsAndLocks) {
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    DocOf(c).constraints.SetHardPin(0, 0.1f, 0.2f);
    LockIsland(rig, 1);
    rig.selection.SelectIslandById(0, true);
    c.CreateStackGroupFromSelection(nullptr, true, false);
    rig.selection.DeselectAll();
    ASSERT_EQ(DocOf(c).islands.stack_groups.size(), 1u);
    JobsOf(c).relax.slim_invalidate_pending = false;

    c.SyncFromSharedMesh(false);
    EXPECT_NE(DocOf(c).constraints.GetLoopConstraint(0), nullptr);
    EXPECT_EQ(DocOf(c).islands.stack_groups.size(), 1u);
    EXPECT_TRUE(c.IsIslandTransformLocked(1));
    EXPECT_TRUE(JobsOf(c).relax.slim_invalidate_pending) << "the invalidation is deferred";

    // The same counts over a new topology object: a different mesh.
    SharedMesh copy = MakeIslandGrid({});
    c.UpdateMesh(std::move(copy), false);
    EXPECT_EQ(DocOf(c).constraints.GetLoopConstraint(0), nullptr);
    EXPECT_TRUE(DocOf(c).islands.stack_groups.empty());
    EXPECT_FALSE(c.IsIslandTransformLocked(1));
    EXPECT_FALSE(JobsOf(c).relax.slim_invalidate_pending) << "invalidated at once";
}

TEST(UVCanvasIntake, NewMeshForgetsTheUndoHistory) {
    // Import A, edit, import B, undo: B is unchanged and the history empty.
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    rig.selection.element_mode = SelectionElement::Island;
    rig.selection.SelectIslandById(0, true);
    c.RotateSelectedUV(90.0f);
    ASSERT_FALSE(DocOf(c).undo.undo_timeline.empty());
    SharedMesh b = MakeIslandGrid({3, 1, 2, 0.3f, 0.25f, 7});
    c.UpdateMesh(std::move(b), true);
    rig.selection.BuildTopology(rig.Mesh(), false);
    rig.selection.RebuildUVIslands(rig.Mesh(), false);
    const std::vector<float> before = rig.Mesh().uvs;
    EXPECT_TRUE(DocOf(c).undo.undo_timeline.empty());
    c.Undo();
    EXPECT_EQ(rig.Mesh().uvs, before);
    EXPECT_EQ(rig.Mesh().mesh_id, 7u);
}

TEST(UVCanvasIntake, NewMeshIsMeasuredOverASnapshotAndPublishedHere) {
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    struct Case {
        bool mirrored;  // every UV mirrored in u: all triangles negative
        bool poll;      // published by the frame's poll instead of waiting
    };
    const Case cases[] = {{true, false}, {false, true}};
    uint32_t id = 20;
    for (const Case& k : cases) {
        SharedMesh m = MakeIslandGrid({3, 1, 2, 0.3f, 0.25f, ++id});
        if (k.mirrored)
            for (size_t i = 0; i < m.uvs.size(); i += 2) m.uvs[i] = -m.uvs[i];
        c.UpdateMesh(std::move(m), true);
        // Edits right after the intake do not reach the measure.
        for (size_t i = 0; i < rig.Mesh().uvs.size(); i += 2) rig.Mesh().uvs[i] = -rig.Mesh().uvs[i];
        if (k.poll) {
            for (int n = 0; n < 2000 && c.IntakeMeasurePending(); ++n) {
                c.PollAsyncCompute();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } else {
            c.FinishIntakeMeasure();
        }
        ASSERT_FALSE(c.IntakeMeasurePending());
        const MeshOrientationSnapshot o = LastMeshOrientation();
        EXPECT_TRUE(o.valid);
        EXPECT_EQ(o.mesh_id, id);
        EXPECT_GT(o.pos_tris + o.neg_tris, 0u);
        EXPECT_EQ(k.mirrored ? o.pos_tris : o.neg_tris, 0u);
        EXPECT_EQ(o.island_count, 3u);
    }
}

TEST(UVCanvasIntake, MeasureWaitsForTheViewsFirstRebuildOrAFewPolls) {
    // The measure's team stays off the cores until the view took the mesh
    // in; a view that never draws still gets its figures.
    struct Case {
        bool feed;           // the view does its full rebuild after the first poll
        int polls_to_launch;  // polls, the first included, until the launch
    };
    const Case cases[] = {{true, 2}, {false, 8}};
    uint32_t id = 40;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.feed ? "view draws" : "view never draws");
        EditorRig rig;
        UVCanvas& c = *rig.canvas;
        c.UpdateMesh(MakeIslandGrid({2, 1, 2, 0.3f, 0.25f, ++id}), true);
        ASSERT_TRUE(c.IntakeMeasurePending());
        EXPECT_FALSE(c.IntakeMeasureLaunched());
        int polls = 0;
        while (!c.IntakeMeasureLaunched() && c.IntakeMeasurePending() && polls < 20) {
            c.PollAsyncCompute();
            ++polls;
            if (k.feed && polls == 1) DocOf(c).marks.gpu_rebuild_all = false;  // as the frame's full rebuild leaves it
        }
        EXPECT_EQ(polls, k.polls_to_launch);
        for (int n = 0; n < 2000 && c.IntakeMeasurePending(); ++n) {
            c.PollAsyncCompute();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(c.IntakeMeasurePending());
        EXPECT_EQ(LastMeshOrientation().mesh_id, id);
    }
}

TEST(UVCanvasIntake, RemoteUpdateRefusesAnyCountMismatch) {
    struct Case {
        const char* what;
        std::function<void(SharedMesh&)> change;
    };
    const std::vector<Case> cases = {
        {"V", [](SharedMesh& m) { ++m.V; }},
        {"L", [](SharedMesh& m) { ++m.L; }},
        {"P", [](SharedMesh& m) { --m.P; }},
        {"E", [](SharedMesh& m) { ++m.E; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EditorRig rig;
        SharedMesh incoming = rig.Mesh();
        for (float& f : incoming.uvs) f += 0.5f;
        k.change(incoming);
        const std::vector<float> before = rig.Mesh().uvs;
        const std::string status = rig.canvas->StatusText();
        EXPECT_FALSE(rig.canvas->ApplyRemoteUVsAndSeams(std::move(incoming)));
        EXPECT_EQ(rig.Mesh().uvs, before);
        EXPECT_EQ(rig.canvas->StatusText(), status);
    }
    UVCanvas empty(nullptr);
    EXPECT_FALSE(empty.ApplyRemoteUVsAndSeams(SharedMesh()));
}

TEST(UVCanvasIntake, HostWithoutSeamsGetsItsIslandBordersAsSeams) {
    // One 2 x 1 strip of quads sharing an edge, torn apart in UV by the host:
    // the shared edge is an interior island border and becomes a seam; the
    // outer border edges (one corner each) do not.
    const PolyList polys = {{0, 1, 4, 3}, {1, 2, 5, 4}};
    std::vector<float> pos = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
    std::vector<float> uvs = {0, 0, .4f, 0, .4f, .4f, 0, .4f, .5f, 0, .9f, 0, .9f, .4f, .5f, .4f};
    auto mesh = std::make_shared<SharedMesh>(MakeMesh(pos, polys, uvs));
    SelectionState sel;
    UVCanvas c{std::shared_ptr<SharedMesh>(mesh)};
    DocOf(c).links.selection = &sel;
    c.SyncFromSharedMesh(false);
    sel.BuildTopology(*mesh, false);

    SharedMesh incoming = *mesh;
    incoming.seams.clear();
    ASSERT_TRUE(c.ApplyRemoteUVsAndSeams(std::move(incoming)));
    const int32_t shared = FindEdge(*mesh, 1, 4);
    for (uint32_t e = 0; e < mesh->E; ++e) EXPECT_EQ(mesh->seams[e], int32_t(e) == shared ? 1 : 0) << e;
    EXPECT_EQ(sel.island_polys.size(), 2u);
    char expected[64];
    std::snprintf(expected, sizeof(expected), "Synced UVs & Seams from DCC (Mesh #%u)", mesh->mesh_id);
    EXPECT_STREQ(c.StatusText(), expected);

    // With seam flags, they are used as sent.
    SharedMesh sent = *mesh;
    sent.seams.assign(mesh->E, 0);
    ASSERT_TRUE(c.ApplyRemoteUVsAndSeams(static_cast<const SharedMesh&>(sent)));
    for (uint32_t e = 0; e < mesh->E; ++e) EXPECT_EQ(mesh->seams[e], 0) << e;
}

TEST(UVCanvasIntake, RemoteUpdateDropsAFinishedPack) {
    EditorRig rig;
    UVCanvas& c = *rig.canvas;
    JobsOf(c).pack.pack_finished = true;
    JobsOf(c).pack.pack_preview_ready = true;
    JobsOf(c).pack.pack_result_ready = true;
    JobsOf(c).pack.pack_preview_uvs.assign(4, 1.0f);
    SharedMesh incoming = rig.Mesh();
    ASSERT_TRUE(c.ApplyRemoteUVsAndSeams(std::move(incoming)));
    EXPECT_FALSE(JobsOf(c).pack.pack_finished);
    EXPECT_FALSE(JobsOf(c).pack.pack_preview_ready);
    EXPECT_FALSE(JobsOf(c).pack.pack_result_ready);
    EXPECT_TRUE(JobsOf(c).pack.pack_preview_uvs.empty());
    EXPECT_FALSE(c.IsEditBusy());
}
