// Pointer selection and modal transforms of the 2D window, driven frame by
// frame with mouse, modifiers and keys in a headless GUI context.
#include <cmath>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>

#include <gtest/gtest.h>

#include "tests/editor/canvas_probe.h"
#include "core/selection/pick_caches.h"
#include "core/selection/selection_shapes.h"
#include "ui/settings/app_settings.h"
#include "tests/editor/rig_steps.h"
#include "tests/editor/view_rig.h"

using plyra::test::ClickIsland0;
using plyra::test::IslandGridOptions;
using plyra::test::SelectedPolys;
using plyra::test::UndoDepth;
using plyra::test::ViewInput;
using plyra::test::ViewRig;

namespace {

// Quad centres of the default island grid: island 0 holds polygons 0-3 at
// U 0.1/0.3, V 0.1/0.3; island 1 polygons 4-7 at U 0.6/0.8.
ImVec2 QuadCentre(ViewRig& v, uint32_t p) {
    const float u = (p >= 4 ? 0.5f : 0.0f) + ((p % 2) ? 0.3f : 0.1f);
    const float w = ((p % 4) >= 2) ? 0.3f : 0.1f;
    return v.At(u, w);
}

struct Mods {
    bool shift = false, ctrl = false, alt = false;
};

}  // namespace

TEST(UVCanvasPointer, FaceClicksByModifierEachOneUndoStep) {
    ViewRig v;
    vesk_uv::AppSettings settings;
    settings.edge_shortest_path_mode = false;  // Shift adds instead of growing a path
    DocOf(v.Canvas()).links.settings = &settings;
    v.rig.selection.SetElementMode(SelectionElement::Face, true);
    struct Step {
        const char* name;
        int poly;  // -1: a miss
        Mods mods;
        std::vector<uint32_t> expect;
    };
    const Step steps[] = {
        {"plain click replaces", 0, {}, {0}},
        {"shift adds", 5, {.shift = true}, {0, 5}},
        {"plain click replaces again", 2, {}, {2}},
        {"shift adds back", 0, {.shift = true}, {0, 2}},
        {"ctrl removes", 0, {.ctrl = true}, {2}},
        {"shift adds", 3, {.shift = true}, {2, 3}},
        {"shift+ctrl removes", 3, {.shift = true, .ctrl = true}, {2}},
        {"shift miss keeps", -1, {.shift = true}, {2}},
        {"plain miss deselects", -1, {}, {}},
    };
    std::vector<std::vector<uint32_t>> history;
    for (const Step& s : steps) {
        const size_t depth = UndoDepth(v);
        history.push_back(SelectedPolys(v));
        const ImVec2 at = s.poly >= 0 ? QuadCentre(v, uint32_t(s.poly)) : v.At(0.45f, 0.2f);
        v.Wait();  // two clicks on one spot are not a double-click
        v.Click(at, s.mods.shift, s.mods.ctrl, s.mods.alt);
        EXPECT_EQ(SelectedPolys(v), s.expect) << s.name;
        const bool changed = history.back() != s.expect;
        EXPECT_EQ(UndoDepth(v), depth + (changed ? 1 : 0)) << s.name;
    }
    // Ctrl+Z walks back through the clicks.
    for (size_t i = history.size(); i-- > 0;) {
        if (i + 1 < history.size() && history[i] == history[i + 1]) continue;
        if (history[i] == SelectedPolys(v)) continue;
        v.Canvas().Undo();
        EXPECT_EQ(SelectedPolys(v), history[i]) << "undo to step " << i;
    }
}

