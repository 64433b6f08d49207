// The transform gizmo and the canvas context menu of the 2D window, driven
// frame by frame with mouse, modifiers and keys in a headless GUI context.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "tests/editor/canvas_probe.h"
#include "tests/editor/rig_steps.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/key_codes.h"
#include "ui/operators/operator_registry.h"
#include "tests/editor/view_rig.h"

using plyra::test::ClickIsland0;
using plyra::test::SelectedPolys;
using plyra::test::UndoDepth;
using plyra::test::ViewInput;
using plyra::test::ViewRig;

namespace {

// Island 0 (polygons 0-3, UV 0..0.4) selected in Island mode at zoom 400.
void SelectIsland0(ViewRig& v) {
    ClickIsland0(v);
    WinOf(v.Canvas()).view.camera.SetPanZoom(ImVec2(100, 300), 400.0f);
    v.Wait(2);
    ASSERT_TRUE(DocOf(v.Canvas()).targets.gizmo_valid);
}

// Without a renderer the UVs are rewritten every frame instead of drawn
// through the transform preview.
void UseTheCpuPath(ViewRig& v) {
    WinOf(v.Canvas()).view.renderer2d.reset();
    DocOf(v.Canvas()).marks.gpu_rebuild_all = true;
}

// The UVs as the window draws them: through the preview's map when one runs.
std::vector<float> Shown(ViewRig& v) {
    const SharedMesh& m = v.rig.Mesh();
    std::vector<float> out;
    for (uint32_t l = 0; l < m.L; ++l) {
        const ImVec2 p = v.Canvas().TransformPreviewUV(m.uvs[2 * l], m.uvs[2 * l + 1], l);
        out.insert(out.end(), {p.x, p.y});
    }
    return out;
}

// Runs body(view, preview) on a fresh view with island 0 selected, once
// through the transform preview and once on the CPU path.
template <class Body>
void OnBothPaths(Body&& body) {
    for (bool preview : {true, false}) {
        SCOPED_TRACE(preview ? "preview" : "CPU");
        ViewRig v;
        if (!preview) UseTheCpuPath(v);
        SelectIsland0(v);
        body(v, preview);
    }
}

// A press at p held while the mouse moves dx pixels to the right in two
// steps; the button stays down.
void PressAndMove(ViewRig& v, ImVec2 p, float dx) {
    v.Frame(ViewInput{.pos = p});
    v.Frame(ViewInput{.pos = p, .left = true});
    if (dx > 50.0f) v.Frame(ViewInput{.pos = ImVec2(p.x + dx * 0.5f, p.y), .left = true});
    v.Frame(ViewInput{.pos = ImVec2(p.x + dx, p.y), .left = true});
}

ImVec2 GizmoCentre(ViewRig& v) {
    ImVec2 mn, mx, c;
    v.Canvas().GetGizmoScreenBounds(v.Origin(), mn, mx, c);
    return c;
}

bool MenuOpen() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* w = ImGui::FindWindowByName("2D UV Viewport");
    if (!w) return false;
    const ImGuiID id = ImHashStr("UVContextMenuPopup", 0, w->ID);
    for (const ImGuiPopupData& p : g.OpenPopupStack)
        if (p.PopupId == id) return true;
    return false;
}

void RightClick(ViewRig& v, ImVec2 at) {
    v.Frame(ViewInput{.pos = at});
    v.Frame(ViewInput{.pos = at, .right = true});
    v.Frame(ViewInput{.pos = at});
}

ImGuiWindow* OpenPopupWindow() {
    ImGuiWindow* popup = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active) popup = w;
    return popup;
}

// Opens the menu at `at` and hovers down the popup until the top-level row
// `label` is hovered; the mouse stays there. Nothing when the menu or the
// row is missing.
std::optional<ImVec2> HoverMenuRow(ViewRig& v, ImVec2 at, const char* label) {
    RightClick(v, at);
    v.Frame(ViewInput{});  // the menu sizes itself in its first frames
    v.Frame(ViewInput{});
    ImGuiWindow* popup = OpenPopupWindow();
    if (!MenuOpen() || !popup) return std::nullopt;
    const ImGuiID id = ImHashStr(label, 0, popup->ID);
    const ImVec2 pos = popup->Pos, size = popup->Size;
    for (float y = pos.y + 2.0f; y < pos.y + size.y; y += 3.0f) {
        const ImVec2 p(pos.x + 40.0f, y);
        v.Frame(ViewInput{.pos = p});
        if (ImGui::GetCurrentContext()->HoveredId == id) return p;
    }
    return std::nullopt;
}

// Opens the menu at `at`, finds the top-level row `label` and clicks it.
// False when the menu or the row is missing.
bool ChooseMenuRow(ViewRig& v, ImVec2 at, const char* label) {
    const std::optional<ImVec2> p = HoverMenuRow(v, at, label);
    if (!p) return false;
    v.Frame(ViewInput{.pos = *p, .left = true});
    v.Frame(ViewInput{.pos = *p});
    return true;
}

// The text a window drew in the last frame, read back from its draw list:
// each glyph quad mapped to its character by its place in the font atlas
// (blanks draw nothing and are left out).
std::string DrawnText(const ImGuiWindow* w) {
    std::map<std::pair<float, float>, const ImFontGlyph*> glyphs;
    const ImFont* font = ImGui::GetFont();
    for (const ImFontGlyph& g : font->Glyphs)
        if (g.Visible) glyphs[{g.U0, g.V0}] = &g;
    std::string out;
    const ImVector<ImDrawVert>& vtx = w->DrawList->VtxBuffer;
    for (int i = 0; i + 2 < vtx.Size;) {
        const auto it = glyphs.find({vtx[i].uv.x, vtx[i].uv.y});
        if (it != glyphs.end() && vtx[i + 2].uv.x == it->second->U1 && vtx[i + 2].uv.y == it->second->V1) {
            out += char(it->second->Codepoint);
            i += 4;
        } else {
            ++i;
        }
    }
    return out;
}

// Opens the menu at `at` and hovers the submenu `label` until it shows;
// the submenu's window, or null.
ImGuiWindow* OpenSubmenu(ViewRig& v, ImVec2 at, const char* label) {
    const std::optional<ImVec2> p = HoverMenuRow(v, at, label);
    if (!p) return nullptr;
    for (int f = 0; f < 4; ++f) v.Frame(ViewInput{.pos = *p});
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if ((w->Flags & ImGuiWindowFlags_ChildMenu) && w->Active) return w;
    return nullptr;
}

// One island of 16 x 16 cells (1,024 corners), the grid the big-mesh
// bounds are lowered to.
plyra::test::IslandGridOptions OneIslandOf16Cells() {
    plyra::test::IslandGridOptions o;
    o.islands_x = 1;
    o.cells = 16;
    o.size = 0.8f;
    return o;
}

