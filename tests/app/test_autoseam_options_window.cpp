// The Auto-Seam Options window as a user meets it, in the running program
// under a virtual display with the spider, the program's window narrowed:
// the options at their narrowest and against the window's right edge, its body scrolled and its advanced
// part opened by the pointer. On a screenshot, the Solver combo's closed
// name ends before the combo's arrow (a cut name reaches the arrow's edge,
// where the combo clips it), and the hint of an item near the display's
// edge lies whole on the display with all of its text inside its frame.
// Every slider's value lies beside its grab, not under it.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell.h"
#include "app/shell_scene.h"
#include "io/image_decode.h"
#include "platform/platform_window.h"
#include "tests/app/shell_sandbox.h"
#include "tests/app/shell_test_rig.h"
#include "tests/app/window_probes.h"
#include "tests/app/xdo_script.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/ui_anim.h"

namespace app = plyra::app;
namespace pf = plyra::platform;
using Image = vesk_uv::render::DecodedImageRGBA8;

namespace {

constexpr const char* kWindow = "Auto-Seam Options";

// The options' scrolling body (a child window of the options window).
ImGuiWindow* Body() {
    const ImGuiWindow* w = ImGui::FindWindowByName(kWindow);
    if (w == nullptr) return nullptr;
    for (ImGuiWindow* c : GImGui->Windows)
        if (c->ParentWindow == w && std::string(c->Name).find("##autoseam_opts_body") != std::string::npos) return c;
    return nullptr;
}

ImGuiID BodyItem(const char* label) {
    const ImGuiWindow* b = Body();
    return b == nullptr ? 0 : ImHashStr(label, 0, b->ID);
}

// The advanced table's first row holds the Solver combo across the value
// column; its last row the "Max Gap Bridge" slider.
const ImGuiTable* AdvancedTable() { return ImGui::TableFindByID(BodyItem("##as_adv_tbl")); }

struct ComboProbe {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // the combo's frame, screen pixels
    int arrow_x = -1;                    // where its arrow button starts
    int ink = 0;                         // preview pixels unlike the frame
    int at_edge = 0;                     // of those, in the 3 columns before the arrow
};

// The combo's frame is found along the value column: its rows are those
// whose colour at the frame's left padding differs from the table's
// background above the frame; the arrow starts where, from the right, the
// button's colour gives way to the frame's.
ComboProbe ProbeCombo(const Image& img, float cx0, float cx1, float top, float rowBottom) {
    ComboProbe p;
    p.x0 = int(cx0), p.x1 = int(cx1);
    const int xs = p.x0 + 4;
    const plyra_test::Rgb above = plyra_test::Pixel(img, xs, int(top) - 2);
    int y = int(top);
    while (y < int(rowBottom) && plyra_test::Distance(plyra_test::Pixel(img, xs, y), above) <= 12) ++y;
    p.y0 = y;
    const plyra_test::Rgb frame = plyra_test::Pixel(img, xs, y + 3);
    while (y < int(rowBottom) + 8 && plyra_test::Distance(plyra_test::Pixel(img, xs, y), frame) <= 12) ++y;
    p.y1 = y;
    if (p.y1 - p.y0 < 8) return p;
    int x = p.x1 - 2;
    while (x > p.x0 && plyra_test::Distance(plyra_test::Pixel(img, x, p.y0 + 2), frame) > 12) --x;
    p.arrow_x = x + 1;
    for (int j = p.y0 + 3; j < p.y1 - 3; ++j)
        for (int i = p.x0 + 2; i < p.arrow_x; ++i) {
            if (plyra_test::Distance(plyra_test::Pixel(img, i, j), frame) <= 60) continue;
            ++p.ink;
            if (i >= p.arrow_x - 3) ++p.at_edge;
        }
    return p;
}

struct TipProbe {
    bool shown = false;
    ImRect rect;  // window coordinates
    ImRect screen;  // the same on the screen, and the screen's size
    int screen_w = 0, screen_h = 0;
    float content_w = 0, inner_w = 0;
    int ink = 0;  // pixels of the hint unlike its background
};

// The hint on top, read off a screenshot of the display on which the
// program's window lies at (wx, wy).
TipProbe ProbeTip(const Image& img, int wx, int wy) {
    TipProbe t;
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    if (tip == nullptr || !tip->Active) return t;
    t.shown = true;
    t.rect = tip->Rect();
    t.content_w = tip->ContentSize.x;
    t.inner_w = tip->Size.x - 2.0f * tip->WindowPadding.x;
    t.screen = ImRect(t.rect.Min.x + float(wx), t.rect.Min.y + float(wy), t.rect.Max.x + float(wx), t.rect.Max.y + float(wy));
    t.screen_w = int(img.width), t.screen_h = int(img.height);
    const int x0 = int(t.rect.Min.x) + wx, y0 = int(t.rect.Min.y) + wy;
    const int x1 = int(t.rect.Max.x) + wx, y1 = int(t.rect.Max.y) + wy;
    const plyra_test::Rgb bg = plyra_test::Pixel(img, x0 + 3, y0 + 3);
    for (int y = y0 + 2; y < y1 - 2; ++y)
        for (int x = x0 + 2; x < x1 - 2; ++x)
            if (plyra_test::Distance(plyra_test::Pixel(img, x, y), bg) > 120) ++t.ink;
    return t;
}

// Where screenshots go (PLYRA_SHOT_DIR, else the sandbox), and a hook that
// notes where the program's window lies on the display.
std::filesystem::path ShotDir(const plyra_test::ShellSandbox& sb) {
    const char* dir = std::getenv("PLYRA_SHOT_DIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::path(sb.tmp.path());
}
// The options window at its narrowest (its size constraint's width), as
// tall as the display allows, against the display's right edge.
void PlaceAtNarrowest() {
    const ImVec2 d = ImGui::GetIO().DisplaySize;
    const app::ShellScene* scene = app::CurrentShellScene();
    const float width = 400.0f * std::clamp(scene ? scene->settings->ui_scale : 1.0f, 0.75f, 2.5f);
    ImGui::SetWindowSize(kWindow, ImVec2(width, d.y - 80.0f));
    ImGui::SetWindowPos(kWindow, ImVec2(d.x - width - 1.0f, 40.0f));
}
void NoteWindowPos(app::ShellHooks& hooks, int& wx, int& wy) {
    hooks.on_started = [&wx, &wy](GLFWwindow* w, vesk_uv::render::IRenderer*) {
        pf::GetWindowPosSize(w, &wx, &wy, nullptr, nullptr);
    };
}

}  // namespace

TEST(AutoSeamOptionsWindow, TheSolverNameAndTheHintsAreWholeAtTheDisplayEdge) {
    PLYRA_SKIP_WITHOUT_SPIDER();
    plyra_test::ShellSandbox sb;
    sb.Enter();
    const std::filesystem::path shots = ShotDir(sb);
    int wx = 0, wy = 0;
    app::ShellHooks hooks;
    NoteWindowPos(hooks, wx, wy);
    auto at = [&](float x, float y) { return plyra_test::XdoAt(x, y, wx, wy); };
    // The window is placed once it exists: at its narrowest, as tall as the
    // display allows, against the display's right edge.
    bool place = false;
    hooks.draw_gui = [&] {
        // Frames keep coming while the script waits for them.
        UiAnim::AnimatingFlag() = true;
        if (!place || ImGui::FindWindowByName(kWindow) == nullptr) return;
        place = false;
        PlaceAtNarrowest();
    };

    ComboProbe combo;
    TipProbe combo_tip, gap_tip;
    ImVec2 display;
    float header_y = -1;
    int phase = 0, waited = 0;
    std::string pending;
    uint64_t next = 40;
    hooks.keep_running = [&](const app::ShellStats& s) {
        if (s.iterations >= 30000) return false;
        app::ShellScene* scene = app::CurrentShellScene();
        if (scene == nullptr || s.frames_drawn < next) return true;
        next = s.frames_drawn + 2;
        if (!pending.empty()) {
            const size_t bar = pending.find('|');
            plyra_test::Xdo(pending.substr(0, bar));
            pending = bar == std::string::npos ? std::string() : pending.substr(bar + 1);
            return true;
        }
        display = ImGui::GetIO().DisplaySize;
        ImGuiWindow* body = Body();
        switch (phase) {
            case 0:  // the spider is in: the window narrowed, the options open
                if (scene->live_mesh->P == 0) return true;
                plyra_test::Xdo("search --name Plyra windowfocus --sync %1");
                plyra_test::Xdo("search --name Plyra windowsize %1 900 800");
                scene->settings->show_autoseam_window = true;
                place = true;
                next = s.frames_drawn + 10;
                ++phase;
                return true;
            case 1:  // the body scrolled down by the wheel
                if (body == nullptr) return ++waited < 200;
                pending = "mousemove " + at(body->Pos.x + 40, body->Pos.y + 40);
                for (int i = 0; i < 12; ++i) pending += "|click 5";
                ++phase;
                return true;
            case 2:  // the pointer walks down the body until the advanced header is under it
                if (GImGui->HoveredId != 0 && GImGui->HoveredId == BodyItem("Advanced / Solver##as_adv_hdr")) {
                    pending = "mousedown 1|mouseup 1|mousemove " + at(body->Pos.x + 40, body->Pos.y + 40);
                    for (int i = 0; i < 12; ++i) pending += "|click 5";
                    next = s.frames_drawn + 6;
                    ++phase;
                    return true;
                }
                header_y = header_y < 0 ? body->Pos.y + 4 : header_y + 5;
                if (header_y > body->Pos.y + body->Size.y) {
                    Image shot;
                    plyra_test::Screenshot(shots / "autoseam-no-header.png", shot);
                    return false;
                }
                plyra_test::Xdo("mousemove " + at(body->Pos.x + 40, header_y));
                return true;
            case 3: {  // the combo on a screenshot
                const ImGuiTable* t = AdvancedTable();
                if (t == nullptr) return ++waited < 400;
                Image shot;
                if (!plyra_test::Screenshot(shots / "autoseam-options.png", shot)) return false;
                const ImGuiTableColumn& v = t->Columns[1];
                combo = ProbeCombo(shot, v.WorkMinX + float(wx), v.WorkMaxX + float(wx), t->OuterRect.Min.y + float(wy),
                                   t->OuterRect.Min.y + float(wy) + 3.0f * ImGui::GetFontSize());
                // The pointer on the combo's name: its hint.
                pending = "mousemove " + at(float(combo.x0 + 12) - float(wx), float(combo.y0 + combo.y1) * 0.5f - float(wy));
                next = s.frames_drawn + 12;
                ++phase;
                return true;
            }
            case 4: {
                Image shot;
                if (!plyra_test::Screenshot(shots / "autoseam-solver-hint.png", shot)) return false;
                combo_tip = ProbeTip(shot, wx, wy);
                // The last row's label, "Max Gap Bridge", near the display's edge.
                const ImGuiTable* t = AdvancedTable();
                if (t == nullptr) return false;
                pending = "mousemove " + at(t->Columns[0].WorkMinX + 16.0f, t->RowPosY1 + ImGui::GetFontSize() * 0.8f);
                next = s.frames_drawn + 12;
                ++phase;
                return true;
            }
            case 5: {
                Image shot;
                if (!plyra_test::Screenshot(shots / "autoseam-gap-hint.png", shot)) return false;
                gap_tip = ProbeTip(shot, wx, wy);
                return false;
            }
            default: return false;
        }
    };
    ASSERT_EQ(app::RunShell({"Plyra", plyra_test::SpiderObj().string()}, hooks), 0);
    ASSERT_EQ(phase, 5) << "the options were opened, scrolled and their advanced part shown";

    // The combo: a frame with its arrow, the name drawn, and none of it at
    // the edge where the combo clips its name.
    EXPECT_GE(combo.y1 - combo.y0, 12) << "the combo's frame was found";
    EXPECT_GT(combo.arrow_x, combo.x0 + 40);
    EXPECT_LT(combo.arrow_x, combo.x1);
    EXPECT_GT(combo.ink, 40) << "its name is drawn";
    EXPECT_EQ(combo.at_edge, 0) << "the name ends before the arrow, not cut at it";

    for (const TipProbe* t : {&combo_tip, &gap_tip}) {
        SCOPED_TRACE(t == &combo_tip ? "the Solver hint" : "the Max Gap Bridge hint");
        ASSERT_TRUE(t->shown) << "the hint came up under the pointer";
        EXPECT_GE(t->rect.Min.x, 0.0f);
        EXPECT_GE(t->rect.Min.y, 0.0f);
        EXPECT_LE(t->rect.Max.x, display.x) << "inside the display's right edge";
        EXPECT_LE(t->rect.Max.y, display.y);
        EXPECT_GE(t->screen.Min.x, 0.0f) << "and on the screen";
        EXPECT_LE(t->screen.Max.x, float(t->screen_w));
        EXPECT_LE(t->screen.Max.y, float(t->screen_h));
        EXPECT_LE(t->content_w, t->inner_w + 1.0f) << "its text fits its frame";
        EXPECT_GT(t->ink, 150) << "its text is drawn";
    }
}

namespace {

plyra_test::Rgb Rgb8(const ImVec4& c) {
    return {uint8_t(std::lround(c.x * 255.0f)), uint8_t(std::lround(c.y * 255.0f)), uint8_t(std::lround(c.z * 255.0f))};
}

// One slider of a table's value column on a screenshot: its grab's span
// (pixels of the grab's colour) and the value's ink (pixels of the text
// colour) on the grab's rows, inside the grab and beside it.
struct SliderProbe {
    int y0 = 0, y1 = 0, gx0 = 0, gx1 = 0;
    int ink_on_grab = 0, ink_beside = 0;
};

// The grabs are found row by row down the column [x0, x1) between y0 and
// y1 (screen pixels): a run of rows with the grab's colour is one slider.
std::vector<SliderProbe> ProbeSliders(const Image& img, int x0, int x1, int y0, int y1, plyra_test::Rgb grab,
                                      plyra_test::Rgb text) {
    std::vector<SliderProbe> out;
    x0 = std::max(x0, 0), x1 = std::min(x1, int(img.width));
    y0 = std::max(y0, 0), y1 = std::min(y1, int(img.height));
    SliderProbe cur;
    bool open = false;
    auto close = [&] {
        if (open && cur.y1 - cur.y0 >= 6) out.push_back(cur);
        open = false;
    };
    for (int y = y0; y < y1; ++y) {
        int n = 0, lo = x1, hi = x0;
        for (int x = x0; x < x1; ++x)
            if (plyra_test::Distance(plyra_test::Pixel(img, x, y), grab) <= 40) ++n, lo = std::min(lo, x), hi = std::max(hi, x);
        if (n < 3) {
            close();
            continue;
        }
        if (!open) cur = SliderProbe{y, y, lo, hi}, open = true;
        cur.y1 = y + 1, cur.gx0 = std::min(cur.gx0, lo), cur.gx1 = std::max(cur.gx1, hi);
    }
    close();
    for (SliderProbe& s : out)
        for (int y = s.y0; y < s.y1; ++y)
            for (int x = x0; x < x1; ++x) {
                if (plyra_test::Distance(plyra_test::Pixel(img, x, y), text) > 60) continue;
                (x >= s.gx0 && x <= s.gx1 ? s.ink_on_grab : s.ink_beside) += 1;
            }
    return out;
}

}  // namespace

TEST(AutoSeamOptionsWindow, SliderValuesLieBesideTheirGrabs) {
    // The options at their narrowest with the advanced part open: every
    // slider's value ("45 deg", "4.0 deg", "1") is drawn whole where its
    // grab is not, on a screenshot of the parameters and of the advanced
    // table scrolled into view.
    PLYRA_SKIP_WITHOUT_SPIDER();
    plyra_test::ShellSandbox sb;
    sb.Enter();
    const std::filesystem::path shots = ShotDir(sb);
    int wx = 0, wy = 0;
    app::ShellHooks hooks;
    NoteWindowPos(hooks, wx, wy);
    bool place = false;
    float scroll_to = -1;
    hooks.draw_gui = [&] {
        UiAnim::AnimatingFlag() = true;
        if (ImGuiWindow* body = Body(); body != nullptr && scroll_to >= 0) {
            ImGui::SetScrollY(body, scroll_to);
            scroll_to = -1;
        }
        if (!place || ImGui::FindWindowByName(kWindow) == nullptr || Body() == nullptr) return;
        place = false;
        PlaceAtNarrowest();
        // The advanced part open, as its header's click leaves it.
        Body()->StateStorage.SetInt(BodyItem("Advanced / Solver##as_adv_hdr"), 1);
    };
    std::vector<SliderProbe> params, advanced;
    plyra_test::Rgb grab{}, text{};
    int phase = 0, waited = 0;
    uint64_t next = 40;
    // The value column of a table on the screenshot, within the body's view.
    auto probe = [&](const Image& shot, const ImGuiTable* t) {
        const ImGuiWindow* body = Body();
        const ImGuiTableColumn& v = t->Columns[1];
        const float top = std::max(t->OuterRect.Min.y, body->InnerClipRect.Min.y);
        const float bottom = std::min(t->OuterRect.Max.y, body->InnerClipRect.Max.y);
        return ProbeSliders(shot, int(v.WorkMinX) + wx, int(v.WorkMaxX) + wx, int(top) + wy, int(bottom) + wy, grab, text);
    };
    hooks.keep_running = [&](const app::ShellStats& s) {
        if (s.iterations >= 30000) return false;
        app::ShellScene* scene = app::CurrentShellScene();
        if (scene == nullptr || s.frames_drawn < next) return true;
        next = s.frames_drawn + 10;
        switch (phase) {
            case 0:
                if (scene->live_mesh->P == 0) return true;
                scene->settings->show_autoseam_window = true;
                place = true;
                ++phase;
                return true;
            case 1: {  // the parameters, at the top of the body
                const ImGuiTable* t = ImGui::TableFindByID(BodyItem("##as_params_tbl"));
                if (t == nullptr || Body() == nullptr) return ++waited < 200;
                grab = Rgb8(ImGui::GetStyle().Colors[ImGuiCol_SliderGrab]);
                text = Rgb8(ImGui::GetStyle().Colors[ImGuiCol_Text]);
                Image shot;
                if (!plyra_test::Screenshot(shots / "autoseam-sliders.png", shot)) return false;
                params = probe(shot, t);
                const ImGuiTable* a = AdvancedTable();
                if (a == nullptr) return false;
                scroll_to = a->OuterRect.Min.y - Body()->Pos.y + Body()->Scroll.y - 10.0f;
                ++phase;
                return true;
            }
            case 2: {  // the advanced table scrolled to the top of the body
                const ImGuiTable* a = AdvancedTable();
                if (a == nullptr) return false;
                Image shot;
                if (!plyra_test::Screenshot(shots / "autoseam-advanced-sliders.png", shot)) return false;
                advanced = probe(shot, a);
                ++phase;
                return false;
            }
            default: return false;
        }
    };
    ASSERT_EQ(app::RunShell({"Plyra", plyra_test::SpiderObj().string()}, hooks), 0);
    ASSERT_EQ(phase, 3) << "the options were opened and their advanced part scrolled into view";
    // Placement, Stretch Tolerance, Seam Straightness, Crease Angle; then
    // Target Islands, Min Island Polys, Planar Tolerance, Cone Angle, Smooth
    // Rings and Max Gap Bridge.
    EXPECT_EQ(params.size(), 4u);
    EXPECT_GE(advanced.size(), 5u);
    for (const std::vector<SliderProbe>* list : {&params, &advanced})
        for (const SliderProbe& p : *list) {
            SCOPED_TRACE(testing::Message() << "the slider at y " << p.y0 << ".." << p.y1 << ", grab x " << p.gx0 << ".."
                                            << p.gx1);
            EXPECT_EQ(p.ink_on_grab, 0) << "the value is not drawn over the grab";
            EXPECT_GT(p.ink_beside, 4) << "the value is drawn";
        }
}
