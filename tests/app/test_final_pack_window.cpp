// The final pack in the whole shell under a virtual display, driven through
// xdotool on the textured spider: Ctrl+P starts it and the 2D view shows the
// better layouts while it searches; C over an edge hovered in the 3D view
// changes nothing meanwhile, nor during a G move in the 2D view, and the
// pack lands instead of being discarded; "Stop & Accept" lands the best
// layout found (the last shown, or a better one found since). Then, with the
// editor free, the same C cuts that edge.
// Screenshots are kept beside the sandbox (or in PLYRA_SHOT_DIR); the hovered
// edge and the layouts are probed on them, and no GL error may be reported.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/editor/canvas_probe.h"
#include "app/shell.h"
#include "app/shell_scene.h"
#include "io/image_decode.h"
#include "platform/platform_window.h"
#include "render/opengl_context.h"
#include "tests/app/shell_sandbox.h"
#include "tests/app/window_probes.h"
#include "tests/app/shell_test_rig.h"
#include "tests/app/xdo_script.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"

namespace app = plyra::app;
namespace pf = plyra::platform;

namespace {

using plyra_test::Distance;
using plyra_test::ItemId;
using plyra_test::Pixel;
using plyra_test::TokenRGB;
using Image = vesk_uv::render::DecodedImageRGBA8;


// Of 40 points along the segment a-b (screen coordinates, its ends left
// out), those with a pixel within 2 px in the colour `rgb`.
int PointsInColourAlong(const Image& img, ImVec2 a, ImVec2 b, std::array<int, 3> rgb) {
    int n = 0;
    for (int k = 4; k <= 36; ++k) {
        const float t = float(k) / 40.0f;
        const int x = int(a.x + (b.x - a.x) * t), y = int(a.y + (b.y - a.y) * t);
        int best = 1 << 30;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) best = std::min(best, Distance(Pixel(img, x + dx, y + dy), rgb));
        n += best < 60;
    }
    return n;
}

// The summed UV area of the polygons: what a pack grows.
double UvArea(const SharedMesh& m, const std::vector<float>& uvs, const std::vector<uint32_t>& offsets) {
    double area = 0.0;
    for (size_t p = 0; p + 1 < offsets.size(); ++p) {
        double a = 0.0;
        for (uint32_t l = offsets[p]; l < offsets[p + 1]; ++l) {
            const uint32_t n = l + 1 < offsets[p + 1] ? l + 1 : offsets[p];
            a += double(uvs[2 * l]) * uvs[2 * n + 1] - double(uvs[2 * n]) * uvs[2 * l + 1];
        }
        area += 0.5 * std::abs(a);
    }
    (void)m;
    return area;
}


}  // namespace

