// Selection in the 3D view driven through its window: clicks per element
// mode with modifiers, double click, box combine modes in both drag
// directions, X-Ray against a closed mesh, lasso and brush strokes, each
// gesture one step on the editor's undo timeline.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/selection/selection_shapes.h"
#include "ui/settings/app_settings.h"
#include "tests/editor/viewport3d_frame_rig.h"

using plyra::test::Grid4;
using plyra::test::LinkedViewportRig;
using plyra::test::Viewport3DFrameRig;

namespace {

ImVec2 Mid(ImVec2 a, ImVec2 b) { return ImVec2(0.5f * (a.x + b.x), 0.5f * (a.y + b.y)); }

// The screen centre of quad (x, y) of the first island.
ImVec2 QuadCentre(LinkedViewportRig& rig, uint32_t x, uint32_t y) {
    const uint32_t vx = 5;
    return Mid(rig.Screen(y * vx + x), rig.Screen((y + 1) * vx + x + 1));
}

}  // namespace

TEST(Viewport3DSelection, VertexClicksByModifier) {
    LinkedViewportRig rig(Grid4());
    SelectionState& s = rig.Sel();
    s.element_mode = SelectionElement::Vertex;
    const ImVec2 v6 = rig.Screen(6), v7 = rig.Screen(7);
    const size_t steps0 = rig.SelectionSteps();
    rig.Click(v6);
    EXPECT_TRUE(s.IsVertSelected(6));
    rig.Click(v7, false, true);  // Shift adds
    EXPECT_TRUE(s.IsVertSelected(6));
    EXPECT_TRUE(s.IsVertSelected(7));
    rig.Click(v7, true);  // Ctrl removes
    EXPECT_FALSE(s.IsVertSelected(7));
    EXPECT_TRUE(s.IsVertSelected(6));
    rig.Click(v7);  // no modifier replaces
    EXPECT_FALSE(s.IsVertSelected(6));
    EXPECT_TRUE(s.IsVertSelected(7));
    EXPECT_EQ(rig.SelectionSteps(), steps0 + 4);
    // Empty space: with a modifier nothing, without one everything cleared.
    const ImVec2 empty(700.0f, 560.0f);
    rig.Click(empty, false, true);
    EXPECT_TRUE(s.IsVertSelected(7));
    rig.Click(empty);
    EXPECT_EQ(s.selected_vert_count, 0u);
    EXPECT_EQ(s.path_anchor_edge, SelectionState::kNone);
    EXPECT_EQ(s.path_anchor_poly, SelectionState::kNone);
    // A click that changes nothing leaves no step.
    const size_t steps1 = rig.SelectionSteps();
    rig.Click(empty);
    EXPECT_EQ(rig.SelectionSteps(), steps1);
}

TEST(Viewport3DSelection, EdgeClicksLoopRingAndAnchors) {
    LinkedViewportRig rig(Grid4());
    SelectionState& s = rig.Sel();
    s.element_mode = SelectionElement::Edge;
    // Edge 6-7 in the first island's second row.
    const uint32_t e = s.FindEdge(6, 7);
    ASSERT_NE(e, SelectionState::kNone);
    const ImVec2 at = Mid(rig.Screen(6), rig.Screen(7));
    rig.Click(at);
    EXPECT_TRUE(s.IsEdgeSelected(e));
    EXPECT_EQ(s.selected_edge_count, 1u);
    EXPECT_EQ(s.path_anchor_edge, e);
    // Ctrl on the last selected edge leaves nothing and resets the anchors.
    rig.Click(at, true);
    EXPECT_EQ(s.selected_edge_count, 0u);
    EXPECT_EQ(s.path_anchor_edge, SelectionState::kNone);
    // Alt+click: the loop (a whole grid row of 4 edges); Ctrl+Alt: the ring.
    rig.Click(at, false, false, true);
    const uint64_t loop = s.selected_edge_count;
    EXPECT_GE(loop, 4u);
    rig.Click(at, true, false, true);
    EXPECT_GE(s.selected_edge_count, 1u);
    EXPECT_FALSE(s.IsEdgeSelected(s.FindEdge(5, 6)) && loop == s.selected_edge_count);
    // With ring mode the two swap.
    vesk_uv::AppSettings settings;
    settings.edge_selection_ring_mode = true;
    rig.view->settings = &settings;
    rig.Click(ImVec2(700.0f, 560.0f));
    rig.Click(at, false, false, true);
    EXPECT_TRUE(s.IsEdgeSelected(s.FindEdge(1, 2)) || s.IsEdgeSelected(s.FindEdge(11, 12)))
        << "Alt+click selects the ring across the row";
    rig.view->settings = nullptr;
}

