// The transform preview on the GPU, in process: the editor's mirror, the
// renderer's rows and the CPU transform agree; begin and end leave the mesh
// alone; the selection mask moves whole selected polygons; a commit is one
// undo step ending in the host's transform action.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>

#include <cmath>
#include <numbers>
#include <string>

#include "tests/editor/canvas_probe.h"
#include "tests/editor/editor_fixtures.h"
#include "tests/editor/view_rig.h"
#include "render/uv2d/uv_view_constants_2d.h"

using namespace plyra::test;

namespace {

// One row of the shared table: a label for the failure trace and the transform, whose values are
// in the order tx, ty, pu, pv, theta, sx, sy.
struct Case {
    const char* name;
    UVCanvas::LiveTransform t;
};

// The cases cover translation, rotation about a pivot, uneven scale, a flip and a shift of a whole
// tile. For example, the half turn about (0.3, 0.2) takes (0.1, 0.1) to (0.5, 0.3), and the
// mirror, with sx of -1, is the row whose determinant is negative.
const Case kCases[] = {
    {"move", {0.1f, -0.25f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f}},
    {"half turn", {0.0f, 0.0f, 0.3f, 0.2f, float(std::numbers::pi), 1.0f, 1.0f}},
    {"scale on the pivot", {0.0f, 0.0f, 0.45f, 0.2f, 0.0f, 2.0f, 0.5f}},
    {"mirror", {0.05f, 0.0f, 0.5f, 0.5f, 0.3f, -1.0f, 1.0f}},
    {"tile change", {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f}},
};

// Lists the mesh corners in index order, so position l in the list is corner l. The tests rely on
// this when they index the arrays built from the list by corner number.
std::vector<uint32_t> AllLoops(const SharedMesh& m) {
    std::vector<uint32_t> loops(m.L);
    for (uint32_t l = 0; l < m.L; ++l) loops[l] = l;
    return loops;
}

// Packs u, v pairs in the order of the list, not by corner number: for the list {5, 2} the UV of
// corner 5 would come first. Here initial[2 * l] is right because the lists passed in come from
// AllLoops.
std::vector<float> InitialOf(const SharedMesh& m, const std::vector<uint32_t>& loops) {
    std::vector<float> out;
    for (uint32_t l : loops) out.insert(out.end(), {m.uvs[2 * l], m.uvs[2 * l + 1]});
    return out;
}

}  // namespace