// The gizmo shows what collecting the selection's corners again gives: the
// corners and the box over them.
void ExpectGizmoAsCollectedAgain(UVCanvas& c) {
    ASSERT_TRUE(DocOf(c).targets.gizmo_valid);
    const std::vector<uint32_t> shown = DocOf(c).targets.selected_uv_loops;
    const std::array<float, 4> box = DocOf(c).targets.gizmo_bounds;
    c.CollectSelectedUVLoops();
    EXPECT_EQ(shown, DocOf(c).targets.selected_uv_loops);
    EXPECT_EQ(box, DocOf(c).targets.gizmo_bounds);
}

}  // namespace

TEST(UVCanvasGizmo, HitTestTable) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    DocOf(c).targets.gizmo_valid = true;
    WinOf(c).view.camera.SetPanZoom(ImVec2(100, 100), 400.0f);
    const ImVec2 o = v.Origin();
    struct Case {
        const char* name;
        std::array<float, 4> bounds;  // min U, max U, min V, max V
        ImVec2 offset;                // from the box corner or centre named below
        int from;                     // 0 centre, 1 top left, 2 bottom right
        int32_t expect;
        bool inside = false;
    };
    // A 0.4 x 0.4 box at zoom 400 is 160 pixels a side (half 80, arrows
    // inside); a single corner is the 36 pixel minimum (arrows outside).
    const Case cases[] = {
        {"centre", {0, 0.4f, 0, 0.4f}, {0, 0}, 0, 1},
        {"box interior", {0, 0.4f, 0, 0.4f}, {-40, 30}, 0, 1, true},
        {"U arrow inside a big box", {0, 0.4f, 0, 0.4f}, {40, 0}, 0, 2},
        {"V arrow inside a big box", {0, 0.4f, 0, 0.4f}, {0, -40}, 0, 3},
        {"rotation handle above a big box", {0, 0.4f, 0, 0.4f}, {80, -26}, 1, 4},
        {"top-left corner", {0, 0.4f, 0, 0.4f}, {2, 2}, 1, 8},
        {"bottom-right corner", {0, 0.4f, 0, 0.4f}, {-3, -3}, 2, 11},
        {"left edge middle", {0, 0.4f, 0, 0.4f}, {0, 80}, 1, 14},
        {"top edge middle", {0, 0.4f, 0, 0.4f}, {80, 5}, 1, 12},
        {"bottom edge middle", {0, 0.4f, 0, 0.4f}, {-80, -5}, 2, 13},
        {"outside", {0, 0.4f, 0, 0.4f}, {-30, -30}, 1, 0},
        {"single corner: U arrow outside", {0.2f, 0.2f, 0.2f, 0.2f}, {18 + 30, 0}, 0, 2},
        {"single corner: V arrow outside", {0.2f, 0.2f, 0.2f, 0.2f}, {0, -18 - 30}, 0, 3},
        {"single corner: rotation 66 above", {0.2f, 0.2f, 0.2f, 0.2f}, {0, -18 - 66}, 0, 4},
        {"single corner: 36 px box corner", {0.2f, 0.2f, 0.2f, 0.2f}, {18, 18}, 0, 11},
    };
    for (const Case& k : cases) {
        DocOf(c).targets.gizmo_bounds = k.bounds;
        ImVec2 mn, mx, cc;
        c.GetGizmoScreenBounds(o, mn, mx, cc);
        const ImVec2 base = k.from == 0 ? cc : k.from == 1 ? mn : mx;
        bool inside = false;
        EXPECT_EQ(c.HitTestGizmo(ImVec2(base.x + k.offset.x, base.y + k.offset.y), o, &inside), k.expect) << k.name;
        EXPECT_EQ(inside, k.inside) << k.name;
        if (k.bounds[0] == k.bounds[1]) {
            EXPECT_FLOAT_EQ(mx.x - mn.x, 36.0f) << k.name;
        }
    }
    DocOf(c).targets.gizmo_valid = false;
    EXPECT_EQ(c.HitTestGizmo(ImVec2(0, 0), o, nullptr), 0);
}

TEST(UVCanvasGizmo, CentreDragIsOneUndoStepAndRightClickCancels) {
    OnBothPaths([](ViewRig& v, bool preview) {
        UVCanvas& c = v.Canvas();
        const std::vector<float> before = v.rig.Mesh().uvs;
        const size_t depth = UndoDepth(v);
        const ImVec2 centre = GizmoCentre(v);
        v.Drag(centre, ImVec2(centre.x + 40.0f, centre.y - 20.0f));
        const std::vector<float>& after = v.rig.Mesh().uvs;
        for (uint32_t l = 0; l < 16; ++l) {
            EXPECT_NEAR(after[2 * l], before[2 * l] + 0.1f, 1e-5f) << l;
            EXPECT_NEAR(after[2 * l + 1], before[2 * l + 1] + 0.05f, 1e-5f) << l;
        }
        EXPECT_FLOAT_EQ(after[2 * 16], before[2 * 16]);
        EXPECT_EQ(UndoDepth(v), depth + 1);
        EXPECT_EQ(v.rig.LastAction(), uint32_t(PLYRA_ACTION_TRANSFORM));
        EXPECT_EQ(WinOf(c).transform.active_gizmo_handle, 0);
        // The drag selected nothing under the mouse and the pivot followed.
        EXPECT_EQ(v.rig.selection.selected_poly_count, 4u);
        EXPECT_NEAR(DocOf(c).targets.gizmo_pivot[0], 0.3f, 1e-5f);
        c.Undo();
        EXPECT_EQ(v.rig.Mesh().uvs, before);

        // A right click during the drag restores the UVs, leaves no step and
        // opens no menu.
        v.Wait(2);
        const ImVec2 c2 = GizmoCentre(v);
        PressAndMove(v, c2, 60.0f);
        EXPECT_NE(Shown(v), before);
        EXPECT_EQ(c.CurrentPreviewMap().active, preview);
        EXPECT_FALSE(WinOf(c).transform.gizmo_readout.empty());
        v.Frame(ViewInput{.pos = ImVec2(c2.x + 60, c2.y), .left = true, .right = true});
        EXPECT_EQ(v.rig.Mesh().uvs, before);
        EXPECT_EQ(Shown(v), before);
        EXPECT_EQ(WinOf(c).transform.active_gizmo_handle, 0);
        v.Frame(ViewInput{.pos = ImVec2(c2.x + 60, c2.y)});
        EXPECT_EQ(UndoDepth(v), depth);
    });
}