TEST(Viewport3DSelection, FaceAndIslandClicksAndDoubleClick) {
    LinkedViewportRig rig(Grid4());
    SelectionState& s = rig.Sel();
    s.element_mode = SelectionElement::Face;
    rig.Click(QuadCentre(rig, 1, 1));
    EXPECT_TRUE(s.IsPolySelected(5));
    EXPECT_EQ(s.selected_poly_count, 1u);
    EXPECT_EQ(s.path_anchor_poly, 5u);
    // A double click adds the whole island and keeps the first click's pick.
    const ImVec2 q = QuadCentre(rig, 2, 2);
    LinkedViewportRig::Input in;
    in.mouse = q;
    const size_t steps = rig.SelectionSteps();
    rig.Frame(in);
    in.left = true;
    rig.Frame(in);
    in.left = false;
    rig.Frame(in);
    in.left = true;
    rig.Frame(in);
    EXPECT_TRUE(rig.view->clickConsumed);
    in.left = false;
    rig.Frame(in);
    EXPECT_FALSE(rig.view->clickConsumed);
    EXPECT_EQ(s.selected_poly_count, 16u) << "the first island has 16 quads";
    EXPECT_EQ(rig.SelectionSteps(), steps + 2);

    s.DeselectAll();
    s.element_mode = SelectionElement::Island;
    ImGui::GetIO().DeltaTime = 1.0f;
    rig.Frame();
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    rig.Click(q);
    EXPECT_EQ(s.selected_poly_count, 16u);
    rig.Click(q, true);
    EXPECT_EQ(s.selected_poly_count, 0u);
}

TEST(Viewport3DSelection, AngleToolSwitchesToFaceMode) {
    LinkedViewportRig rig(Grid4());
    SelectionState& s = rig.Sel();
    s.element_mode = SelectionElement::Vertex;
    s.shape_tool = SelectionShape::Angle;
    rig.Click(QuadCentre(rig, 1, 1));
    EXPECT_EQ(s.element_mode, SelectionElement::Face);
    EXPECT_EQ(s.selected_poly_count, 16u) << "one flat island";
}

TEST(Viewport3DSelection, BoxCombineModesAndDirections) {
    LinkedViewportRig rig(Grid4());
    SelectionState& s = rig.Sel();
    s.element_mode = SelectionElement::Vertex;
    // Around the first island's lower-left 2 x 2 vertices.
    const ImVec2 a = rig.Screen(0), d = rig.Screen(6);
    const float pad = 0.3f * std::fabs(d.x - a.x);
    const ImVec2 lo(std::min(a.x, d.x) - pad, std::min(a.y, d.y) - pad);
    const ImVec2 hi(std::max(a.x, d.x) + pad, std::max(a.y, d.y) + pad);
    const size_t steps = rig.SelectionSteps();
    rig.Drag(lo, hi);
    const std::vector<uint8_t> forward = s.vert_selected;
    EXPECT_EQ(s.selected_vert_count, 4u);
    EXPECT_EQ(rig.SelectionSteps(), steps + 1);
    s.DeselectAll();
    rig.Drag(hi, lo);
    EXPECT_EQ(s.vert_selected, forward) << "right to left selects the same";

    // Intersect through the selection's mode and through Shift+Ctrl.
    s.DeselectAll();
    s.SelectVert(0, true);
    s.SelectVert(24, true);
    s.box_select_mode = BoxSelectMode::Intersect;
    rig.Drag(lo, hi);
    EXPECT_TRUE(s.IsVertSelected(0));
    EXPECT_FALSE(s.IsVertSelected(24));
    EXPECT_EQ(s.selected_vert_count, 1u);
    s.box_select_mode = BoxSelectMode::Add;
    s.SelectVert(24, true);
    rig.Drag(lo, hi, 4, true, true);
    EXPECT_FALSE(s.IsVertSelected(24));
    EXPECT_TRUE(s.IsVertSelected(0));
    // Ctrl subtracts.
    rig.Drag(lo, hi, 4, true, false);
    EXPECT_EQ(s.selected_vert_count, 0u);
    s.box_select_mode = BoxSelectMode::Replace;
}

