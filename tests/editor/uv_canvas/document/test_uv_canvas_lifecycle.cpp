// Construction, teardown, null links and mesh intake of the UV editor.

#include <gtest/gtest.h>

#include <cstring>

#include "tests/editor/canvas_probe.h"
#include "tests/editor/editor_fixtures.h"

using namespace plyra::test;

TEST(UVCanvasLifecycle, FreshCanvasDefaults) {
    UVCanvas canvas(nullptr);
    EXPECT_STREQ(canvas.StatusText(), "Ready");
    EXPECT_EQ(DocOf(canvas).texture.texture_width, 2048u);
    EXPECT_EQ(DocOf(canvas).texture.texture_height, 2048u);
    EXPECT_EQ(DocOf(canvas).texture.padding_px, 16u);
    EXPECT_EQ(DocOf(canvas).undo.max_history, 40);
    EXPECT_FLOAT_EQ(DocOf(canvas).soft_pin_weight, 50.0f);
    // A null mesh gives a valid empty mesh over the shared empty topology.
    ASSERT_NE(canvas.MeshPtr(), nullptr);
    // The comparison is between pointers: an empty mesh refers to the one shared topology instead
    // of building its own.
    EXPECT_EQ(canvas.Mesh().topology, SharedMesh::EmptyTopology());
    EXPECT_EQ(canvas.Mesh().L, 0u);
    EXPECT_EQ(canvas.Mesh().has_uvs, 1);
    // Nothing has been uploaded or framed yet, so both requests start out pending.
    EXPECT_TRUE(DocOf(canvas).marks.gpu_rebuild_all);
    EXPECT_TRUE(WinOf(canvas).view.frame_all_pending);
    EXPECT_FALSE(canvas.HasHiddenGeometry());
}

TEST(UVCanvasLifecycle, TakesTheMeshPointerOver) {
    auto mesh = MakeIslandGridPtr({});
    // Kept before the move, because the local pointer is null afterwards and the identity check
    // needs the address.
    SharedMesh* raw = mesh.get();
    UVCanvas canvas(std::move(mesh));
    EXPECT_EQ(mesh, nullptr);
    EXPECT_EQ(&canvas.Mesh(), raw);
    // A count of 1 shows that the canvas keeps a single owning pointer and that MeshPtr() returns
    // a reference, since a returned copy would be counted too.
    EXPECT_EQ(canvas.MeshPtr().use_count(), 1);
}

TEST(UVCanvasLifecycle, NullLinksAreSafe) {
    EditorRig rig({}, /*link=*/false);
    UVCanvas& c = *rig.canvas;
    c.MarkDirty();
    c.MarkUVsOnlyDirty(false, false);
    c.SyncSelectionTo3D();
    c.PushUndo(false);
    c.Undo();
    c.Redo();
    c.NotifyBridgeActionCommitted(PLYRA_ACTION_MANUAL_SYNC);
    // The sync needs only the mesh, so it works without links. It comes last because the status
    // text checked below is the one it writes.
    c.SyncFromSharedMesh(true);
    // Without a selection link PushUndo records nothing, so the Undo and Redo above had no step to
    // apply.
    EXPECT_TRUE(DocOf(c).undo.undo_timeline.empty());
    // The default grid has two islands of 3 x 3 vertices and 2 x 2 quads, hence 18 and 8.
    EXPECT_STREQ(c.StatusText(), "Loaded: Verts: 18 | Polys: 8");
}

TEST(UVCanvasLifecycle, HiddenGeometryNeedsASelection) {
    EditorRig rig;
    // The counter is set by hand with no polygon actually hidden, which shows that the query
    // relies on the counter alone.
    rig.selection.hidden_poly_count = 3;
    EXPECT_TRUE(rig.canvas->HasHiddenGeometry());
    DocOf(*rig.canvas).links.selection = nullptr;
    EXPECT_FALSE(rig.canvas->HasHiddenGeometry());
}

TEST(UVCanvasLifecycle, TwoCanvasesOnOneMeshShareOneDocument) {
    auto mesh = MakeIslandGridPtr({});
    // Each canvas takes over the pointer it gets, so both receive a copy and the local one can
    // serve twice.
    UVCanvas a{std::shared_ptr<SharedMesh>(mesh)};
    UVCanvas b{std::shared_ptr<SharedMesh>(mesh)};
    UVCanvas other(nullptr);
    // The document belongs to the mesh, not to the canvas. A canvas made from null gets an empty
    // mesh of its own, and therefore another document.
    EXPECT_EQ(a.Document(), b.Document());
    EXPECT_NE(a.Document(), other.Document());
}

