// The 2D view's selection tools beyond plain clicks, driven frame by frame
// in a headless GUI: Alt loops and rings against the camera drag, double
// clicks and paint by element mode, the box corners' seam snap, the
// shortest-path and Planar Angle previews, and Target Weld.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/editor/canvas_probe.h"
#include "tests/editor/rig_steps.h"
#include "ui/settings/app_settings.h"
#include "tests/editor/view_rig.h"

using plyra::test::ClickIsland0;
using plyra::test::IslandGridOptions;
using plyra::test::SelectedPolys;
using plyra::test::UndoDepth;
using plyra::test::ViewInput;
using plyra::test::ViewRig;

namespace {

// One island of 4 x 4 quads of side 0.1, UV (0, 0) at canvas point (200, 600)
// and 100 pixels per quad.
struct GridView {
    ViewRig view{IslandGridOptions{1, 1, 4}, 1000, 800};
    vesk_uv::AppSettings settings;
    GridView() {
        DocOf(view.Canvas()).links.settings = &settings;
        WinOf(view.Canvas()).view.camera.SetPanZoom(ImVec2(200.0f, -400.0f), 1000.0f);
        view.Frame(ViewInput{});
    }
    SelectionState& Sel() { return view.rig.selection; }
    SharedMesh& Mesh() { return view.rig.Mesh(); }
    // Both ends of every selected face-corner edge, in UV.
    std::vector<std::array<float, 4>> SelectedSides() {
        std::vector<std::array<float, 4>> out;
        const SharedMesh& m = Mesh();
        for (uint32_t l = 0; l < m.L; ++l)
            if (Sel().IsLoopEdgeSelected(l)) {
                const uint32_t n = Sel().loop_next[l];
                out.push_back({m.uvs[2 * l], m.uvs[2 * l + 1], m.uvs[2 * n], m.uvs[2 * n + 1]});
            }
        return out;
    }
    // A press at p, a move by (dx, dy) and a release there, with modifiers.
    void PressMoveRelease(ImVec2 p, float dx, float dy, bool alt, bool ctrl = false) {
        ViewInput in;
        in.pos = p, in.alt = alt, in.ctrl = ctrl;
        view.Frame(in);
        in.left = true;
        view.Frame(in);
        in.pos = ImVec2(p.x + dx * 0.5f, p.y + dy * 0.5f);
        view.Frame(in);
        in.pos = ImVec2(p.x + dx, p.y + dy);
        view.Frame(in);
        in.left = false;
        view.Frame(in);
        view.Frame(ViewInput{});
    }
};

}  // namespace

TEST(UVCanvasPointerTools, AltClickSelectsLoopsAndRingsUntilTheDragPans) {
    GridView g;
    g.Sel().SetElementMode(SelectionElement::Edge, true);
    // The horizontal edge from (0.1, 0.2) to (0.2, 0.2).
    const ImVec2 at = g.view.At(0.15f, 0.2f);
    struct Case {
        const char* name;
        float move;  // pixels between press and release (Alt+Ctrl claims no camera: a still click)
        bool ctrl;
        int expect;  // 0 nothing, 1 the loop along V = 0.2, 2 the ring across U = 0.15
    };
    const Case cases[] = {
        {"alt click, still", 0.0f, false, 1},  {"alt, 5 px", 5.0f, false, 1},     {"alt, 9 px", 9.0f, false, 1},
        {"alt+ctrl click: ring", 0.0f, true, 2}, {"alt, 12 px: a pan", 12.0f, false, 0},
    };
    for (const Case& k : cases) {
        g.Sel().DeselectAll();
        g.view.Canvas().MarkSelectionChanged();  // no gizmo box left from the last case
        WinOf(g.view.Canvas()).view.camera.SetPanZoom(ImVec2(200.0f, -400.0f), 1000.0f);
        g.view.Wait();
        const size_t depth = UndoDepth(g.view);
        const float panBefore = WinOf(g.view.Canvas()).view.camera.pan.x;
        g.PressMoveRelease(at, k.move, 0.0f, true, k.ctrl);
        const auto sides = g.SelectedSides();
        if (k.expect == 0) {
            EXPECT_TRUE(sides.empty()) << k.name;
            EXPECT_EQ(UndoDepth(g.view), depth) << k.name;
            EXPECT_NE(WinOf(g.view.Canvas()).view.camera.pan.x, panBefore) << k.name << ": the drag panned";
            continue;
        }
        ASSERT_GE(sides.size(), 4u) << k.name;
        for (const auto& s : sides) {
            if (k.expect == 1) {
                EXPECT_NEAR(s[1], 0.2f, 1e-5f) << k.name;
                EXPECT_NEAR(s[3], 0.2f, 1e-5f) << k.name;
            } else {
                EXPECT_NEAR(0.5f * (s[0] + s[2]), 0.15f, 1e-5f) << k.name;
            }
        }
        EXPECT_EQ(UndoDepth(g.view), depth + 1) << k.name;
    }
    // Without settings Alt alone claims the press, and the ring follows Ctrl
    // against an unset ring mode: Alt selects the loop.
    DocOf(g.view.Canvas()).links.settings = nullptr;
    g.Sel().DeselectAll();
    g.view.Canvas().MarkSelectionChanged();
    g.view.Wait();
    g.PressMoveRelease(at, 6.0f, 0.0f, true);
    ASSERT_FALSE(g.SelectedSides().empty());
    for (const auto& s : g.SelectedSides()) EXPECT_NEAR(s[1], 0.2f, 1e-5f);
}

