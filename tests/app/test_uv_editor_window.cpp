// The UV editor window in the real shell under Xvfb: a canvas on three
// generated islands hosted in a shell GUI window, driven through xdotool.
// After each gesture the test reads the selection, UVs, camera and undo
// depth; screenshots are probed for the tile outline, the "1001" label, the
// tint of selected faces and the compute progress bar, and, on a cut grid,
// for what the tools draw over the image (the hovered edge, both sides of a
// selected seam edge with their dashed link, the Target Weld guide) and for
// the renderer's transform preview with the overlays that follow it.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/editor/canvas_probe.h"
#include "app/shell.h"
#include "app/shell_scene.h"
#include "bridge/shm_server.h"
#include "core/selection/selection_state.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "io/image_decode.h"
#include "platform/platform_window.h"
#include "render/gl2d/opengl_renderer_2d.h"
#include "render/renderer.h"
#include "tests/app/shell_sandbox.h"
#include "tests/app/window_probes.h"
#include "tests/app/xdo_script.h"
#include "tests/support/bridge_rig.h"
#include "tests/support/editor_meshes.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/ui_anim.h"

namespace app = plyra::app;
namespace pf = plyra::platform;

namespace {

using plyra_test::Distance;
using plyra_test::Pixel;
using plyra_test::TokenRGB;

using plyra_test::Xdo;
using plyra_test::XdoKey;
using plyra_test::XdoOffset;
using Step = plyra_test::XdoStep;

std::string Click(const std::string& at, const char* mods = nullptr) { return plyra_test::XdoClick(at, 1, mods); }
std::string Drag(const std::string& a, const std::string& b, const char* mods = nullptr) {
    return plyra_test::XdoDrag(a, b, mods);
}
bool MenuOpen() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); }

// The script of the running step: its input, sent a part every few frames.
plyra_test::XdoScript* g_script = nullptr;
void Script(const std::string& s) { g_script->Input(s); }

struct Editor {
    std::shared_ptr<SharedMesh> mesh;
    SelectionState selection;
    ShmServer bridge{plyra::test::UniqueBridgeSuffix()};
    std::unique_ptr<UVCanvas> canvas;

    static plyra::test::IslandGridOptions ThreeIslands() {
        plyra::test::IslandGridOptions o;
        o.islands_x = 3;
        o.pitch = 0.32f;
        o.size = 0.28f;
        return o;
    }
    explicit Editor(const plyra::test::IslandGridOptions& o = ThreeIslands()) {
        mesh = plyra::test::MakeIslandGridPtr(o);
        canvas = std::make_unique<UVCanvas>(mesh);
        DocOf(*canvas).links.selection = &selection;
        canvas->SyncFromSharedMesh(true);
        selection.BuildTopology(*mesh, false);
        selection.RebuildUVIslands(*mesh, false);
        selection.SetElementMode(SelectionElement::Face, true);
    }
    std::vector<uint32_t> Selected() const {
        std::vector<uint32_t> out;
        for (uint32_t p = 0; p < mesh->P; ++p)
            if (selection.IsPolySelected(p)) out.push_back(p);
        return out;
    }
    size_t UndoDepth() { return canvas->UndoHistory().undo_timeline.size(); }
};


// Pixels of the rectangle [x0, x1] x [y0, y1] within `tol` of `rgb`.
int CountNear(const vesk_uv::render::DecodedImageRGBA8& img, int x0, int y0, int x1, int y1, std::array<int, 3> rgb,
              int tol) {
    int n = 0;
    for (int y = std::max(y0, 0); y <= std::min(y1, int(img.height) - 1); ++y)
        for (int x = std::max(x0, 0); x <= std::min(x1, int(img.width) - 1); ++x)
            if (Distance(Pixel(img, x, y), rgb) < tol) ++n;
    return n;
}

// Pixels of the rectangle that `shot` moved toward `rgb` from `ref` by more
// than `by`: a drawing blended over the image shows up whatever its alpha.
int CountToward(const vesk_uv::render::DecodedImageRGBA8& shot, const vesk_uv::render::DecodedImageRGBA8& ref,
                int x0, int y0, int x1, int y1, std::array<int, 3> rgb, int by) {
    int n = 0;
    for (int y = std::max(y0, 0); y <= std::min(y1, int(shot.height) - 1); ++y)
        for (int x = std::max(x0, 0); x <= std::min(x1, int(shot.width) - 1); ++x)
            if (Distance(Pixel(ref, x, y), rgb) - Distance(Pixel(shot, x, y), rgb) > by) ++n;
    return n;
}

// The lengths of the runs of pixels within `tol` of `rgb` along row y.
std::vector<int> RunsAlongRow(const vesk_uv::render::DecodedImageRGBA8& img, int y, int x0, int x1,
                              std::array<int, 3> rgb, int tol) {
    std::vector<int> runs;
    int run = 0;
    for (int x = x0; x <= x1; ++x) {
        if (Distance(Pixel(img, x, y), rgb) < tol) {
            ++run;
        } else if (run > 0) {
            runs.push_back(run);
            run = 0;
        }
    }
    if (run > 0) runs.push_back(run);
    return runs;
}

// The editor alone in the shell's window, without the shell's own GUI: its
// 2D renderer from the shell's device, the window's screen position into
// wx and wy, frames kept coming between input events.
app::ShellHooks HostEditor(Editor& ed, int& wx, int& wy) {
    app::ShellHooks hooks;
    hooks.draw_shell_gui = false;
    UVCanvas& c = *ed.canvas;
    hooks.on_device = [&c](vesk_uv::render::IRenderer* r) { ASSERT_TRUE(c.Init(r)); };
    hooks.on_started = [&wx, &wy](GLFWwindow* w, vesk_uv::render::IRenderer*) {
        pf::GetWindowPosSize(w, &wx, &wy, nullptr, nullptr);
    };
    hooks.draw_gui = [&ed] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 700));
        ed.canvas->Render(ed.bridge, nullptr, "2D UV Viewport");
        UiAnim::AnimatingFlag() = true;
    };
    hooks.on_stopping = [&c](const app::ShellStats&) { c.Cleanup(); };
    return hooks;
}

// A screenshot of the whole display, through `file`.
void Shoot(const std::filesystem::path& file, vesk_uv::render::DecodedImageRGBA8& img) {
    ASSERT_TRUE(plyra_test::Screenshot(file, img)) << "no screenshot";
}

// Runs the steps in the shell: each act a few frames after the last check,
// its script sent a part every 3 frames, then its check.
void RunSteps(app::ShellHooks& hooks, std::vector<Step> steps, const std::function<bool()>& ready = [] { return true; }) {
    plyra_test::XdoScript script;
    script.steps = std::move(steps);
    g_script = &script;
    hooks.keep_running = [&](const app::ShellStats& s) {
        if (!ready()) return s.iterations < 20000;
        return script.Advance(s.frames_drawn) && s.iterations < 20000;
    };
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    EXPECT_EQ(script.step, script.steps.size());
    g_script = nullptr;
}

}  // namespace