TEST(UVCanvasPointer, VertexEdgeAndIslandClicks) {
    ViewRig v;
    SelectionState& sel = v.rig.selection;
    // Vertex: the corner at UV (0.2, 0.2) of quad 0 (its upper-right corner).
    sel.SetElementMode(SelectionElement::Vertex, true);
    v.Click(v.At(0.2f, 0.2f));
    EXPECT_GT(sel.selected_loop_count, 0u);
    for (uint32_t l = 0; l < v.rig.Mesh().L; ++l)
        if (sel.IsLoopSelected(l)) {
            EXPECT_NEAR(v.rig.Mesh().uvs[2 * l], 0.2f, 1e-6f);
            EXPECT_NEAR(v.rig.Mesh().uvs[2 * l + 1], 0.2f, 1e-6f);
        }
    // Edge: a point on the bottom edge of quad 0.
    sel.SetElementMode(SelectionElement::Edge, true);
    v.Click(v.At(0.1f, 0.002f));
    EXPECT_TRUE(sel.IsLoopEdgeSelected(0));
    EXPECT_EQ(sel.selected_edge_count, 1u);
    // Island: a click selects the whole island, Ctrl removes it.
    sel.SetElementMode(SelectionElement::Island, true);
    v.Click(QuadCentre(v, 5));
    EXPECT_EQ(SelectedPolys(v), (std::vector<uint32_t>{4, 5, 6, 7}));
    v.Wait();
    v.Click(QuadCentre(v, 1), true);
    EXPECT_EQ(SelectedPolys(v).size(), 8u);
    v.Wait();
    v.Click(QuadCentre(v, 6), false, true);
    EXPECT_EQ(SelectedPolys(v), (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(UVCanvasPointer, EdgeClicksByModifierAndPathMode) {
    ViewRig v;
    vesk_uv::AppSettings settings;
    DocOf(v.Canvas()).links.settings = &settings;
    SelectionState& sel = v.rig.selection;
    sel.SetElementMode(SelectionElement::Edge, true);
    sel.SetShapeTool(SelectionShape::Box);
    // Three edges of island 0: quad 0's bottom, quad 1's bottom and the
    // inner edge above quad 0.
    const ImVec2 a = v.At(0.1f, 0.002f), b = v.At(0.3f, 0.002f), inner = v.At(0.1f, 0.2f);
    auto edgeAt = [&](ImVec2 p) {
        const ImVec2 uv = WinOf(v.Canvas()).view.camera.ScreenToUV(p, v.Origin());
        uint32_t l0 = SelectionShapes::kNone, l1 = SelectionShapes::kNone;
        SelectionShapes::PickEdge2D(uv.x, uv.y, 12.0f / WinOf(v.Canvas()).view.camera.zoom, v.rig.Mesh(), l0, l1, -1, &sel);
        return l0 < sel.loop_edge.size() ? sel.loop_edge[l0] : SelectionShapes::kNone;
    };
    auto selectedEdges = [&] { return std::vector<uint32_t>(sel.GetSelectedEdgeIndices()); };
    auto sorted = [](std::vector<uint32_t> e) {
        std::sort(e.begin(), e.end());
        return e;
    };
    const uint32_t ea = edgeAt(a), eb = edgeAt(b), ei = edgeAt(inner);
    ASSERT_NE(ea, SelectionShapes::kNone);
    ASSERT_NE(eb, SelectionShapes::kNone);
    ASSERT_NE(ei, SelectionShapes::kNone);
    struct Step {
        const char* name;
        ImVec2 at;
        Mods mods;
        bool pathMode;
        std::vector<uint32_t> expect;
    };
    const Step steps[] = {
        {"a click replaces", a, {}, false, {ea}},
        {"shift adds without the path mode", inner, {.shift = true}, false, sorted({ea, ei})},
        {"ctrl removes", a, {.ctrl = true}, false, {ei}},
        {"shift+ctrl removes", inner, {.shift = true, .ctrl = true}, false, {}},
        {"path mode, nothing selected: shift selects the edge alone", a, {.shift = true}, true, {ea}},
        {"path mode: shift selects the chain to the next one", b, {.shift = true}, true, sorted({ea, eb})},
        {"a plain click replaces the chain", inner, {}, true, {ei}},
    };
    for (const Step& k : steps) {
        settings.edge_shortest_path_mode = k.pathMode;
        v.Wait();
        const size_t depth = UndoDepth(v);
        v.Click(k.at, k.mods.shift, k.mods.ctrl);
        EXPECT_EQ(sorted(selectedEdges()), k.expect) << k.name;
        EXPECT_EQ(UndoDepth(v), depth + 1) << k.name;
    }
    EXPECT_EQ(sel.path_anchor_edge, ei) << "a plain click sets the anchor";
}

TEST(UVCanvasPointer, BoxModesAndLassos) {
    ViewRig v;
    SelectionState& sel = v.rig.selection;
    sel.SetElementMode(SelectionElement::Face, true);
    sel.SetShapeTool(SelectionShape::Box);
    // Room round the islands, so that boxes may start beside them.
    WinOf(v.Canvas()).view.camera.SetPanZoom(ImVec2(200, 100), 500.0f);
    struct Case {
        const char* name;
        float u0, v0, u1, v1;
        Mods mods;
        std::vector<uint32_t> expect;
    };
    // Boxes take the polygons with a corner inside.
    const Case cases[] = {
        {"replace", -0.05f, -0.05f, 0.15f, 0.15f, {}, {0}},
        {"add", 0.48f, -0.05f, 0.95f, 0.45f, {.shift = true}, {0, 4, 5, 6, 7}},
        {"subtract", 0.48f, 0.25f, 0.95f, 0.45f, {.ctrl = true}, {0, 4, 5}},
        {"intersect", 0.15f, -0.05f, 0.65f, 0.05f, {.shift = true, .ctrl = true}, {0, 4}},
    };
    for (const Case& k : cases) {
        const size_t depth = UndoDepth(v);
        ViewInput in;
        in.shift = k.mods.shift, in.ctrl = k.mods.ctrl;
        v.Wait();
        v.Drag(v.At(k.u0, k.v0), v.At(k.u1, k.v1), in);
        EXPECT_EQ(SelectedPolys(v), k.expect) << k.name;
        EXPECT_EQ(UndoDepth(v), depth + 1) << k.name;
    }
    v.Canvas().Undo();
    EXPECT_EQ(SelectedPolys(v), (std::vector<uint32_t>{0, 4, 5}));

    // A lasso round island 1 replaces; one thinned to two points selects
    // nothing and records nothing.
    sel.SetShapeTool(SelectionShape::Lasso);
    const ImVec2 pts[] = {v.At(0.45f, -0.05f), v.At(0.95f, -0.05f), v.At(0.95f, 0.45f), v.At(0.45f, 0.45f)};
    v.Frame(ViewInput{.pos = pts[0]});
    v.Frame(ViewInput{.pos = pts[0], .left = true});
    for (const ImVec2& p : pts) v.Frame(ViewInput{.pos = p, .left = true});
    v.Frame(ViewInput{.pos = pts[3]});
    EXPECT_EQ(SelectedPolys(v), (std::vector<uint32_t>{4, 5, 6, 7}));
    const size_t depth = UndoDepth(v);
    const ImVec2 a = v.At(0.1f, 0.1f);
    v.Frame(ViewInput{.pos = a});
    v.Frame(ViewInput{.pos = a, .left = true});
    v.Frame(ViewInput{.pos = ImVec2(a.x + 5, a.y), .left = true});
    v.Frame(ViewInput{.pos = ImVec2(a.x + 8, a.y + 3), .left = true});
    v.Frame(ViewInput{.pos = ImVec2(a.x + 8, a.y + 3)});
    EXPECT_EQ(SelectedPolys(v), (std::vector<uint32_t>{4, 5, 6, 7}));
    EXPECT_EQ(UndoDepth(v), depth);
}

TEST(UVCanvasPointer, DoubleClickAddsIslandAndPaintIsOneStep) {
    ViewRig v;
    vesk_uv::AppSettings settings;
    settings.edge_shortest_path_mode = false;
    DocOf(v.Canvas()).links.settings = &settings;
    SelectionState& sel = v.rig.selection;
    sel.SetElementMode(SelectionElement::Face, true);
    v.Click(QuadCentre(v, 0));
    v.Wait();
    // A Shift double-click on island 1: its first click adds the polygon,
    // the second press adds the island without deselecting.
    const ImVec2 p = QuadCentre(v, 5);
    v.Frame(ViewInput{.pos = p, .shift = true});
    v.Frame(ViewInput{.pos = p, .left = true, .shift = true});
    v.Frame(ViewInput{.pos = p, .shift = true});
    v.Frame(ViewInput{.pos = p, .left = true, .shift = true});
    v.Frame(ViewInput{.pos = p, .shift = true});
    EXPECT_EQ(SelectedPolys(v), (std::vector<uint32_t>{0, 4, 5, 6, 7}));

    // A paint stroke over island 0 is one undo step.
    sel.DeselectAll();
    sel.SetShapeTool(SelectionShape::Paint);
    sel.brush_radius = 10.0f;
    const size_t depth = UndoDepth(v);
    v.Drag(v.At(0.1f, 0.1f), v.At(0.3f, 0.3f), ViewInput{}, 8);
    EXPECT_GT(SelectedPolys(v).size(), 1u);
    EXPECT_EQ(UndoDepth(v), depth + 1);
}

TEST(UVCanvasTransform, MoveBy40PixelsAtZoom400AndEscapeRestores) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    ClickIsland0(v);
    WinOf(c).view.camera.SetPanZoom(ImVec2(100, 100), 400.0f);
    const std::vector<float> before = v.rig.Mesh().uvs;
    const size_t depth = UndoDepth(v);
    const ImVec2 start = v.At(0.2f, 0.2f);
    v.Frame(ViewInput{.pos = start});
    // A renderer rebuild pending when the transform starts keeps it on the
    // CPU path, which rewrites the mesh every frame (the preview path is
    // tested with the preview).
    DocOf(c).marks.gpu_rebuild_all = true;
    v.Key(vesk_uv::keys::G);
    ASSERT_EQ(WinOf(c).transform.modal_transform_mode, 1);
    v.rig.renderer_log.clear();
    v.Frame(ViewInput{.pos = ImVec2(start.x + 40.0f, start.y)});
    EXPECT_STREQ(WinOf(c).transform.modal_hud, "[G] Move: Dx: +0.1000, Dy: +0.0000 (X/Y to lock)");
    // A drag step uploads only the moved corners: the overlay refresh after
    // it neither re-uploads every UV nor recomputes the island statistics
    // the move keeps.
    EXPECT_NE(std::find(v.rig.renderer_log.begin(), v.rig.renderer_log.end(),
                        "UpdateLiveRelaxOverlays upload=0 stats=0"),
              v.rig.renderer_log.end());
    v.Frame(ViewInput{.pos = ImVec2(start.x + 40.0f, start.y), .left = true});
    EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 0);
    v.Frame(ViewInput{.pos = ImVec2(start.x + 40.0f, start.y)});
    const std::vector<float>& after = v.rig.Mesh().uvs;
    for (uint32_t l = 0; l < v.rig.Mesh().L; ++l) {
        const bool moved = l < 16;
        EXPECT_NEAR(after[2 * l], before[2 * l] + (moved ? 0.1f : 0.0f), 1e-5f) << l;
        EXPECT_FLOAT_EQ(after[2 * l + 1], before[2 * l + 1]) << l;
    }
    EXPECT_EQ(UndoDepth(v), depth + 1);
    // The click that committed selects nothing on release.
    EXPECT_EQ(SelectedPolys(v), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(v.rig.LastAction(), uint32_t(PLYRA_ACTION_TRANSFORM));
    c.Undo();
    EXPECT_EQ(v.rig.Mesh().uvs, before);

    // Escape restores the UVs exactly and is reported as handled, so the
    // shell keeps the selection.
    v.Frame(ViewInput{.pos = start});
    DocOf(c).marks.gpu_rebuild_all = true;
    v.Key(vesk_uv::keys::R);
    ASSERT_EQ(WinOf(c).transform.modal_transform_mode, 2);
    v.Frame(ViewInput{.pos = ImVec2(start.x + 30.0f, start.y - 50.0f)});
    EXPECT_NE(v.rig.Mesh().uvs, before);
    v.Key(vesk_uv::keys::Escape);
    EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 0);
    EXPECT_EQ(v.rig.Mesh().uvs, before);
    // A cancelled transform leaves no undo step behind.
    EXPECT_EQ(UndoDepth(v), depth);
    EXPECT_TRUE(c.CancelActiveInteraction());
    EXPECT_FALSE(c.CancelActiveInteraction());
    EXPECT_EQ(SelectedPolys(v).size(), 4u);
}

namespace {

// A renderer holding a UV copy that it lends for in-place writes, logging
// how each live step reached it.
class LendingRenderer2D : public plyra::test::RecordingRenderer2D {
public:
    using RecordingRenderer2D::RecordingRenderer2D;
    std::vector<float> copy;
    bool lent = false;
    void RebuildBuffers(const SharedMesh& m, const SelectionState*, const std::vector<float>&, const BorderEdges&,
                        float, float, const std::unordered_set<uint32_t>*, bool, bool) override {
        copy = m.uvs;
    }
    void UpdateUVsOnly(const SharedMesh& m, const SelectionState*, const BorderEdges&, float, float, bool, bool, bool,
                       bool, bool, bool, uint32_t, uint32_t) override {
        copy = m.uvs;
    }
    void UpdateUVCoordinatesFast(const std::vector<float>& uvs, uint32_t, uint32_t first, uint32_t count) override {
        std::copy(uvs.begin() + 2 * first, uvs.begin() + 2 * (first + count), copy.begin() + 2 * first);
        log->emplace_back("Fast " + std::to_string(first) + "+" + std::to_string(count));
    }
    float* BeginUVWrite(uint32_t loops) override {
        if (lent || copy.size() != 2ull * loops) return nullptr;
        lent = true;
        return copy.data();
    }
    void EndUVWrite(const std::vector<float>&, uint32_t, uint32_t first, uint32_t count) override {
        lent = false;
        log->emplace_back("Lent " + std::to_string(first) + "+" + std::to_string(count));
    }
};

}  // namespace

// On the CPU path a live step stores the moved corners into the renderer's
// lent copy when that copy equals the mesh, and sends the moved span when an
// upload is still pending; either way the copy ends equal to the mesh.
// A committed move, turn or scale of part of the mesh leaves the corners it
// moved as the targets with their new box, the same list and box a fresh
// gathering finds, with nothing left to gather on the next frames; the
// press that commits grabs no gizmo.
// The frame whose click commits a move leaves the hover to the next one:
// the commit dropped the pick cache (half the polygons moved), and that
// frame does not rebuild it; the next frame picks again.
TEST(UVCanvasTransform, TheCommitsFrameLeavesTheHoverToTheNextFrame) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    ClickIsland0(v);
    WinOf(c).view.camera.SetPanZoom(ImVec2(100, 100), 400.0f);
    const ImVec2 start = v.At(0.2f, 0.2f);
    v.Frame(ViewInput{.pos = start});
    ASSERT_GE(WinOf(c).pointer.hover_poly, 0) << "the pointer rests on a polygon";
    v.Key(vesk_uv::keys::G);
    ASSERT_EQ(WinOf(c).transform.modal_transform_mode, 1);
    const ImVec2 end(start.x + 40.0f, start.y);
    v.Frame(ViewInput{.pos = end});
    const uint64_t builds = plyra_selection_detail::UVPickCache().build_count;
    v.Frame(ViewInput{.pos = end, .left = true});
    ASSERT_EQ(WinOf(c).transform.modal_transform_mode, 0);
    EXPECT_EQ(WinOf(c).pointer.hover_poly, -1);
    EXPECT_EQ(plyra_selection_detail::UVPickCache().build_count, builds) << "no rebuild in the commit's frame";
    v.Frame(ViewInput{.pos = end});
    EXPECT_GE(WinOf(c).pointer.hover_poly, 0) << "the next frame hovers the moved polygon";
    EXPECT_EQ(plyra_selection_detail::UVPickCache().build_count, builds + 1);
}