TEST(Viewport3DSelection, BoxWithoutXRaySelectsOnlyTheFront) {
    Viewport3DFrameRig rig(plyra::test::MakeCube());
    SelectionState sel;
    sel.BuildTopology(*rig.view->mesh, false);
    sel.element_mode = SelectionElement::Vertex;
    rig.view->selection = &sel;
    rig.view->camera.SetViewPreset(CameraViewPreset::Top);
    rig.Frame();
    const ImVec2 o = rig.view->frameOrigin;
    const ImVec2 lo(o.x + 5.0f, o.y + 5.0f), hi(o.x + rig.view->frameWidth - 5.0f, o.y + rig.view->frameHeight - 5.0f);
    auto drag = [&] {
        rig.MouseFrame(lo);
        rig.MouseFrame(lo, true);
        rig.MouseFrame(ImVec2(0.5f * (lo.x + hi.x), 0.5f * (lo.y + hi.y)), true);
        rig.MouseFrame(hi, true);
        rig.MouseFrame(hi);
    };
    drag();
    EXPECT_EQ(sel.selected_vert_count, 4u) << "the top face only";
    rig.view->xRay = true;
    sel.DeselectAll();
    drag();
    EXPECT_EQ(sel.selected_vert_count, 8u);
    rig.view->selection = nullptr;
}

TEST(Viewport3DSelection, LassoNeedsThreePointsAndReplaces) {
    LinkedViewportRig rig(Grid4());
    SelectionState& s = rig.Sel();
    s.element_mode = SelectionElement::Face;
    s.shape_tool = SelectionShape::Lasso;
    s.box_select_mode = BoxSelectMode::Add;
    s.SelectPoly(20, true);
    const ImVec2 c = QuadCentre(rig, 1, 1);
    // A short drag gives fewer than 3 points and changes nothing.
    const size_t steps = rig.SelectionSteps();
    rig.Drag(c, ImVec2(c.x + 8.0f, c.y), 1);
    EXPECT_EQ(s.selected_poly_count, 1u);
    EXPECT_EQ(rig.SelectionSteps(), steps);
    // A triangle around quad (1, 1) replaces even though the box mode is Add.
    LinkedViewportRig::Input in;
    in.mouse = ImVec2(c.x - 12.0f, c.y - 12.0f);
    rig.Frame(in);
    in.left = true;
    rig.Frame(in);
    for (ImVec2 p : {ImVec2(c.x + 12.0f, c.y - 12.0f), ImVec2(c.x + 12.0f, c.y + 12.0f), ImVec2(c.x - 12.0f, c.y + 12.0f)}) {
        in.mouse = p;
        rig.Frame(in);
    }
    in.left = false;
    rig.Frame(in);
    EXPECT_TRUE(s.IsPolySelected(5));
    EXPECT_FALSE(s.IsPolySelected(20));
    EXPECT_EQ(rig.SelectionSteps(), steps + 1);
}

TEST(Viewport3DSelection, BrushStrokeIsOneStepAndRadiusClamps) {
    LinkedViewportRig rig(Grid4());
    SelectionState& s = rig.Sel();
    s.element_mode = SelectionElement::Face;
    s.shape_tool = SelectionShape::Paint;
    const size_t steps = rig.SelectionSteps();
    const ImVec2 a = QuadCentre(rig, 0, 0), b = QuadCentre(rig, 3, 3);
    rig.Drag(a, b, 50);
    EXPECT_GE(s.selected_poly_count, 4u);
    EXPECT_EQ(rig.SelectionSteps(), steps + 1);
    // Ctrl-painting deselects.
    rig.Drag(a, b, 50, true);
    EXPECT_EQ(s.selected_poly_count, 0u);

    struct Case {
        float start, wheel, expected;
    };
    const Case cases[] = {{248.0f, 1.0f, 250.0f}, {7.0f, -1.0f, 5.0f}, {25.0f, 2.0f, 35.0f}};
    const float distance = rig.view->camera.distance;
    for (const Case& c : cases) {
        s.brush_radius = c.start;
        LinkedViewportRig::Input in;
        in.mouse = a;
        in.shift = true;
        in.wheel = c.wheel;
        rig.Frame(in);
        EXPECT_FLOAT_EQ(s.brush_radius, c.expected);
    }
    EXPECT_FLOAT_EQ(rig.view->camera.distance, distance) << "Shift+wheel with the brush does not zoom";
}