TEST(UVEditorWindow, GesturesAndScreenshotsInTheShell) {
    plyra_test::ShellSandbox sb;
    sb.Enter();
    Xdo("mousemove 5 5");
    Editor ed;
    UVCanvas& c = *ed.canvas;
    int wx = 0, wy = 0;
    app::ShellHooks hooks = HostEditor(ed, wx, wy);
    auto screen = [&](float u, float v) {
        const ImVec2 p = WinOf(c).view.camera.UVToScreen(u, v, ImVec2(WinOf(c).view.canvas_origin[0], WinOf(c).view.canvas_origin[1]));
        return std::to_string(int(std::lround(p.x)) + wx) + " " + std::to_string(int(std::lround(p.y)) + wy);
    };
    auto quad = [&](uint32_t p) {  // centre of quad p (2 x 2 quads per island)
        const uint32_t k = p / 4, q = p % 4;
        return screen(0.32f * float(k) + ((q % 2) ? 0.21f : 0.07f), (q >= 2) ? 0.21f : 0.07f);
    };
    auto shoot = [&](vesk_uv::render::DecodedImageRGBA8& img) { Shoot(sb.tmp / "screen.png", img); };
    std::vector<float> before;
    size_t depth = 0;
    Camera2D cam;
    // The right button bound to 2D Pan, for the step that pans with it.
    vesk_uv::AppSettings settings;
    settings.cam_mouse[6] = vesk_uv::MouseBind{1, false, false, false};
    const std::vector<Step> steps = {
        // Without a window manager the keyboard goes where the focus is put.
        {"first frame framed and drawn", [] { Xdo("search --name Plyra windowfocus --sync %1"); },
         [&] {
             vesk_uv::render::DecodedImageRGBA8 img;
             shoot(img);
             if (img.pixels.empty()) return;
             // The tile outline at UV (0, 0) and the "1001" label above it.
             const ImVec2 o = WinOf(c).view.camera.UVToScreen(0, 0, ImVec2(WinOf(c).view.canvas_origin[0], WinOf(c).view.canvas_origin[1]));
             const int x = int(o.x) + wx, y = int(o.y) + wy;
             int near = 1 << 30;
             for (int dy = -2; dy <= 2; ++dy)
                 for (int dx = 2; dx <= 30; ++dx)
                     near = std::min(near, Distance(Pixel(img, x + dx, y + dy), TokenRGB("uv_udim_border")));
             EXPECT_LT(near, 60) << "tile outline";
             int labelPixels = 0;
             const auto bg = Pixel(img, x + 40, y - 30);
             for (int dy = -19; dy < -6; ++dy)
                 for (int dx = 6; dx < 34; ++dx)
                     if (Distance(Pixel(img, x + dx, y + dy), bg) > 90) ++labelPixels;
             EXPECT_GT(labelPixels, 12) << "1001 label";
         }},
        {"click selects", [&] { Script(Click(quad(1))); },
         [&] { EXPECT_EQ(ed.Selected(), std::vector<uint32_t>{1}); }},
        {"shift click adds", [&] { Script(Click(quad(5), "shift")); },
         [&] { EXPECT_EQ(ed.Selected(), (std::vector<uint32_t>{1, 5})); }},
        {"ctrl click removes", [&] { Script(Click(quad(1), "ctrl")); },
         [&] { EXPECT_EQ(ed.Selected(), std::vector<uint32_t>{5}); }},
        {"shift click adds it back", [&] { Script(Click(quad(1), "shift")); },
         [&] { EXPECT_EQ(ed.Selected(), (std::vector<uint32_t>{1, 5})); }},
        {"shift+ctrl click removes", [&] { Script(Click(quad(1), "shift+ctrl")); },
         [&] { EXPECT_EQ(ed.Selected(), std::vector<uint32_t>{5}); }},
        {"shift miss keeps", [&] { Script(Click(screen(0.3f, 0.4f), "shift")); },
         [&] { EXPECT_EQ(ed.Selected(), std::vector<uint32_t>{5}); }},
        {"selected faces are tinted",
         [] {},
         [&] {
             vesk_uv::render::DecodedImageRGBA8 img;
             shoot(img);
             if (img.pixels.empty()) return;
             int sx, sy, ux, uy;
             std::sscanf(quad(5).c_str(), "%d %d", &sx, &sy);
             std::sscanf(quad(4).c_str(), "%d %d", &ux, &uy);
             EXPECT_GT(Distance(Pixel(img, sx + 3, sy + 3), Pixel(img, ux + 3, uy + 3)), 30);
         }},
        {"plain miss deselects", [&] { Script(Click(screen(0.3f, 0.4f))); },
         [&] { EXPECT_TRUE(ed.Selected().empty()); }},
        {"box drag replaces",
         [&] {
             Script("mousemove " + screen(-0.02f, -0.02f) + "|mousedown 1|mousemove " + screen(0.15f, 0.12f) +
                    "|mousemove " + screen(0.3f, 0.3f) + "|mouseup 1");
         },
         [&] { EXPECT_EQ(ed.Selected(), (std::vector<uint32_t>{0, 1, 2, 3})); }},
        {"undo restores the selection", [&] { c.Undo(); }, [&] { EXPECT_TRUE(ed.Selected().empty()); }},
        // Box drags by modifier, each one selection step: replace island 1,
        // Shift adds the quad at corner (0, 0), Ctrl takes away the quad at
        // (0.6, 0.28), Shift+Ctrl keeps what lies in island 1.
        {"box replaces island 1", [&] { depth = ed.UndoDepth(); Script(Drag(screen(0.30f, -0.02f), screen(0.62f, 0.30f))); },
         [&] {
             EXPECT_EQ(ed.Selected(), (std::vector<uint32_t>{4, 5, 6, 7}));
             EXPECT_EQ(ed.UndoDepth(), depth + 1);
         }},
        {"shift box adds", [&] { Script(Drag(screen(-0.03f, -0.03f), screen(0.03f, 0.03f), "shift")); },
         [&] {
             EXPECT_EQ(ed.Selected(), (std::vector<uint32_t>{0, 4, 5, 6, 7}));
             EXPECT_EQ(ed.UndoDepth(), depth + 2);
         }},
        {"ctrl box removes", [&] { Script(Drag(screen(0.57f, 0.25f), screen(0.63f, 0.31f), "ctrl")); },
         [&] {
             EXPECT_EQ(ed.Selected(), (std::vector<uint32_t>{0, 4, 5, 6}));
             EXPECT_EQ(ed.UndoDepth(), depth + 3);
         }},
        {"shift+ctrl box intersects",
         [&] { Script(Drag(screen(0.30f, -0.02f), screen(0.62f, 0.30f), "shift+ctrl")); },
         [&] {
             EXPECT_EQ(ed.Selected(), (std::vector<uint32_t>{4, 5, 6}));
             EXPECT_EQ(ed.UndoDepth(), depth + 4);
         }},
        {"a lasso round island 2 replaces",
         [&] {
             ed.selection.SetShapeTool(SelectionShape::Lasso);
             Script("mousemove " + screen(0.62f, 0.31f) + "|mousedown 1|mousemove " + screen(0.96f, 0.31f) +
                    "|mousemove " + screen(0.96f, -0.02f) + "|mousemove " + screen(0.62f, -0.02f) + "|mouseup 1");
         },
         [&] {
             EXPECT_EQ(ed.Selected(), (std::vector<uint32_t>{8, 9, 10, 11}));
             EXPECT_EQ(ed.UndoDepth(), depth + 5);
         }},
        {"a two-point lasso changes nothing",
         [&] { Script("mousemove " + screen(0.1f, 0.5f) + "|mousedown 1|mousemove " + screen(0.3f, 0.5f) + "|mouseup 1"); },
         [&] {
             EXPECT_EQ(ed.Selected(), (std::vector<uint32_t>{8, 9, 10, 11}));
             EXPECT_EQ(ed.UndoDepth(), depth + 5);
         }},
        {"undo takes the lasso back",
         [&] {
             ed.selection.SetShapeTool(SelectionShape::Box);
             c.Undo();
         },
         [&] { EXPECT_EQ(ed.Selected(), (std::vector<uint32_t>{4, 5, 6})); }},
        // Clicks in the other modes: the lower right corner of island 0, the
        // lower edge of quad 0, island 2 by one of its quads.
        {"vertex click",
         [&] {
             ed.selection.SetElementMode(SelectionElement::Vertex, true);
             depth = ed.UndoDepth();
             Script(Click(screen(0.28f, 0.0f)));
         },
         [&] {
             EXPECT_EQ(ed.selection.selected_vert_count, 1u);
             EXPECT_EQ(ed.UndoDepth(), depth + 1);
         }},
        {"edge click",
         [&] {
             ed.selection.SetElementMode(SelectionElement::Edge, true);
             Script(Click(screen(0.07f, 0.0f)));
         },
         [&] {
             EXPECT_EQ(ed.selection.selected_edge_count, 1u);
             EXPECT_EQ(ed.UndoDepth(), depth + 2);
         }},
        {"island click",
         [&] {
             ed.selection.SetElementMode(SelectionElement::Island, true);
             Script(Click(quad(9)));
         },
         [&] {
             EXPECT_EQ(ed.Selected(), (std::vector<uint32_t>{8, 9, 10, 11}));
             EXPECT_EQ(ed.UndoDepth(), depth + 3);
         }},
        {"back to faces, nothing selected",
         [&] {
             ed.selection.SetElementMode(SelectionElement::Face, true);
             ed.selection.DeselectAll();
         },
         [&] { EXPECT_TRUE(ed.Selected().empty()); }},
        {"the middle-button drag pans",
         [&] {
             cam = WinOf(c).view.camera;
             Script("mousemove " + screen(0.5f, 0.5f) + "|mousedown 2|mousemove " + XdoOffset(screen(0.5f, 0.5f), 30, 10) +
                    "|mousemove " + XdoOffset(screen(0.5f, 0.5f), 60, 20) + "|mouseup 2");
         },
         [&] {
             // The pan follows the pointer from the frame the drag is seen.
             const float dx = WinOf(c).view.camera.pan.x - cam.pan.x, dy = WinOf(c).view.camera.pan.y - cam.pan.y;
             EXPECT_GE(dx, 25.0f);
             EXPECT_LE(dx, 61.0f);
             EXPECT_NEAR(dy, dx / 3.0f, 2.0f);
             EXPECT_FLOAT_EQ(WinOf(c).view.camera.zoom, cam.zoom);
             EXPECT_FALSE(MenuOpen());
         }},
        {"a right-button pan opens no menu",
         [&] {
             DocOf(c).links.settings = &settings;
             cam = WinOf(c).view.camera;
             Script("mousemove " + screen(0.5f, 0.5f) + "|mousedown 3|mousemove " + XdoOffset(screen(0.5f, 0.5f), -20, 0) +
                    "|mousemove " + XdoOffset(screen(0.5f, 0.5f), -40, 0) + "|mouseup 3");
         },
         [&] {
             DocOf(c).links.settings = nullptr;
             EXPECT_FALSE(MenuOpen());
         }},
        {"frame all, then selected",
         [&] {
             c.FrameAll();
             cam = WinOf(c).view.camera;
             ed.selection.SelectPoly(0, true);
             c.FrameSelected();
         },
         [&] {
             // The framed quad is centred and drawn larger than the tile.
             EXPECT_GT(WinOf(c).view.camera.zoom, cam.zoom * 2.0f);
             const ImVec2 mid = WinOf(c).view.camera.UVToScreen(0.07f, 0.07f, ImVec2(0, 0));
             EXPECT_NEAR(mid.x, c.CanvasSize().x * 0.5f, 3.0f);
             EXPECT_NEAR(mid.y, c.CanvasSize().y * 0.5f, 3.0f);
             ed.selection.DeselectAll();
             c.FrameAll();
         }},
        {"wheel zoom keeps the cursor's UV",
         [&] {
             cam = WinOf(c).view.camera;
             Script("mousemove " + screen(0.4f, 0.2f) + "|click 4");
         },
         [&] {
             EXPECT_GT(WinOf(c).view.camera.zoom, cam.zoom * 1.1f);
             const ImVec2 at = WinOf(c).view.camera.UVToScreen(0.4f, 0.2f, ImVec2(0, 0));
             const ImVec2 was = cam.UVToScreen(0.4f, 0.2f, ImVec2(0, 0));
             EXPECT_NEAR(at.x, was.x, 1.5f);
             EXPECT_NEAR(at.y, was.y, 1.5f);
         }},
        {"G, 40 px at zoom 400 and a click move by 0.1",
         [&] {
             Script(Click(quad(1)));
         },
         [&] {
             WinOf(c).view.camera.SetPanZoom(ImVec2(60, 60), 400.0f);
             before = ed.mesh->uvs;
             depth = ed.UndoDepth();
         }},
        {"G started", [&] { Script("mousemove " + quad(1) + "|" + XdoKey("g")); },
         [&] { EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 1); }},
        {"moved and committed",
         [&] {
             int x, y;
             std::sscanf(quad(1).c_str(), "%d %d", &x, &y);
             Script(Click(std::to_string(x + 40) + " " + std::to_string(y)));
         },
         [&] {
             EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 0);
             EXPECT_EQ(ed.UndoDepth(), depth + 1);
             EXPECT_EQ(ed.Selected(), std::vector<uint32_t>{1});
             for (uint32_t l = 4; l < 8; ++l) EXPECT_NEAR(ed.mesh->uvs[2 * l], before[2 * l] + 0.1f, 1e-4f);
             EXPECT_FLOAT_EQ(ed.mesh->uvs[0], before[0]);
         }},
        {"Ctrl+Z restores the UVs", [&] { c.Undo(); }, [&] { EXPECT_EQ(ed.mesh->uvs, before); }},
        {"R then Escape restores exactly",
         [&] {
             int x, y;
             std::sscanf(quad(1).c_str(), "%d %d", &x, &y);
             Script("mousemove " + quad(1) + "|" + XdoKey("r") + "|mousemove " + std::to_string(x + 30) + " " +
                    std::to_string(y - 40) + "|" + XdoKey("Escape"));
         },
         [&] {
             EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 0);
             EXPECT_EQ(ed.mesh->uvs, before);
             EXPECT_EQ(ed.Selected(), std::vector<uint32_t>{1});
         }},
        {"S with the Y lock doubles V about the pivot",
         [&] {
             depth = ed.UndoDepth();
             const std::string p = screen(0.21f, 0.07f);
             Script("mousemove " + XdoOffset(p, 40, 0) + "|" + XdoKey("s") + "|mousemove " + XdoOffset(p, 80, 0) + "|" +
                    XdoKey("y") + "|" + XdoKey("Return"));
         },
         [&] {
             EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 0);
             EXPECT_EQ(ed.UndoDepth(), depth + 1);
             for (uint32_t l = 4; l < 8; ++l) {
                 EXPECT_FLOAT_EQ(ed.mesh->uvs[2 * l], before[2 * l]) << "U stays under the Y lock";
                 EXPECT_NEAR(ed.mesh->uvs[2 * l + 1], 0.07f + 2.0f * (before[2 * l + 1] - 0.07f), 2e-3f);
             }
             c.Undo();
             EXPECT_EQ(ed.mesh->uvs, before);
         }},
        {"gizmo centre dragged 40 px moves by 0.1",
         [&] {
             before = ed.mesh->uvs;
             depth = ed.UndoDepth();
             ImVec2 mn, mx, cc;
             c.GetGizmoScreenBounds(ImVec2(WinOf(c).view.canvas_origin[0], WinOf(c).view.canvas_origin[1]), mn, mx, cc);
             const int x = int(std::lround(cc.x)) + wx, y = int(std::lround(cc.y)) + wy;
             Script("mousemove " + std::to_string(x) + " " + std::to_string(y) + "|mousedown 1|mousemove " +
                    std::to_string(x + 20) + " " + std::to_string(y) + "|mousemove " + std::to_string(x + 40) + " " +
                    std::to_string(y) + "|mouseup 1");
         },
         [&] {
             EXPECT_EQ(WinOf(c).transform.active_gizmo_handle, 0);
             EXPECT_EQ(ed.UndoDepth(), depth + 1);
             EXPECT_EQ(ed.Selected(), std::vector<uint32_t>{1});
             for (uint32_t l = 4; l < 8; ++l) EXPECT_NEAR(ed.mesh->uvs[2 * l], before[2 * l] + 0.1f, 1e-4f);
             c.Undo();
             EXPECT_EQ(ed.mesh->uvs, before);
         }},
        {"a right click opens the context menu", [&] { Script("mousemove " + screen(0.3f, 0.45f) + "|click 3"); },
         [&] {
             ImGuiWindow* w = ImGui::FindWindowByName("2D UV Viewport");
             ASSERT_NE(w, nullptr);
             const ImGuiID id = ImHashStr("UVContextMenuPopup", 0, w->ID);
             bool open = false;
             for (const ImGuiPopupData& p : ImGui::GetCurrentContext()->OpenPopupStack) open |= p.PopupId == id;
             EXPECT_TRUE(open);
             vesk_uv::render::DecodedImageRGBA8 img;
             shoot(img);
             if (img.pixels.empty() || !open) return;
             // The heading row of the menu is drawn over the canvas.
             ImGuiWindow* menu = nullptr;
             for (ImGuiWindow* m : ImGui::GetCurrentContext()->Windows)
                 if ((m->Flags & ImGuiWindowFlags_Popup) && m->Active) menu = m;
             ASSERT_NE(menu, nullptr);
             EXPECT_GE(menu->Size.x, 240.0f);
             int accent = 0;
             for (int dy = 4; dy < 24; ++dy)
                 for (int dx = 8; dx < 200; ++dx)
                     if (Distance(Pixel(img, int(menu->Pos.x) + dx + wx, int(menu->Pos.y) + dy + wy),
                                  TokenRGB("accent_primary")) < 60)
                         ++accent;
             EXPECT_GT(accent, 20) << "menu heading";
         }},
        {"a click outside closes the menu", [&] { Script(Click(screen(0.9f, 0.9f))); },
         [&] { EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)); }},
        {"compute progress bar",
         [&] {
             JobsOf(c).job.job_cancel.store(false);
             JobsOf(c).job.job_progress.store(0.5f);
             JobsOf(c).job.job_running.store(true);
         },
         [&] {
             vesk_uv::render::DecodedImageRGBA8 img;
             shoot(img);
             JobsOf(c).job.job_running.store(false);
             if (img.pixels.empty()) return;
             const UVCanvas::HudGeometry g =
                 UVCanvas::ComputeHudGeometry(ImVec2(WinOf(c).view.canvas_origin[0], WinOf(c).view.canvas_origin[1]), c.CanvasSize());
             // The bar's panel and its half-filled strip.
             const auto panel = Pixel(img, int(g.x + g.W * 0.5f) + wx, int(g.y + 3) + wy);
             EXPECT_LT(Distance(panel, TokenRGB("panel_bg")), 40);
             const auto strip = Pixel(img, int(g.x + g.W * 0.25f) + wx, int(g.y + g.H - 2) + wy);
             EXPECT_LT(Distance(strip, TokenRGB("accent_primary")), 90);
         }},
    };
    RunSteps(hooks, steps);
}

