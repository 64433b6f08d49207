// Construction, teardown, null links and mesh intake of the UV editor.

#include <gtest/gtest.h>

#include <cstring>

#include "editor_fixtures.h"

using namespace plyra::test;

TEST(UVCanvasLifecycle, FreshCanvasDefaults) {
    UVCanvas canvas(nullptr);
    EXPECT_STREQ(canvas.StatusText(), "Ready");
    EXPECT_EQ(canvas.m_texture_width, 2048u);
    EXPECT_EQ(canvas.m_texture_height, 2048u);
    EXPECT_EQ(canvas.m_padding_px, 16u);
    EXPECT_EQ(canvas.m_undo.max_history, 40);
    EXPECT_FLOAT_EQ(canvas.m_soft_pin_weight, 50.0f);
    // A null mesh gives a valid empty mesh over the shared empty topology.
    ASSERT_NE(canvas.MeshPtr(), nullptr);
    EXPECT_EQ(canvas.Mesh().topology, SharedMesh::EmptyTopology());
    EXPECT_EQ(canvas.Mesh().L, 0u);
    EXPECT_EQ(canvas.Mesh().has_uvs, 1);
    EXPECT_TRUE(canvas.m_gpu_rebuild_all);
    EXPECT_TRUE(canvas.m_frame_all_pending);
    EXPECT_FALSE(canvas.HasHiddenGeometry());
}

TEST(UVCanvasLifecycle, TakesTheMeshPointerOver) {
    auto mesh = MakeIslandGridPtr({});
    SharedMesh* raw = mesh.get();
    UVCanvas canvas(std::move(mesh));
    EXPECT_EQ(mesh, nullptr);
    EXPECT_EQ(&canvas.Mesh(), raw);
    // The editor's pointer is the only owner. Another strong reference, even a copy returned by
    // MeshPtr, would make this 2.
    EXPECT_EQ(canvas.MeshPtr().use_count(), 1);
}

TEST(UVCanvasLifecycle, NullLinksAreSafe) {
    EditorRig rig({}, /*link=*/false);
    UVCanvas& c = *rig.canvas;
    // The calls run in a row on one canvas with no links, so each also has to cope with the state
    // the previous ones left.
    c.MarkDirty();
    c.MarkUVsOnlyDirty(false, false);
    c.SyncSelectionTo3D();
    c.PushUndo(false);
    c.Undo();
    c.Redo();
    c.NotifyBridgeActionCommitted(PLYRA_ACTION_MANUAL_SYNC);
    c.SyncFromSharedMesh(true);
    EXPECT_TRUE(c.m_undo.undo_timeline.empty());
    // Two islands of 2 x 2 quads: 2 * 9 = 18 vertices and 2 * 4 = 8 polygons.
    EXPECT_STREQ(c.StatusText(), "Loaded: Verts: 18 | Polys: 8");
}

TEST(UVCanvasLifecycle, HiddenGeometryNeedsASelection) {
    EditorRig rig;
    rig.selection.hidden_poly_count = 3;
    EXPECT_TRUE(rig.canvas->HasHiddenGeometry());
    // The count of 3 still stands in the rig's selection; the canvas just has no way to reach it.
    rig.canvas->m_selection = nullptr;
    EXPECT_FALSE(rig.canvas->HasHiddenGeometry());
}

TEST(UVCanvasLifecycle, TwoCanvasesOnOneMeshShareOneDocument) {
    auto mesh = MakeIslandGridPtr({});
    // Both canvases get a copy of the pointer, so they hold the same SharedMesh object and not two
    // equal meshes. `other` has a mesh of its own and therefore another document.
    UVCanvas a{std::shared_ptr<SharedMesh>(mesh)};
    UVCanvas b{std::shared_ptr<SharedMesh>(mesh)};
    UVCanvas other(nullptr);
    EXPECT_EQ(a.Document(), b.Document());
    EXPECT_NE(a.Document(), other.Document());
}