TEST(UVCanvasPointerTools, FaceModeAltClicksTakeBandsAcrossTheNearestEdge) {
    GridView g;
    g.Sel().SetElementMode(SelectionElement::Face, true);
    // Quad (1, 1) is polygon 5 (U and V 0.1 to 0.2); a click 10 px inside
    // its right side has that vertical edge in reach (18 px), one 10 px
    // below its top side the horizontal one.
    const ImVec2 nearRight = g.view.At(0.19f, 0.15f), nearTop = g.view.At(0.15f, 0.19f);
    const std::vector<uint32_t> row = {4, 5, 6, 7}, column = {1, 5, 9, 13};
    struct Case {
        const char* name;
        ImVec2 at;
        bool ctrl, shift;
        std::vector<uint32_t> before, expect;
    };
    const std::vector<Case> cases = {
        {"alt: the loop across the right edge", nearRight, false, false, {0}, row},
        {"alt: the loop across the top edge", nearTop, false, false, {0}, column},
        {"alt+ctrl: the ring beside the right edge", nearRight, true, false, {}, column},
        {"shift+alt adds the loop", nearRight, false, true, {0}, {0, 4, 5, 6, 7}},
    };
    for (const Case& k : cases) {
        g.Sel().DeselectAll();
        for (uint32_t p : k.before) g.Sel().SelectPoly(p, true);
        g.view.Wait();
        const size_t depth = UndoDepth(g.view);
        ViewInput in;
        in.pos = k.at, in.alt = true, in.ctrl = k.ctrl, in.shift = k.shift;
        g.view.Frame(in);
        in.left = true;
        g.view.Frame(in);
        in.left = false;
        g.view.Frame(in);
        g.view.Frame(ViewInput{});
        EXPECT_EQ(SelectedPolys(g.view), k.expect) << k.name;
        EXPECT_EQ(UndoDepth(g.view), depth + 1) << k.name;
    }
}