// After a committed move the hover's frames leave the pick grid to the
// canvas's worker when the mesh is big (here: any mesh): no frame builds it,
// nothing is hovered while it is built (the old polygon would be stale),
// and once it is handed back the hover is the polygon the frame-built grid
// gives; a small mesh's frame builds it as before.
TEST(UVCanvasTransform, AfterACommitTheHoverWaitsForTheGridBuiltAside) {
    struct Run {
        int32_t hover = -1;
        int waited = 0;
        uint64_t frameBuilds = 0;
    };
    auto run = [](uint32_t asidePolys) {
        ViewRig v;
        UVCanvas& c = v.Canvas();
        WinOf(c).pointer.pick_aside_polys = asidePolys;
        ClickIsland0(v);
        WinOf(c).view.camera.SetPanZoom(ImVec2(100, 100), 400.0f);
        const ImVec2 start = v.At(0.2f, 0.2f);
        v.Frame(ViewInput{.pos = start});
        for (int i = 0; i < 2000 && WinOf(c).pointer.pick_aside; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            v.Frame(ViewInput{.pos = start});
        }
        EXPECT_GE(WinOf(c).pointer.hover_poly, 0) << "the pointer rests on a polygon";
        v.Key(vesk_uv::keys::G);
        const ImVec2 end(start.x + 40.0f, start.y);
        v.Frame(ViewInput{.pos = end});
        v.Frame(ViewInput{.pos = end, .left = true});
        EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 0);
        Run r;
        const uint64_t builds = plyra_selection_detail::UVPickCache().build_count;
        for (int i = 0; i < 2000; ++i) {
            v.Frame(ViewInput{.pos = end});
            if (!WinOf(c).pointer.pick_aside) break;
            ++r.waited;
            EXPECT_EQ(WinOf(c).pointer.hover_poly, -1) << "frame " << r.waited;
            EXPECT_EQ(plyra_selection_detail::UVPickCache().build_count, builds) << "frame " << r.waited;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        r.hover = WinOf(c).pointer.hover_poly;
        r.frameBuilds = plyra_selection_detail::UVPickCache().build_count - builds;
        return r;
    };
    const Run aside = run(0), inFrame = run(0xFFFFFFFFu);
    EXPECT_GE(aside.waited, 1) << "the first frame after the commit started the grid aside";
    EXPECT_EQ(inFrame.waited, 0);
    EXPECT_GE(inFrame.hover, 0);
    EXPECT_EQ(aside.hover, inFrame.hover) << "the moved polygon under the pointer";
    EXPECT_EQ(aside.frameBuilds, 1u) << "the grid handed back, built once";
    EXPECT_EQ(inFrame.frameBuilds, 1u);
}