TEST(Viewport3DSelection, AltLeftUnderNinePixelsIsAClick) {
    LinkedViewportRig rig(Grid4());
    SelectionState& s = rig.Sel();
    s.element_mode = SelectionElement::Edge;
    const ImVec2 at = Mid(rig.Screen(6), rig.Screen(7));
    rig.Drag(at, ImVec2(at.x + 3.0f, at.y + 3.0f), 2, false, false);
    s.DeselectAll();
    LinkedViewportRig::Input in;
    in.mouse = at;
    in.alt = true;
    rig.Frame(in);
    in.left = true;
    rig.Frame(in);
    in.mouse = ImVec2(at.x + 5.0f, at.y + 4.0f);
    rig.Frame(in);
    in.left = false;
    rig.Frame(in);
    EXPECT_FALSE(rig.view->cameraLeftDrag);
    EXPECT_GE(s.selected_edge_count, 4u) << "Alt+click selects the loop";
}

// Above the large-mesh limit the box and the brush select through the pick
// hierarchy's frustum queries instead of the projection cache. With X-Ray on
// they must catch exactly the vertices that project under them (points
// within half a pixel of an outline may round either way), on a closed mesh
// seen from above at an angle, so that both sides and the rim count.
TEST(Viewport3DSelection, LargeMeshBoxAndBrushCatchWhatProjectsUnderThem) {
    Viewport3DFrameRig rig(plyra::test::MakeTorus(256, 240), false);
    SelectionState sel;
    sel.BuildTopology(*rig.view->mesh, false);
    sel.element_mode = SelectionElement::Vertex;
    rig.view->selection = &sel;
    rig.view->xRay = true;
    rig.view->camera.SetOrbitAngles(30.0f, 40.0f);
    rig.view->FrameAll();
    rig.Frame();
    const uint32_t V = rig.view->mesh->V;
    ASSERT_GT(V, Viewport3D::kLargeMeshVerts);
    const ImVec2 o = rig.view->frameOrigin;
    const float W = float(rig.view->frameWidth), H = float(rig.view->frameHeight);
    const auto at = [&](float fx, float fy) { return ImVec2(std::floor(o.x + W * fx), std::floor(o.y + H * fy)); };
    // want: 0 outside, 1 inside, 2 within half a pixel of the outline.
    const auto mismatches = [&](const std::vector<uint8_t>& want) {
        uint32_t bad = 0, caught = 0;
        for (uint32_t v = 0; v < V; ++v) {
            caught += sel.IsVertSelected(v) ? 1 : 0;
            if (want[v] != 2 && (want[v] == 1) != sel.IsVertSelected(v)) ++bad;
        }
        EXPECT_GT(caught, 1000u);
        return bad;
    };
    std::vector<ImVec2> screen(V);
    std::vector<uint8_t> onScreen(V, 0);
    for (uint32_t v = 0; v < V; ++v) {
        Vec3 p;
        float d = 0.0f;
        onScreen[v] = rig.view->VertexPosition(v, p) && rig.view->ProjectPoint(p, screen[v], d);
    }

    sel.shape_tool = SelectionShape::Box;
    const ImVec2 a = at(0.3f, 0.25f), b = at(0.62f, 0.7f);
    rig.MouseFrame(a);
    rig.MouseFrame(a, true);
    rig.MouseFrame(at(0.45f, 0.5f), true);
    rig.MouseFrame(b, true);
    rig.MouseFrame(b);
    std::vector<uint8_t> want(V, 0);
    for (uint32_t v = 0; v < V; ++v) {
        if (!onScreen[v]) continue;
        const ImVec2 q = screen[v];
        const bool in = q.x >= a.x && q.x <= b.x && q.y >= a.y && q.y <= b.y;
        const bool nearX = (std::fabs(q.x - a.x) <= 0.5f || std::fabs(q.x - b.x) <= 0.5f) && q.y >= a.y - 0.5f &&
                           q.y <= b.y + 0.5f;
        const bool nearY = (std::fabs(q.y - a.y) <= 0.5f || std::fabs(q.y - b.y) <= 0.5f) && q.x >= a.x - 0.5f &&
                           q.x <= b.x + 0.5f;
        want[v] = nearX || nearY ? 2 : in;
    }
    EXPECT_EQ(mismatches(want), 0u) << "box";

    sel.DeselectAll();
    sel.shape_tool = SelectionShape::Paint;
    sel.brush_radius = 40.0f;
    std::vector<ImVec2> path;
    for (int i = 0; i <= 6; ++i) path.push_back(at(0.35f + 0.04f * float(i), 0.45f + 0.02f * float(i)));
    rig.MouseFrame(path.front());
    rig.MouseFrame(path.front(), true);
    for (size_t i = 1; i < path.size(); ++i) rig.MouseFrame(path[i], true);
    rig.MouseFrame(path.back());
    std::fill(want.begin(), want.end(), uint8_t{0});
    // Every frame after the press paints its disc.
    for (size_t i = 1; i < path.size(); ++i)
        for (uint32_t v = 0; v < V; ++v) {
            if (!onScreen[v] || want[v] == 1) continue;
            const float d = std::hypot(screen[v].x - path[i].x, screen[v].y - path[i].y) - sel.brush_radius;
            if (d <= -0.5f) want[v] = 1;
            else if (d <= 0.5f) want[v] = 2;
        }
    EXPECT_EQ(mismatches(want), 0u) << "brush";
    rig.view->selection = nullptr;
}