TEST(UVCanvasPointerTools, ElementClicksTakeTheWholePieceAcrossItsIslands) {
    GridView g;
    UVCanvas& c = g.view.Canvas();
    SharedMesh& m = g.Mesh();
    // The right half of the one piece moved 0.1 in U: two UV islands (left
    // polygons x = 0, 1; right x = 2, 3), one 3D-connected element.
    for (uint32_t p = 0; p < m.P; ++p)
        if (p % 4 >= 2)
            for (uint32_t j = 0; j < 4; ++j) m.uvs[2 * (4 * p + j)] += 0.1f;
    g.Sel().RebuildUVIslands(m, false);
    c.MarkDirty();
    ASSERT_EQ(g.Sel().island_polys.size(), 2u);
    g.Sel().SetElementMode(SelectionElement::Element, true);
    std::vector<uint32_t> all(m.P);
    for (uint32_t p = 0; p < m.P; ++p) all[p] = p;
    struct Step {
        const char* name;
        float u, v;
        bool shift, ctrl;
        std::vector<uint32_t> expect;
    };
    const Step steps[] = {
        {"a click takes the whole piece", 0.05f, 0.05f, false, false, all},
        {"ctrl on the other island removes it all", 0.45f, 0.35f, false, true, {}},
        {"shift adds it back", 0.45f, 0.35f, true, false, all},
        {"a miss deselects", 0.25f, 0.35f, false, false, {}},
    };
    for (const Step& k : steps) {
        g.view.Wait();
        const size_t depth = UndoDepth(g.view);
        g.view.Click(g.view.At(k.u, k.v), k.shift, k.ctrl);
        EXPECT_EQ(SelectedPolys(g.view), k.expect) << k.name;
        EXPECT_EQ(UndoDepth(g.view), depth + 1) << k.name;
    }
    // Island mode on the same spot takes only its half.
    g.Sel().SetElementMode(SelectionElement::Island, true);
    g.view.Wait();
    g.view.Click(g.view.At(0.05f, 0.05f));
    EXPECT_EQ(SelectedPolys(g.view).size(), 8u);
}

TEST(UVCanvasPointerTools, DoubleClickRemovesWithCtrlAndElementPaintTakesPolygons) {
    ViewRig v;  // two islands, each its own piece
    SelectionState& sel = v.rig.selection;
    sel.SetElementMode(SelectionElement::Face, true);
    for (uint32_t p = 0; p < 8; ++p) sel.SelectPoly(p, true);
    // A Ctrl double-click on a polygon of island 0: the first click takes the
    // polygon away, the second press the whole island, nothing else.
    const ImVec2 p = v.At(0.1f, 0.1f);
    const size_t depth = UndoDepth(v);
    for (int i = 0; i < 2; ++i) {
        v.Frame(ViewInput{.pos = p, .ctrl = true});
        v.Frame(ViewInput{.pos = p, .left = true, .ctrl = true});
    }
    v.Frame(ViewInput{.pos = p, .ctrl = true});
    v.Frame(ViewInput{.pos = p});
    EXPECT_EQ(SelectedPolys(v), (std::vector<uint32_t>{4, 5, 6, 7}));
    EXPECT_EQ(UndoDepth(v), depth + 2) << "one step for the click, one for the double-click";
    v.Canvas().Undo();
    EXPECT_EQ(SelectedPolys(v), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));

    // In Element mode the paint circle takes single polygons: only quad 0
    // has a corner at UV (0, 0).
    sel.DeselectAll();
    v.Canvas().MarkSelectionChanged();  // no gizmo box over the paint stroke
    sel.SetElementMode(SelectionElement::Element, true);
    sel.SetShapeTool(SelectionShape::Paint);
    sel.brush_radius = 15.0f;
    v.Wait();
    v.Drag(v.At(0.0f, 0.0f), v.At(0.01f, 0.0f), ViewInput{}, 4);
    EXPECT_EQ(SelectedPolys(v), (std::vector<uint32_t>{0}));
}

