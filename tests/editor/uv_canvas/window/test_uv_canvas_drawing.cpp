// What the 2D window draws itself, read back from the window's draw list in
// a headless GUI: the grid's minor and major lines, the texel-density label
// cap on large meshes and the labels' placement, the info line, and the
// brackets, badge and tooltip of locked islands.
#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include "tests/editor/canvas_probe.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"
#include "tests/editor/view_rig.h"

using plyra::test::IslandGridOptions;
using plyra::test::ViewInput;
using plyra::test::ViewRig;

namespace {

uint32_t Token(const char* name, int alpha = -1) {
    const uint32_t c = vesk_uv::ui::PackRGBA8(vesk_uv::ui::ThemeManager::Instance().GetColor(name));
    return alpha < 0 ? c : ((c & 0x00FFFFFFu) | (uint32_t(alpha) << 24));
}

// Vertices of the window's draw list in exactly this colour, optionally
// only those inside a screen rectangle.
struct DrawnColours {
    std::vector<ImDrawVert> verts;
    void Take() {
        verts.clear();
        ImGuiWindow* w = ImGui::FindWindowByName("2D UV Viewport");
        if (w && w->DrawList) verts.assign(w->DrawList->VtxBuffer.begin(), w->DrawList->VtxBuffer.end());
    }
    template <class Pred>
    int CountIf(Pred pred) const {
        int n = 0;
        for (const ImDrawVert& v : verts) n += pred(v.col);
        return n;
    }
    int Count(uint32_t col, ImVec2 lo = ImVec2(-1e9f, -1e9f), ImVec2 hi = ImVec2(1e9f, 1e9f)) const {
        int n = 0;
        for (const ImDrawVert& v : verts)
            n += v.col == col && v.pos.x >= lo.x && v.pos.x <= hi.x && v.pos.y >= lo.y && v.pos.y <= hi.y;
        return n;
    }
};

bool TooltipShown() {
    ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
    return w && w->Active;
}

}  // namespace

TEST(UVCanvasDrawing, GridMinorLinesNeedEightPixelsAndSettingsTurnThemOff) {
    ViewRig v;
    vesk_uv::AppSettings settings;
    DocOf(v.Canvas()).links.settings = &settings;
    DrawnColours d;
    v.after_render = [&] { d.Take(); };
    const uint32_t minor = Token("uv_grid_minor"), major = Token("uv_grid_major");
    ASSERT_NE(minor, major);
    struct Case {
        const char* name;
        int n, m;
        float zoom;  // 16 minor cells per tile side with n = m = 4
        bool minor, major;
    };
    const Case cases[] = {
        {"8.06 px spacing", 4, 4, 129.0f, true, true},
        {"7.9 px spacing: majors only", 4, 4, 126.4f, false, true},
        {"one major cell: no major lines", 1, 4, 600.0f, true, false},
        {"one minor cell: no minor lines", 4, 1, 600.0f, false, true},
    };
    for (const Case& k : cases) {
        settings.grid_subdivisions = k.n;
        settings.grid_sub_divisions = k.m;
        WinOf(v.Canvas()).view.camera.SetPanZoom(ImVec2(100.0f, 50.0f), k.zoom);
        v.Frame(ViewInput{.pos = ImVec2(-100, -100)});
        EXPECT_EQ(d.Count(minor) > 0, k.minor) << k.name;
        EXPECT_EQ(d.Count(major) > 0, k.major) << k.name;
    }
    settings.show_grid_2d = false;
    v.Frame(ViewInput{});
    EXPECT_EQ(d.Count(minor) + d.Count(major), 0);
}