// While a hold-Space relax runs, each iterate shown drops the pick cache:
// the hover under a resting pointer does not build it again in those
// frames; the frame that ends the relax picks again.
TEST(UVCanvasPointer, AHoldSpaceRelaxLeavesThePickUntilItHasLanded) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    plyra::test::Distort(v.rig.Mesh());
    c.MarkDirty();
    WinOf(c).view.camera.SetPanZoom(ImVec2(100, 100), 400.0f);
    const ImVec2 at = v.At(0.2f, 0.2f);
    v.Frame(ViewInput{.pos = at});
    v.Frame(ViewInput{.pos = at});
    const int32_t hovered = WinOf(c).pointer.hover_poly;
    ASSERT_GE(hovered, 0) << "the pointer rests on a polygon";
    const uint64_t builds = plyra_selection_detail::UVPickCache().build_count;
    const std::vector<float> before = v.rig.Mesh().uvs;
    int busyFrames = 0;
    // A frame of the hold (or of its landing): while the relax is still
    // busy after it, nothing was picked and the hover stayed.
    auto frame = [&] {
        v.Frame(ViewInput{.pos = at});
        if (!c.SpacebarRelaxBusy()) return;
        ++busyFrames;
        EXPECT_EQ(plyra_selection_detail::UVPickCache().build_count, builds) << "frame " << busyFrames;
        EXPECT_EQ(WinOf(c).pointer.hover_poly, hovered);
    };
    c.StartSpacebarRelax();
    ASSERT_TRUE(c.SpacebarRelaxBusy());
    for (int i = 0; i < 60000 && c.RelaxFigures().hold_iterations_done < 4 && !c.RelaxFigures().hold_converged; ++i) {
        c.StepSpacebarRelax();
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    c.StepSpacebarRelax();
    frame();
    ASSERT_GT(c.RelaxFigures().hold_iterations_done, 0);
    c.EndSpacebarRelax();
    for (int i = 0; i < 60000 && c.SpacebarRelaxBusy(); ++i) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(c.SpacebarRelaxBusy());
    ASSERT_NE(v.rig.Mesh().uvs, before) << "the relax landed";
    EXPECT_GT(busyFrames, 1);
    // The frame that ended the relax picks on the landed layout.
    EXPECT_EQ(plyra_selection_detail::UVPickCache().build_count, builds + 1);
    EXPECT_GE(WinOf(c).pointer.hover_poly, 0);
}