TEST(GpuTransformPreview, MirrorRowsCpuTransformAndCommitAgree) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const UVCanvas::LiveTransform& t = c.t;
        // Two separate rigs starting from the same mesh, one per path, so the loops and UVs read
        // from the first also serve as input for the second.
        EditorRig gpu, cpu;
        const std::vector<uint32_t> loops = AllLoops(gpu.Mesh());
        const std::vector<float> initial = InitialOf(gpu.Mesh(), loops);
        gpu.canvas->BeginGpuTransformPreview(loops);
        gpu.canvas->UpdateGpuTransformPreview(t.tx, t.ty, t.pu, t.pv, t.theta, t.sx, t.sy);
        // The renderer's rows and the editor's map are one.
        vesk_uv::render::TransformPreview2D rows;
        vesk_uv::render::SetTransformPreviewRows(rows, true, t.tx, t.ty, t.pu, t.pv, t.theta, t.sx, t.sy);
        const UVCanvas::PreviewMap m = gpu.canvas->CurrentPreviewMap();
        ASSERT_TRUE(m.active);
        // Exact equality on purpose: the overlays and the drawn mesh have to use the same numbers,
        // so a rounding difference between the two builders fails here. The rows hold two matrix
        // entries and then the translation.
        EXPECT_EQ(m.m00, rows.row0[0]);
        EXPECT_EQ(m.m01, rows.row0[1]);
        EXPECT_EQ(m.tx, rows.row0[2]);
        EXPECT_EQ(m.m10, rows.row1[0]);
        EXPECT_EQ(m.m11, rows.row1[1]);
        EXPECT_EQ(m.ty, rows.row1[2]);
        // The fourth value of the second row is compared by sign, not by size. The sign tells a
        // mirrored map from an unmirrored one.
        EXPECT_EQ(m.det < 0, rows.row1[3] < 0);
        std::vector<ImVec2> shown;
        // Has to be gathered before the commit, because the commit ends the preview and the map
        // would no longer move anything.
        for (uint32_t l : loops) shown.push_back(gpu.canvas->TransformPreviewUV(initial[2 * l], initial[2 * l + 1], l));
        EXPECT_EQ(gpu.Mesh().uvs, initial) << "the mesh waits for the commit";

        gpu.canvas->CommitGpuTransformToMesh(loops, initial, t.tx, t.ty, t.pu, t.pv, t.theta, t.sx, t.sy, true);
        cpu.canvas->ApplyLiveTransformLoops(loops, initial, t.tx, t.ty, t.pu, t.pv, t.theta, t.sx, t.sy);
        for (uint32_t l : loops) {
            float u = 0, v = 0;
            UVCanvas::ApplyTransformToPoint(t, initial[2 * l], initial[2 * l + 1], u, v);
            // The commit is held to the few-ulp tolerance of EXPECT_FLOAT_EQ against the preview,
            // so nothing jumps when the gesture ends. The CPU path may round differently and gets
            // 2e-6 below.
            EXPECT_FLOAT_EQ(gpu.Mesh().uvs[2 * l], shown[l].x) << "commit = what the preview showed";
            EXPECT_FLOAT_EQ(gpu.Mesh().uvs[2 * l + 1], shown[l].y);
            EXPECT_NEAR(gpu.Mesh().uvs[2 * l], cpu.Mesh().uvs[2 * l], 2e-6f) << "commit = the CPU transform";
            EXPECT_NEAR(gpu.Mesh().uvs[2 * l + 1], cpu.Mesh().uvs[2 * l + 1], 2e-6f);
            EXPECT_NEAR(u, shown[l].x, 2e-6f);
            EXPECT_NEAR(v, shown[l].y, 2e-6f);
        }
        EXPECT_FALSE(gpu.canvas->CurrentPreviewMap().active) << "the commit ends the preview";
        EXPECT_EQ(gpu.canvas->UndoHistory().undo_timeline.size(), 1u);
        EXPECT_EQ(gpu.LastAction(), uint32_t(PLYRA_ACTION_TRANSFORM));
        // The exact comparison after the undo means the old UVs have to come back as stored.
        // Applying the inverse transform would leave rounding errors.
        gpu.canvas->Undo();
        EXPECT_EQ(gpu.Mesh().uvs, initial);
    }
}