TEST(UVCanvasGizmo, LostReleaseAndEscapeRestore) {
    OnBothPaths([](ViewRig& v, bool) {
        UVCanvas& c = v.Canvas();
        const std::vector<float> before = v.rig.Mesh().uvs;
        const ImVec2 c0 = GizmoCentre(v);
        PressAndMove(v, c0, 50.0f);
        EXPECT_NE(Shown(v), before);
        EXPECT_TRUE(c.IsInteractiveDragActive());
        v.ReleaseUnseen();
        v.Frame(ViewInput{.pos = ImVec2(c0.x + 50, c0.y)});
        EXPECT_EQ(WinOf(c).transform.active_gizmo_handle, 0);
        EXPECT_EQ(v.rig.Mesh().uvs, before);
        EXPECT_EQ(Shown(v), before);

        PressAndMove(v, c0, 50.0f);
        EXPECT_TRUE(c.CancelActiveInteraction());
        EXPECT_EQ(v.rig.Mesh().uvs, before);
        EXPECT_EQ(Shown(v), before);
        EXPECT_EQ(WinOf(c).transform.active_gizmo_handle, 0);
        // The box is back where the drag started.
        EXPECT_NEAR(GizmoCentre(v).x, c0.x, 0.01f);
    });
}

TEST(UVCanvasGizmo, ScaleHandlesClampShiftWeightsAndAlt) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    SelectIsland0(v);
    ImVec2 mn, mx, cc;
    c.GetGizmoScreenBounds(v.Origin(), mn, mx, cc);
    // The right edge dragged far past the left one: the factor stops at 1e-4
    // and the box stays ordered about the left side.
    v.Drag(ImVec2(mx.x, cc.y), ImVec2(mx.x - 400.0f, cc.y));
    const std::vector<float>& uv = v.rig.Mesh().uvs;
    for (uint32_t l = 0; l < 16; ++l) EXPECT_NEAR(uv[2 * l], 0.0f, 1e-4f) << l;
    c.Undo();

    // Shift on a corner of a 4:1 box follows mostly the horizontal factor.
    DocOf(c).targets.gizmo_valid = true;
    WinOf(c).transform.active_gizmo_handle = 11;
    WinOf(c).transform.gizmo.start_bounds = {0.0f, 0.4f, 0.0f, 0.1f};
    WinOf(c).transform.gizmo.start_mouse = {500, 500};
    WinOf(c).transform.gizmo.pivot = {0.2f, 0.05f};
    WinOf(c).transform.gizmo.moved = false;
    WinOf(c).transform.gizmo.loops.clear();
    WinOf(c).transform.gizmo.initial.clear();
    ImGuiIO& io = ImGui::GetIO();
    ImGui::NewFrame();
    io.MouseDown[0] = true;
    io.MousePos = ImVec2(500.0f + 0.4f * 400.0f, 500.0f + 0.1f * 400.0f);  // U factor 2, V factor 2
    io.KeyShift = true;
    io.MouseDragMaxDistanceSqr[0] = 1e6f;
    c.UpdateGizmoDrag(v.Origin());
    EXPECT_NEAR(WinOf(c).transform.gizmo.su, 2.0f, 1e-4f);
    EXPECT_NEAR(WinOf(c).transform.gizmo.sv, 2.0f, 1e-4f);
    io.MousePos = ImVec2(500.0f + 0.4f * 400.0f, 500.0f);  // U factor 2, V factor 1
    c.UpdateGizmoDrag(v.Origin());
    // (2 W^2 + 1 H^2) / (W^2 + H^2) with W = 4 H.
    EXPECT_NEAR(WinOf(c).transform.gizmo.su, 33.0f / 17.0f, 1e-4f);
    EXPECT_FLOAT_EQ(WinOf(c).transform.gizmo.su, WinOf(c).transform.gizmo.sv);
    // Bottom-right corner without Alt scales about the top-left corner.
    EXPECT_FLOAT_EQ(WinOf(c).transform.gizmo.anchor[0], 0.0f);
    EXPECT_FLOAT_EQ(WinOf(c).transform.gizmo.anchor[1], 0.1f);
    io.KeyShift = false;
    io.KeyAlt = true;
    c.UpdateGizmoDrag(v.Origin());
    // Alt: about the centre with twice the factor.
    EXPECT_FLOAT_EQ(WinOf(c).transform.gizmo.anchor[0], 0.2f);
    EXPECT_FLOAT_EQ(WinOf(c).transform.gizmo.anchor[1], 0.05f);
    EXPECT_NEAR(WinOf(c).transform.gizmo.su, 3.0f, 1e-4f);
    io.KeyAlt = false;
    ImGui::Render();
    WinOf(c).transform.active_gizmo_handle = 0;
}

TEST(UVCanvasGizmo, StillClickInsideTheBoxSelectsAndLassoIgnoresTheBox) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    SelectIsland0(v);
    // A press inside the box (not on a handle) without movement selects
    // under the mouse: here the miss between the quads' centres keeps the
    // island selected as a click on it.
    const ImVec2 inside = v.At(0.05f, 0.3f);
    bool in = false;
    ASSERT_EQ(c.HitTestGizmo(inside, v.Origin(), &in), 1);
    ASSERT_TRUE(in);
    const size_t depth = UndoDepth(v);
    v.Wait();
    v.Click(inside);
    EXPECT_EQ(WinOf(c).transform.active_gizmo_handle, 0);
    EXPECT_EQ(v.rig.selection.selected_poly_count, 4u);
    EXPECT_EQ(UndoDepth(v), depth);  // the same selection: no step
    // With the Lasso tool the inside of the box is no handle.
    v.rig.selection.shape_tool = SelectionShape::Lasso;
    EXPECT_EQ(c.HitTestGizmo(inside, v.Origin(), &in), 0);
}