// A hold-Space relax lays its iterates over the layout until it lands: a
// move started meanwhile would be overwritten by them, so G waits for the
// landing, and works again after it.
TEST(UVCanvasTransform, AMoveWaitsForAHoldSpaceRelaxToLand) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    plyra::test::Distort(v.rig.Mesh());
    c.MarkDirty();
    ClickIsland0(v);
    WinOf(c).view.camera.SetPanZoom(ImVec2(100, 100), 400.0f);
    const ImVec2 at = v.At(0.2f, 0.2f);
    v.Frame(ViewInput{.pos = at});
    c.StartSpacebarRelax();
    ASSERT_TRUE(c.SpacebarRelaxBusy());
    v.Key(vesk_uv::keys::G);
    EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 0) << "no move over a running hold";
    c.EndSpacebarRelax();
    for (int i = 0; i < 60000 && c.SpacebarRelaxBusy(); ++i) {
        v.Frame(ViewInput{.pos = at});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(c.SpacebarRelaxBusy());
    v.Frame(ViewInput{.pos = at});
    v.Key(vesk_uv::keys::G);
    EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 1) << "the move starts once the relax has landed";
}

TEST(UVCanvasTransform, ACommitKeepsTheMovedCornersAsTheTargets) {
    struct Case {
        const char* name;
        int key;
        float dx, dy;
    };
    for (const Case& k : {Case{"move", vesk_uv::keys::G, 40.0f, 12.0f}, Case{"rotate", vesk_uv::keys::R, 0.0f, 60.0f},
                          Case{"scale", vesk_uv::keys::S, 50.0f, 0.0f}}) {
        SCOPED_TRACE(k.name);
        ViewRig v;
        UVCanvas& c = v.Canvas();
        SelectionState& sel = v.rig.selection;
        // Island 0's sides in edge mode: a part of the mesh, gathered
        // through the sides' corners and the corners that share their UVs.
        sel.SetElementMode(SelectionElement::Edge, true);
        for (uint32_t p = 0; p < 4; ++p)
            for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1]; ++l)
                for (uint32_t e = 0; e < uint32_t(sel.edge_selected.size()); ++e)
                    for (uint32_t el : sel.GetEdgeLoops(e))
                        if (el == l) sel.SelectEdge(e, true);
        c.MarkSelectionChanged();
        WinOf(c).view.camera.SetPanZoom(ImVec2(100, 100), 400.0f);
        c.UpdateGizmoPivot();
        ASSERT_FALSE(DocOf(c).targets.selected_uv_loops.empty());
        const ImVec2 pivot = v.At(DocOf(c).targets.gizmo_pivot[0], DocOf(c).targets.gizmo_pivot[1]);
        const ImVec2 start(pivot.x + 60.0f, pivot.y + 20.0f);
        v.Frame(ViewInput{.pos = start});
        const std::vector<float> before = v.rig.Mesh().uvs;
        v.Key(k.key);
        ASSERT_NE(WinOf(c).transform.modal_transform_mode, 0);
        const ImVec2 end(start.x + k.dx, start.y + k.dy);
        v.Frame(ViewInput{.pos = end});
        v.Frame(ViewInput{.pos = end, .left = true});
        EXPECT_EQ(WinOf(c).transform.active_gizmo_handle, 0) << "the committing press grabs no gizmo";
        v.Frame(ViewInput{.pos = end});
        v.Frame(ViewInput{.pos = end});
        ASSERT_EQ(WinOf(c).transform.modal_transform_mode, 0);
        ASSERT_NE(v.rig.Mesh().uvs, before) << "the transform moved corners";
        EXPECT_FALSE(c.SelectedLoopsStale()) << "nothing left to gather";
        EXPECT_FALSE(DocOf(c).targets.gizmo_pivot_dirty);
        const std::vector<uint32_t> kept = DocOf(c).targets.selected_uv_loops;
        const std::array<float, 4> box = DocOf(c).targets.gizmo_bounds;
        const std::array<float, 2> pivotUV = DocOf(c).targets.gizmo_pivot;
        c.CollectSelectedUVLoops();
        EXPECT_EQ(kept, DocOf(c).targets.selected_uv_loops);
        EXPECT_EQ(box, DocOf(c).targets.gizmo_bounds);
        EXPECT_EQ(pivotUV, DocOf(c).targets.gizmo_pivot);
    }
}