// A big mesh's edge box without X-Ray keeps the edges with an end inside the
// box's view volume that a shown polygon of theirs faces the eye with, asked
// one edge at a time the plain way (each polygon's facing made afresh): the
// release's facing table, made once for the polygons it may be asked about,
// answers as those live questions do, on a closed mesh seen at an angle so
// that the box holds front and back faces and the rim between them.
TEST(Viewport3DSelection, LargeMeshEdgeBoxKeepsTheFrontEdgesWithAnEndInTheBox) {
    Viewport3DFrameRig rig(plyra::test::MakeTorus(256, 240), false);
    SelectionState sel;
    sel.BuildTopology(*rig.view->mesh, false);
    sel.SetElementMode(SelectionElement::Edge, true);
    rig.view->selection = &sel;
    rig.view->xRay = false;
    rig.view->camera.SetOrbitAngles(30.0f, 40.0f);
    rig.view->FrameAll();
    rig.Frame();
    const SharedMesh& m = *rig.view->mesh;
    ASSERT_GT(m.V, Viewport3D::kLargeMeshVerts);
    ASSERT_TRUE(m.edges != nullptr && m.edges->size() >= 2 * size_t(m.E));
    const ImVec2 o = rig.view->frameOrigin;
    const float W = float(rig.view->frameWidth), H = float(rig.view->frameHeight);
    const auto at = [&](float fx, float fy) { return ImVec2(std::floor(o.x + W * fx), std::floor(o.y + H * fy)); };
    sel.shape_tool = SelectionShape::Box;
    const ImVec2 a = at(0.2f, 0.3f), b = at(0.75f, 0.6f);
    rig.MouseFrame(a);
    rig.MouseFrame(a, true);
    rig.MouseFrame(at(0.45f, 0.45f), true);
    rig.MouseFrame(b, true);
    rig.MouseFrame(b);

    std::vector<SelectionShapes::FrustumPlane> planes;
    SelectionShapes::BuildScreenBoxFrustum(a, b, rig.view->frameOrigin, rig.view->frameWidth,
                                           rig.view->frameHeight, rig.view->camera, planes);
    std::vector<uint8_t> inBox(m.V, 0);
    for (uint32_t v : SelectionShapes::FrustumSelectVertices3D(planes, m, &sel)) inBox[v] = 1;
    ASSERT_TRUE(rig.view->polyFrontFacing.empty()) << "the plain questions below make each facing afresh";
    uint32_t want = 0, hidden = 0, bad = 0;
    for (uint32_t e = 0; e < m.E; ++e) {
        const uint32_t ea = uint32_t((*m.edges)[2 * size_t(e)]), eb = uint32_t((*m.edges)[2 * size_t(e) + 1]);
        const bool near = inBox[ea] != 0 || inBox[eb] != 0;
        const bool in = near && rig.view->IsEdgeVisible(ea, eb);
        want += in ? 1 : 0;
        hidden += near && !in ? 1 : 0;
        if (in != sel.IsEdgeSelected(e)) ++bad;
    }
    EXPECT_GT(want, 1000u);
    EXPECT_GT(hidden, 1000u) << "the box holds back faces too";
    EXPECT_EQ(bad, 0u);
    rig.view->selection = nullptr;
}
