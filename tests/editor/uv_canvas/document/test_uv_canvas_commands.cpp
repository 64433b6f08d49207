// The edit-command frame: the busy guard, host notification with each
// command's action code, and undo and redo of each command class.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "tests/editor/canvas_probe.h"
#include "tests/editor/editor_fixtures.h"

using namespace plyra::test;

namespace {

// Selects island i in Island mode.
void SelectIsland(EditorRig& rig, uint32_t i) {
    // DeselectAll drops what an earlier call left, so only island i stays selected; the two-canvas
    // test relies on this when it goes from island 0 to island 1 on one rig.
    rig.selection.element_mode = SelectionElement::Island;
    rig.selection.DeselectAll();
    rig.selection.SelectIslandById(i, true);
}

// One row of the table behind three tests. Each test builds a fresh EditorRig, calls prepare on
// it, then run on its canvas. Whatever prepare does must send nothing to the host and add no undo
// step, because the tests count writes and undo steps from zero.
struct CommandCase {
    const char* name;
    std::function<void(EditorRig&)> prepare;
    std::function<void(UVCanvas&)> run;
    uint32_t action;  // expected host action, or ~0 for none
};

// Built once, on the first call, and handed out by reference. A new row is picked up by all three
// tests, so its command has to write to the host exactly once, change the UVs or the seams, and do
// nothing at all on a busy canvas.
const std::vector<CommandCase>& Commands() {
    static const std::vector<CommandCase> cases = {
        {"rotate", [](EditorRig& r) { SelectIsland(r, 1); }, [](UVCanvas& c) { c.RotateSelectedUV(30.0f); }, 5},
        {"fit", [](EditorRig& r) { SelectIsland(r, 1); }, [](UVCanvas& c) { c.FitSelectedUVTo01(); }, 5},
        {"flip", [](EditorRig& r) { SelectIsland(r, 0); }, [](UVCanvas& c) { c.FlipSelectedUV(true, false, false); },
         5},
        {"align shells", [](EditorRig&) {}, [](UVCanvas& c) { c.AlignShells(0); }, 5},
        {"scale aspect", [](EditorRig& r) { SelectIsland(r, 0); },
         [](UVCanvas& c) { c.ScaleNonSquareAspect(2.0f, 1.0f, 0); }, 5},
        {"cut",
         [](EditorRig& r) {
             r.selection.element_mode = SelectionElement::Edge;
             r.selection.DeselectAll();
             r.selection.SelectEdge(2, true);
         },
         [](UVCanvas& c) { c.CutAction(); }, 1},
        {"split",
         [](EditorRig& r) {
             r.selection.element_mode = SelectionElement::Edge;
             r.selection.DeselectAll();
             r.selection.SelectEdge(2, true);
         },
         [](UVCanvas& c) { c.SplitUVSelection(); }, 1},
        {"weld",
         [](EditorRig& r) {
             r.selection.element_mode = SelectionElement::Edge;
             r.selection.DeselectAll();
             // A weld needs a seam to close, so edge 2 is marked straight in the mesh, past the
             // canvas, which leaves no undo step and no host write. The islands are rebuilt next
             // so that they agree with the new seam before the edge is selected.
             r.Mesh().seams[2] = 1;
             r.selection.RebuildUVIslands(r.Mesh(), false);
             r.selection.SelectEdge(2, true);
         },
         [](UVCanvas& c) { c.WeldAction(false); }, 2},
    };
    return cases;
}

}  // namespace

TEST(UVCanvasCommands, EachCommandSendsItsActionCode) {
    for (const CommandCase& k : Commands()) {
        SCOPED_TRACE(k.name);
        EditorRig rig;
        k.prepare(rig);
        k.run(*rig.canvas);
        // A fatal check, since the action code and the flag read below describe the last write and
        // mean nothing without one. The status text in the failure message tells why a command
        // declined.
        ASSERT_EQ(rig.Writes(), 1u) << rig.canvas->StatusText();
        EXPECT_EQ(rig.LastAction(), k.action);
        // The flag is 1 for the cut, split and weld rows too, not just for those that move UVs.
        EXPECT_EQ(rig.LastUvsOnly(), 1u);
    }
}