TEST(UVCanvasPointerTools, BoxCornersSnapToSeamsAndBorders) {
    GridView g;
    g.Sel().SetElementMode(SelectionElement::Face, true);
    g.Sel().SetShapeTool(SelectionShape::Box);
    UVCanvas& c = g.view.Canvas();
    // Press 6 px below the bottom border at U 0.15, end 5 px right of the
    // right border at V 0.25: both corners land on the border.
    const ImVec2 a = g.view.At(0.15f, 0.0f), b = g.view.At(0.4f, 0.25f);
    ViewInput in;
    in.pos = ImVec2(a.x, a.y + 6.0f);
    g.view.Frame(in);
    in.left = true;
    g.view.Frame(in);
    for (int i = 1; i <= 4; ++i) {
        in.pos = ImVec2(a.x + (b.x + 5.0f - a.x) * float(i) / 4.0f, a.y + 6.0f + (b.y - a.y - 6.0f) * float(i) / 4.0f);
        g.view.Frame(in);
    }
    ASSERT_TRUE(WinOf(c).pointer.box_active);
    EXPECT_TRUE(WinOf(c).pointer.wire.snap_valid) << "the shared snap result (and its marker) follows the box's end";
    EXPECT_NEAR(WinOf(c).pointer.box_start[0], a.x, 0.51f);
    EXPECT_NEAR(WinOf(c).pointer.box_start[1], a.y, 0.51f) << "the start corner slid onto the border";
    EXPECT_NEAR(WinOf(c).pointer.box_end_uv[0], 0.4f, 1e-4f);
    EXPECT_NEAR(WinOf(c).pointer.box_end_uv[1], 0.25f, 2e-3f);
    in.left = false;
    g.view.Frame(in);
    EXPECT_FALSE(WinOf(c).pointer.box_active);
    // Quads with a corner inside: columns 1-3 of rows 0-2.
    EXPECT_EQ(SelectedPolys(g.view).size(), 9u);

    // With snapping off the corners stay where the mouse was.
    g.settings.snap_to_seams = false;
    g.view.Wait();
    in.pos = ImVec2(a.x, a.y + 6.0f);
    g.view.Frame(in);
    in.left = true;
    g.view.Frame(in);
    in.pos = ImVec2(b.x + 5.0f, b.y);
    g.view.Frame(in);
    g.view.Frame(in);
    ASSERT_TRUE(WinOf(c).pointer.box_active);
    EXPECT_NEAR(WinOf(c).pointer.box_start[1], a.y + 6.0f, 0.51f);
    EXPECT_GT(WinOf(c).pointer.box_end_uv[0], 0.4f + 1e-3f);
    in.left = false;
    g.view.Frame(in);
}

TEST(UVCanvasPointerTools, ShortestPathAndPlanarAnglePreviews) {
    GridView g;
    UVCanvas& c = g.view.Canvas();
    g.Sel().SetShapeTool(SelectionShape::Box);
    // Edge mode: the anchor edge along the bottom row, then Shift over an edge
    // further along the row previews the chain between them.
    g.Sel().SetElementMode(SelectionElement::Edge, true);
    g.view.Click(g.view.At(0.05f, 0.0f));
    ASSERT_EQ(g.Sel().selected_edge_count, 1u);
    g.view.Wait();
    const ImVec2 far = g.view.At(0.35f, 0.0f);
    g.view.Frame(ViewInput{.pos = far, .shift = true});
    ASSERT_GE(WinOf(c).pointer.hover_edge, 0);
    EXPECT_EQ(WinOf(c).pointer.path_preview_edge_target, WinOf(c).pointer.hover_edge);
    EXPECT_GE(WinOf(c).pointer.hover_preview_edges.size(), 3u);
    // Ctrl or Alt held, or Shift let go: no preview.
    g.view.Frame(ViewInput{.pos = far, .ctrl = true, .shift = true});
    EXPECT_TRUE(WinOf(c).pointer.hover_preview_edges.empty());
    EXPECT_EQ(WinOf(c).pointer.path_preview_edge_target, -1);
    g.view.Frame(ViewInput{.pos = far, .shift = true});
    EXPECT_FALSE(WinOf(c).pointer.hover_preview_edges.empty());
    g.view.Frame(ViewInput{.pos = far});
    EXPECT_TRUE(WinOf(c).pointer.hover_preview_edges.empty());
    // The Shift click grows the path and drops the preview.
    g.view.Click(far, true);
    EXPECT_EQ(g.Sel().selected_edge_count, 4u);
    EXPECT_TRUE(WinOf(c).pointer.hover_preview_edges.empty());

    // Face mode: the same with polygons.
    g.Sel().SetElementMode(SelectionElement::Face, true);
    g.view.Wait();
    g.view.Click(g.view.At(0.05f, 0.05f));
    g.view.Wait();
    g.view.Frame(ViewInput{.pos = g.view.At(0.35f, 0.05f), .shift = true});
    EXPECT_EQ(WinOf(c).pointer.hover_preview_polys.size() >= 3u, true) << WinOf(c).pointer.hover_preview_polys.size();
    // A plain miss deselects and clears the anchors and previews.
    g.view.Click(g.view.At(0.45f, 0.45f));
    EXPECT_TRUE(SelectedPolys(g.view).empty());
    EXPECT_EQ(g.Sel().path_anchor_poly, SelectionState::kNone);
    EXPECT_TRUE(WinOf(c).pointer.hover_preview_polys.empty());

    // Planar Angle: the flat island is one region; hovering previews it, the
    // click selects what the preview showed, Ctrl takes it away again.
    g.Sel().SetShapeTool(SelectionShape::Angle);
    g.view.Wait();
    g.view.Frame(ViewInput{.pos = g.view.At(0.15f, 0.15f)});
    EXPECT_EQ(WinOf(c).pointer.angle_preview.size(), 16u);
    EXPECT_EQ(WinOf(c).pointer.angle_preview_seed, 5);
    g.view.Click(g.view.At(0.15f, 0.15f));
    EXPECT_EQ(SelectedPolys(g.view).size(), 16u);
    g.view.Wait();
    g.view.Click(g.view.At(0.15f, 0.15f), false, true);
    EXPECT_TRUE(SelectedPolys(g.view).empty());
    // Off the mesh: no preview.
    g.view.Frame(ViewInput{.pos = g.view.At(0.45f, 0.45f)});
    EXPECT_TRUE(WinOf(c).pointer.angle_preview.empty());
}