// The real shell with its own panels: the keys it dispatches reach the 2D
// view hosted in its "2D UV Viewport" panel.
TEST(UVEditorWindow, ShellKeysOverTheHostedView) {
    plyra_test::ShellSandbox sb;
    sb.Enter();
    sb.SkipWelcome();
    Xdo("mousemove 5 5");
    app::ShellHooks hooks;
    int wx = 0, wy = 0;
    app::ShellScene* scene = nullptr;
    hooks.on_started = [&](GLFWwindow* w, vesk_uv::render::IRenderer*) {
        pf::GetWindowPosSize(w, &wx, &wy, nullptr, nullptr);
        scene = app::CurrentShellScene();
        plyra::test::IslandGridOptions o;
        o.islands_x = 3;
        o.pitch = 0.32f;
        o.size = 0.28f;
        scene->ReplaceLiveMesh(plyra::test::MakeIslandGrid(o), false, true);
    };
    hooks.draw_gui = [] { UiAnim::AnimatingFlag() = true; };
    auto C = [&]() -> UVCanvas& { return *scene->canvas; };
    auto sel = [&]() -> SelectionState& { return scene->selection; };
    auto screen = [&](float u, float v) {
        const ImVec2 p = WinOf(C()).view.camera.UVToScreen(u, v, ImVec2(WinOf(C()).view.canvas_origin[0], WinOf(C()).view.canvas_origin[1]));
        return std::to_string(int(std::lround(p.x)) + wx) + " " + std::to_string(int(std::lround(p.y)) + wy);
    };
    auto selected = [&] {
        std::vector<uint32_t> out;
        for (uint32_t p = 0; p < C().Mesh().P; ++p)
            if (sel().IsPolySelected(p)) out.push_back(p);
        return out;
    };
    auto depth = [&] { return C().UndoHistory().undo_timeline.size(); };
    size_t depth0 = 0;
    bool pathMode = false;
    std::vector<float> before;
    Camera2D cam;
    const std::vector<Step> steps = {
        {"the islands are shown", [] { Xdo("search --name Plyra windowfocus --sync %1"); },
         [&] {
             ASSERT_EQ(C().Mesh().P, 12u);
             sel().SetElementMode(SelectionElement::Face, true);
             sel().SetShapeTool(SelectionShape::Box);
         }},
        {"D over the view chooses the live wire",
         [&] {
             pathMode = scene->settings->edge_shortest_path_mode;
             Script("mousemove " + screen(0.5f, 0.6f) + "|" + XdoKey("d"));
         },
         [&] {
             EXPECT_EQ(sel().shape_tool, SelectionShape::Wire);
             EXPECT_EQ(scene->settings->edge_shortest_path_mode, pathMode) << "the Box pod's Path pill";
             sel().SetShapeTool(SelectionShape::Box);
             sel().SetElementMode(SelectionElement::Face, true);
         }},
        {"a click selects", [&] { depth0 = depth(); Script(Click(screen(0.21f, 0.07f))); },
         [&] {
             EXPECT_EQ(selected(), std::vector<uint32_t>{1});
             EXPECT_EQ(depth(), depth0 + 1);
         }},
        {"Ctrl+Z takes the click back", [&] { Script(XdoKey("ctrl+z")); },
         [&] {
             EXPECT_TRUE(selected().empty());
             EXPECT_EQ(depth(), depth0);
         }},
        {"the click again", [&] { Script(Click(screen(0.21f, 0.07f))); },
         [&] { EXPECT_EQ(selected(), std::vector<uint32_t>{1}); }},
        {"F frames the selection",
         [&] {
             cam = WinOf(C()).view.camera;
             Script("mousemove " + screen(0.5f, 0.6f) + "|" + XdoKey("f"));
         },
         [&] {
             EXPECT_GT(WinOf(C()).view.camera.zoom, cam.zoom * 2.0f);
             const ImVec2 mid = WinOf(C()).view.camera.UVToScreen(0.21f, 0.07f, ImVec2(0, 0));
             EXPECT_NEAR(mid.x, C().CanvasSize().x * 0.5f, 3.0f);
             EXPECT_NEAR(mid.y, C().CanvasSize().y * 0.5f, 3.0f);
         }},
        {"Ctrl+F frames everything", [&] { Script(XdoKey("ctrl+f")); },
         [&] {
             EXPECT_LT(WinOf(C()).view.camera.zoom, cam.zoom * 1.5f);
             WinOf(C()).view.camera.SetPanZoom(ImVec2(60, 60), 400.0f);
         }},
        {"G then Escape: the UVs come back and the selection stays",
         [&] {
             before = C().Mesh().uvs;
             depth0 = depth();
             Script("mousemove " + screen(0.3f, 0.2f) + "|" + XdoKey("g") + "|mousemove " +
                    XdoOffset(screen(0.3f, 0.2f), 40, 0) + "|" + XdoKey("Escape"));
         },
         [&] {
             EXPECT_EQ(WinOf(C()).transform.modal_transform_mode, 0);
             EXPECT_EQ(C().Mesh().uvs, before);
             EXPECT_EQ(selected(), std::vector<uint32_t>{1});
             EXPECT_EQ(depth(), depth0);
         }},
        {"G, X lock, Enter: one step along U only",
         [&] {
             Script("mousemove " + screen(0.3f, 0.2f) + "|" + XdoKey("g") + "|mousemove " +
                    XdoOffset(screen(0.3f, 0.2f), 40, -40) + "|" + XdoKey("x") + "|" + XdoKey("Return"));
         },
         [&] {
             EXPECT_EQ(WinOf(C()).transform.modal_transform_mode, 0);
             EXPECT_EQ(depth(), depth0 + 1);
             for (uint32_t l = 4; l < 8; ++l) {
                 EXPECT_NEAR(C().Mesh().uvs[2 * l], before[2 * l] + 0.1f, 1e-4f);
                 EXPECT_FLOAT_EQ(C().Mesh().uvs[2 * l + 1], before[2 * l + 1]);
             }
             EXPECT_STRNE(C().StatusText(), "");
         }},
        {"Ctrl+Z after the commit", [&] { Script(XdoKey("ctrl+z")); },
         [&] {
             EXPECT_EQ(C().Mesh().uvs, before);
             EXPECT_EQ(selected(), std::vector<uint32_t>{1});
         }},
        {"a second Escape with nothing running deselects",
         [&] { Script("mousemove " + screen(0.5f, 0.6f) + "|" + XdoKey("Escape")); },
         [&] { EXPECT_TRUE(selected().empty()); }},
    };
    RunSteps(hooks, steps, [&] { return scene != nullptr; });
}