TEST(FinalPackWindow, LayoutsShowWhileItSearchesThe3DKeysWaitAndStopAndAcceptLandsTheBest) {
    PLYRA_SKIP_WITHOUT_SPIDER();
    plyra_test::ShellSandbox sb;
    sb.Enter();
    std::atomic<int> gl_errors{0};
    vesk_uv::render::SetGlDebugRecordSinkForTesting(
        [&](uint32_t, const char*, const char*, const char*) { gl_errors.fetch_add(1); });
    const char* shot_env = std::getenv("PLYRA_SHOT_DIR");
    const std::filesystem::path shots = shot_env ? std::filesystem::path(shot_env) : std::filesystem::path(sb.tmp.path());
    int wx = 0, wy = 0;
    app::ShellHooks hooks;
    hooks.on_started = [&](GLFWwindow* w, vesk_uv::render::IRenderer*) {
        pf::GetWindowPosSize(w, &wx, &wy, nullptr, nullptr);
    };
    auto at = [&](ImVec2 p) { return plyra_test::XdoAt(p.x, p.y, wx, wy); };
    auto key = [](const char* k) { return plyra_test::XdoKey(k); };

    // What the run saw, checked after it.
    int32_t edge = -1;
    ImVec2 edge_a, edge_b, pointer3d;
    int hover_points = 0, hover_points_away = 0;
    bool pack_started = false, cut_sent_during_pack = false, cut_sent_during_move = false;
    bool hovered_at_pack_cut = false, hovered_at_move_cut = false, moving_at_cut = false;
    uint8_t seam_before = 0, seam_after_pack_cut = 0, seam_after_move_cut = 0, seam_at_end = 0;
    size_t steps_before = 0, steps_after_pack_cut = 0, steps_after_move_cut = 0, steps_landed = 0,
           steps_at_end = 0;
    std::vector<float> start_uvs, landed_uvs;
    std::vector<std::vector<float>> shown;  // distinct layouts the live mesh held while the pack ran
    float tile_change_shown = 0.0f;
    bool stop_pressed_while_running = false;
    std::string landed_status;
    double landed_area = 0.0, best_shown_area = 0.0;
    bool landed_is_last_shown = false;
    Image shot_hover, shot_away, shot_before, shot_shown, shot_landed, shot_cut;

    std::string pending;
    int phase = 0;
    uint64_t next = 8;
    std::vector<ImVec2> probes;
    size_t probe = 0;
    ImVec2 stop_at{-1, -1};
    float stop_scan_x = -1;
    hooks.keep_running = [&](const app::ShellStats& s) {
        app::ShellScene* scene = app::CurrentShellScene();
        if (scene == nullptr) return s.iterations < 30000;
        UVCanvas& c = *scene->canvas;
        Viewport3D& v = *scene->view3d;
        SharedMesh& mesh = *scene->live_mesh;
        // Every layout the live mesh takes while the pack runs.
        if (pack_started && JobsOf(c).pack.pack_running.load() && !mesh.uvs.empty() &&
            (shown.empty() ? mesh.uvs != start_uvs : mesh.uvs != shown.back()))
            shown.push_back(mesh.uvs);
        if (s.frames_drawn < next) return s.iterations < 30000;
        next = s.frames_drawn + 2;
        if (!pending.empty()) {  // input of the current phase, a part every few frames
            const size_t bar = pending.find('|');
            plyra_test::Xdo(pending.substr(0, bar));
            pending = bar == std::string::npos ? std::string() : pending.substr(bar + 1);
            return s.iterations < 30000;
        }
        const ImVec2 o = v.frameOrigin;
        switch (phase) {
            case 0: {  // the spider is in; edge mode from the keyboard
                if (mesh.P == 0) return s.iterations < 30000;
                // Long enough to be pressed under load; Stop & Accept ends it early.
                scene->settings->pack_time_limit_sec = 8.0f;
                // The pack may reach its best long before the limit: the real
                // pack runs, shows its layouts, and then holds its result
                // until Stop & Accept, so the keys meet a running pack.
                JobsOf(c).pack.pack_runner = [](const SharedMesh& m, const SelectionState& sel,
                                     const std::vector<UVStackGroup>& groups, const std::unordered_set<uint32_t>& locks,
                                     const vesk_uv::packing::PackSettings& st, vesk_uv::packing::PackTelemetry& t) {
                    vesk_uv::packing::PackResult r = vesk_uv::packing::UVPacker::Pack(m, sel, groups, locks, st, &t);
                    for (int i = 0; i < 60000 && !t.stop->load(); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    return r;
                };
                for (int j = 3; j <= 7; ++j)
                    for (int i = 3; i <= 7; ++i)
                        probes.push_back(ImVec2(o.x + v.frameWidth * i / 10.0f, o.y + v.frameHeight * j / 10.0f));
                pending = "mousemove " + at(probes[0]) + "|" + key("2");
                ++phase;
                break;
            }
            case 1:  // the pointer over the spider until an edge is hovered
                if (scene->selection.element_mode == SelectionElement::Edge && v.hoverEdge >= 0 &&
                    mesh.seams[size_t(v.hoverEdge)] == 0) {
                    edge = v.hoverEdge;
                    pointer3d = probes[probe];
                    const int32_t a = (*mesh.edges)[2 * size_t(edge)], b = (*mesh.edges)[2 * size_t(edge) + 1];
                    auto screen = [&](int32_t vert, ImVec2& out) {
                        const float* q = &(*mesh.positions)[3 * size_t(vert)];
                        float depth = 0.0f;
                        ImVec2 p;
                        const bool ok = v.ProjectPoint(Vec3{q[0], q[1], q[2]}, p, depth);
                        out = ImVec2(p.x + float(wx), p.y + float(wy));
                        return ok;
                    };
                    if (!screen(a, edge_a) || !screen(b, edge_b)) edge = -1;
                    plyra_test::Screenshot(shots / "pack-3d-edge-hovered.png", shot_hover);
                    hover_points = PointsInColourAlong(shot_hover, edge_a, edge_b, TokenRGB("vp3d_hover"));
                    // The same place with the pointer away: the highlight goes.
                    pending = "mousemove " + at(ImVec2(o.x + 6, o.y + v.frameHeight - 6));
                    ++phase;
                    break;
                }
                if (++probe >= probes.size()) return false;
                pending = "mousemove " + at(probes[probe]);
                break;
            case 2:
                plyra_test::Screenshot(shots / "pack-3d-edge-not-hovered.png", shot_away);
                hover_points_away = PointsInColourAlong(shot_away, edge_a, edge_b, TokenRGB("vp3d_hover"));
                seam_before = mesh.seams[size_t(edge)];
                steps_before = DocOf(c).undo.undo_states.size();
                start_uvs = mesh.uvs;
                plyra_test::Screenshot(shots / "pack-before.png", shot_before);
                pending = "mousemove " + at(pointer3d) + "|" + plyra_test::XdoKeys("keydown", "ctrl+p") + "|" +
                          plyra_test::XdoKeys("keyup", "p+ctrl");
                ++phase;
                break;
            case 3:  // the pack runs: wait for a layout on screen, then C
                if (JobsOf(c).pack.pack_running.load()) pack_started = true;
                if (!pack_started) return s.iterations < 30000;
                if (shown.empty()) {
                    if (!JobsOf(c).pack.pack_running.load()) return false;
                    return s.iterations < 30000;
                }
                plyra_test::Screenshot(shots / "pack-layout-shown-while-searching.png", shot_shown);
                {
                    const ImGuiWindow* w2d = ImGui::FindWindowByName("2D UV Viewport");
                    if (w2d != nullptr)
                        tile_change_shown = plyra_test::ChangedShare(
                            shot_before, shot_shown, wx + w2d->InnerRect.Min.x, wy + w2d->InnerRect.Min.y + 40,
                            wx + w2d->InnerRect.Max.x, wy + w2d->InnerRect.Max.y - 40);
                }
                hovered_at_pack_cut = v.hoverEdge == edge;
                cut_sent_during_pack = JobsOf(c).pack.pack_running.load();
                pending = key("c");
                ++phase;
                break;
            case 4:
                seam_after_pack_cut = mesh.seams[size_t(edge)];
                steps_after_pack_cut = DocOf(c).undo.undo_states.size();
                ++phase;
                [[fallthrough]];
            case 5: {  // find "Stop & Accept" on the pack's panel and press it
                const ImGuiWindow* hud = ImGui::FindWindowByName("##PackHUD");
                if (!JobsOf(c).pack.pack_running.load()) {
                    phase = 7;
                    break;
                }
                if (hud == nullptr || !hud->WasActive) return s.iterations < 30000;
                const ImGuiID id = ItemId("##PackHUD", "##pack_stop_accept");
                if (stop_scan_x >= 0 && GImGui->HoveredId == id) {
                    stop_at = ImGui::GetIO().MousePos;
                    stop_pressed_while_running = JobsOf(c).pack.pack_running.load();
                    pending = "mousedown 1|mouseup 1";
                    phase = 6;
                    break;
                }
                // The button ends the panel's row, on its right.
                if (stop_scan_x < 0) stop_scan_x = hud->Rect().Max.x;
                stop_scan_x -= 10;
                if (stop_scan_x < hud->Rect().Min.x) return false;
                pending = "mousemove " + at(ImVec2(stop_scan_x, hud->Rect().GetCenter().y - 1));
                next = s.frames_drawn + 1;
                break;
            }
            case 6:
            case 7:  // the pack lands
                if (JobsOf(c).pack.pack_running.load() || JobsOf(c).pack.pack_finished.load()) return s.iterations < 30000;
                landed_uvs = mesh.uvs;
                landed_status = c.StatusText();
                landed_area = UvArea(mesh, landed_uvs, scene->selection.poly_loop_offsets);
                for (const std::vector<float>& uvs : shown)
                    best_shown_area = std::max(best_shown_area, UvArea(mesh, uvs, scene->selection.poly_loop_offsets));
                landed_is_last_shown = landed_uvs == shown.back();
                steps_landed = DocOf(c).undo.undo_states.size();
                plyra_test::Screenshot(shots / "pack-landed.png", shot_landed);
                {
                    // A G move in the 2D view with everything selected.
                    const ImGuiWindow* w2d = ImGui::FindWindowByName("2D UV Viewport");
                    if (w2d == nullptr) return false;
                    const ImVec2 mid = w2d->InnerRect.GetCenter();
                    pending = "mousemove " + at(mid) + "|" + key("a") + "|" + key("g") + "|mousemove " +
                              at(ImVec2(mid.x + 30, mid.y + 10)) + "|mousemove " + at(pointer3d);
                }
                phase = 8;
                break;
            case 8:
                moving_at_cut = WinOf(c).transform.modal_transform_mode != 0;
                hovered_at_move_cut = v.hoverEdge == edge;
                cut_sent_during_move = true;
                pending = key("c");
                ++phase;
                break;
            case 9:
                seam_after_move_cut = mesh.seams[size_t(edge)];
                steps_after_move_cut = DocOf(c).undo.undo_states.size();
                // Escape ends the move and Alt+A deselects; the editor is
                // free again.
                pending = key("Escape") + "|" + plyra_test::XdoKeys("keydown", "alt+a") + "|" +
                          plyra_test::XdoKeys("keyup", "a+alt") + "|mousemove " +
                          at(ImVec2(pointer3d.x + 1, pointer3d.y)) + "|mousemove " + at(pointer3d);
                ++phase;
                break;
            case 10:
                if (c.IsEditBusy() || v.hoverEdge != edge || scene->selection.selected_edge_count > 0) return false;
                pending = key("c");
                ++phase;
                break;
            case 11:
                seam_at_end = mesh.seams[size_t(edge)];
                steps_at_end = DocOf(c).undo.undo_states.size();
                plyra_test::Screenshot(shots / "pack-3d-edge-cut-when-free.png", shot_cut);
                return false;
        }
        return s.iterations < 30000;
    };
    ASSERT_EQ(app::RunShell({"Plyra", plyra_test::SpiderObj().string()}, hooks), 0);
    vesk_uv::render::SetGlDebugRecordSinkForTesting(nullptr);
    std::printf("layouts shown while packing: %zu; the landed one is the last shown: %d; GL errors: %d\n",
                shown.size(), int(landed_is_last_shown), gl_errors.load());

    // An edge was hovered, and drawn so: its highlight shows along it only
    // while the pointer is on it.
    ASSERT_GE(edge, 0) << "no edge of the spider was hovered in the 3D view";
    EXPECT_GE(hover_points, 12) << "the hovered edge is highlighted";
    EXPECT_LE(hover_points_away, hover_points / 3) << "and not once the pointer left";
    ASSERT_TRUE(pack_started) << "Ctrl+P started the final pack";
    // The search showed better layouts before it ended.
    ASSERT_GE(shown.size(), 1u) << "no layout reached the 2D view while the pack ran";
    EXPECT_GT(tile_change_shown, 0.05f) << "the shown layout is drawn in the 2D view";
    // C while the pack ran, the edge hovered: nothing changed.
    EXPECT_TRUE(cut_sent_during_pack);
    EXPECT_TRUE(hovered_at_pack_cut);
    EXPECT_EQ(seam_after_pack_cut, seam_before) << "cut during the pack";
    EXPECT_EQ(steps_after_pack_cut, steps_before) << "no undo step during the pack";
    // Stop & Accept landed the last layout shown, as the pack's own step.
    EXPECT_TRUE(stop_pressed_while_running) << "Stop & Accept was pressed while the pack ran";
    EXPECT_NE(landed_status.find("Packed"), std::string::npos) << landed_status;
    EXPECT_EQ(landed_status.find("discarded"), std::string::npos) << landed_status;
    EXPECT_EQ(steps_landed, steps_before + 1) << "the pack's own step";
    ASSERT_FALSE(landed_uvs.empty());
    EXPECT_NE(landed_uvs, start_uvs);
    // The best layout found lands: the last shown, or a better one the
    // search found since (layouts are shown a few times a second at most).
    EXPECT_GE(landed_area, best_shown_area * (1.0 - 1e-6))
        << shown.size() << " shown; the last one landed: " << landed_is_last_shown;
    // C during a G move in the 2D view, the edge hovered: nothing changed.
    EXPECT_TRUE(cut_sent_during_move);
    EXPECT_TRUE(moving_at_cut) << "the G move was under way";
    EXPECT_TRUE(hovered_at_move_cut);
    EXPECT_EQ(seam_after_move_cut, seam_before) << "cut during the move";
    EXPECT_EQ(steps_after_move_cut, steps_landed) << "no undo step during the move";
    // Free again, the same key over the same edge cuts it.
    EXPECT_NE(seam_at_end, 0) << "C cuts the hovered edge once the editor is free";
    EXPECT_EQ(steps_at_end, steps_landed + 1);
    EXPECT_EQ(gl_errors.load(), 0);
}