namespace {

// Two islands side by side: the 4 x 4 grid cut along U = 0.2, its right half
// moved 0.1 to the right, so the cut's edges have a side at U 0.2 and one
// at U 0.3.
struct WeldView : GridView {
    uint32_t seam_edge = 0xFFFFFFFFu;  // the cut edge from V 0.1 to V 0.2
    WeldView() {
        SharedMesh& m = Mesh();
        SelectionState& s = Sel();
        for (uint32_t e = 0; e < m.E; ++e) {
            const auto loops = s.GetEdgeLoops(e);
            if (loops.size() < 2) continue;
            const uint32_t l = loops[0], n = s.loop_next[l];
            const float u0 = m.uvs[2 * l], u1 = m.uvs[2 * n];
            if (std::fabs(u0 - 0.2f) < 1e-5f && std::fabs(u1 - 0.2f) < 1e-5f) {
                m.seams[e] = 1;
                const float v0 = std::min(m.uvs[2 * l + 1], m.uvs[2 * n + 1]);
                if (std::fabs(v0 - 0.1f) < 1e-5f) seam_edge = e;
            }
        }
        for (uint32_t l = 0; l < m.L; ++l) {
            const uint32_t p = s.loop_poly[l];
            if (p % 4 >= 2) m.uvs[2 * l] += 0.1f;
        }
        s.RebuildUVIslands(m, false);
        view.Canvas().MarkSeamsChanged();
        view.Canvas().MarkUVsOnlyDirty(false, false);
        s.SetShapeTool(SelectionShape::TargetWeld);
        view.Frame(ViewInput{});
    }
    // Drags from the left side of the cut edge to dx pixels right of the
    // right side's middle and lets go.
    void DragFromSeamTo(float dx) {
        const ImVec2 from = view.At(0.2f, 0.15f), to = view.At(0.3f, 0.15f);
        view.Wait();
        view.Drag(from, ImVec2(to.x + dx, to.y), ViewInput{}, 6);
    }
};

}  // namespace