TEST(UVCanvasTransform, LiveStepsWriteTheLentCopyOnlyWhenNothingIsPending) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    std::vector<std::string> log;
    auto owned = std::make_unique<LendingRenderer2D>(&log);
    LendingRenderer2D& r = *owned;
    WinOf(c).view.renderer2d = std::move(owned);
    DocOf(c).marks.gpu_rebuild_all = true;
    ClickIsland0(v);
    WinOf(c).view.camera.SetPanZoom(ImVec2(100, 100), 400.0f);
    const ImVec2 start = v.At(0.2f, 0.2f);
    v.Frame(ViewInput{.pos = start});
    DocOf(c).marks.gpu_rebuild_all = true;
    v.Key(vesk_uv::keys::G);
    ASSERT_EQ(WinOf(c).transform.modal_transform_mode, 1);
    ASSERT_FALSE(WinOf(c).transform.transform_preview_active);
    const auto steps = [&] {
        std::vector<std::string> out;
        for (const std::string& s : log)
            if (s.rfind("Fast ", 0) == 0 || s.rfind("Lent ", 0) == 0) out.push_back(s);
        log.clear();
        return out;
    };
    struct Case {
        const char* name;
        bool pending;
        std::vector<std::string> expect;
    };
    const Case cases[] = {
        {"in step", false, {"Lent 0+16"}},
        {"upload pending", true, {"Fast 0+16"}},
        {"in step again", false, {"Lent 0+16"}},
    };
    float dx = 10.0f;
    for (const Case& k : cases) {
        steps();
        DocOf(c).marks.gpu_uvs_dirty = k.pending;
        v.Frame(ViewInput{.pos = ImVec2(start.x + dx, start.y)});
        dx += 10.0f;
        EXPECT_EQ(steps(), k.expect) << k.name;
        EXPECT_FALSE(r.lent) << k.name;
        EXPECT_EQ(r.copy, v.rig.Mesh().uvs) << k.name;
    }
    v.Frame(ViewInput{.pos = ImVec2(start.x + dx, start.y), .left = true});
    EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 0);
    v.Frame(ViewInput{.pos = ImVec2(start.x + dx, start.y)});
    EXPECT_EQ(r.copy, v.rig.Mesh().uvs);
}