TEST(UVCanvasGizmo, StillClicksOnHandlesInsideTheBoxSelect) {
    // A lone selected vertex (or a short selected edge) lies under the move
    // handle at the gizmo's centre; a still click there selects as a click,
    // as on a handle's half inside the box. Outside the box handles stay
    // inert.
    ViewRig v;
    UVCanvas& c = v.Canvas();
    SelectionState& sel = v.rig.selection;
    sel.SetElementMode(SelectionElement::Vertex, true);
    WinOf(c).view.camera.SetPanZoom(ImVec2(100, 300), 400.0f);
    v.Wait(2);
    const ImVec2 at = v.At(0.2f, 0.2f);
    struct Step {
        const char* name;
        bool shift, ctrl;
        uint64_t verts;
    };
    const Step steps[] = {
        {"click selects", false, false, 1},  {"ctrl removes", false, true, 0},
        {"shift adds", true, false, 1},      {"shift+ctrl removes", true, true, 0},
    };
    for (const Step& k : steps) {
        v.Wait();
        const size_t depth = UndoDepth(v);
        if (sel.selected_vert_count != 0) {
            ASSERT_EQ(c.HitTestGizmo(at, v.Origin(), nullptr), 1) << k.name;
        }
        v.Click(at, k.shift, k.ctrl);
        EXPECT_EQ(sel.selected_vert_count, k.verts) << k.name;
        EXPECT_EQ(UndoDepth(v), depth + 1) << k.name;
        EXPECT_EQ(WinOf(c).transform.active_gizmo_handle, 0) << k.name;
    }
    // A plain still click on the selected vertex keeps it and records
    // nothing; a drag from the handle still moves it.
    v.Wait();
    v.Click(at);
    v.Wait();
    const size_t depth = UndoDepth(v);
    v.Click(at);
    EXPECT_EQ(sel.selected_vert_count, 1u);
    EXPECT_EQ(UndoDepth(v), depth);
    const std::vector<float> before = v.rig.Mesh().uvs;
    v.Drag(at, ImVec2(at.x + 40.0f, at.y));
    EXPECT_EQ(UndoDepth(v), depth + 1);
    for (uint32_t l = 0; l < 16; ++l) {
        const bool there = std::fabs(before[2 * l] - 0.2f) < 1e-6f && std::fabs(before[2 * l + 1] - 0.2f) < 1e-6f;
        EXPECT_NEAR(v.rig.Mesh().uvs[2 * l], before[2 * l] + (there ? 0.1f : 0.0f), 1e-5f) << l;
    }

    // A still click on the rotation handle above the box changes nothing.
    v.Wait();
    ImVec2 lo, hi, mid0;
    c.GetGizmoScreenBounds(v.Origin(), lo, hi, mid0);
    const ImVec2 rot(mid0.x, lo.y - 66.0f);
    ASSERT_EQ(c.HitTestGizmo(rot, v.Origin(), nullptr), 4);
    const size_t kept = UndoDepth(v);
    v.Click(rot, false, true);
    EXPECT_EQ(sel.selected_vert_count, 1u);
    EXPECT_EQ(UndoDepth(v), kept);

    // Edge mode: an Alt click on the lone selected edge's middle selects its
    // loop across the island.
    c.Undo();
    ASSERT_EQ(v.rig.Mesh().uvs, before);
    sel.SetElementMode(SelectionElement::Edge, true);
    v.Wait();
    const ImVec2 mid = v.At(0.1f, 0.2f);
    v.Click(mid);
    ASSERT_EQ(sel.selected_edge_count, 1u);
    v.Wait();
    ASSERT_EQ(c.HitTestGizmo(mid, v.Origin(), nullptr), 1);
    v.Click(mid, false, false, true);
    EXPECT_EQ(sel.selected_edge_count, 2u);
}

TEST(UVCanvasMenu, OpeningRules) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    vesk_uv::AppSettings settings;
    DocOf(c).links.settings = &settings;
    UVCanvas::ResetCameraButtonMemory();
    const ImVec2 a = v.At(0.45f, 0.2f);
    RightClick(v, a);
    EXPECT_TRUE(MenuOpen()) << "a plain right click opens it";
    v.Frame(ViewInput{.pos = ImVec2(5, 5), .left = true});
    v.Frame(ViewInput{.pos = ImVec2(5, 5)});
    ASSERT_FALSE(MenuOpen());

    // With the right button bound to 2D Pan a drag pans and opens nothing;
    // a click without movement still opens the menu.
    settings.cam_mouse[6] = vesk_uv::MouseBind{1, false, false, false};
    v.Drag(a, ImVec2(a.x + 40, a.y + 10), ViewInput{.right = true});
    EXPECT_FALSE(MenuOpen()) << "right-drag pan";
    RightClick(v, a);
    EXPECT_TRUE(MenuOpen()) << "right click with the pan binding";
    v.Frame(ViewInput{.pos = ImVec2(5, 5), .left = true});
    v.Frame(ViewInput{.pos = ImVec2(5, 5)});
    settings.cam_mouse[6] = vesk_uv::MouseBind{};

    // A right click during a modal transform cancels it and opens nothing.
    v.rig.selection.SetElementMode(SelectionElement::Island, true);
    v.Wait();
    v.Click(v.At(0.1f, 0.1f));
    v.Frame(ViewInput{.pos = a});
    v.Key(vesk_uv::keys::G);
    ASSERT_EQ(WinOf(c).transform.modal_transform_mode, 1);
    RightClick(v, a);
    EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 0);
    EXPECT_FALSE(MenuOpen()) << "right click during G";

    // The live wire owns the right button while it has a path.
    v.rig.selection.SetElementMode(SelectionElement::Edge, true);
    v.rig.selection.shape_tool = SelectionShape::Wire;
    v.rig.selection.path_solver.confirmed_edges = {0, 1};
    RightClick(v, a);
    EXPECT_FALSE(MenuOpen()) << "live wire path";
    v.rig.selection.path_solver.confirmed_edges.clear();
    RightClick(v, a);
    EXPECT_TRUE(MenuOpen()) << "live wire without a path";
}

TEST(UVCanvasMenu, DuringAJobOnlyCancelIsOffered) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    const ImVec2 a = v.At(0.45f, 0.2f);
    JobsOf(c).job.job_cancel.store(false);
    JobsOf(c).job.job_running.store(true);
    RightClick(v, a);
    v.Frame(ViewInput{});  // the menu sizes itself in its first frames
    v.Frame(ViewInput{});
    ASSERT_TRUE(MenuOpen());
    ImGuiWindow* popup = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active) popup = w;
    ASSERT_NE(popup, nullptr);
    const ImVec2 pos = popup->Pos, size = popup->Size;
    // Clicking down the menu: the first row that acts is the cancel entry.
    float cancelY = -1.0f;
    for (float y = pos.y + 2.0f; y < pos.y + size.y && cancelY < 0.0f; y += 3.0f) {
        v.Frame(ViewInput{.pos = ImVec2(pos.x + 40.0f, y)});
        v.Frame(ViewInput{.pos = ImVec2(pos.x + 40.0f, y), .left = true});
        v.Frame(ViewInput{.pos = ImVec2(pos.x + 40.0f, y)});
        if (JobsOf(c).job.job_cancel.load()) cancelY = y;
        ASSERT_TRUE(MenuOpen() || cancelY >= 0.0f) << "a row above the cancel entry acted at y " << y;
    }
    ASSERT_GE(cancelY, 0.0f);
    EXPECT_LT(cancelY - pos.y, 3.0f * ImGui::GetFrameHeightWithSpacing());
    EXPECT_FALSE(MenuOpen());
    // Every row below it is disabled: clicks leave the menu open.
    RightClick(v, a);
    ASSERT_TRUE(MenuOpen());
    for (float y = cancelY + ImGui::GetFrameHeight(); y < pos.y + size.y - 4.0f; y += 7.0f) {
        v.Frame(ViewInput{.pos = ImVec2(pos.x + 40.0f, y)});
        v.Frame(ViewInput{.pos = ImVec2(pos.x + 40.0f, y), .left = true});
        v.Frame(ViewInput{.pos = ImVec2(pos.x + 40.0f, y)});
        ASSERT_TRUE(MenuOpen()) << "row at y " << y << " acted during the job";
    }
    JobsOf(c).job.job_running.store(false);
}