TEST(UVCanvasPointerTools, TargetWeldWeldsOverTheTargetAndIsInertBeyond35Pixels) {
    WeldView w;
    ASSERT_NE(w.seam_edge, 0xFFFFFFFFu);
    UVCanvas& c = w.view.Canvas();
    SharedMesh& m = w.Mesh();
    const std::vector<float> before = m.uvs;
    const std::vector<uint8_t> seams = m.seams;
    const size_t depth = UndoDepth(w.view);

    // Released 36 px beyond the target side: nothing, not even an undo step.
    w.DragFromSeamTo(36.0f);
    EXPECT_EQ(m.uvs, before);
    EXPECT_EQ(m.seams, seams);
    EXPECT_EQ(UndoDepth(w.view), depth);
    EXPECT_EQ(WinOf(c).pointer.tweld.source_edge, -1) << "the release ends the tool's state";

    // While a pack runs the weld waits (selection would still work).
    JobsOf(c).pack.pack_running.store(true);
    w.DragFromSeamTo(10.0f);
    JobsOf(c).pack.pack_running.store(false);
    EXPECT_EQ(m.uvs, before);
    EXPECT_EQ(UndoDepth(w.view), depth);

    // Mid-drag over the target the guide is armed; the release welds.
    const ImVec2 from = w.view.At(0.2f, 0.15f), to = w.view.At(0.3f, 0.15f);
    w.view.Wait();
    w.view.Frame(ViewInput{.pos = from});
    w.view.Frame(ViewInput{.pos = from, .left = true});
    EXPECT_EQ(WinOf(c).pointer.tweld.source_edge, int32_t(w.seam_edge));
    w.view.Frame(ViewInput{.pos = ImVec2(from.x + 40.0f, from.y), .left = true});
    EXPECT_FALSE(WinOf(c).pointer.tweld.over_target) << "60 px short of the target";
    w.view.Frame(ViewInput{.pos = ImVec2(to.x + 20.0f, to.y + 10.0f), .left = true});
    EXPECT_TRUE(WinOf(c).pointer.tweld.over_target);
    w.view.Frame(ViewInput{.pos = ImVec2(to.x + 20.0f, to.y + 10.0f)});
    EXPECT_EQ(m.seams[w.seam_edge], 0) << "the seam is welded";
    const auto loops = w.Sel().GetEdgeLoops(w.seam_edge);
    ASSERT_EQ(loops.size(), 2u);
    // The two sides meet: each corner has a partner at the same UV.
    for (uint32_t side : {loops[0], w.Sel().loop_next[loops[0]]}) {
        bool partner = false;
        for (uint32_t o : {loops[1], w.Sel().loop_next[loops[1]]})
            partner |= std::fabs(m.uvs[2 * side] - m.uvs[2 * o]) < 1e-5f &&
                       std::fabs(m.uvs[2 * side + 1] - m.uvs[2 * o + 1]) < 1e-5f;
        EXPECT_TRUE(partner) << "corner " << side;
    }
    EXPECT_EQ(UndoDepth(w.view), depth + 1);
    EXPECT_EQ(w.view.rig.LastAction(), uint32_t(PLYRA_ACTION_WELD_SEAMS));
    c.Undo();
    EXPECT_EQ(m.uvs, before);
    EXPECT_EQ(m.seams, seams);
}

// A running pack lays its layout over the mesh when it lands: relax brush,
// hold-Space relax and Live SLIM wait for it (selection does not).
TEST(UVCanvasPointerTools, RelaxingWaitsForARunningPack) {
    ViewRig v(plyra::test::SixBySixIsland());
    plyra::test::JitterSixBySix(v.rig, 1);
    v.Wait(2);
    SelectionState& sel = v.rig.selection;
    sel.SetShapeTool(SelectionShape::RelaxBrush);
    sel.brush_radius = 60.0f;
    const std::vector<float> before = v.rig.Mesh().uvs;
    const size_t depth = UndoDepth(v);
    JobsOf(v.Canvas()).pack.pack_running.store(true);
    v.Drag(v.At(0.3f, 0.3f), v.At(0.32f, 0.3f), ViewInput{}, 4);
    EXPECT_EQ(v.rig.Mesh().uvs, before);
    EXPECT_EQ(UndoDepth(v), depth);
    EXPECT_FALSE(WinOf(v.Canvas()).pointer.relax_stroke_active);
    plyra::test::SelectAll(v.rig);
    v.Canvas().MarkSelectionChanged();
    v.Canvas().StartSpacebarRelax();
    EXPECT_FALSE(JobsOf(v.Canvas()).relax.spacebar_relax_active);
    v.Canvas().ToggleLiveSlim();
    EXPECT_FALSE(JobsOf(v.Canvas()).relax.live_slim_active);
    JobsOf(v.Canvas()).pack.pack_running.store(false);
    v.Canvas().ToggleLiveSlim();
    ASSERT_TRUE(JobsOf(v.Canvas()).relax.live_slim_active);
    JobsOf(v.Canvas()).pack.pack_running.store(true);
    const int iterations = JobsOf(v.Canvas()).relax.live_slim_iterations;
    v.Wait(3);
    EXPECT_EQ(JobsOf(v.Canvas()).relax.live_slim_iterations, iterations) << "Live SLIM pauses while the pack runs";
    EXPECT_EQ(v.rig.Mesh().uvs, before);
    JobsOf(v.Canvas()).pack.pack_running.store(false);
    v.Canvas().ToggleLiveSlim();
    v.rig.selection.DeselectAll();
    v.Canvas().MarkSelectionChanged();
    v.Wait();
    const size_t steps = UndoDepth(v);
    v.Drag(v.At(0.3f, 0.3f), v.At(0.32f, 0.3f), ViewInput{}, 4);
    EXPECT_NE(v.rig.Mesh().uvs, before) << "without the pack the same stroke relaxes";
    EXPECT_EQ(UndoDepth(v), steps + 1);
}