// What the tools draw over the renderer's image, read from the screen: a 4 x 4
// grid cut along U = 0.2 with its right half moved 0.1 away, so the edges of
// the cut have a side at U 0.2 and one at U 0.3; the camera shows 1000 px per
// UV unit. Hovering an edge highlights it; a selected cut edge shows both its
// sides joined by a dashed link; G shows the renderer's transform preview with
// the mesh untouched and the overlays following it, Escape takes it back; the
// Target Weld tool guides to the other side and welds on release.
TEST(UVEditorWindow, ToolFeedbackAndTransformPreviewOnScreen) {
    plyra_test::ShellSandbox sb;
    sb.Enter();
    Xdo("mousemove 5 5");
    plyra::test::IslandGridOptions o;
    o.islands_x = 1;
    o.cells = 4;
    Editor ed(o);
    UVCanvas& c = *ed.canvas;
    SharedMesh& m = *ed.mesh;
    SelectionState& sel = ed.selection;
    uint32_t seam = 0xFFFFFFFFu;
    for (uint32_t e = 0; e < m.E; ++e) {
        const auto loops = sel.GetEdgeLoops(e);
        if (loops.size() < 2) continue;
        const uint32_t l = loops[0], n = sel.loop_next[l];
        if (std::fabs(m.uvs[2 * l] - 0.2f) > 1e-5f || std::fabs(m.uvs[2 * n] - 0.2f) > 1e-5f) continue;
        m.seams[e] = 1;
        if (std::fabs(std::min(m.uvs[2 * l + 1], m.uvs[2 * n + 1]) - 0.1f) < 1e-5f) seam = e;
    }
    ASSERT_NE(seam, 0xFFFFFFFFu);
    for (uint32_t l = 0; l < m.L; ++l)
        if (sel.loop_poly[l] % 4 >= 2) m.uvs[2 * l] += 0.1f;
    sel.RebuildUVIslands(m, false);
    c.MarkSeamsChanged();
    c.MarkUVsOnlyDirty(false, false);
    const uint32_t sideA = sel.GetEdgeLoops(seam)[0], sideB = sel.GetEdgeLoops(seam)[1];

    int wx = 0, wy = 0;
    app::ShellHooks hooks = HostEditor(ed, wx, wy);
    // Root-window pixel of a UV point, and the same as an xdotool position.
    auto px = [&](float u, float v) {
        const ImVec2 p = WinOf(c).view.camera.UVToScreen(u, v, ImVec2(WinOf(c).view.canvas_origin[0], WinOf(c).view.canvas_origin[1]));
        return std::array<int, 2>{int(std::lround(p.x)) + wx, int(std::lround(p.y)) + wy};
    };
    auto at = [](std::array<int, 2> p, int dx = 0, int dy = 0) {
        return std::to_string(p[0] + dx) + " " + std::to_string(p[1] + dy);
    };
    // The middle of a face corner's side on the screen.
    auto middle = [&](uint32_t l) {
        const uint32_t n = sel.loop_next[l];
        return px(0.5f * (m.uvs[2 * l] + m.uvs[2 * n]), 0.5f * (m.uvs[2 * l + 1] + m.uvs[2 * n + 1]));
    };
    auto shoot = [&](vesk_uv::render::DecodedImageRGBA8& img) { Shoot(sb.tmp / "screen.png", img); };
    const auto hovered = TokenRGB("uv_wire_hovered"), active = TokenRGB("icon_active");
    const auto selected = TokenRGB("uv_wire_selected"), success = TokenRGB("status_success");
    const auto warning = TokenRGB("status_warning");
    // The dashed link's top colour: 55 % of the way from the selected wire
    // colour to the icon tint.
    std::array<int, 3> link{};
    for (int k = 0; k < 3; ++k) link[k] = selected[k] + int(std::lround(0.55 * (active[k] - selected[k])));
    vesk_uv::render::DecodedImageRGBA8 idle, shot, picked;
    std::vector<float> before;
    size_t depth = 0;
    // The band along the lower edge of quad 0, from U 0.015 to 0.085 at V 0.1.
    auto edgeBand = [&](const vesk_uv::render::DecodedImageRGBA8& img, std::array<int, 3> rgb) {
        const auto a = px(0.015f, 0.1f), b = px(0.085f, 0.1f);
        return CountNear(img, a[0], a[1] - 4, b[0], b[1] + 4, rgb, 50);
    };
    // A band along the vertical line U = u from V 0.11 to 0.19.
    auto sideBand = [&](const vesk_uv::render::DecodedImageRGBA8& img, float u, std::array<int, 3> rgb) {
        const auto top = px(u, 0.19f), bottom = px(u, 0.11f);
        return CountNear(img, top[0] - 3, top[1], top[0] + 3, bottom[1], rgb, 50);
    };
    const std::vector<Step> steps = {
        {"focus, camera and edge mode",
         [&] {
             Xdo("search --name Plyra windowfocus --sync %1");
             WinOf(c).view.camera.SetPanZoom(ImVec2(100.0f, -500.0f), 1000.0f);
             sel.SetElementMode(SelectionElement::Edge, true);
             sel.SetShapeTool(SelectionShape::Box);
             Script("mousemove " + at(px(0.65f, 0.3f)));
         },
         [&] {
             shoot(idle);
             EXPECT_LT(WinOf(c).pointer.hover_edge, 0);
         }},
        {"a hovered edge is highlighted",
         [&] { Script("mousemove " + at(px(0.05f, 0.1f))); },
         [&] {
             EXPECT_GE(WinOf(c).pointer.hover_edge, 0);
             shoot(shot);
             if (shot.pixels.empty() || idle.pixels.empty()) return;
             // A wide line in the hover colour under a thin one in the icon tint.
             EXPECT_GT(edgeBand(shot, hovered), edgeBand(idle, hovered) + 60);
             EXPECT_GT(edgeBand(shot, active), edgeBand(idle, active) + 30);
         }},
        {"a selected cut edge shows both sides and a dashed link",
         [&] {
             sel.SelectLoopEdge(sideA, true);
             c.MarkSelectionChanged();
             Script("mousemove " + at(px(0.65f, 0.3f)));
         },
         [&] {
             EXPECT_LT(WinOf(c).pointer.hover_edge, 0);
             shoot(shot);
             picked = shot;
             if (shot.pixels.empty()) return;
             const auto ma = middle(sideA), mb = middle(sideB);
             ASSERT_EQ(ma[1], mb[1]);
             ASSERT_GT(mb[0] - ma[0], 80);
             // Dashes 6 px long every 10 px between the dots at the middles.
             const std::vector<int> runs = RunsAlongRow(shot, ma[1], ma[0] + 8, mb[0] - 8, link, 70);
             EXPECT_GE(runs.size(), 6u);
             for (int r : runs) EXPECT_LE(r, 8) << "a dash, not a solid line";
             EXPECT_TRUE(RunsAlongRow(idle, ma[1], ma[0] + 8, mb[0] - 8, link, 70).empty());
             // Side A (its corner's side selected) in the selected colour,
             // side B in the hover colour under the icon tint.
             EXPECT_GT(sideBand(shot, 0.2f, selected), 30);
             EXPECT_GT(sideBand(shot, 0.3f, active), sideBand(idle, 0.3f, active) + 30);
             // The dots: A's left of its side, B's right of its side.
             EXPECT_LT(Distance(Pixel(shot, ma[0] - 3, ma[1]), selected), 60);
             EXPECT_LT(Distance(Pixel(shot, mb[0] + 3, mb[1]), hovered), 60);
         }},
        {"G shows the preview: the mesh waits, the side and its overlay move",
         [&] {
             before = m.uvs;
             const auto from = px(0.6f, 0.3f);
             Script("mousemove " + at(from) + "|" + XdoKey("g") + "|mousemove " + at(from, 50, 0) + "|mousemove " +
                    at(from, 50, 0));
         },
         [&] {
             EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 1);
             EXPECT_TRUE(WinOf(c).transform.transform_preview_active);
             EXPECT_EQ(m.uvs, before) << "the renderer moves the corners, not the mesh";
             shoot(shot);
             if (shot.pixels.empty()) return;
             // The selected side drawn 0.05 to the right, in the gap, and
             // the quad it belongs to stretched after it.
             EXPECT_GT(sideBand(shot, 0.25f, selected), 30);
             EXPECT_LT(sideBand(idle, 0.25f, selected), 5);
             const auto gap = px(0.225f, 0.15f);
             EXPECT_GT(Distance(Pixel(shot, gap[0], gap[1]), Pixel(idle, gap[0], gap[1])), 30);
             // The link now starts at the moved middle.
             const auto mb = middle(sideB);
             const auto ma = px(0.25f, 0.15f);
             EXPECT_GE(RunsAlongRow(shot, ma[1], ma[0] + 8, mb[0] - 8, link, 70).size(), 3u);
             EXPECT_TRUE(RunsAlongRow(shot, ma[1], ma[0] - 40, ma[0] - 8, link, 70).empty());
         }},
        {"Escape drops the preview", [&] { Script(XdoKey("Escape")); },
         [&] {
             EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 0);
             EXPECT_FALSE(WinOf(c).transform.transform_preview_active);
             EXPECT_EQ(m.uvs, before);
             shoot(shot);
             if (shot.pixels.empty() || picked.pixels.empty()) return;
             // The cut looks as it did before G, gizmo and link included.
             const auto a = px(0.17f, 0.22f), b = px(0.33f, 0.08f);
             int changed = 0;
             for (int y = a[1]; y <= b[1]; ++y)
                 for (int x = a[0]; x <= b[0]; ++x)
                     if (Distance(Pixel(shot, x, y), Pixel(picked, x, y)) > 30) ++changed;
             EXPECT_LT(changed, 10);
         }},
        {"G on an island moves it whole on the screen",
         [&] {
             sel.SetElementMode(SelectionElement::Island, true);
             sel.DeselectAll();
             sel.SelectIslandById(sel.GetPolyIsland(0), true);
             c.MarkSelectionChanged();
             const auto from = px(0.6f, 0.3f);
             Script("mousemove " + at(from) + "|" + XdoKey("g") + "|mousemove " + at(from, 0, -60) + "|mousemove " +
                    at(from, 0, -60));
         },
         [&] {
             EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 1);
             EXPECT_TRUE(WinOf(c).transform.transform_preview_active);
             EXPECT_TRUE(WinOf(c).transform.preview_loop_mask.empty()) << "the renderer moves the selected polygons";
             EXPECT_EQ(m.uvs, before);
             shoot(shot);
             if (shot.pixels.empty()) return;
             // 0.06 up: the strip above the island's top shows it, the strip
             // at its bottom shows the tile.
             const auto above = px(0.1f, 0.43f), bottom = px(0.1f, 0.03f), right = px(0.4f, 0.03f);
             EXPECT_GT(Distance(Pixel(shot, above[0], above[1]), Pixel(idle, above[0], above[1])), 30);
             EXPECT_GT(Distance(Pixel(shot, bottom[0], bottom[1]), Pixel(idle, bottom[0], bottom[1])), 30);
             EXPECT_LT(Distance(Pixel(shot, right[0], right[1]), Pixel(idle, right[0], right[1])), 12)
                 << "the other island stays";
             c.CancelModalTransform();
             sel.DeselectAll();
             c.MarkSelectionChanged();
         }},
        {"Target Weld short of the target: a warning line to the pointer",
         [&] {
             sel.SetElementMode(SelectionElement::Face, true);
             sel.SetShapeTool(SelectionShape::TargetWeld);
             depth = ed.UndoDepth();
             const auto from = middle(sideA);
             Script("mousemove " + at(from) + "|mousedown 1|mousemove " + at(from, 20, 0) + "|mousemove " +
                    at(from, 40, 0));
         },
         [&] {
             EXPECT_EQ(WinOf(c).pointer.tweld.source_edge, int32_t(seam));
             EXPECT_FALSE(WinOf(c).pointer.tweld.over_target);
             shoot(shot);
             if (shot.pixels.empty()) return;
             const auto from = middle(sideA);
             EXPECT_GT(CountToward(shot, idle, from[0] + 6, from[1] - 2, from[0] + 32, from[1] + 2, warning, 40), 20);
             EXPECT_GT(CountToward(shot, idle, from[0] + 34, from[1] - 7, from[0] + 46, from[1] + 7, warning, 40), 10)
                 << "the ring at the pointer";
         }},
        {"Target Weld over the target: the side, a ring and \"Snap & Weld\"",
         [&] { Script("mousemove " + at(middle(sideB), 20, 10) + "|mousemove " + at(middle(sideB), 20, 10)); },
         [&] {
             EXPECT_TRUE(WinOf(c).pointer.tweld.over_target);
             shoot(shot);
             if (shot.pixels.empty()) return;
             EXPECT_GT(sideBand(shot, 0.3f, success), 150) << "the target side, 4.5 px wide";
             const auto from = middle(sideA), to = middle(sideB);
             EXPECT_GT(CountNear(shot, from[0] + 10, from[1] - 2, to[0] - 12, to[1] + 2, success, 60), 40)
                 << "the line from the press";
             const auto mouse = std::array<int, 2>{to[0] + 20, to[1] + 10};
             const ImVec2 ts = ImGui::CalcTextSize("Snap & Weld");
             EXPECT_GT(CountNear(shot, mouse[0] - int(ts.x / 2), mouse[1] - 10 - int(ts.y), mouse[0] + int(ts.x / 2),
                                 mouse[1] - 10, success, 60),
                       20)
                 << "the label";
         }},
        {"the release welds", [&] { Script("mouseup 1"); },
         [&] {
             EXPECT_EQ(WinOf(c).pointer.tweld.source_edge, -1);
             EXPECT_EQ(m.seams[seam], 0);
             EXPECT_EQ(ed.UndoDepth(), depth + 1);
         }},
    };
    RunSteps(hooks, steps);
}

