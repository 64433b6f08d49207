// The tool shelf in the real program on a virtual display, as a user meets
// it: pixel probes of its headers and their dimming, a header dragged out of
// the window by the pointer (18 px outside stays, 19 px detaches at the
// release point), a click that collapses a section with the settings file
// as the oracle, and the loop going idle after "Sync to DCC".
#include <GL/glcorearb.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/mesh_flows.h"
#include "app/shell.h"
#include "app/shell_scene.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/viewport3d/viewport3d.h"
#include "platform/platform_window.h"
#include "render/gl_window_context.h"
#include "render/opengl_context.h"
#include "tests/app/shell_sandbox.h"
#include "ui/settings/app_settings.h"
#include "ui/operators/operator_registry.h"
#include "ui/shelf/tool_shelf.h"
#include "ui/theme/theme_manager.h"

namespace app = plyra::app;
namespace pf = plyra::platform;

namespace {

// Seeds the settings file in its constructor, so it has to exist before RunShell starts the shell
// that reads the file. The config folder comes from the entered sandbox, which is why Enter() runs
// first.
struct Sandbox : plyra_test::ShellSandbox {
    Sandbox() {
        Enter();
        std::filesystem::create_directories(config());
        plyra_test::WriteFile(config() + "/plyra_settings.ini", "welcome_completed=1\n");
    }
    // Loads the file from disk afresh, so it shows what the shell wrote out rather than the live
    // settings held in memory. A failed load is recorded as a test failure, and the default
    // settings are returned.
    vesk_uv::AppSettings Saved() const {
        vesk_uv::AppSettings s;
        EXPECT_TRUE(s.LoadFromFile(config() + "/plyra_settings.ini"));
        return s;
    }
};

// Takes window coordinates with y counted from the top, while glReadPixels counts rows from the
// bottom: in a window 1000 px high, y = 2 reads row 997. The renderer must be an OpenGLContext,
// and the call belongs in after_render, where the finished frame can be read.
void Pixel(vesk_uv::render::IRenderer* r, float x, float y, uint8_t out[4]) {
    auto* gl = dynamic_cast<vesk_uv::render::OpenGLContext*>(r);
    const int h = gl->Window().Height();
    gl->Window().Procs().glReadPixels(static_cast<int>(x), h - 1 - static_cast<int>(y), 1, 1, GL_RGBA,
                                      GL_UNSIGNED_BYTE, out);
}

// Brings a theme colour to the 0..255 scale of the pixels read back: 0.5 becomes 127.5 and rounds
// to 128. Values outside 0..1 are clamped first.
int Channel(float c) { return static_cast<int>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)); }

// Blocks until xdotool has exited. Its output and exit status are dropped, so a command that did
// not work shows only through the expectations that depend on it.
void Xdo(const std::string& args) { std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()); }

struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The callers take false as "no rectangle yet" and try again on a later frame or iteration.
bool Section(const char* id, Rect& r) { return vesk_uv::ToolShelf::LastSectionRect(id, r.x0, r.y0, r.x1, r.y1); }

}  // namespace