TEST(UVCanvasMenu, SolverRowsCallTheirCommands) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    const ImVec2 a = v.At(0.45f, 0.2f);
    v.rig.selection.SetElementMode(SelectionElement::Island, true);
    v.Click(v.At(0.1f, 0.1f));
    ASSERT_EQ(v.rig.selection.selected_poly_count, 4u);

    // Live SLIM: the row starts it, and the same row, now "Stop", pauses it.
    ASSERT_TRUE(ChooseMenuRow(v, a, "Start Live SLIM"));
    EXPECT_TRUE(JobsOf(c).relax.live_slim_active);
    EXPECT_FALSE(MenuOpen());
    ASSERT_TRUE(ChooseMenuRow(v, a, "Stop Live SLIM"));
    EXPECT_FALSE(JobsOf(c).relax.live_slim_active);
    EXPECT_NE(std::string(DocOf(c).status_text).find("Live SLIM Paused"), std::string::npos) << DocOf(c).status_text;

    // Rectify acts on the selected island with one undo step.
    size_t depth = UndoDepth(v);
    ASSERT_TRUE(ChooseMenuRow(v, a, "Rectify to Quad Strip"));
    EXPECT_EQ(UndoDepth(v), depth + 1);
    EXPECT_NE(std::string(DocOf(c).status_text).find("Rectif"), std::string::npos) << DocOf(c).status_text;

    // Seam-loop completion reports on the seams (none are open here).
    ASSERT_TRUE(ChooseMenuRow(v, a, "Complete Seam Loops (Fill Gaps)"));
    EXPECT_NE(std::string(DocOf(c).status_text).find("Complete Seam Loops"), std::string::npos) << DocOf(c).status_text;

    // Reset UV clears every seam and the selection in one step.
    SharedMesh& mesh = v.rig.Mesh();
    mesh.seams.assign(mesh.E, 0);
    mesh.seams[0] = mesh.seams[3] = 1;
    depth = UndoDepth(v);
    ASSERT_TRUE(ChooseMenuRow(v, a, "Reset UV (Clear Seams & Weld All)"));
    EXPECT_EQ(UndoDepth(v), depth + 1);
    EXPECT_EQ(std::count(mesh.seams.begin(), mesh.seams.end(), uint8_t{1}), 0);
    EXPECT_EQ(v.rig.selection.selected_poly_count, 0u);

    // While a job runs the same rows are found but do nothing.
    JobsOf(c).job.job_running.store(true);
    depth = UndoDepth(v);
    ASSERT_TRUE(ChooseMenuRow(v, a, "Reset UV (Clear Seams & Weld All)"));
    EXPECT_TRUE(MenuOpen()) << "a disabled row closed the menu";
    EXPECT_EQ(UndoDepth(v), depth);
    v.Frame(ViewInput{.pos = ImVec2(5, 5), .left = true});
    v.Frame(ViewInput{.pos = ImVec2(5, 5)});
    ASSERT_TRUE(ChooseMenuRow(v, a, "Start Live SLIM"));
    EXPECT_FALSE(JobsOf(c).relax.live_slim_active);
    JobsOf(c).job.job_running.store(false);
}

TEST(UVCanvasMenu, ARebindingShowsInTheHintAtOnce) {
    ViewRig v;
    vesk_uv::AppSettings settings;
    DocOf(v.Canvas()).links.settings = &settings;
    const ImVec2 a = v.At(0.45f, 0.2f);
    const std::string row = "HardPinSelected(LockU,V)", next = "SoftPinSelected";
    auto hint = [&]() -> std::string {
        ImGuiWindow* sub = OpenSubmenu(v, a, "Constraints & Pins");
        if (!sub) return "no submenu";
        const std::string text = DrawnText(sub);
        v.Frame(ViewInput{.pos = ImVec2(5, 5), .left = true});  // a click away closes the menu
        v.Frame(ViewInput{.pos = ImVec2(5, 5)});
        const size_t at = text.find(row), end = text.find(next);
        if (at == std::string::npos || end == std::string::npos || end < at) return "no row in " + text;
        return text.substr(at + row.size(), end - at - row.size());
    };
    EXPECT_EQ(hint(), "Shift+P");
    // The way the shortcut menu assigns a key: the next opening shows it.
    vesk_uv::OperatorSearch::AssignShortcut(settings, "hard_pin", vesk_uv::keys::K, true, false, false);
    EXPECT_EQ(hint(), "Ctrl+K");
    // Without settings the fixed text stands.
    DocOf(v.Canvas()).links.settings = nullptr;
    EXPECT_EQ(hint(), "Shift+P");
}

// The fill figure during a live move, rotate or scale comes from sums taken
// at the start; it must equal a full count of the moved UVs at every frame,
// for islands moved whole and in part, across tile borders.
TEST(UVCanvasTransform, LiveFillEqualsAFullCount) {
    struct Case {
        const char* name;
        int key;
        SelectionElement mode;
        ImVec2 pick;  // UV clicked to select
        ImVec2 step;  // pointer step per frame in pixels
        bool changes;  // the fill moves off its start value
    };
    const Case cases[] = {
        {"move islands across the border", vesk_uv::keys::G, SelectionElement::Island, {0.1f, 0.1f}, {60, 0}, true},
        {"rotate an island", vesk_uv::keys::R, SelectionElement::Island, {0.6f, 0.1f}, {25, 40}, false},
        {"scale an island", vesk_uv::keys::S, SelectionElement::Island, {0.6f, 0.1f}, {70, -20}, true},
        {"move one vertex", vesk_uv::keys::G, SelectionElement::Vertex, {0.2f, 0.2f}, {-50, 30}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ViewRig v(plyra::test::IslandGridOptions{.islands_x = 3, .islands_y = 2});
        // The fill follows the mesh rewritten every frame.
        UseTheCpuPath(v);
        UVCanvas& c = v.Canvas();
        v.rig.selection.SetElementMode(k.mode, true);
        v.Click(v.At(k.pick.x, k.pick.y));
        WinOf(c).view.camera.SetPanZoom(ImVec2(200, 500), 400.0f);
        v.Wait(2);
        ASSERT_GT(v.rig.selection.selected_vert_count + v.rig.selection.selected_poly_count, 0u);
        const ImVec2 start = v.At(0.45f, 0.45f);
        v.Frame(ViewInput{.pos = start});
        v.Key(k.key);
        ASSERT_NE(WinOf(c).transform.modal_transform_mode, 0);
        ASSERT_TRUE(DocOf(c).coverage.live_coverage.valid);
        EXPECT_EQ(DocOf(c).coverage.live_coverage.partial.empty(), k.mode != SelectionElement::Vertex);
        // Four of the six 0.4 x 0.4 islands start in tile 1001.
        const float before = 4 * 0.16f;
        bool changed = false;
        for (int f = 1; f <= 12; ++f) {
            v.Frame(ViewInput{.pos = ImVec2(start.x + k.step.x * float(f), start.y + k.step.y * float(f))});
            DocOf(c).marks.tile_coverage_dirty = true;
            const float live = c.GetLiveTileCoverage(0, 0);
            DocOf(c).coverage.live_coverage.valid = false;
            DocOf(c).marks.tile_coverage_dirty = true;
            const float full = c.GetLiveTileCoverage(0, 0);
            DocOf(c).coverage.live_coverage.valid = true;
            EXPECT_NEAR(live, full, 1e-6f) << "frame " << f;
            changed = changed || std::fabs(live - before) > 1e-3f;
        }
        EXPECT_EQ(changed, k.changes);
        v.Key(vesk_uv::keys::Escape);
        EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 0);
        DocOf(c).marks.tile_coverage_dirty = true;
        EXPECT_NEAR(c.GetLiveTileCoverage(0, 0), before, 1e-5f) << "cancel restores the fill";
    }
}