TEST(UVCanvasTransform, RotateAcrossTheHalfTurnScaleOnThePivotAndLocks) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    ClickIsland0(v);
    // The pivot (0.2, 0.2) on a whole pixel: the GUI floors mouse positions.
    WinOf(c).view.camera.SetPanZoom(ImVec2(100, 100), 400.0f);
    c.UpdateGizmoPivot();
    const ImVec2 pivot = v.At(DocOf(c).targets.gizmo_pivot[0], DocOf(c).targets.gizmo_pivot[1]);
    const std::vector<float> before = v.rig.Mesh().uvs;
    // Rotate: start left of the pivot just below, end just above: the angle
    // reads about +358.9 and equals a turn of -1.1 degrees.
    v.Frame(ViewInput{.pos = ImVec2(pivot.x - 100.0f, pivot.y + 1.0f)});
    DocOf(c).marks.gpu_rebuild_all = true;
    v.Key(vesk_uv::keys::R);
    v.Frame(ViewInput{.pos = ImVec2(pivot.x - 100.0f, pivot.y - 1.0f)});
    EXPECT_GT(WinOf(c).transform.modal.value[0], 358.0f);
    EXPECT_LT(WinOf(c).transform.modal.value[0], 360.0f);
    // The same UVs as the short turn the other way.
    std::vector<float> expect = before;
    const UVCanvas::LiveTransform t{0, 0, DocOf(c).targets.gizmo_pivot[0], DocOf(c).targets.gizmo_pivot[1],
                                    (WinOf(c).transform.modal.value[0] - 360.0f) * float(M_PI / 180.0), 1, 1};
    for (uint32_t l = 0; l < 16; ++l)
        UVCanvas::ApplyTransformToPoint(t, before[2 * l], before[2 * l + 1], expect[2 * l], expect[2 * l + 1]);
    for (uint32_t i = 0; i < 32; ++i) EXPECT_NEAR(v.rig.Mesh().uvs[i], expect[i], 2e-5f) << i;
    v.Key(vesk_uv::keys::Escape);
    // Scale with the mouse on the pivot collapses onto it; lock X keeps V.
    v.Frame(ViewInput{.pos = ImVec2(pivot.x + 80.0f, pivot.y)});
    DocOf(c).marks.gpu_rebuild_all = true;
    v.Key(vesk_uv::keys::S);
    v.Key(vesk_uv::keys::X);
    EXPECT_TRUE(WinOf(c).transform.modal.lock_x);
    v.Key(vesk_uv::keys::Y);
    EXPECT_FALSE(WinOf(c).transform.modal.lock_x);
    EXPECT_TRUE(WinOf(c).transform.modal.lock_y);
    v.Key(vesk_uv::keys::Y);
    EXPECT_FALSE(WinOf(c).transform.modal.lock_y);
    v.Frame(ViewInput{.pos = pivot});
    for (uint32_t l = 0; l < 16; ++l) {
        EXPECT_NEAR(v.rig.Mesh().uvs[2 * l], DocOf(c).targets.gizmo_pivot[0], 1e-5f);
        EXPECT_NEAR(v.rig.Mesh().uvs[2 * l + 1], DocOf(c).targets.gizmo_pivot[1], 1e-5f);
    }
    v.Key(vesk_uv::keys::Enter);
    EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 0);
    c.Undo();
    EXPECT_EQ(v.rig.Mesh().uvs, before);
}

TEST(UVCanvasTransform, CutAndWeldWaitForTransformsAndPacksBlockTransforms) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    vesk_uv::AppSettings settings;
    DocOf(c).links.settings = &settings;
    SelectionState& sel = v.rig.selection;
    sel.SetElementMode(SelectionElement::Edge, true);
    // Quad 0's right edge, interior to island 0.
    v.Click(v.At(0.2f, 0.1f));
    ASSERT_EQ(sel.selected_edge_count, 1u);
    const std::vector<uint8_t> seams = v.rig.Mesh().seams;
    const ImVec2 p = v.At(0.2f, 0.1f);
    v.Frame(ViewInput{.pos = p});
    v.Key(vesk_uv::keys::G);
    ASSERT_EQ(WinOf(c).transform.modal_transform_mode, 1);
    v.Frame(ViewInput{.pos = ImVec2(p.x + 10, p.y)});
    v.Key(vesk_uv::keys::C);  // CutSeam mid-transform: ignored
    EXPECT_EQ(v.rig.Mesh().seams, seams);
    v.Key(vesk_uv::keys::Escape);
    v.Frame(ViewInput{.pos = p});
    v.Key(vesk_uv::keys::C);
    EXPECT_NE(v.rig.Mesh().seams, seams);

    // A background pack running: G starts nothing; selection still works.
    JobsOf(c).pack.pack_running.store(true);
    v.Key(vesk_uv::keys::G);
    EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 0);
    sel.SetElementMode(SelectionElement::Face, true);
    v.Click(QuadCentre(v, 4));
    EXPECT_EQ(SelectedPolys(v), std::vector<uint32_t>{4});
    JobsOf(c).pack.pack_running.store(false);
}

namespace {

// Counts what a view's renderer is sent: selection and UV uploads.
class CountingRenderer2D : public plyra::test::RecordingRenderer2D {
public:
    using RecordingRenderer2D::RecordingRenderer2D;
    int selection_uploads = 0, uv_uploads = 0;
    void UpdateSelection(const SelectionState*, const SharedMesh&, const std::vector<float>&,
                         const std::unordered_set<uint32_t>*) override {
        ++selection_uploads;
    }
    void RebuildBuffers(const SharedMesh&, const SelectionState*, const std::vector<float>&, const BorderEdges&, float,
                        float, const std::unordered_set<uint32_t>*, bool, bool) override {
        ++uv_uploads;
    }
    void UpdateUVsOnly(const SharedMesh&, const SelectionState*, const BorderEdges&, float, float, bool, bool, bool,
                       bool, bool, bool, uint32_t, uint32_t) override {
        ++uv_uploads;
    }
    void UpdateUVCoordinatesFast(const std::vector<float>&, uint32_t, uint32_t, uint32_t) override { ++uv_uploads; }
};

// A duplicate 2D view: a second canvas on the same mesh and selection,
// drawn in its own window right of the first in every frame, as the shell
// draws one.
struct TwoViews {
    ViewRig a{IslandGridOptions{}, 1600, 700};
    std::vector<std::string> log;
    CountingRenderer2D* renderer = nullptr;
    std::unique_ptr<UVCanvas> b;
    bool b_open = true;