TEST(GpuTransformPreview, CommitKeepsTheCoverageFiguresOnlyWhileAMeasureWouldGiveThemAgain) {
    // Copied into a vector so that a small move can join the shared table for this test alone.
    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
    cases.push_back({"move within the tile", {0.01f, 0.02f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UVCanvas::LiveTransform& t = c.t;
        EditorRig r;
        r.selection.SetElementMode(SelectionElement::Island, true);
        r.selection.SelectIsland(0, true);
        r.canvas->MarkSelectionChanged();
        // These calls also bring both figures up to date before the transform. The check that the
        // selected figure is above zero keeps the later comparisons from passing on zeros.
        const float tileBefore = r.canvas->GetLiveTileCoverage(0, 0), selectedBefore = r.canvas->GetSelectedCoverage();
        ASSERT_GT(selectedBefore, 0.0f);
        const std::vector<uint32_t> loops = AllLoops(r.Mesh());
        const std::vector<float> initial = InitialOf(r.Mesh(), loops);
        r.canvas->BeginGpuTransformPreview(loops);
        r.canvas->UpdateGpuTransformPreview(t.tx, t.ty, t.pu, t.pv, t.theta, t.sx, t.sy);
        r.canvas->CommitGpuTransformToMesh(loops, initial, t.tx, t.ty, t.pu, t.pv, t.theta, t.sx, t.sy, true);
        // Taken before the getters below are called, so it reports the marks as the commit left
        // them.
        const bool kept = !DocOf(*r.canvas).marks.tile_coverage_dirty && !DocOf(*r.canvas).marks.selected_coverage_dirty;
        const float tileShown = r.canvas->GetLiveTileCoverage(0, 0), selectedShown = r.canvas->GetSelectedCoverage();
        // Setting both marks forces the next reads to measure again. The figures shown after the
        // commit have to match that fresh measure, so a commit that kept a stale figure fails here
        // for any of the cases.
        DocOf(*r.canvas).marks.tile_coverage_dirty = DocOf(*r.canvas).marks.selected_coverage_dirty = true;
        EXPECT_NEAR(tileShown, r.canvas->GetLiveTileCoverage(0, 0), 1e-6f);
        EXPECT_NEAR(selectedShown, r.canvas->GetSelectedCoverage(), 1e-6f);
        // The case is picked by its label, so renaming the row in the list above would silently
        // skip these checks. The figures are compared exactly because they should be the very ones
        // from before, not new measurements.
        if (std::string(c.name) == "move within the tile") {
            EXPECT_TRUE(kept) << "a move inside the tile measures nothing again";
            EXPECT_EQ(tileShown, tileBefore);
            EXPECT_EQ(selectedShown, selectedBefore);
        }
    }
}

TEST(GpuTransformPreview, BeginAndEndLeaveTheMeshAndCommitWithoutLoopsOnlyEnds) {
    EditorRig r;
    const std::vector<float> before = r.Mesh().uvs;
    // Begin alone makes the map active, before any update has given it a transform.
    r.canvas->BeginGpuTransformPreview({0, 1, 2, 3});
    EXPECT_TRUE(r.canvas->CurrentPreviewMap().active);
    r.canvas->EndGpuTransformPreviewCancel();
    EXPECT_FALSE(r.canvas->CurrentPreviewMap().active);
    EXPECT_TRUE(WinOf(*r.canvas).transform.preview_loop_mask.empty());
    EXPECT_EQ(r.Mesh().uvs, before);

    r.canvas->BeginGpuTransformPreview({0, 1});
    r.canvas->UpdateGpuTransformPreview(0.5f, 0, 0, 0, 0, 1, 1);
    // Counted after the preview has begun and moved, so the comparison below is about the commit
    // alone.
    const size_t writes = r.Writes();
    // With no loops there is nothing to write, so the 0.5 move is discarded: no mesh write and no
    // undo entry, yet the preview still has to end.
    r.canvas->CommitGpuTransformToMesh({}, {}, 0.5f, 0, 0, 0, 0, 1, 1, true);
    EXPECT_FALSE(r.canvas->CurrentPreviewMap().active);
    EXPECT_EQ(r.Mesh().uvs, before);
    EXPECT_TRUE(r.canvas->UndoHistory().undo_timeline.empty());
    EXPECT_EQ(r.Writes(), writes);
}

TEST(GpuTransformPreview, MasksSelectionOrExplicitLoops) {
    // Whole islands with a renderer: the selected polygons, listed or not.
    EditorRig r;
    SelectionState& sel = r.selection;
    sel.SetElementMode(SelectionElement::Island, true);
    sel.SelectIsland(0, true);
    // The marks are cleared by hand so that the preview begins with no rebuild or selection upload
    // pending.
    DocOf(*r.canvas).marks.gpu_rebuild_all = false;
    DocOf(*r.canvas).marks.selection_upload_dirty = false;
    r.canvas->BeginGpuTransformPreview({0});
    r.canvas->UpdateGpuTransformPreview(1.0f, 0, 0, 0, 0, 1, 1);
    // An empty mask during an active preview means that the selection decides which corners move,
    // not that none do. Corner 5 shows it: it is not listed, yet 0.2 becomes 1.2.
    EXPECT_TRUE(WinOf(*r.canvas).transform.preview_loop_mask.empty()) << "the selection mask";
    EXPECT_FLOAT_EQ(r.canvas->TransformPreviewUV(0.2f, 0.3f, 5).x, 1.2f) << "a selected corner not in the list";
    const uint32_t other = r.Mesh().L - 1;  // a corner of the unselected island
    EXPECT_FLOAT_EQ(r.canvas->TransformPreviewUV(0.2f, 0.3f, other).x, 0.2f);
    r.canvas->EndGpuTransformPreviewCancel();

    // A locked island, or no renderer: exactly the listed corners.
    DocOf(*r.canvas).islands.locked_islands.insert(0);
    r.canvas->BeginGpuTransformPreview({0});
    // The mask has one entry per mesh corner, however short the list is, so it can be looked up by
    // corner number.
    EXPECT_EQ(WinOf(*r.canvas).transform.preview_loop_mask.size(), r.Mesh().L);
    r.canvas->EndGpuTransformPreviewCancel();
    // Unlocked again so that the missing renderer is the one reason left for using the listed
    // corners.
    DocOf(*r.canvas).islands.locked_islands.clear();
    WinOf(*r.canvas).view.renderer2d.reset();
    // The index 99999 lies beyond the mesh. Begin has to skip it rather than write past the mask,
    // and the lookup below has to return such a corner unmoved.
    r.canvas->BeginGpuTransformPreview({0, 99999});
    r.canvas->UpdateGpuTransformPreview(1.0f, 0, 0, 0, 0, 1, 1);
    EXPECT_FLOAT_EQ(r.canvas->TransformPreviewUV(0.2f, 0.3f, 0).x, 1.2f) << "the overlays still follow";
    // The same corner moved with the selection earlier. Now the list decides, and it is not in it.
    EXPECT_FLOAT_EQ(r.canvas->TransformPreviewUV(0.2f, 0.3f, 5).x, 0.2f);
    EXPECT_FLOAT_EQ(r.canvas->TransformPreviewUV(0.2f, 0.3f, 99999).x, 0.2f) << "outside the mesh";
}

// The same keyboard and gizmo gestures on a window drawing through the
// preview (the mesh waits for the commit) and on one rewriting the mesh
// every frame: the overlays' mirror follows the CPU frames, and the commits
// agree.
TEST(GpuTransformPreview, GesturesCommitTheSameOnBothPaths) {
    // One gesture to replay on both paths: the key that starts it and the whole pointer travel in
    // pixels.
    struct Gesture {
        const char* name;
        int key;  // 0: a drag of the gizmo centre
        ImVec2 move;
    };
    const Gesture kGestures[] = {
        {"G", vesk_uv::keys::G, ImVec2(40, -20)},
        {"R", vesk_uv::keys::R, ImVec2(-30, 50)},
        {"S", vesk_uv::keys::S, ImVec2(60, 0)},
        {"gizmo centre", 0, ImVec2(40, -20)},
    };
    // Flat u, v pairs by corner number, taken before the gesture, at its last pointer position and
    // after the commit.
    struct Outcome {
        std::vector<float> before, during, after;  // during: as drawn
    };
    // One window at a time: each owns the current GUI context.
    auto run = [](const Gesture& g, bool preview) {
        Outcome out;
        ViewRig v;
        UVCanvas& c = v.Canvas();
        if (!preview) {
            // No renderer and a rebuild pending: the preview is not used.
            WinOf(c).view.renderer2d.reset();
            DocOf(c).marks.gpu_rebuild_all = true;
        }
        out.before = v.rig.Mesh().uvs;
        v.rig.selection.SetElementMode(SelectionElement::Island, true);
        v.Click(v.At(0.1f, 0.1f));
        // A fixed pan and zoom makes the same pixels mean the same UV distance in both runs, which
        // comparing their results depends on.
        WinOf(c).view.camera.SetPanZoom(ImVec2(100, 300), 400.0f);
        v.Wait(2);
        // The lambda returns a value, so it can use EXPECT but not ASSERT, which needs a function
        // returning void.
        EXPECT_EQ(v.rig.selection.selected_poly_count, 4u);
        // The pointer starts off the pivot so that a scale has a lever.
        ImVec2 mn, mx, centre;
        c.GetGizmoScreenBounds(v.Origin(), mn, mx, centre);
        const ImVec2 start = g.key ? ImVec2(centre.x + 50, centre.y + 10) : centre;
        // The travel takes two frames, both measured from the start. A move of (40, -20) passes
        // through (20, -10); a path that added up the offsets would end at 60 pixels across
        // instead of 40.
        const ImVec2 half(start.x + 0.5f * g.move.x, start.y + 0.5f * g.move.y);
        const ImVec2 end(start.x + g.move.x, start.y + g.move.y);
        // The pointer rests at the start for a frame first, so the key or the button press finds
        // it there.
        v.Frame(ViewInput{.pos = start});
        if (g.key) {
            v.Key(g.key);
            v.Frame(ViewInput{.pos = half});
            v.Frame(ViewInput{.pos = end});
        } else {
            // The gizmo drag begins with a press on the centre handle, and the button stays down
            // through both moves.
            v.Frame(ViewInput{.pos = start, .left = true});
            v.Frame(ViewInput{.pos = half, .left = true});
            v.Frame(ViewInput{.pos = end, .left = true});
        }
        EXPECT_EQ(c.CurrentPreviewMap().active, preview);
        if (preview) {
            EXPECT_EQ(v.rig.Mesh().uvs, out.before) << "the preview leaves the mesh alone";
        }
        for (uint32_t l = 0; l < v.rig.Mesh().L; ++l) {
            // One call serves both paths. With the preview the mesh is unmoved and the map moves
            // the point; without it the mesh has already moved and the inactive map passes the
            // point through.
            const ImVec2 shown = c.TransformPreviewUV(v.rig.Mesh().uvs[2 * l], v.rig.Mesh().uvs[2 * l + 1], l);
            out.during.insert(out.during.end(), {shown.x, shown.y});
        }
        // Enter confirms a keyboard gesture. The gizmo drag is confirmed by a frame in which the
        // button is no longer held.
        if (g.key)
            v.Key(vesk_uv::keys::Enter);
        else
            v.Frame(ViewInput{.pos = end});
        v.Wait(1);
        EXPECT_FALSE(c.CurrentPreviewMap().active);
        EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 0);
        EXPECT_EQ(WinOf(c).transform.active_gizmo_handle, 0);
        out.after = v.rig.Mesh().uvs;
        EXPECT_EQ(c.UndoHistory().undo_timeline.size(), 2u) << "the click and the transform";
        EXPECT_EQ(v.rig.LastAction(), uint32_t(PLYRA_ACTION_TRANSFORM));
        // One undo takes back the transform and leaves the click's selection step in place.
        c.Undo();
        EXPECT_EQ(v.rig.Mesh().uvs, out.before);
        return out;
    };
    for (const Gesture& g : kGestures) {
        SCOPED_TRACE(g.name);
        // The first run has finished and destroyed its window before the second begins, which the
        // shared GUI context requires.
        const Outcome gpu = run(g, true), cpu = run(g, false);
        ASSERT_EQ(gpu.before, cpu.before);
        ASSERT_EQ(gpu.after.size(), cpu.after.size());
        // Without this check, two paths that both did nothing would agree and pass.
        EXPECT_NE(cpu.after, cpu.before);
        for (size_t i = 0; i < gpu.after.size(); ++i) {
            EXPECT_NEAR(gpu.during[i], cpu.during[i], 2e-6f) << i;
            EXPECT_NEAR(gpu.after[i], cpu.after[i], 2e-6f) << i;
        }
    }
}

// Selects the island under (0.1, 0.1) and starts a G drag of it, moved once:
// the gizmo's centre on screen.
static ImVec2 StartIslandDrag(ViewRig& v) {
    UVCanvas& c = v.Canvas();
    v.rig.selection.SetElementMode(SelectionElement::Island, true);
    v.Click(v.At(0.1f, 0.1f));
    v.Wait(2);
    ImVec2 mn, mx, centre;
    c.GetGizmoScreenBounds(v.Origin(), mn, mx, centre);
    v.Frame(ViewInput{.pos = centre});
    v.Key(vesk_uv::keys::G);
    v.Frame(ViewInput{.pos = ImVec2(centre.x + 30, centre.y)});
    return centre;
}

// On a big mesh the commit's undo step is written into arrays made ready on
// a worker while the drag ran: the step holds the UVs from before, in that
// room's storage, and a cancel drops the room with no step.
TEST(GpuTransformPreview, TheCommitsStepIsWrittenIntoTheRoomMadeDuringTheDrag) {
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "cancelled");
        ViewRig v;
        UVCanvas& c = v.Canvas();
        WinOf(c).transform.undo_room_loops = 0;  // every mesh counts as big
        const std::vector<float> before = v.rig.Mesh().uvs;
        const ImVec2 centre = StartIslandDrag(v);
        // Counted after the click, whose selection has its own step, so what is added later comes
        // from the end of the drag.
        const size_t steps = c.UndoHistory().undo_states.size();  // the drag adds none
        ASSERT_TRUE(c.CurrentPreviewMap().active);
        // Copied now because the canvas's own pointer is null once the gesture is over.
        const auto room = WinOf(c).transform.undo_room;
        ASSERT_NE(room, nullptr);
        // Waits about five seconds at most, so a worker that never finishes fails the assertion
        // below instead of hanging the run.
        for (int i = 0; i < 5000 && !room->ready.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(room->ready.load());
        ASSERT_EQ(room->state.uvs.size(), before.size());
        // The buffer's address identifies the storage. Moving a vector keeps it, while copying or
        // growing one would not, so finding the same address in the undo step proves that no
        // second array was made.
        const float* storage = room->state.uvs.data();
        // One more frame with the room ready, so the drag goes on after the worker is done and
        // before the key ends it.
        v.Frame(ViewInput{.pos = ImVec2(centre.x + 40, centre.y)});
        v.Key(commit ? vesk_uv::keys::Enter : vesk_uv::keys::Escape);
        v.Wait(1);
        EXPECT_EQ(WinOf(c).transform.undo_room, nullptr);
        if (!commit) {
            EXPECT_EQ(c.UndoHistory().undo_states.size(), steps);
            EXPECT_EQ(v.rig.Mesh().uvs, before);
            continue;
        }
        ASSERT_EQ(c.UndoHistory().undo_states.size(), steps + 1);
        EXPECT_EQ(c.UndoHistory().undo_states.back().uvs.data(), storage) << "the step lies in the room";
        EXPECT_EQ(c.UndoHistory().undo_states.back().uvs, before);
        EXPECT_NE(v.rig.Mesh().uvs, before);
        c.Undo();
        EXPECT_EQ(v.rig.Mesh().uvs, before);
    }
}