TEST(ToolShelfWindow, HeadersDimDragOutDetachesAtTheReleasePointAndTheLoopIdlesAfterSync) {
    Sandbox sb;
    Xdo("mousemove 1590 990");
    app::ShellHooks hooks;
    GLFWwindow* win = nullptr;
    int wx = 0, wy = 0;
    // xdotool works in screen coordinates and the section rectangles are relative to the window,
    // so wx and wy are added to each pointer target. They are read once, so the window has to stay
    // where it started.
    hooks.on_started = [&](GLFWwindow* w, vesk_uv::render::IRenderer*) {
        win = w;
        int ww = 0, wh = 0;
        pf::GetWindowPosSize(w, &wx, &wy, &ww, &wh);
    };
    // Probes of the frame after the layout settled.
    uint8_t open_hdr[4] = {}, faded_hdr[4] = {}, card_pad[4] = {};
    Rect first, faded, shelf;
    bool probed = false;
    // Tries again after each frame until both sections and the shelf have rectangles, then reads
    // all the pixels from that one frame. The rectangles stay in first and shelf, where drag_out
    // needs them later.
    hooks.after_render = [&](vesk_uv::render::IRenderer* r) {
        if (probed || app::CurrentShellStats().frames_drawn < 12) return;
        if (!Section("auto_seams", first) || !Section("align_orient", faded)) return;
        if (!vesk_uv::ToolShelf::LastShelfWindowRect(shelf.x0, shelf.y0, shelf.x1, shelf.y1)) return;
        // The top rows of two headers, right of their chevrons.
        Pixel(r, first.x0 + 60, first.y0 + 2, open_hdr);
        Pixel(r, faded.x0 + 60, faded.y0 + 2, faded_hdr);
        // The left padding of the first section's card, below its header.
        Pixel(r, first.x0 + 4, (first.y0 + first.y1) * 0.5f + 8, card_pad);
        probed = true;
    };
    // Each gesture has one step that sends it and a later one that checks it, because the GUI
    // needs iterations in between to react. Quiet is entered twice: after Sync it leads to Select,
    // after Select it leads to Done.
    enum class Step { Probe, Drag18, Check18, Drag19, Check19, Click, CheckClick, Sync, Quiet, Select, Done };
    Step step = Step::Probe;
    float release_x = 0, release_y = 0;
    // Both start as the opposite of what the test expects, so a check that is never reached fails
    // instead of passing by default.
    bool detached18 = true, detached19 = false;
    ImVec2 detached_pos;
    bool collapsed = false;
    // quiet counts iterations in a row that drew nothing; a single drawn frame sets it back to 0.
    uint64_t quiet = 0, frames_at_sync = 0, frames_after_sync = 0, last_frames = 0, last_skips = 0;
    uint64_t frames_at_select = 0, frames_after_select = 0;
    bool selected = false;  // the second quiet wait follows a selection change
    bool imported = false;
    uint64_t selected_polys = 0;
    int wait = 0;
    // Pointer commands, one per drawn frame, so the GUI sees each step.
    std::deque<std::string> pending;
    uint64_t cmd_frame = 0;
    // Only queues the gesture, twelve commands in all; keep_running sends them. It relies on first
    // and shelf being filled by the probe, and overwrites the release point, so after both drags
    // the point of the 19 px one remains for the position check.
    auto drag_out = [&](float dx) {
        // Press on the header's empty middle, move out in steps, release.
        const float hx = wx + (first.x0 + first.x1) * 0.5f - 40, hy = wy + first.y0 + 8;
        // Window coordinates, dx to the left of the shelf's edge: with the edge at 1200, a dx of
        // 18 releases at 1182. The window's screen offset is added only when the commands are
        // built.
        release_x = shelf.x0 - dx;
        release_y = first.y0 + 8;
        pending.push_back("mousemove " + std::to_string(int(hx)) + " " + std::to_string(int(hy)));
        pending.push_back("mousedown 1");
        // Eight equal steps, the last one on the release point: from 1300 to 1100 the pointer
        // moves 25 px at a time.
        for (int i = 1; i <= 8; ++i)
            pending.push_back("mousemove " + std::to_string(int(std::lround(hx + (wx + release_x - hx) * i / 8.0f))) +
                              " " + std::to_string(int(hy)));
        // Holds the pointer at the release point for one more command, so the GUI has seen it
        // there before the button goes up.
        pending.push_back("mousemove " + std::to_string(int(wx + release_x)) + " " + std::to_string(int(wy + release_y)));
        pending.push_back("mouseup 1");
    };
    // Queued pointer commands go first, and the step machine runs only once the queue is empty.
    // Returning false ends the shell; the iteration caps do the same when a step gets stuck,
    // leaving step short of Done for the final check.
    hooks.keep_running = [&](const app::ShellStats& s) {
        if (!pending.empty()) {
            // Leaves at least two drawn frames between commands: after one sent at frame 40, the
            // next goes out at frame 42.
            if (s.frames_drawn > cmd_frame + 1) {
                Xdo(pending.front());
                pending.pop_front();
                cmd_frame = s.frames_drawn;
            }
            // Restarting the count here makes the waits of the check steps run from the last
            // command, not from the start of the gesture.
            wait = 0;
            return s.iterations < 8000;
        }
        app::ShellScene* scene = app::CurrentShellScene();
        if (scene == nullptr || scene->settings == nullptr) return s.iterations < 4000;
        vesk_uv::AppSettings& st = *scene->settings;
        // Quiet is exempt because it has to compare the counters on every iteration.
        if (++wait < 6 && step != Step::Quiet) return true;  // a few iterations for input to land
        switch (step) {
            case Step::Probe:
                if (!probed) return s.iterations < 4000;
                step = Step::Drag18;
                break;
            case Step::Drag18:
                drag_out(18);
                step = Step::Check18;
                wait = 0;
                return true;
            case Step::Check18:
                if (wait < 12) return true;
                detached18 = st.shelf_panels[0].detached;
                // Docks the section again, so that the 19 px drag starts from the same layout as
                // this one whatever the result was.
                st.shelf_panels[0].detached = false;
                Xdo("mousemove 1590 990");
                step = Step::Drag19;
                wait = 0;
                return true;
            case Step::Drag19:
                drag_out(19);
                step = Step::Check19;
                wait = 0;
                return true;
            // The window's position has to be read before the detached flag is cleared, since the
            // floating window exists only while the section is detached. ImGui derives the
            // window's ID from the part of the name from ### on.
            case Step::Check19: {
                if (wait < 12) return true;
                detached19 = st.shelf_panels[0].detached;
                if (ImGuiWindow* w = ImGui::FindWindowByName("Auto Seams###DetachedShelf_auto_seams")) detached_pos = w->Pos;
                st.shelf_panels[0].detached = false;
                Xdo("mousemove 1590 990");
                step = Step::Click;
                wait = 0;
                return true;
            }
            // Fetches the header's rectangle again, because the section has been detached and
            // docked since the probe.
            case Step::Click:
                // The smoke click: the first header collapses its section.
                if (!Section("auto_seams", first)) return true;
                Xdo("mousemove " + std::to_string(int(wx + first.x0 + 70)) + " " + std::to_string(int(wy + first.y0 + 8)) +
                    " click 1");
                step = Step::CheckClick;
                wait = 0;
                return true;
            case Step::CheckClick:
                if (wait < 10) return true;
                // This is the setting in memory; the saved file is compared separately once the
                // shell has ended.
                collapsed = !st.shelf_panels[0].open;
                Xdo("mousemove 1590 990");
                step = Step::Sync;
                wait = 0;
                return true;
            case Step::Sync:
                // Runs the operator by its id instead of through a button, so no pointer movement
                // causes extra frames. The counters taken next are the baseline for the first
                // Quiet iteration.
                vesk_uv::OperatorSearch::ExecuteOperator("send_blender");
                frames_at_sync = s.frames_drawn;
                last_frames = s.frames_drawn;
                last_skips = s.idle_skips;
                step = Step::Quiet;
                return true;
            case Step::Quiet: {
                // An iteration counts as idle only if the skip counter rose and no frame was drawn
                // since the previous one.
                const bool skipped = s.idle_skips > last_skips && s.frames_drawn == last_frames;
                quiet = skipped ? quiet + 1 : 0;
                last_frames = s.frames_drawn;
                last_skips = s.idle_skips;
                (selected ? frames_after_select : frames_after_sync) =
                    s.frames_drawn - (selected ? frames_at_select : frames_at_sync);
                // Twelve idle iterations in a row end the wait. The frame difference is refreshed
                // each time, so it ends as the cost of settling: a sync at frame 300 that goes
                // quiet at frame 340 gives 40, well under the limit of 400.
                if (quiet >= 12) step = selected ? Step::Done : Step::Select;
                return step != Step::Done && s.iterations < 6000;
            }
            case Step::Select:
                // A selection change on a loaded mesh fades the shelf's
                // buttons; once the fades settle the loop draws nothing.
                if (!imported) {
                    const std::string obj = sb.config() + "/quads.obj";
                    // Two quads side by side sharing an edge, which is where the expected count of
                    // 2 selected polygons comes from.
                    plyra_test::WriteFile(obj, "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 0 1 0\nv 1 1 0\nv 2 1 0\n"
                                               "f 1 2 5 4\nf 2 3 6 5\n");
                    app::ImportMeshFile(*app::CurrentShellScene(), std::filesystem::path(obj));
                    imported = true;
                    wait = 0;
                    return true;
                }
                // Polls until the live mesh has polygons, as selecting before that would find
                // nothing to select.
                if (app::CurrentShellScene()->live_mesh->P == 0) return s.iterations < 6000;
                vesk_uv::OperatorSearch::ExecuteOperator("select_all");
                selected_polys = app::CurrentShellScene()->selection.selected_poly_count;
                selected = true;
                // Both baselines move to this point, so the import's own frames are not charged to
                // the selection change.
                frames_at_select = last_frames = s.frames_drawn;
                last_skips = s.idle_skips;
                // Without this the 12 left from the first wait would let a single idle iteration
                // finish the second.
                quiet = 0;
                step = Step::Quiet;
                return true;
            case Step::Done:
                return false;
        }
        return true;
    };
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    ASSERT_TRUE(probed) << "the shelf never drew its sections";
    ASSERT_NE(win, nullptr);
    // The open header is the theme's header colour; with nothing selected
    // "Align & Orient" does not fit and its header is faded toward the
    // background.
    const ImVec4 hdr = vesk_uv::ui::ThemeManager::Instance().GetColor("header_bg");
    EXPECT_NEAR(open_hdr[0], Channel(hdr.x), 6);
    EXPECT_NEAR(open_hdr[1], Channel(hdr.y), 6);
    EXPECT_NEAR(open_hdr[2], Channel(hdr.z), 6);
    // Sums the differences over the three channels, so a fade counts whichever channel it shows
    // in.
    const int diff = std::abs(open_hdr[0] - faded_hdr[0]) + std::abs(open_hdr[1] - faded_hdr[1]) +
                     std::abs(open_hdr[2] - faded_hdr[2]);
    EXPECT_GT(diff, 6) << "the faded header looks like the open one";
    EXPECT_FALSE(detached18) << "released 18 px outside: stays";
    EXPECT_TRUE(detached19) << "released 19 px outside: detaches";
    // A detached window opens with the release point 140 px right of its left edge and 16 px below
    // its top: a release at (1181, 68) puts it at (1041, 52).
    EXPECT_NEAR(detached_pos.x, release_x - 140.0f, 3.0f);
    EXPECT_NEAR(detached_pos.y, release_y - 16.0f, 3.0f);
    EXPECT_TRUE(collapsed) << "the header click collapsed the section";
    EXPECT_FALSE(sb.Saved().shelf_panels[0].open) << "and the file has it";
    EXPECT_EQ(step, Step::Done) << "the loop never went quiet after Sync to DCC";
    EXPECT_LT(frames_after_sync, 400u);
    EXPECT_TRUE(selected) << "the selection step was never reached";
    EXPECT_EQ(selected_polys, 2u) << "select_all selected the imported quads";
    EXPECT_LT(frames_after_select, 400u) << "the loop kept drawing after a selection change";
    // A card's padding shows the panel colour (the card is not filled again
    // over the tab's list of the same colour).
    const ImVec4 panel = vesk_uv::ui::ThemeManager::Instance().GetColor("panel_bg");
    EXPECT_NEAR(card_pad[0], Channel(panel.x), 6);
    EXPECT_NEAR(card_pad[1], Channel(panel.y), 6);
    EXPECT_NEAR(card_pad[2], Channel(panel.z), 6);
}