namespace {

// A mesh of single-quad islands, islandsX wide; the camera shows them at
// 100 pixels a quad, with texel-density labels in tx/m (short enough to fit).
int LabelsDrawn(uint32_t islandsX, uint32_t islandsY) {
    IslandGridOptions o;
    o.islands_x = islandsX, o.islands_y = islandsY, o.cells = 1;
    ViewRig v(o, 1500, 2100);
    vesk_uv::AppSettings settings;
    settings.show_shell_td_info = true;
    settings.td_unit_mode = 1;
    DocOf(v.Canvas()).links.settings = &settings;
    // UV (0, 0) 10 px above the canvas' bottom-left corner, 20 px right of it.
    WinOf(v.Canvas()).view.camera.SetPanZoom(ImVec2(20.0f, v.Canvas().CanvasSize().y - 10.0f - 250.0f), 250.0f);
    v.Frame(ViewInput{.pos = ImVec2(-100, -100)});  // not hovered: no hovered label
    v.Frame(ViewInput{});
    return WinOf(v.Canvas()).view.td_labels_drawn;
}

}  // namespace

TEST(UVCanvasDrawing, AtMost160DensityLabelsAbove100000Polygons) {
    EXPECT_EQ(LabelsDrawn(11, 9091), 160) << "100,001 polygons";
    EXPECT_GT(LabelsDrawn(10, 10000), 160) << "100,000 polygons: no cap";
}

namespace {

bool Meet(const ImVec4& a, const ImVec4& b) { return a.x < b.z && b.x < a.z && a.y < b.w && b.y < a.w; }

}  // namespace