// G on a big layout (274k triangles seen whole, the software rasteriser's
// laid fill): the move's first frame may lay its words and leave the last
// image shown, so every image the view shows while G is held is read back
// and must be whole (as many island pixels as before G, give or take the
// ones the move carries past the tile's grid). On the screen the island
// stays put after G, moves 40 pixels right with the pointer, and comes back
// with Escape.
TEST(UVEditorWindow, ABigLayoutsMoveOnTheScreen) {
    plyra_test::ShellSandbox sb;
    sb.Enter();
    Xdo("mousemove 5 5");
    plyra::test::IslandGridOptions o;
    o.islands_x = 1;
    o.cells = 370;
    o.pitch = 1.0f;
    o.size = 0.5f;
    Editor ed(o);
    ASSERT_GT(ed.mesh->P, 130000u);
    UVCanvas& c = *ed.canvas;
    SelectionState& sel = ed.selection;
    int wx = 0, wy = 0;
    app::ShellHooks hooks = HostEditor(ed, wx, wy);
    // The view's own image, read after each frame while G is held: the
    // island's pixels in it (in its colour inside it before G), and the
    // frames whose move only laid its words.
    std::array<int, 3> island{};
    int64_t idlePixels = -1, fewest = -1, most = -1;
    int wordsAhead = 0, imagesRead = 0;
    std::vector<uint8_t> rgba;
    auto islandPixels = [&](const std::vector<uint8_t>& img) {
        int64_t n = 0;
        for (size_t i = 0; i + 3 < img.size(); i += 4)
            n += Distance({img[i], img[i + 1], img[i + 2]}, island) < 24 ? 1 : 0;
        return n;
    };
    auto r2 = [&]() { return dynamic_cast<vesk_uv::render::OpenGLRenderer2D*>(c.Renderer2D()); };
    const auto drawGui = hooks.draw_gui;
    hooks.draw_gui = [&] {
        drawGui();
        vesk_uv::render::OpenGLRenderer2D* r = r2();
        if (r == nullptr || !WinOf(c).transform.transform_preview_active || idlePixels < 0) return;
        if (r->LastFrameStats().movedWordsAhead) ++wordsAhead;
        if (!r->ReadColorTarget(rgba)) return;
        const int64_t n = islandPixels(rgba);
        fewest = fewest < 0 ? n : std::min(fewest, n);
        most = std::max(most, n);
        ++imagesRead;
    };
    auto px = [&](float u, float v) {
        const ImVec2 p = WinOf(c).view.camera.UVToScreen(u, v, ImVec2(WinOf(c).view.canvas_origin[0], WinOf(c).view.canvas_origin[1]));
        return std::array<int, 2>{int(std::lround(p.x)) + wx, int(std::lround(p.y)) + wy};
    };
    auto at = [](std::array<int, 2> p, int dx = 0, int dy = 0) {
        return std::to_string(p[0] + dx) + " " + std::to_string(p[1] + dy);
    };
    auto shoot = [&](vesk_uv::render::DecodedImageRGBA8& img) { Shoot(sb.tmp / "screen.png", img); };
    vesk_uv::render::DecodedImageRGBA8 idle, shot;
    std::vector<float> before;
    // The share of the screen's pixels in the island's colour (read from
    // the idle screenshot inside it), in a band 36 px wide from x, over the
    // island's lower rows: the grid over it keeps a few out.
    std::array<int, 3> onScreen{};
    auto share = [&](const vesk_uv::render::DecodedImageRGBA8& img, int x) {
        const auto top = px(0.0f, 0.15f), bottom = px(0.0f, 0.02f);
        const int all = 36 * (bottom[1] - top[1] + 1);
        return double(CountNear(img, x, top[1], x + 35, bottom[1], onScreen, 24)) / double(std::max(all, 1));
    };
    // Bands inside the island's left edge and right of its right edge.
    int insideLeft = 0, pastRight = 0;
    const std::vector<Step> steps = {
        {"focus, camera and everything selected",
         [&] {
             Xdo("search --name Plyra windowfocus --sync %1");
             // 800 px a UV unit: the island 400 px square, 1.7 triangles a pixel.
             WinOf(c).view.camera.SetPanZoom(ImVec2(150.0f, -250.0f), 800.0f);
             sel.SetElementMode(SelectionElement::Face, true);
             sel.SelectAll(*ed.mesh);
             c.MarkSelectionChanged();
             Script("mousemove " + at(px(0.25f, 0.25f)));
         },
         [&] {
             g_script->WaitFor([&] { return !c.ViewImageInProgress(); }, app::CurrentShellStats().frames_drawn, 400);
         }},
        {"the image before G",
         [&] { Script("mousemove " + at(px(0.25f, 0.25f), 1, 0)); },
         [&] {
             shoot(idle);
             if (!idle.pixels.empty()) {
                 const auto in = px(0.12f, 0.08f);
                 onScreen = Pixel(idle, in[0], in[1]);
             }
             insideLeft = px(0.0f, 0.0f)[0] + 2;
             pastRight = px(0.5f, 0.0f)[0] + 2;
             EXPECT_GT(share(idle, insideLeft), 0.75);
             EXPECT_LT(share(idle, pastRight), 0.05);
             vesk_uv::render::OpenGLRenderer2D* r = r2();
             ASSERT_NE(r, nullptr);
             ASSERT_TRUE(r->ReadColorTarget(rgba));
             const ImVec2 mid = WinOf(c).view.camera.UVToScreen(0.12f, 0.08f, ImVec2(0, 0));
             const size_t i = (size_t(mid.y) * size_t(WinOf(c).view.image_size[0]) + size_t(mid.x)) * 4;
             ASSERT_LT(i + 3, rgba.size());
             island = {rgba[i], rgba[i + 1], rgba[i + 2]};
             idlePixels = islandPixels(rgba);
             // The island fills 400 x 400 pixels, less the grid over it.
             EXPECT_GT(idlePixels, 100000);
             before = ed.mesh->uvs;
         }},
        {"G: the island stays where it was",
         [&] { Script(XdoKey("g")); },
         [&] {
             EXPECT_EQ(WinOf(c).transform.modal_transform_mode, 1);
             EXPECT_TRUE(WinOf(c).transform.transform_preview_active);
             EXPECT_GE(wordsAhead, 1) << "the move's first frame laid its words";
             shoot(shot);
             if (shot.pixels.empty() || idle.pixels.empty()) return;
             EXPECT_GT(share(shot, insideLeft), 0.75);
             EXPECT_LT(share(shot, pastRight), 0.05);
         }},
        {"the pointer 40 px right: the island with it",
         [&] { Script("mousemove " + at(px(0.25f, 0.25f), 41, 0) + "|mousemove " + at(px(0.25f, 0.25f), 41, 0)); },
         [&] {
             EXPECT_EQ(ed.mesh->uvs, before) << "the renderer moves the corners, not the mesh";
             shoot(shot);
             if (shot.pixels.empty() || idle.pixels.empty()) return;
             // The band right of the island's old edge shows it, the band
             // inside its old left edge the tile.
             EXPECT_LT(share(shot, insideLeft), 0.05);
             EXPECT_GT(share(shot, pastRight), 0.75);
         }},
        {"Escape: the island back where it was",
         [&] { Script(XdoKey("Escape")); },
         [&] {
             EXPECT_FALSE(WinOf(c).transform.transform_preview_active);
             EXPECT_EQ(ed.mesh->uvs, before);
             g_script->WaitFor([&] { return !c.ViewImageInProgress(); }, app::CurrentShellStats().frames_drawn, 400);
         }},
        {"the image after Escape",
         [&] { Script("mousemove " + at(px(0.25f, 0.25f), 1, 0)); },
         [&] {
             shoot(shot);
             if (shot.pixels.empty() || idle.pixels.empty()) return;
             EXPECT_GT(share(shot, insideLeft), 0.75);
             EXPECT_LT(share(shot, pastRight), 0.05);
         }},
    };
    RunSteps(hooks, steps);
    // Every image shown under G whole: the island's pixels as before G, but
    // for the grid lines the move carries it over.
    EXPECT_GT(imagesRead, 3);
    EXPECT_GT(fewest, idlePixels * 97 / 100);
    EXPECT_LT(most, idlePixels * 103 / 100);
}