namespace {

// Every command of the editor, with plain arguments.
void RunEveryCommand(UVCanvas& c) {
    // The commands run in sequence on one canvas, so each meets the state left by those before it.
    // No result is checked here; the callers rely on the run reaching its end.
    c.CutAction();
    c.CutClosedLoopAction();
    c.SplitUVSelection();
    c.WeldAction(false);
    c.WeldAction(true);
    c.MagnetWeldAction();
    c.SetObjectVisibility(0, false);
    c.IsolateObject(0);
    // Brings back what the two calls above hid, so that the later commands have visible geometry
    // to work on.
    c.ShowAllObjects();
    c.SetObjectLocked(0, true);
    c.SetObjectColor(0, 1, 0, 0);
    c.SelectAllObjectElements(0, false);
    c.HideSelectedAction();
    c.IsolateSelectedAction();
    c.ToggleIsolateAction();
    c.ShowAllHiddenAction();
    c.AlignShells(2);
    c.AlignElements(5);
    c.FlipSelectedUV(true, true, true);
    c.RotateSelectedUV(45.0f);
    c.FitSelectedUVTo01();
    c.ScaleNonSquareAspect(2.0f, 1.0f, 4);
    c.MeasureTexelDensity();
    c.ApplyTexelDensity(10.0f);
    c.MoveSelectedUDIM(1, 0);
    c.ScaleToFitTile();
    c.CreateStackGroupFromSelection(nullptr, true, false);
    c.ToggleLockSelectedIslandsTransformTD();
    // Releases the lock toggled just above, so the stacking commands that follow are not held back
    // by it.
    c.UnlockAllIslandsTransformTD();
    c.StackSelectedIslands();
    c.SelectSimilarIslands(0.05f);
    c.StackSimilarIslands(0.05f, true);
    c.MatchAndFoldMirroredGeometry(0.05f, true);
    c.OffsetStackedDuplicates(1, 0);
    c.ShelveDuplicatesToUDIM(1002);
    c.RestoreBakedOffsets();
    c.SnapTopologyPointEdge();
    c.SnapSharedEdgeModularStack();
    // Two channels are added before the switch, rename, move and clear, so the removal at the end
    // still leaves channels behind.
    c.AddNewEmptyUVChannel(nullptr);
    c.AddDuplicateUVChannel(nullptr);
    c.SwitchUVChannel(0);
    c.RenameActiveUVChannel("Renamed");
    c.MoveActiveUVChannel(1);
    c.ClearUVChannel(0);
    c.RemoveActiveUVChannel();
    c.SetUVSetTextureResolution(1024, 0);
    c.ApplyAlignAutoHV(true);
    c.ApplyAlignVertical();
    c.ApplyAlignHorizontal();
    c.AutoAlignIslandBordersHV(15.0f);
    c.AlignShellBySelectedEdges(true);
    c.StraightenSelectedShell();
    c.FocusNextFlippedFace();
    c.SelectOverlappedPolygons();
    c.ClearFlippedFacesState();
    // Undo and redo come last, when a linked canvas has steps on its timeline; an unlinked one has
    // none.
    c.Undo();
    c.Redo();
}

}  // namespace

TEST(UVCanvasLifecycle, EveryCommandIsSafeWithoutLinksOrMesh) {
    UVCanvas empty(nullptr);
    RunEveryCommand(empty);
    // This canvas has a real mesh but no links, so the commands get past the empty-mesh case and
    // meet the null links.
    EditorRig unlinked({}, /*link=*/false);
    RunEveryCommand(*unlinked.canvas);
    // Linked, on a mesh: every command runs through without tripping.
    EditorRig linked;
    // Island mode with island 0 picked gives the selection-based commands something to act on.
    linked.selection.element_mode = SelectionElement::Island;
    linked.selection.SelectIslandById(0, true);
    RunEveryCommand(*linked.canvas);
    // Cuts, welds and channel changes must keep two floats per corner. The 2ull makes the product
    // 64 bits wide.
    EXPECT_EQ(linked.Mesh().uvs.size(), 2ull * linked.Mesh().L);
}