// Without a settings record C cuts and W welds with no modifier only; the
// fixed Shift+R runs the ARAP relax.
TEST(UVCanvasShortcuts, FixedKeysWithoutSettings) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    ASSERT_EQ(DocOf(c).links.settings, nullptr);
    v.Frame(ViewInput{.pos = v.At(0.45f, 0.2f)});
    std::snprintf(DocOf(c).status_text, sizeof(DocOf(c).status_text), "Ready");
    v.Key(vesk_uv::keys::C, false, true);
    EXPECT_STREQ(DocOf(c).status_text, "Ready") << "Shift+C is no cut";
    v.Key(vesk_uv::keys::C);
    EXPECT_NE(std::string(DocOf(c).status_text).find("Cut:"), std::string::npos) << DocOf(c).status_text;

    v.rig.selection.SetElementMode(SelectionElement::Island, true);
    v.Click(v.At(0.1f, 0.1f));
    v.Frame(ViewInput{.pos = v.At(0.45f, 0.2f)});
    std::snprintf(DocOf(c).status_text, sizeof(DocOf(c).status_text), "Ready");
    const size_t depth = UndoDepth(v);
    v.Key(vesk_uv::keys::W, false, true);
    EXPECT_EQ(UndoDepth(v), depth) << "Shift+W is no weld";
    EXPECT_FALSE(JobsOf(c).job.job_running.load());
    v.Key(vesk_uv::keys::R, false, true);
    EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 0) << "Shift+R is no rotate";
    EXPECT_TRUE(JobsOf(c).job.job_running.load() || std::string(DocOf(c).status_text).find("ARAP") != std::string::npos)
        << DocOf(c).status_text;
    // The relax runs on a worker: a loaded machine can take far longer than
    // a count of idle frames, so wait by the clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (JobsOf(c).job.job_running.load() && std::chrono::steady_clock::now() < deadline) {
        v.Frame(ViewInput{});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(JobsOf(c).job.job_running.load());
}

// The focused flipped face's highlight runs down by the frame time (at most
// 0.1 s a frame) and clears the focus when it ends.
TEST(UVCanvasHeadsUp, FlippedFaceHighlightRunsOut) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    WinOf(c).focus.flipped_focus = 0;
    WinOf(c).focus.flipped_focus_duration = 8.0f;
    WinOf(c).focus.flipped_focus_time_left = 8.0f;
    v.Frame(ViewInput{});
    EXPECT_NEAR(WinOf(c).focus.flipped_focus_time_left, 8.0f - 1.0f / 60.0f, 1e-4f);
    ImGui::GetIO().DeltaTime = 5.0f;  // a stall counts as 0.1 s
    v.Frame(ViewInput{});
    EXPECT_NEAR(WinOf(c).focus.flipped_focus_time_left, 8.0f - 1.0f / 60.0f - 0.1f, 1e-4f);
    WinOf(c).focus.flipped_focus_time_left = 0.02f;
    v.Wait(2);
    EXPECT_EQ(WinOf(c).focus.flipped_focus, -1);
    EXPECT_EQ(WinOf(c).focus.flipped_focus_time_left, 0.0f);
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
}