// Takes the arrays before and after the command, then expects Undo to give back the first pair and
// Redo the second. The UVs are compared with memcmp, which tells 0.0 from -0.0 where a float
// comparison would not.
TEST(UVCanvasCommands, UndoAndRedoRestoreTheArraysBitForBit) {
    for (const CommandCase& k : Commands()) {
        SCOPED_TRACE(k.name);
        EditorRig rig;
        k.prepare(rig);
        const std::vector<float> uvs0 = rig.Mesh().uvs;
        const std::vector<uint8_t> seams0 = rig.Mesh().seams;
        k.run(*rig.canvas);
        const std::vector<float> uvs1 = rig.Mesh().uvs;
        const std::vector<uint8_t> seams1 = rig.Mesh().seams;
        // One changed array is enough, as a command may touch only seams or only UVs. Without this
        // check a command that did nothing would pass the undo checks below.
        ASSERT_TRUE(uvs1 != uvs0 || seams1 != seams0) << "the command changed nothing";
        rig.canvas->Undo();
        EXPECT_EQ(0, std::memcmp(rig.Mesh().uvs.data(), uvs0.data(), uvs0.size() * sizeof(float)));
        EXPECT_EQ(rig.Mesh().seams, seams0);
        EXPECT_STREQ(rig.canvas->StatusText(), "Undo performed");
        // An undo goes to the host as code 5 whatever the command's own code was: a cut sends 1,
        // its undo 5.
        EXPECT_EQ(rig.LastAction(), 5u);
        rig.canvas->Redo();
        EXPECT_EQ(0, std::memcmp(rig.Mesh().uvs.data(), uvs1.data(), uvs1.size() * sizeof(float)));
        EXPECT_EQ(rig.Mesh().seams, seams1);
        EXPECT_STREQ(rig.canvas->StatusText(), "Redo performed");
    }
}

// Runs every command against every busy state, and expects no undo step, no new status, the same
// UVs and no host write.
TEST(UVCanvasCommands, BusyCanvasLeavesNoStepAndNoStatus) {
    struct Busy {
        const char* what;
        std::function<void(UVCanvas&, UVCanvas&)> make;
    };
    // The first four states are flags set by hand, with no worker behind them. In the last one the
    // other canvas holds the document that both canvases share through the mesh.
    const std::vector<Busy> busy = {
        {"job running", [](UVCanvas& c, UVCanvas&) { JobsOf(c).job.job_running = true; }},
        {"job done, not handed back", [](UVCanvas& c, UVCanvas&) { JobsOf(c).job.job_done = true; }},
        {"pack running", [](UVCanvas& c, UVCanvas&) { JobsOf(c).pack.pack_running = true; }},
        {"pack finished, not taken", [](UVCanvas& c, UVCanvas&) { JobsOf(c).pack.pack_finished = true; }},
        {"another canvas' job", [](UVCanvas&, UVCanvas& other) { ASSERT_TRUE(other.Document()->TryAcquire(&other)); }},
    };
    for (const Busy& b : busy) {
        for (const CommandCase& k : Commands()) {
            SCOPED_TRACE(std::string(b.what) + " / " + k.name);
            EditorRig rig;
            UVCanvas other{std::shared_ptr<SharedMesh>(rig.mesh)};
            k.prepare(rig);
            // A known text set after prepare, so that any message from the refused command would
            // show.
            rig.canvas->SetStatus("before");
            const std::vector<float> uvs0 = rig.Mesh().uvs;
            // The canvas turns busy only after prepare, so the selection and the weld's seam are
            // in place and the busy state alone can stop the command.
            b.make(*rig.canvas, other);
            k.run(*rig.canvas);
            EXPECT_TRUE(DocOf(*rig.canvas).undo.undo_timeline.empty());
            EXPECT_STREQ(rig.canvas->StatusText(), "before");
            EXPECT_EQ(rig.Mesh().uvs, uvs0);
            EXPECT_EQ(rig.Writes(), 0u);
            // No worker will reset the flags set by hand, so they are cleared before the canvas is
            // destroyed.
            JobsOf(*rig.canvas).job.job_running = JobsOf(*rig.canvas).job.job_done = false;
            JobsOf(*rig.canvas).pack.pack_running = JobsOf(*rig.canvas).pack.pack_finished = false;
        }
    }
}

TEST(UVCanvasCommands, AutoSyncOffSendsOnlyManualSync) {
    EditorRig rig;
    rig.bridge.SetAutoSyncEnabled(false);
    SelectIsland(rig, 1);
    rig.canvas->RotateSelectedUV(90.0f);
    for (uint32_t a = 0; a <= 5; ++a) rig.canvas->NotifyBridgeActionCommitted(PlyraBridgeActionType(a));
    // This zero covers both the rotation, which would otherwise send code 5, and the six codes 0
    // to 5 sent by hand.
    EXPECT_EQ(rig.Writes(), 0u);
    rig.canvas->NotifyBridgeActionCommitted(PLYRA_ACTION_MANUAL_SYNC);
    ASSERT_EQ(rig.Writes(), 1u);
    EXPECT_EQ(rig.LastAction(), 6u);
    // Any value but 0 would do: it makes the reset to 0 after a successful send visible.
    DocOf(*rig.canvas).workflow_hint = 3;
    rig.canvas->ApplyTransformToBlender(rig.bridge);
    ASSERT_EQ(rig.Writes(), 2u);
    EXPECT_EQ(DocOf(*rig.canvas).workflow_hint, 0);
    EXPECT_FLOAT_EQ(DocOf(*rig.canvas).sync_flash_seconds, 3.5f);
    EXPECT_STREQ(rig.canvas->StatusText(), "Applied UVs (1 ch) & Seams to Blender (Mesh #1)");
    // From here the bridge refuses writes. The same reason must then reach the user in two places,
    // the canvas status and the bridge's writeback_problem, each with its own prefix.
    rig.FailWrites();
    rig.canvas->ApplyTransformToBlender(rig.bridge);
    EXPECT_STREQ(rig.canvas->StatusText(),
                 "Error: Failed to write to Shared Memory: No active DCC bridge mesh mapped in shared memory.");
    EXPECT_EQ(rig.bridge.writeback_problem, "Send to Blender failed: No active DCC bridge mesh mapped in shared memory.");
}

