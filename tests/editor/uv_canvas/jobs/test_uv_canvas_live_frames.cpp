// The per-frame live steps of the UV editor window, driven through its frame
// function in a headless GUI: one Live SLIM step a frame while it runs, and
// the relax brush dabbing at the pointer every frame the button is held.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/editor/canvas_probe.h"
#include "tests/editor/rig_steps.h"
#include "tests/editor/view_rig.h"

using namespace plyra::test;

TEST(UVCanvasLiveFrames, LiveSlimStepsOnceEveryFrameWhileItRuns) {
    ViewRig view(SixBySixIsland());
    EditorRig& rig = view.rig;
    UVCanvas& c = view.Canvas();
    JitterSixBySix(rig, 1);
    SelectAll(rig);
    view.Wait(2);
    EXPECT_EQ(JobsOf(c).relax.live_slim_iterations, 0) << "no step before Live SLIM runs";
    const std::vector<float> before = rig.Mesh().uvs;
    c.ToggleLiveSlim();
    ASSERT_TRUE(JobsOf(c).relax.live_slim_active);
    int last = JobsOf(c).relax.live_slim_iterations;
    int moved = 0;
    for (int f = 0; f < 6; ++f) {
        view.Frame(ViewInput{});
        // 36 polygons: up to four iterations a frame, as many as the solver
        // took; a converged solver stays put.
        EXPECT_LE(JobsOf(c).relax.live_slim_iterations - last, 4);
        if (JobsOf(c).relax.live_slim_iterations > last) ++moved;
        last = JobsOf(c).relax.live_slim_iterations;
    }
    EXPECT_GE(moved, 1) << "the frames stepped the solver";
    EXPECT_TRUE(StartsWith(c.StatusText(), "Live SLIM Active (Iter ")) << c.StatusText();
    c.ToggleLiveSlim();
    EXPECT_NE(rig.Mesh().uvs, before);
    const int paused = JobsOf(c).relax.live_slim_iterations;
    view.Wait(3);
    EXPECT_EQ(JobsOf(c).relax.live_slim_iterations, paused) << "a paused Live SLIM takes no step";
    EXPECT_EQ(Steps(rig), 1u);
}

namespace {

// The jittered 6 x 6 island with the relax brush chosen, 60 pixels wide.
struct BrushView {
    ViewRig view{SixBySixIsland()};
    explicit BrushView(uint32_t seed) {
        JitterSixBySix(view.rig, seed);
        view.Wait(2);
        view.rig.selection.shape_tool = SelectionShape::RelaxBrush;
        view.rig.selection.brush_radius = 60.0f;
    }
};

}  // namespace

TEST(UVCanvasLiveFrames, AHeldRelaxBrushDabsEveryFrameAsOneUndoStep) {
    BrushView brush(1);
    ViewRig& view = brush.view;
    EditorRig& rig = view.rig;
    UVCanvas& c = view.Canvas();
    const std::vector<float> before = rig.Mesh().uvs;
    const size_t writes = rig.Writes();

    ViewInput in;
    in.pos = view.At(0.3f, 0.3f);
    view.Frame(in);
    in.left = true;
    int changed = 0;
    for (int f = 0; f < 5; ++f) {  // held still: the brush keeps relaxing
        const std::vector<float> was = rig.Mesh().uvs;
        view.Frame(in);
        EXPECT_TRUE(WinOf(c).pointer.relax_stroke_active);
        if (rig.Mesh().uvs != was) ++changed;
    }
    EXPECT_GE(changed, 3) << "dabs on held frames";
    EXPECT_EQ(Steps(rig), 1u) << "one undo step for the stroke";
    in.left = false;
    view.Frame(in);
    EXPECT_FALSE(WinOf(c).pointer.relax_stroke_active);
    EXPECT_EQ(rig.Writes(), writes + 1) << "the release commits the stroke to the host";
    EXPECT_EQ(rig.LastAction(), 3u);
    EXPECT_EQ(Steps(rig), 1u);
    view.Frame(in);
    EXPECT_EQ(rig.Writes(), writes + 1) << "committed once";
    c.Undo();
    EXPECT_EQ(rig.Mesh().uvs, before);

    // Escape during a stroke commits what it did.
    const size_t undone = rig.Writes();
    in.left = true;
    view.Frame(in);
    view.Frame(in);
    ASSERT_TRUE(WinOf(c).pointer.relax_stroke_active);
    EXPECT_TRUE(c.CancelActiveInteraction());
    EXPECT_FALSE(WinOf(c).pointer.relax_stroke_active);
    EXPECT_EQ(rig.Writes(), undone + 1);

    // Another tool never dabs.
    in.left = false;
    view.Frame(in);
    rig.selection.shape_tool = SelectionShape::Box;
    const std::vector<float> boxed = rig.Mesh().uvs;
    in.left = true;
    view.Frame(in);
    view.Frame(in);
    EXPECT_FALSE(WinOf(c).pointer.relax_stroke_active);
    EXPECT_EQ(rig.Mesh().uvs, boxed);
}