// With the worker still busy, the commit does not wait for the room: it
// captures its step as usual, and the room, no longer wanted, is never made.
TEST(GpuTransformPreview, ACommitBeforeTheRoomIsReadyCapturesAsUsual) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    WinOf(c).transform.undo_room_loops = 0;
    const std::vector<float> before = v.rig.Mesh().uvs;
    std::atomic<bool> release{false}, blocked{false};
    // Posted before the drag so that it holds up the worker and the room's job has to wait behind
    // it. It also watches the stop flag, so a worker shutting down is not held by it.
    ASSERT_TRUE(WinOf(c).worker.Post([&](const std::atomic<bool>& stop) {
        blocked.store(true);
        while (!release.load() && !stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    StartIslandDrag(v);
    const size_t steps = c.UndoHistory().undo_states.size();
    ASSERT_TRUE(c.CurrentPreviewMap().active);
    const auto room = WinOf(c).transform.undo_room;
    ASSERT_NE(room, nullptr);
    // Either the blocking job has started, or two jobs are still pending with it among them. In
    // both cases the room cannot have been made yet.
    ASSERT_TRUE(blocked.load() || WinOf(c).worker.Pending() == 2u);
    v.Key(vesk_uv::keys::Enter);
    v.Wait(1);
    // Read while the worker is still held: the commit went through without the room and marked it
    // dropped.
    EXPECT_FALSE(room->ready.load());
    EXPECT_TRUE(room->dropped.load());
    ASSERT_EQ(c.UndoHistory().undo_states.size(), steps + 1);
    EXPECT_EQ(c.UndoHistory().undo_states.back().uvs, before);
    EXPECT_NE(v.rig.Mesh().uvs, before);
    // The worker is let go and its queue drained before looking again, so the room's job has had
    // its turn. That it is still not ready then means the job saw the mark and skipped the work.
    release.store(true);
    for (int i = 0; i < 5000 && WinOf(c).worker.Pending() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(WinOf(c).worker.Pending(), 0u);
    EXPECT_FALSE(room->ready.load()) << "a dropped room is not made";
    // Empty arrays show that no storage was filled for a step nobody would use.
    EXPECT_TRUE(room->state.uvs.empty());
    c.Undo();
    EXPECT_EQ(v.rig.Mesh().uvs, before);
}

// Escape and right click end a preview without a step; the mesh was never
// written, so there is nothing to restore.
TEST(GpuTransformPreview, CancelledGesturesLeaveNoStep) {
    ViewRig v;
    v.rig.selection.SetElementMode(SelectionElement::Island, true);
    v.Click(v.At(0.1f, 0.1f));
    v.Wait(2);
    const std::vector<float> before = v.rig.Mesh().uvs;
    // The click already has its entry in the timeline, so the cancel is checked against this depth
    // and not against zero.
    const size_t depth = v.Canvas().UndoHistory().undo_timeline.size();
    const ImVec2 p = v.At(0.3f, 0.3f);
    v.Frame(ViewInput{.pos = p});
    v.Key(vesk_uv::keys::G);
    v.Frame(ViewInput{.pos = ImVec2(p.x + 40, p.y)});
    EXPECT_TRUE(v.Canvas().CurrentPreviewMap().active);
    v.Key(vesk_uv::keys::Escape);
    // Checked straight after the key with no extra frames, so Escape has to end the preview at
    // once.
    EXPECT_FALSE(v.Canvas().CurrentPreviewMap().active);
    EXPECT_EQ(WinOf(v.Canvas()).transform.modal_transform_mode, 0);
    EXPECT_EQ(v.rig.Mesh().uvs, before);
    EXPECT_EQ(v.Canvas().UndoHistory().undo_timeline.size(), depth);
    // Cancelling drops the move but keeps the selection: the four polygons picked by the click
    // stay selected.
    EXPECT_EQ(v.rig.selection.selected_poly_count, 4u);
}