TEST(UVCanvasCommands, PausedBridgeOrMeshWithoutUVsSendsNothing) {
    EditorRig rig;
    // A pause is stronger than auto sync being off: it holds back the manual sync as well.
    rig.bridge.suppress_count = 1;
    rig.canvas->NotifyBridgeActionCommitted(PLYRA_ACTION_MANUAL_SYNC);
    EXPECT_EQ(rig.Writes(), 0u);
    // The pause is lifted first, so that the empty UV array is the only reason left for sending
    // nothing.
    rig.bridge.suppress_count = 0;
    rig.Mesh().uvs.clear();
    rig.canvas->NotifyBridgeActionCommitted(PLYRA_ACTION_MANUAL_SYNC);
    rig.canvas->ApplyTransformToBlender(rig.bridge);
    EXPECT_EQ(rig.Writes(), 0u);
}

TEST(UVCanvasCommands, SelectionStepUndoesWithoutTouchingUVs) {
    EditorRig rig;
    // The snapshot has to be taken before the selection changes, because it is the state that Undo
    // goes back to.
    const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(rig.selection);
    SelectIsland(rig, 1);
    rig.canvas->RecordSelectionStep(before);
    const std::vector<float> uvs = rig.Mesh().uvs;
    rig.canvas->Undo();
    EXPECT_STREQ(rig.canvas->StatusText(), "Undo: Selection step");
    EXPECT_EQ(rig.selection.selected_poly_count, 0u);
    EXPECT_EQ(rig.Mesh().uvs, uvs);
    // Unlike the undo of an edit, which sends code 5, the undo of a selection step tells the host
    // nothing.
    EXPECT_EQ(rig.Writes(), 0u);
    // Nothing left: everything, the status included, stays as it was.
    rig.canvas->SetStatus("kept");
    rig.canvas->Undo();
    EXPECT_STREQ(rig.canvas->StatusText(), "kept");
}

TEST(UVCanvasCommands, TwoCanvasesOnOneMeshRefuseEachOthersStaleSteps) {
    EditorRig rig;
    UVCanvas second{std::shared_ptr<SharedMesh>(rig.mesh)};
    // The second canvas gets the rig's selection, so both canvases act on whatever SelectIsland
    // chose last.
    DocOf(second).links.selection = &rig.selection;
    // The second view edits, then the first view edits the same document.
    SelectIsland(rig, 0);
    second.RotateSelectedUV(90.0f);
    SelectIsland(rig, 1);
    rig.canvas->RotateSelectedUV(45.0f);
    const std::vector<float> afterBoth = rig.Mesh().uvs;
    // The second view's step would undo the first view's edit as well.
    second.Undo();
    EXPECT_EQ(rig.Mesh().uvs, afterBoth);
    EXPECT_STREQ(second.StatusText(), "Undo unavailable: the mesh was edited in another view");
    // The refused step is dropped, not kept for another try.
    EXPECT_TRUE(DocOf(second).undo.undo_timeline.empty());
    // The first view's own step is still good.
    rig.canvas->Undo();
    // The first view made the latest edit, so nothing newer would be lost by undoing it.
    EXPECT_STREQ(rig.canvas->StatusText(), "Undo performed");
    EXPECT_NE(rig.Mesh().uvs, afterBoth);
}

TEST(UVCanvasCommands, CommitProfileLinesOnlyWhenAskedExactly) {
    // The profiler reads its switch once per process: run this test binary
    // again with the variable set to tell the cases apart.
    const char* env = std::getenv("PLYRA_COMMIT_PROF");
    // Only the exact text 1 counts as on; an unset variable, 0 or true is off. The null test comes
    // first because a std::string cannot be built from a null pointer.
    const bool enabled = env && std::string(env) == "1";
    EditorRig rig;
    rig.selection.element_mode = SelectionElement::Edge;
    rig.selection.SelectEdge(1, true);
    testing::internal::CaptureStdout();
    rig.canvas->CutAction();
    rig.selection.SelectEdge(2, true);
    rig.canvas->CutAction();  // the first action's line prints when the next one opens
    const std::string out = testing::internal::GetCapturedStdout();
    // Checks both ways: the line must be there when the switch is on and absent when it is off.
    EXPECT_EQ(out.find("[COMMIT-PROF] op=Cut") != std::string::npos, enabled) << out;
}