// "UV Channels & Materials" on the real views: spider.obj's five materials
// are listed with their albedo sizes; a click on a row (by the pointer)
// previews that material's albedo in the 3D renderer and as the 2D canvas
// texture, and the section's thumbnail is then the 3D renderer's.
TEST(ToolShelfWindow, ATextureSetRowPreviewsItsMaterialInBothViews) {
    const std::filesystem::path obj = "/usr/share/assimp/models/OBJ/spider.obj";
    if (!std::filesystem::exists(obj)) GTEST_SKIP() << "assimp-testmodels is not installed";
    Sandbox sb;
    Xdo("mousemove 1590 990");
    app::ShellHooks hooks;
    int wx = 0, wy = 0;
    hooks.on_started = [&](GLFWwindow* w, vesk_uv::render::IRenderer*) {
        int ww = 0, wh = 0;
        pf::GetWindowPosSize(w, &wx, &wy, &ww, &wh);
    };
    enum class Step { Import, Aim, Click, Check, Done } step = Step::Import;
    // Counted from zero, so this is the fourth of the five materials.
    constexpr int kRow = 3;
    std::string row_label, albedo_before, albedo_after, albedo_want, texture_2d;
    uint32_t want_w = 0, want_h = 0, got_w = 0, got_h = 0;
    bool thumbnail_drawn = false, aimed = false;
    size_t materials = 0;
    int wait = 0;
    float aim_y = 0;
    auto window = [] { return ImGui::FindWindowByName("UV Channels & Materials###DetachedShelf_mesh_io"); };
    // Looks the list up anew on each call and returns null until it is drawn. ImGui builds a child
    // window's full name from its parent's, hence the search for a part of the name.
    auto list = [&]() -> ImGuiWindow* {
        ImGuiWindow* w = window();
        if (w == nullptr) return nullptr;
        for (ImGuiWindow* c : w->DC.ChildWindows)
            if (c->Active && std::string(c->Name).find("##mat_sets_scroll") != std::string::npos) return c;
        return nullptr;
    };
    // Acts on every fourth call only, which gives the GUI iterations to take in a pointer move
    // before the hover is read.
    hooks.keep_running = [&](const app::ShellStats& s) {
        app::ShellScene* scene = app::CurrentShellScene();
        if (scene == nullptr || scene->settings == nullptr || s.frames_drawn < 4) return s.iterations < 4000;
        if (++wait < 4) return true;
        wait = 0;
        switch (step) {
            case Step::Import:
                // Detaches this one section and docks the others, so its content is in a window of
                // its own that can be found by name.
                for (auto& p : scene->settings->shelf_panels) p.detached = p.id == "mesh_io";
                app::ImportMeshFile(*scene, obj);
                materials = scene->current_asset.materials.size();
                // Stops before the materials are indexed with kRow; the count assertion after the
                // run then reports the failure.
                if (materials <= kRow) return false;
                {
                    const auto& a = scene->current_asset.materials[kRow].albedo;
                    want_w = a.width;
                    want_h = a.height;
                    albedo_want = a.name.empty() ? "Albedo" : a.name;
                    char label[320];
                    // Has to match the row's label in the GUI character for character, because the
                    // whole text is hashed into the ID compared while aiming. A material "Skin" of
                    // 1024 x 512 gives "[3] Skin (1024x512)##msel_3".
                    std::snprintf(label, sizeof label, "[%d] %s (%ux%u)##msel_%d", kRow,
                                  scene->current_asset.materials[kRow].name.c_str(), a.width, a.height, kRow);
                    row_label = label;
                }
                albedo_before = scene->view3d->renderer ? scene->view3d->renderer->GetAlbedoName() : "";
                step = Step::Aim;
                return true;
            case Step::Aim: {
                ImGuiWindow* l = list();
                if (l == nullptr) return s.iterations < 4000;
                // Rows are evenly spaced: aim at the middle of row kRow,
                // then step down until that row is hovered.
                if (!aimed) {
                    // Lands a fifth of the way into the row: with five rows in 100 px of content,
                    // row 3 spans 60 to 80 and the first aim is at 64. Later tries go down from
                    // there 2 px at a time.
                    aim_y = l->DC.CursorStartPos.y + l->ContentSize.y * (kRow + 0.2f) / static_cast<float>(materials);
                    aimed = true;
                } else {
                    aim_y += 2;
                }
                const int mx = int(wx + l->Pos.x + 60), my = int(wy + aim_y);
                Xdo("mousemove " + std::to_string(mx) + " " + std::to_string(my));
                const int m = kRow;
                // Rebuilds the row's ID the way ImGui does: the list window's ID seeds the hash of
                // the pushed row number, and that seeds the hash of the label.
                const ImGuiID id = ImHashStr(row_label.c_str(), 0, ImHashData(&m, sizeof m, l->ID));
                // HoveredId comes from the last GUI frame, before the move just sent, so the click
                // can land 2 px below the position that matched.
                if (GImGui->HoveredId == id) step = Step::Click;
                // Past the bottom of the list the search gives up; step stays at Aim, and the
                // assertion after the run names the row.
                if (aim_y > l->Pos.y + l->Size.y) return false;
                return s.iterations < 6000;
            }
            case Step::Click:
                Xdo("click 1");
                step = Step::Check;
                return true;
            case Step::Check: {
                vesk_uv::render::IRenderer3D* r3 = scene->view3d->renderer.get();
                if (r3 == nullptr) return false;
                albedo_after = r3->GetAlbedoName();
                got_w = r3->GetAlbedoWidth();
                got_h = r3->GetAlbedoHeight();
                if (scene->canvas->Renderer2D()) texture_2d = scene->canvas->Renderer2D()->GetCustomTextureName();
                // Looks for the thumbnail among the textures of the section window's own draw
                // commands. A handle of 0 means no texture and must not match commands that have
                // none.
                const uintptr_t thumb = static_cast<uintptr_t>(r3->GetAlbedoThumbnailTexture());
                if (ImGuiWindow* w = window())
                    for (const ImDrawCmd& c : w->DrawList->CmdBuffer)
                        thumbnail_drawn = thumbnail_drawn || (thumb != 0 && reinterpret_cast<uintptr_t>(c.TextureId) == thumb);
                Xdo("mousemove 1590 990");
                step = Step::Done;
                return true;
            }
            case Step::Done:
                return false;
        }
        return true;
    };
    ASSERT_EQ(app::RunShell({"Plyra"}, hooks), 0);
    ASSERT_EQ(materials, 5u) << "spider.obj has five materials";
    ASSERT_EQ(step, Step::Done) << "the row " << row_label << " was never hovered";
    EXPECT_NE(albedo_before, albedo_after) << "the first material previewed after the import";
    EXPECT_EQ(albedo_after, albedo_want);
    EXPECT_EQ(texture_2d, albedo_after) << "the 2D canvas shows the same albedo";
    EXPECT_EQ(got_w, want_w);
    EXPECT_EQ(got_h, want_h);
    EXPECT_TRUE(thumbnail_drawn) << "the section shows the 3D renderer's thumbnail";
}