TEST(UVCanvasLiveFrames, ThirtyThousandPolygonsTakeTwoIterationsAFrameAndRefresh3DEverySecond) {
    // Three islands of 100 x 100 quads: 30,000 polygons, every vertex moved
    // by up to 0.4 of a quad (no quad folds), so that the solver has work
    // for every frame of the test.
    IslandGridOptions o;
    o.islands_x = 3;
    o.cells = 100;
    o.pitch = 0.34f;
    o.size = 0.3f;
    ViewRig view(o);
    EditorRig& rig = view.rig;
    UVCanvas& c = view.Canvas();
    SharedMesh& m = rig.Mesh();
    ASSERT_EQ(m.P, 30000u);
    const float cell = o.size / float(o.cells);
    for (uint32_t l = 0; l < m.L; ++l) {
        uint32_t h = uint32_t((*m.loop_verts)[l]) * 2654435761u;
        for (int k = 0; k < 2; ++k) {
            h = h * 1664525u + 1013904223u;
            m.uvs[2 * l + k] += 0.4f * cell * (float(h >> 8) / float(1u << 24) - 0.5f) * 2.0f;
        }
    }
    c.MarkUVsOnlyDirty(false, false);
    SelectAll(rig);
    view.Wait(2);
    c.ToggleLiveSlim();
    ASSERT_TRUE(JobsOf(c).relax.live_slim_active);
    view.Frame(ViewInput{});  // the solver is set up in the first frame
    ASSERT_TRUE(JobsOf(c).relax.slim.initialized);
    // Two iterations a frame (fewer only where the solver stops early); the
    // 3D metrics follow each time the counter passes a multiple of 4: with
    // two a frame, every second frame.
    std::vector<bool> refreshed;
    for (int f = 0; f < 3; ++f) {
        ASSERT_FALSE(JobsOf(c).relax.slim.lastConverged) << "the solver ran out of work at frame " << f;
        const int before = JobsOf(c).relax.live_slim_iterations;
        rig.view->call_log.clear();
        view.Frame(ViewInput{});
        const int performed = JobsOf(c).relax.live_slim_iterations - before;
        if (f < 2) {
            EXPECT_EQ(performed, 2) << "frame " << f;
        }
        EXPECT_GE(performed, 1) << "frame " << f;
        EXPECT_LE(performed, 2) << "frame " << f;
        refreshed.push_back(std::count(rig.view->call_log.begin(), rig.view->call_log.end(),
                                       std::string("UpdateUVMetrics(uvs)")) > 0);
        EXPECT_EQ(refreshed.back(), (before + 2) / 4 != before / 4) << "frame " << f << " from iteration " << before;
    }
    EXPECT_NE(refreshed[0], refreshed[1]);
    EXPECT_EQ(refreshed[0], refreshed[2]);
    c.ToggleLiveSlim();
}

TEST(UVCanvasLiveFrames, AReleaseLostOutsideTheWindowEndsTheStrokeAndTheBox) {
    BrushView brush(2);
    ViewRig& view = brush.view;
    EditorRig& rig = view.rig;
    UVCanvas& c = view.Canvas();
    const size_t writes = rig.Writes();
    ViewInput in;
    in.pos = view.At(0.3f, 0.3f);
    view.Frame(in);
    in.left = true;
    view.Frame(in);
    view.Frame(in);
    ASSERT_TRUE(WinOf(c).pointer.relax_stroke_active);
    view.ReleaseUnseen();
    in.left = false;
    view.Frame(in);
    EXPECT_FALSE(WinOf(c).pointer.relax_stroke_active);
    EXPECT_EQ(rig.Writes(), writes + 1) << "committed as at a release";
    EXPECT_EQ(rig.LastAction(), 3u);
    EXPECT_EQ(Steps(rig), 1u);

    // A box whose release was lost ends without selecting.
    rig.selection.shape_tool = SelectionShape::Box;
    rig.selection.SetElementMode(SelectionElement::Face, true);
    view.Wait();
    const size_t depth = c.UndoHistory().undo_timeline.size();
    in.pos = view.At(0.02f, 0.02f);
    view.Frame(in);
    in.left = true;
    view.Frame(in);
    in.pos = view.At(0.3f, 0.3f);
    view.Frame(in);
    view.Frame(in);
    ASSERT_TRUE(WinOf(c).pointer.box_active);
    view.ReleaseUnseen();
    in.left = false;
    view.Frame(in);
    EXPECT_FALSE(WinOf(c).pointer.box_active);
    EXPECT_EQ(rig.selection.selected_poly_count, 0u);
    EXPECT_EQ(c.UndoHistory().undo_timeline.size(), depth);
}