// Labels of shells that lie on one another, and of a shell under the
// gizmo, never cover each other or the gizmo's handles: one moves below or
// above its centre while that stays on its shell, or is left out.
TEST(UVCanvasDrawing, DensityLabelsKeepOffEachOtherAndTheGizmo) {
    const struct {
        const char* name;
        float pitch;     // U distance of the two shells
        float squash;    // V scale of every UV
        bool select;     // island 0 selected: the gizmo on its centre
        size_t drawn;
    } cases[] = {
        {"two shells on one another", 0.02f, 1.0f, false, 2},
        {"no room on a flat shell", 0.02f, 0.25f, false, 1},
        {"a selected shell under the gizmo", 0.5f, 1.0f, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IslandGridOptions o;
        o.pitch = c.pitch;
        ViewRig v(o);
        vesk_uv::AppSettings settings;
        settings.show_shell_td_info = true;
        settings.td_unit_mode = 1;
        DocOf(v.Canvas()).links.settings = &settings;
        for (size_t i = 1; i < v.rig.Mesh().uvs.size(); i += 2) v.rig.Mesh().uvs[i] *= c.squash;
        DocOf(v.Canvas()).marks.shell_td_dirty = true;
        // 300 pixels a UV unit: a shell is 120 pixels wide, and 120 or 30 high.
        WinOf(v.Canvas()).view.camera.SetPanZoom(ImVec2(100.0f, 100.0f), 300.0f);
        if (c.select) {
            plyra::test::ClickIsland0(v);
            WinOf(v.Canvas()).view.camera.SetPanZoom(ImVec2(100.0f, 100.0f), 300.0f);
        }
        v.Frame(ViewInput{.pos = ImVec2(-100, -100)});  // not hovered
        v.Frame(ViewInput{.pos = ImVec2(-100, -100)});
        const std::vector<ImVec4>& rects = WinOf(v.Canvas()).view.td_label_rects;
        EXPECT_EQ(rects.size(), c.drawn);
        for (size_t i = 0; i < rects.size(); ++i)
            for (size_t j = i + 1; j < rects.size(); ++j) EXPECT_FALSE(Meet(rects[i], rects[j])) << i << " " << j;
        std::vector<ImVec4> handles;
        v.Canvas().GizmoHandleRects(v.Origin(), handles);
        EXPECT_EQ(handles.empty(), !c.select);
        for (const ImVec4& h : handles)
            for (const ImVec4& r : rects) EXPECT_FALSE(Meet(r, h)) << "a label on a gizmo handle";
    }
}

// The info line at the canvas' foot stays inside a narrow canvas: the bleed
// and menu hint go first, then the status is cut with "...".
TEST(UVCanvasDrawing, TheInfoLineStaysInsideTheCanvas) {
    ViewRig v(IslandGridOptions{}, 420, 400);
    DrawnColours d;
    v.after_render = [&] { d.Take(); };
    const uint32_t box = (Token("toast_bg") & 0x00FFFFFFu) | 0xD6000000u;
    for (const char* status : {"Ready", "Imported 'a_model_with_a_long_name.fbx' (1368 polys, 1 UV ch, 5 mat)"}) {
        SCOPED_TRACE(status);
        v.Canvas().SetStatus("%s", status);
        v.Frame(ViewInput{.pos = ImVec2(-100, -100)});
        const float right = v.Origin().x + v.Canvas().CanvasSize().x;
        EXPECT_GT(d.Count(box), 0) << "the line is drawn";
        int outside = 0;
        for (const ImDrawVert& vert : d.verts) outside += vert.col == box && vert.pos.x > right;
        EXPECT_EQ(outside, 0) << "the line's box ends inside the canvas";
    }
}

TEST(UVCanvasDrawing, LockedIslandsGetBracketsBadgeAndTooltip) {
    ViewRig v;
    vesk_uv::AppSettings settings;
    UVCanvas& c = v.Canvas();
    settings.show_shell_td_info = false;
    DocOf(c).links.settings = &settings;
    DrawnColours d;
    v.after_render = [&] { d.Take(); };
    DocOf(c).islands.locked_islands.insert(0);
    WinOf(c).view.camera.SetPanZoom(ImVec2(100.0f, 600.0f - 1000.0f), 1000.0f);  // island 0: 400 px square
    const uint32_t bracket = Token("status_error", 230);
    // The badge's fill: alpha 230 like the brackets, in another colour.
    auto badge = [&] {
        return d.CountIf([&](uint32_t col) { return (col >> 24) == 230u && col != bracket; });
    };
    auto corner = [&](float u, float w) {
        const ImVec2 p = v.At(u, w);
        return d.Count(bracket, ImVec2(p.x - 20, p.y - 20), ImVec2(p.x + 20, p.y + 20));
    };
    const ImVec2 inside = v.At(0.2f, 0.2f), outside = v.At(0.45f, 0.2f);
    v.Frame(ViewInput{.pos = outside});
    v.Frame(ViewInput{.pos = outside});
    for (const ImVec2 uv : {ImVec2(0, 0), ImVec2(0.4f, 0), ImVec2(0, 0.4f), ImVec2(0.4f, 0.4f)})
        EXPECT_GT(corner(uv.x, uv.y), 0) << "bracket at " << uv.x << "," << uv.y;
    EXPECT_EQ(corner(0.9f, 0.4f), 0) << "island 1 is not locked";
    EXPECT_GT(badge(), 0) << "the [LOCKED] badge";
    EXPECT_FALSE(TooltipShown());
    v.Frame(ViewInput{.pos = inside});
    EXPECT_TRUE(TooltipShown());

    // Density labels on: no badge, the label's outline in the error colour.
    settings.show_shell_td_info = true;
    v.Frame(ViewInput{.pos = outside});
    EXPECT_EQ(badge(), 0);
    EXPECT_GT(d.Count(Token("status_error", 0xEB)), 0);
    EXPECT_GT(corner(0.0f, 0.0f), 0);

    // A box under 24 x 16 pixels keeps its brackets but shows no badge.
    settings.show_shell_td_info = false;
    WinOf(c).view.camera.SetPanZoom(ImVec2(300.0f, 300.0f - 50.0f), 50.0f);  // 20 px square
    v.Frame(ViewInput{.pos = ImVec2(-100, -100)});
    EXPECT_EQ(badge(), 0);
    EXPECT_GT(d.Count(bracket), 0);
}