// The readout beside the pointer stays inside the canvas during a drag: on
// the pointer's left near the right edge, and below the top edge.
TEST(UVCanvasGizmo, TheReadoutStaysInsideTheCanvas) {
    ViewRig v;
    SelectIsland0(v);
    UVCanvas& c = v.Canvas();
    const ImVec2 o = v.Origin();
    const ImVec2 size = c.CanvasSize();
    const ImVec2 centre = GizmoCentre(v);
    const struct {
        const char* name;
        ImVec2 to;
    } cases[] = {
        {"near the right edge", ImVec2(o.x + size.x - 6.0f, centre.y)},
        {"near the top edge", ImVec2(centre.x + 30.0f, o.y + 4.0f)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        v.Frame(ViewInput{.pos = centre});
        v.Frame(ViewInput{.pos = centre, .left = true});
        v.Frame(ViewInput{.pos = ImVec2((centre.x + k.to.x) * 0.5f, (centre.y + k.to.y) * 0.5f), .left = true});
        v.Frame(ViewInput{.pos = k.to, .left = true});
        ASSERT_FALSE(WinOf(c).transform.gizmo_readout.empty());
        const std::array<float, 4> r = WinOf(c).transform.gizmo_readout_rect;
        EXPECT_GE(r[0], o.x);
        EXPECT_GE(r[1], o.y);
        EXPECT_LE(r[2], o.x + size.x);
        EXPECT_LE(r[3], o.y + size.y);
        v.Frame(ViewInput{.pos = k.to});
        c.Undo();
        v.Wait(2);
    }
}

// A selection of a big mesh made in a frame (a box's release, Select All)
// leaves the gizmo's corners to the second frame after it: the frame of the
// change already holds the selection and its overlays, the next one the 3D
// view's buffers for it. Then the gizmo shows over the same corners as
// collected at once; a small mesh still shows it at once. A box's release
// leaves the 2D buffers of a big mesh's selection to the next frame. The
// bound is lowered to the 16 x 16 grid's 1,024 corners.
TEST(UVCanvasGizmo, ABigSelectionsGizmoComesInTheFrameAfterTheChange) {
    for (const bool big : {true, false}) {
        SCOPED_TRACE(big ? "big" : "small");
        ViewRig v(OneIslandOf16Cells());
        UVCanvas& c = v.Canvas();
        WinOf(c).transform.gizmo_wait_loops = big ? 1024 : 1025;
        SelectionState& sel = v.rig.selection;
        sel.SetElementMode(SelectionElement::Edge, true);
        sel.shape_tool = SelectionShape::Box;
        v.Wait(2);
        ASSERT_FALSE(DocOf(c).targets.gizmo_valid);
        const auto expectShownAfter = [&](const char* what) {
            SCOPED_TRACE(what);
            EXPECT_NE(sel.selected_edge_count, 0u);
            EXPECT_EQ(c.SelectedLoopsStale(), big);
            for (int k = 1; big && k < WinOf(c).transform.gizmo_wait_frames; ++k) {
                v.Frame(ViewInput{});
                EXPECT_TRUE(c.SelectedLoopsStale());
            }
            v.Frame(ViewInput{});
            EXPECT_FALSE(c.SelectedLoopsStale());
            ExpectGizmoAsCollectedAgain(c);
        };
        // A box over the lower left half of the island, released.
        const ImVec2 a = v.At(-0.01f, -0.01f), b = v.At(0.4f, 0.5f);
        v.Frame(ViewInput{.pos = a});
        v.Frame(ViewInput{.pos = a, .left = true});
        for (int i = 1; i <= 4; ++i)
            v.Frame(ViewInput{.pos = ImVec2(a.x + (b.x - a.x) * float(i) / 4.0f, a.y + (b.y - a.y) * float(i) / 4.0f),
                              .left = true});
        v.Frame(ViewInput{.pos = b});
        EXPECT_EQ(DocOf(c).marks.selection_upload_dirty, big) << "the release's frame";
        expectShownAfter("box");
        EXPECT_FALSE(DocOf(c).marks.selection_upload_dirty);
        // Select All as the shell's command makes it: before the window's frame.
        sel.SelectAll(v.rig.Mesh());
        c.MarkSelectionChanged();
        v.Frame(ViewInput{.pos = v.At(0.9f, 0.9f)});
        EXPECT_EQ(sel.selected_edge_count, v.rig.Mesh().E);
        expectShownAfter("select all");
    }
}

// After its first frames, a big selection's gizmo also waits while either
// view still draws the change (the UV view's image in parts or drawn in the
// frame, the 3D view's waiting for it), so that its corners are collected in a frame that draws
// neither; an image that goes on and on lets it come at the most frames'
// wait. A small mesh collects at once. Counted from the frame of the change
// (Select All before it); the bound is lowered to the 16 x 16 grid's 1,024
// corners.
TEST(UVCanvasGizmo, ABigSelectionsGizmoWaitsWhileEitherViewDrawsTheChange) {
    struct Case {
        const char* name;
        bool big;
        int uvPartsFrames;    // the UV view's image in parts in the first frames
        int uvDrawnFrames;    // the UV view drew an image in the first frames
        int view3dWaitFrames; // the 3D view waits for the UV view's in them
        int collectedAt;      // -1: gizmo_wait_most_frames
    };
    const Case cases[] = {
        {"neither view draws", true, 0, 0, 0, 2},
        {"the UV view draws in parts", true, 5, 0, 0, 5},
        {"the UV view draws its image", true, 0, 4, 0, 4},
        {"the 3D view waits for the UV view", true, 0, 0, 4, 4},
        {"the UV view's parts then the 3D view", true, 3, 0, 6, 6},
        {"an image without end", true, 1000, 0, 0, -1},
        {"a small mesh", false, 1000, 1000, 1000, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ViewRig v(OneIslandOf16Cells());
        UVCanvas& c = v.Canvas();
        auto* r = dynamic_cast<plyra::test::RecordingRenderer2D*>(c.Renderer2D());
        ASSERT_NE(r, nullptr);
        ASSERT_NE(v.rig.view, nullptr);
        WinOf(c).transform.gizmo_wait_loops = k.big ? 1024 : 1025;
        const int most = WinOf(c).transform.gizmo_wait_most_frames;
        const int expected = k.collectedAt >= 0 ? k.collectedAt : most;
        SelectionState& sel = v.rig.selection;
        sel.SetElementMode(SelectionElement::Edge, true);
        v.Wait(2);
        sel.SelectAll(v.rig.Mesh());
        c.MarkSelectionChanged();
        int collected = -1;
        for (int f = 0; f < most + 4 && collected < 0; ++f) {
            r->inProgress = f < k.uvPartsFrames;
            r->renderedThisFrame = f < k.uvDrawnFrames;
            // The 3D view waited for the UV view's image in the frame before
            // this one (whose number the count holds until this one starts).
            if (f < k.view3dWaitFrames) v.rig.view->waitedForUVViewFrame = ImGui::GetFrameCount();
            v.Frame(ViewInput{.pos = v.At(0.9f, 0.9f)});
            if (!c.SelectedLoopsStale()) collected = f;
        }
        r->inProgress = r->renderedThisFrame = false;
        EXPECT_EQ(collected, expected);
        ExpectGizmoAsCollectedAgain(c);
    }
}

// A hold of Space moves a big mesh's UVs under a standing selection: the
// landing leaves the gizmo's corners to the frames a selection change
// leaves them to (the views draw nothing here), and then shows the box over
// the corners as collected at once; a small mesh collects them at the
// landing. The bound
// is lowered to the grid's corners.
TEST(UVCanvasGizmo, AHoldsLandedUVsMoveABigSelectionsGizmoInALaterFrame) {
    for (const bool big : {true, false}) {
        SCOPED_TRACE(big ? "big" : "small");
        ViewRig v(OneIslandOf16Cells());
        UVCanvas& c = v.Canvas();
        WinOf(c).transform.gizmo_wait_loops = big ? v.rig.Mesh().L : v.rig.Mesh().L + 1;
        plyra::test::Distort(v.rig.Mesh());
        c.MarkDirty();
        v.rig.selection.SelectAll(v.rig.Mesh());
        c.MarkSelectionChanged();
        const ImVec2 at = v.At(0.9f, 0.9f);
        v.Wait(WinOf(c).transform.gizmo_wait_frames + 2);
        ASSERT_FALSE(c.SelectedLoopsStale());
        ASSERT_TRUE(DocOf(c).targets.gizmo_valid);
        const std::array<float, 4> boxBefore = DocOf(c).targets.gizmo_bounds;
        c.StartSpacebarRelax();
        ASSERT_TRUE(c.SpacebarRelaxBusy());
        for (int i = 0; i < 60000 && c.RelaxFigures().hold_iterations_done < 2 && !c.RelaxFigures().hold_converged; ++i) {
            c.StepSpacebarRelax();
            v.Frame(ViewInput{.pos = at});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GT(c.RelaxFigures().hold_iterations_done, 0);
        c.EndSpacebarRelax();
        for (int i = 0; i < 60000 && !c.RelaxFigures().hold_landed; ++i) {
            v.Frame(ViewInput{.pos = at});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(c.RelaxFigures().hold_landed);
        EXPECT_EQ(c.SelectedLoopsStale(), big) << "at the landing";
        int frames = 0;
        for (; frames <= WinOf(c).transform.gizmo_wait_most_frames && c.SelectedLoopsStale(); ++frames)
            v.Frame(ViewInput{.pos = at});
        EXPECT_EQ(frames, big ? WinOf(c).transform.gizmo_wait_frames : 0);
        for (int i = 0; i < 60000 && c.SpacebarRelaxBusy(); ++i) {
            v.Frame(ViewInput{.pos = at});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(c.SpacebarRelaxBusy());
        ASSERT_TRUE(DocOf(c).targets.gizmo_valid);
        EXPECT_NE(DocOf(c).targets.gizmo_bounds, boxBefore) << "the relax moved the corners";
        ExpectGizmoAsCollectedAgain(c);
    }
}

// A big mesh's G committed by a click: the moved UVs reach the 2D buffers in
// the frame after the commit's, which holds the commit's own work. A frame
// that sends a big mesh's UVs leaves its overlay lists to the next frame. A
// small mesh does both at once. The bounds are lowered to the 16 x 16 grid's
// 1,024 corners.
TEST(UVCanvasTransform, ABigCommitsBuffersComeInTheFramesAfterIt) {
    for (const bool big : {true, false}) {
        SCOPED_TRACE(big ? "big" : "small");
        ViewRig v(OneIslandOf16Cells());
        UVCanvas& c = v.Canvas();
        WinOf(c).transform.gizmo_wait_loops = big ? 1024 : 1025;
        DocOf(c).feed.overlay_wait_corners = big ? 1024 : 1025;
        auto uvsWait = [&] {
            const auto& m = DocOf(c).marks;
            return m.gpu_uvs_dirty || m.gpu_fast_ranges_pending || m.gpu_rebuild_all;
        };
        v.rig.selection.SelectAll(v.rig.Mesh());
        c.MarkSelectionChanged();
        v.Wait(4);
        const std::vector<float> before = v.rig.Mesh().uvs;
        const ImVec2 p = v.At(0.5f, 0.5f);
        v.Frame(ViewInput{.pos = p});
        v.Key(vesk_uv::keys::G);
        v.Frame(ViewInput{.pos = ImVec2(p.x + 20.0f, p.y)});
        v.Frame(ViewInput{.pos = ImVec2(p.x + 40.0f, p.y)});
        v.Frame(ViewInput{.pos = ImVec2(p.x + 40.0f, p.y), .left = true});
        ASSERT_EQ(c.ModalTransform().loops.size(), 0u) << "committed";
        EXPECT_NE(v.rig.Mesh().uvs, before);
        EXPECT_EQ(uvsWait(), big) << "the commit's frame";
        v.Frame(ViewInput{.pos = ImVec2(p.x + 40.0f, p.y)});
        EXPECT_FALSE(uvsWait());
        v.Wait(4);
        // UVs and the overlay lists asked for in one frame.
        c.MarkUVsOnlyDirty(false, false);
        DocOf(c).marks.overlay_buffers_dirty = true;
        v.Frame(ViewInput{});
        EXPECT_FALSE(uvsWait());
        EXPECT_EQ(DocOf(c).marks.overlay_buffers_dirty, big);
        v.Frame(ViewInput{});
        EXPECT_FALSE(DocOf(c).marks.overlay_buffers_dirty);
    }
}

// On a renderer that keeps a frame budget (a software rasteriser's), a big
// mesh's committed G draws one image, in the frame its overlay lists come:
// the commit's frame leaves the buffers to the next, which leaves the
// overlay lists to the one after, and the image of neither frame would
// last. Meanwhile the last preview image stays shown. UVs sent in every
// frame wait two frames at most; a new size draws at once; a renderer
// without a budget (a GPU's) draws in every frame. The bounds are lowered
// to the 16 x 16 grid's 1,024 corners and the budget to 100 triangles.
TEST(UVCanvasTransform, ABigCommitsImageIsDrawnOnceItsBuffersAreAllIn) {
    for (const bool budgeted : {true, false}) {
        SCOPED_TRACE(budgeted ? "budget" : "no budget");
        ViewRig v(OneIslandOf16Cells());
        UVCanvas& c = v.Canvas();
        auto* r = dynamic_cast<plyra::test::RecordingRenderer2D*>(c.Renderer2D());
        ASSERT_NE(r, nullptr);
        r->budget = budgeted ? 100 : 0;
        r->hasTarget = true;
        WinOf(c).transform.gizmo_wait_loops = 1024;
        DocOf(c).feed.overlay_wait_corners = 1024;
        v.rig.selection.SelectAll(v.rig.Mesh());
        c.MarkSelectionChanged();
        v.Wait(4);
        const ImVec2 p = v.At(0.5f, 0.5f);
        v.Frame(ViewInput{.pos = p});
        v.Key(vesk_uv::keys::G);
        v.Frame(ViewInput{.pos = ImVec2(p.x + 20.0f, p.y)});
        v.Frame(ViewInput{.pos = ImVec2(p.x + 40.0f, p.y)});
        // The commit's frame, the buffers', the overlay lists'.
        const bool drawn[3] = {!budgeted, !budgeted, true};
        for (int k = 0; k < 3; ++k) {
            const int before = r->renders;
            v.Frame(ViewInput{.pos = ImVec2(p.x + 40.0f, p.y), .left = k == 0});
            if (k == 0) {
                ASSERT_EQ(c.ModalTransform().loops.size(), 0u) << "committed";
            }
            EXPECT_EQ(r->renders > before, drawn[k]) << "frame " << k;
        }
        EXPECT_FALSE(DocOf(c).marks.overlay_buffers_dirty);
        v.Wait(4);
        // UVs sent in every frame: two frames wait, the third draws.
        for (int k = 0; k < 6; ++k) {
            c.MarkUVsOnlyDirty(false, false);
            const int before = r->renders;
            v.Frame(ViewInput{});
            EXPECT_EQ(r->renders > before, !budgeted || k % 3 == 2) << "frame " << k;
        }
        v.Wait(4);
        // A new size draws at once.
        c.MarkUVsOnlyDirty(false, false);
        WinOf(c).view.image_size = {1, 1};
        const int before = r->renders;
        v.Frame(ViewInput{});
        EXPECT_GT(r->renders, before);
    }
}