// A transform holds its starting UVs and a box or lasso its target: an
// editing command (a menu row, a shell shortcut, Undo) in between is ignored,
// so the cancel or commit cannot overwrite half of it.
TEST(UVCanvasPointerTools, EditingCommandsWaitForGesturesThatHoldUVs) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    SelectionState& sel = v.rig.selection;
    ClickIsland0(v);
    const std::vector<float> before = v.rig.Mesh().uvs;
    const std::vector<uint8_t> seams = v.rig.Mesh().seams;
    const size_t depth = UndoDepth(v);
    const ImVec2 start = v.At(0.2f, 0.2f);
    // On the CPU path (a renderer rebuild pending at the start) the mesh
    // moves every frame; through the renderer's preview it stays put until
    // the commit. Either way the commands must wait.
    for (const bool cpuPath : {true, false}) {
        SCOPED_TRACE(cpuPath ? "CPU path" : "preview path");
        v.Frame(ViewInput{.pos = start});
        if (cpuPath) DocOf(c).marks.gpu_rebuild_all = true;
        v.Key(vesk_uv::keys::G);
        ASSERT_EQ(WinOf(c).transform.modal_transform_mode, 1);
        v.Frame(ViewInput{.pos = ImVec2(start.x + 30.0f, start.y)});
        const std::vector<float> moved = v.rig.Mesh().uvs;
        if (cpuPath) {
            ASSERT_NE(moved, before);
        } else {
            ASSERT_EQ(moved, before);
        }
        c.FlipSelectedUV(true, false, false);
        c.ScaleToFitTile();
        c.ApplyHardPin();
        c.Undo();
        c.CutAction();
        c.WeldAction(true);
        EXPECT_EQ(v.rig.Mesh().uvs, moved);
        EXPECT_EQ(v.rig.Mesh().seams, seams);
        EXPECT_EQ(UndoDepth(v), depth);
        v.Key(vesk_uv::keys::Escape);
        EXPECT_EQ(v.rig.Mesh().uvs, before) << "the cancel restores exactly";
    }

    // During a box drag a cut waits too; after the release it runs.
    sel.SetElementMode(SelectionElement::Edge, true);
    sel.SetShapeTool(SelectionShape::Box);
    sel.DeselectAll();
    c.MarkSelectionChanged();
    v.Wait();
    // Round quad 0's right edge (0.2, 0)-(0.2, 0.2).
    ViewInput in;
    in.pos = v.At(0.15f, -0.05f);
    v.Frame(in);
    in.left = true;
    v.Frame(in);
    in.pos = v.At(0.25f, 0.25f);
    v.Frame(in);
    v.Frame(in);
    ASSERT_TRUE(WinOf(c).pointer.box_active);
    c.CutAction();
    EXPECT_EQ(v.rig.Mesh().seams, seams);
    in.left = false;
    v.Frame(in);
    ASSERT_GT(sel.selected_edge_count, 0u);
    c.CutAction();
    EXPECT_NE(v.rig.Mesh().seams, seams);
}