    TwoViews() {
        b = std::make_unique<UVCanvas>(std::shared_ptr<SharedMesh>(a.rig.mesh));
        DocOf(*b).links.selection = &a.rig.selection;
        auto r = std::make_unique<CountingRenderer2D>(&log);
        renderer = r.get();
        WinOf(*b).view.renderer2d = std::move(r);
        b->SyncFromSharedMesh(true);
        a.window = ImVec2(800, 700);
        a.after_render = [this] {
            ImGui::SetNextWindowPos(ImVec2(800, 0));
            ImGui::SetNextWindowSize(ImVec2(800, 700));
            b->Render(a.rig.bridge, &b_open, "2D UV View 2###2D_UV_2");
        };
        a.Wait(3);
    }
    ImVec2 AtB(float u, float v) const {
        return WinOf(*b).view.camera.UVToScreen(u, v, ImVec2(WinOf(*b).view.canvas_origin[0], WinOf(*b).view.canvas_origin[1]));
    }
};

}  // namespace

TEST(UVCanvasTransform, ASecondViewActsOnWhatTheFirstSelected) {
    TwoViews t;
    UVCanvas& a = t.a.Canvas();
    UVCanvas& b = *t.b;
    SelectionState& sel = t.a.rig.selection;
    ASSERT_NE(a.Document(), nullptr);
    ASSERT_EQ(a.Document(), b.Document());
    // The second view has drawn (and collected its target corners for) an
    // empty selection.
    t.a.Frame(ViewInput{.pos = t.AtB(0.7f, 0.2f)});
    EXPECT_FALSE(DocOf(b).targets.gizmo_valid);
    const int selectionUploads = t.renderer->selection_uploads;

    // Island 0 selected through the first view.
    ClickIsland0(t.a);
    ASSERT_EQ(sel.selected_poly_count, 4u);
    t.a.Wait(2);
    EXPECT_GT(t.renderer->selection_uploads, selectionUploads) << "the second view redraws the selection";
    EXPECT_TRUE(DocOf(b).targets.gizmo_valid) << "its gizmo frames the new selection";
    EXPECT_FLOAT_EQ(DocOf(b).targets.gizmo_bounds[1], 0.4f);

    // "Rotate selected" in the second view turns island 0 about its centre.
    const std::vector<float> before = t.a.rig.Mesh().uvs;
    b.RotateSelectedUV(180.0f);
    const std::vector<float>& turned = t.a.rig.Mesh().uvs;
    for (uint32_t l = 0; l < t.a.rig.Mesh().L; ++l) {
        const bool island0 = l < 16;
        EXPECT_NEAR(turned[2 * l], island0 ? 0.4f - before[2 * l] : before[2 * l], 1e-5f) << l;
        EXPECT_NEAR(turned[2 * l + 1], island0 ? 0.4f - before[2 * l + 1] : before[2 * l + 1], 1e-5f) << l;
    }
    b.Undo();
    ASSERT_EQ(t.a.rig.Mesh().uvs, before);

    // A move through the first view: the second view's gizmo follows the
    // corners, and its renderer gets the moved UVs.
    t.a.Wait(2);
    const int uvUploads = t.renderer->uv_uploads;
    WinOf(a).view.camera.SetPanZoom(ImVec2(100, 100), 400.0f);
    // G over a view, a 40 pixel move and a click.
    auto moveBy40 = [&](UVCanvas& view, ImVec2 start) {
        t.a.Frame(ViewInput{.pos = start});
        t.a.Key(vesk_uv::keys::G);
        ASSERT_EQ(WinOf(view).transform.modal_transform_mode, 1);
        t.a.Frame(ViewInput{.pos = ImVec2(start.x + 40.0f, start.y)});
        t.a.Frame(ViewInput{.pos = ImVec2(start.x + 40.0f, start.y), .left = true});
        t.a.Frame(ViewInput{.pos = ImVec2(start.x + 40.0f, start.y)});
        ASSERT_EQ(WinOf(view).transform.modal_transform_mode, 0);
    };
    moveBy40(a, t.a.At(0.2f, 0.2f));
    ASSERT_NEAR(t.a.rig.Mesh().uvs[0], before[0] + 0.1f, 1e-5f);
    t.a.Frame(ViewInput{.pos = t.AtB(0.7f, 0.2f)});
    EXPECT_NEAR(DocOf(b).targets.gizmo_bounds[0], 0.1f, 1e-5f);
    EXPECT_NEAR(DocOf(b).targets.gizmo_bounds[1], 0.5f, 1e-5f);
    EXPECT_GT(t.renderer->uv_uploads, uvUploads) << "the second view shows the moved corners";

    // G in the second view moves what is selected now: island 0, 0.1 in U
    // for 40 pixels at its zoom 400.
    WinOf(b).view.camera.SetPanZoom(ImVec2(100, 100), 400.0f);
    const std::vector<float> moved = t.a.rig.Mesh().uvs;
    moveBy40(b, t.AtB(0.3f, 0.2f));
    const std::vector<float>& after = t.a.rig.Mesh().uvs;
    for (uint32_t l = 0; l < t.a.rig.Mesh().L; ++l)
        EXPECT_NEAR(after[2 * l], moved[2 * l] + (l < 16 ? 0.1f : 0.0f), 1e-5f) << l;
    t.b->Cleanup();
}
