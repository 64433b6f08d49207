// The 2D window of the UV editor driven frame by frame in a headless GUI
// context: framing, the camera input, the pack hand-over, renderer feeding
// and the progress displays' geometry.
#include <omp.h>

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "tests/editor/canvas_probe.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/hud_draw.h"
#include "tests/editor/view_rig.h"

using plyra::test::IslandGridOptions;
using plyra::test::ViewInput;
using plyra::test::ViewRig;

namespace {

void ExpectCamera(const Camera2D& c, ImVec2 pan, float zoom, const char* what) {
    EXPECT_NEAR(c.zoom, zoom, 1e-3f * zoom) << what;
    EXPECT_NEAR(c.pan.x, pan.x, 1e-2f) << what;
    EXPECT_NEAR(c.pan.y, pan.y, 1e-2f) << what;
}

void ExpectFramed(const UVCanvas& c, float lu, float hu, float lv, float hv, const char* what) {
    ImVec2 pan;
    float zoom;
    Camera2D::ComputeFrameBounds(lu, hu, lv, hv, c.CanvasSize(), pan, zoom);
    ExpectCamera(WinOf(c).view.camera, pan, zoom, what);
}

}  // namespace

TEST(UVCanvasFraming, FrameAllAndSelectedCases) {
    {
        ViewRig v;
        v.Canvas().FrameAll();
        ExpectFramed(v.Canvas(), 0.0f, 0.9f, 0.0f, 0.4f, "all islands");
        // A broken UV from a file neither widens nor blanks the view.
        v.rig.Mesh().uvs[0] = std::nanf("");
        v.rig.Mesh().uvs[3] = INFINITY;
        v.Canvas().FrameAll();
        EXPECT_TRUE(std::isfinite(WinOf(v.Canvas()).view.camera.pan.x) && std::isfinite(WinOf(v.Canvas()).view.camera.pan.y));
        ExpectFramed(v.Canvas(), 0.0f, 0.9f, 0.0f, 0.4f, "non-finite UVs skipped");
    }
    {
        ViewRig v;
        // The second island's polygons hidden: only the first is framed.
        SelectionState& sel = v.rig.selection;
        sel.poly_hidden.assign(v.rig.Mesh().P, 0);
        for (uint32_t p = 4; p < 8; ++p) sel.poly_hidden[p] = 1;
        sel.hidden_poly_count = 4;
        v.Canvas().FrameAll();
        ExpectFramed(v.Canvas(), 0.0f, 0.4f, 0.0f, 0.4f, "hidden island left out");
        // Everything hidden: all UVs are framed.
        for (uint32_t p = 0; p < 4; ++p) sel.poly_hidden[p] = 1;
        sel.hidden_poly_count = 8;
        v.Canvas().FrameAll();
        ExpectFramed(v.Canvas(), 0.0f, 0.9f, 0.0f, 0.4f, "all hidden falls back");
    }
    {
        ViewRig v;
        // A seam edge selected on one side frames only that side's two UVs.
        SelectionState& sel = v.rig.selection;
        const uint32_t side = 1;  // quad 0's right edge, shared with quad 1
        ASSERT_EQ(sel.GetEdgeLoops(sel.loop_edge[side]).size(), 2u);
        sel.SelectLoopEdge(side, true);
        ASSERT_GT(sel.selected_edge_count, 0u);
        v.Canvas().FrameSelected();
        const auto& uv = v.rig.Mesh().uvs;
        const uint32_t next = sel.loop_next[side];
        ExpectFramed(v.Canvas(), std::min(uv[2 * side], uv[2 * next]), std::max(uv[2 * side], uv[2 * next]),
                     std::min(uv[2 * side + 1], uv[2 * next + 1]), std::max(uv[2 * side + 1], uv[2 * next + 1]),
                     "one side of a seam");
    }
    {
        // A mesh taken in without UVs has them all at the origin; a layout
        // collapsed onto one point elsewhere: the tile is framed with it.
        ViewRig v;
        std::vector<float>& uvs = v.rig.Mesh().uvs;
        std::fill(uvs.begin(), uvs.end(), 0.0f);
        v.Canvas().FrameAll();
        ExpectFramed(v.Canvas(), 0.0f, 1.0f, 0.0f, 1.0f, "no UVs");
        for (size_t i = 0; i < uvs.size(); i += 2) uvs[i] = 3.0f, uvs[i + 1] = 2.0f;
        v.Canvas().FrameAll();
        ExpectFramed(v.Canvas(), 0.0f, 3.0f, 0.0f, 2.0f, "all UVs on one point");
    }
    {
        // An empty mesh frames the unit tile.
        UVCanvas empty(nullptr);
        WinOf(empty).view.view_size = {600, 500};
        empty.FrameAll();
        ExpectFramed(empty, 0.0f, 1.0f, 0.0f, 1.0f, "empty mesh");
        empty.FrameSelected();
        ExpectFramed(empty, 0.0f, 1.0f, 0.0f, 1.0f, "empty mesh, selected");
    }
}

TEST(UVCanvasFraming, FirstFrameFramesAndAnimationEasesIn028Seconds) {
    ViewRig v;
    ExpectFramed(v.Canvas(), 0.0f, 0.9f, 0.0f, 0.4f, "first frame");
    const Camera2D start = WinOf(v.Canvas()).view.camera;
    const ImVec2 target(start.pan.x - 300.0f, start.pan.y + 100.0f);
    v.Canvas().StartCameraAnimation(target, start.zoom * 2.0f, 0.28f);
    v.Frame(ViewInput{});  // 1/60 s
    const float e = 1.0f - std::pow(1.0f - (1.0f / 60.0f) / 0.28f, 3.0f);
    EXPECT_NEAR(WinOf(v.Canvas()).view.camera.zoom, start.zoom * (1.0f + e), 0.01f * start.zoom);
    for (int i = 0; i < 15; ++i) v.Frame(ViewInput{});
    EXPECT_TRUE(WinOf(v.Canvas()).focus.flipped_focus_animating);  // 16 frames = 0.267 s
    v.Frame(ViewInput{});
    EXPECT_FALSE(WinOf(v.Canvas()).focus.flipped_focus_animating);
    EXPECT_NEAR(WinOf(v.Canvas()).view.camera.zoom, start.zoom * 2.0f, 1e-3f * start.zoom);
    // The wheel cancels a running move where it stands.
    v.Canvas().StartCameraAnimation(start.pan, start.zoom, 0.28f);
    ViewInput in;
    in.pos = ImVec2(-5, -5);  // off the window: the wheel only cancels
    in.wheel = 1.0f;
    v.Frame(in);
    EXPECT_FALSE(WinOf(v.Canvas()).focus.flipped_focus_animating);
}

TEST(UVCanvasCameraInput, WheelDragAndKeys) {
    ViewRig v;
    vesk_uv::AppSettings settings;
    DocOf(v.Canvas()).links.settings = &settings;
    UVCanvas& c = v.Canvas();
    const ImVec2 p = v.At(0.45f, 0.2f);  // the centre of the framed islands
    struct WheelCase {
        float wheel;
        float exponent;
    };
    for (const WheelCase w : {WheelCase{1.0f, 1.0f}, WheelCase{0.05f, 0.1f}, WheelCase{20.0f, 8.0f},
                              WheelCase{-2.0f, -2.0f}}) {
        const float z0 = WinOf(c).view.camera.zoom;
        ViewInput in;
        in.pos = p;
        in.wheel = w.wheel;
        v.Frame(in);
        EXPECT_NEAR(WinOf(c).view.camera.zoom, z0 * std::pow(1.15f, w.exponent), 1e-3f * z0) << w.wheel;
        const ImVec2 uv = WinOf(c).view.camera.ScreenToUV(p, v.Origin());
        EXPECT_NEAR(uv.x, 0.45f, 1e-4f);
        EXPECT_NEAR(uv.y, 0.2f, 1e-4f);
    }
    c.FrameAll();
    // The bound drag pans (middle button) by the mouse delta.
    const ImVec2 pan0 = WinOf(c).view.camera.pan;
    ViewInput mmb;
    mmb.middle = true;
    v.Drag(v.At(0.5f, 0.5f), ImVec2(v.At(0.5f, 0.5f).x + 40.0f, v.At(0.5f, 0.5f).y + 10.0f), mmb);
    EXPECT_NEAR(WinOf(c).view.camera.pan.x - pan0.x, 40.0f, 0.01f);
    EXPECT_NEAR(WinOf(c).view.camera.pan.y - pan0.y, 10.0f, 0.01f);
    // Zoom keys about the centre, and the reset.
    const float z = WinOf(c).view.camera.zoom;
    v.Key(vesk_uv::keys::KeypadAdd);
    EXPECT_NEAR(WinOf(c).view.camera.zoom, z * 1.25f, 1e-3f * z);
    v.Key(vesk_uv::keys::KeypadSubtract);
    EXPECT_NEAR(WinOf(c).view.camera.zoom, z, 1e-3f * z);
    v.Key(vesk_uv::keys::Home);
    Camera2D reset;
    reset.ResetView(c.CanvasSize());
    ExpectCamera(WinOf(c).view.camera, reset.pan, reset.zoom, "reset view");
    // A binding being captured in the settings window leaves the keys alone.
    settings.rebinding_hotkey = 3;
    v.Key(vesk_uv::keys::KeypadAdd);
    EXPECT_NEAR(WinOf(c).view.camera.zoom, reset.zoom, 1e-3f);
}

TEST(UVCanvasCameraInput, RightDragIsRememberedAPlainRightClickIsNot) {
    ViewRig v;
    vesk_uv::AppSettings settings;
    settings.cam_mouse[6] = vesk_uv::MouseBind{1, false, false, false};
    DocOf(v.Canvas()).links.settings = &settings;
    UVCanvas::ResetCameraButtonMemory();
    ViewInput rmb;
    rmb.right = true;
    const ImVec2 a = v.At(0.5f, 0.5f);
    v.Frame(ViewInput{.pos = a});
    v.Frame(ViewInput{.pos = a, .right = true});
    EXPECT_EQ(UVCanvas::RememberedCameraButton(), 1);
    v.Frame(ViewInput{.pos = ImVec2(a.x + 20, a.y), .right = true});
    EXPECT_TRUE(UVCanvas::RightDragHappened2D());
    v.Frame(ViewInput{.pos = ImVec2(a.x + 20, a.y)});
    v.Frame(ViewInput{});
    EXPECT_FALSE(UVCanvas::RightDragHappened2D());
    EXPECT_EQ(UVCanvas::RememberedCameraButton(), -1);
    v.Frame(ViewInput{.pos = a, .right = true});
    v.Frame(ViewInput{.pos = a});
    EXPECT_FALSE(UVCanvas::RightDragHappened2D());
}

TEST(UVCanvasWindow, PackHandOverWithATestPackThread) {
    struct Case {
        const char* name;
        bool preview;
        int preview_delta;  // floats added to the preview's size
        bool result;
        bool expect_moved;
    };
    const Case cases[] = {
        {"result applies", false, 0, true, true},
        {"empty result applies the preview", true, 0, false, true},
        {"wrong-size preview is dropped", true, 2, false, false},
    };
    for (const Case& k : cases) {
        ViewRig v;
        UVCanvas& c = v.Canvas();
        std::vector<float> moved = v.rig.Mesh().uvs;
        for (size_t i = 0; i < moved.size(); i += 2) moved[i] += 1.0f;
        // As a launch records it: the document the pack started on.
        JobsOf(c).pack.pack_document = c.StampDocument();
        JobsOf(c).pack.pack_running.store(true);
        JobsOf(c).pack.pack_thread = std::thread([&c, &k, moved] {
            std::lock_guard<std::mutex> lock(JobsOf(c).pack.pack_mutex);
            if (k.preview) {
                JobsOf(c).pack.pack_preview_uvs = moved;
                JobsOf(c).pack.pack_preview_uvs.resize(moved.size() + size_t(k.preview_delta), 0.0f);
                JobsOf(c).pack.pack_preview_ready.store(true);
            }
            if (k.result) JobsOf(c).pack.pack_result.uvs = moved;
            JobsOf(c).pack.pack_result.success = true;
            JobsOf(c).pack.pack_result_ready = true;
            JobsOf(c).pack.pack_iterations.store(7);
            JobsOf(c).pack.pack_best_fill.store(0.5f);
            JobsOf(c).pack.pack_running.store(false);
            JobsOf(c).pack.pack_finished.store(true);
        });
        JobsOf(c).pack.pack_thread.join();
        // A closed window keeps a finished pack pending.
        v.open = false;
        v.Frame(ViewInput{});
        EXPECT_TRUE(JobsOf(c).pack.pack_finished.load()) << k.name;
        v.open = true;
        v.Frame(ViewInput{});
        EXPECT_FALSE(JobsOf(c).pack.pack_finished.load()) << k.name;
        EXPECT_EQ(v.rig.Mesh().uvs == moved, k.expect_moved) << k.name;
        EXPECT_STREQ(c.StatusText(), "Vizorizuva R3 Packed: Best True Solid 50.0% (7 iters in 0.0s)") << k.name;
        EXPECT_EQ(v.rig.LastAction(), uint32_t(PLYRA_ACTION_PACK_FINISHED)) << k.name;
    }
}

TEST(UVCanvasWindow, PackPreviewOfAnotherSizeIsDroppedWhileRunning) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    const std::vector<float> before = v.rig.Mesh().uvs;
    JobsOf(c).pack.pack_document = c.StampDocument();
    JobsOf(c).pack.pack_running.store(true);
    JobsOf(c).pack.pack_preview_uvs.assign(before.size() + 2, 0.25f);
    JobsOf(c).pack.pack_preview_ready.store(true);
    v.Frame(ViewInput{});
    EXPECT_EQ(v.rig.Mesh().uvs, before);
    EXPECT_FALSE(JobsOf(c).pack.pack_preview_ready.load());
    JobsOf(c).pack.pack_preview_uvs.assign(before.size(), 0.25f);
    JobsOf(c).pack.pack_preview_ready.store(true);
    v.Frame(ViewInput{});
    EXPECT_EQ(v.rig.Mesh().uvs, std::vector<float>(before.size(), 0.25f));
    JobsOf(c).pack.pack_running.store(false);
}

TEST(UVCanvasWindow, FastRangesMergeUpTo2048CornersApart) {
    UVCanvas c(nullptr);
    using R = UVCanvas::FastUVDirtyRange;
    DocOf(c).marks.gpu_fast_range = {0, 10};
    DocOf(c).marks.gpu_fast_ranges = {{9101, 1}, {5000, 1}, {2058, 5}, {0, 10}, {7049, 3}};
    const std::vector<R> merged = c.MergedFastRanges();
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].first, 0u);
    EXPECT_EQ(merged[0].count, 2063u);  // 2058 starts exactly 2048 after the end 10
    EXPECT_EQ(merged[1].first, 5000u);
    EXPECT_EQ(merged[1].count, 2052u);  // 7049 = 5001 + 2048
    EXPECT_EQ(merged[2].first, 9101u);  // 9101 = 7052 + 2049: apart
    EXPECT_EQ(merged[2].count, 1u);
}

TEST(UVCanvasWindow, HudBarWidthsFollowCanvasAndFontSize) {
    plyra_test::HeadlessGuiContext gui(2400, 1200);
    struct Case {
        float canvas_w, font;
        float width;
    };
    const Case cases[] = {{200, 14, 260}, {2000, 14, 520}, {2000, 28, 1040}};
    for (const Case& k : cases) {
        ImGui::GetIO().FontGlobalScale = k.font / ImGui::GetIO().Fonts->Fonts[0]->FontSize;
        ImGui::NewFrame();
        const UVCanvas::HudGeometry g = UVCanvas::ComputeHudGeometry(ImVec2(100, 50), ImVec2(k.canvas_w, 800));
        ImGui::EndFrame();
        EXPECT_FLOAT_EQ(g.W, k.width) << k.canvas_w << " " << k.font;
        EXPECT_FLOAT_EQ(g.x, std::floor(100 + (k.canvas_w - g.W) / 2));
        EXPECT_FLOAT_EQ(g.y + g.H + 44, std::floor(50 + 800 - g.H - 44) + g.H + 44);
    }
}

TEST(UVCanvasWindow, ComputeHudShowsTheCounterAndCancels) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    JobsOf(c).job.job.label = "Unwrapping Selected Faces...";
    JobsOf(c).job.job_cancel.store(false);  // as a launch leaves it
    JobsOf(c).job.job_running.store(true);
    JobsOf(c).job.job_step.store(-2);
    JobsOf(c).job.job_step_count.store(10);
    JobsOf(c).job.job_progress.store(0.3f);
    v.Frame(ViewInput{});
    EXPECT_EQ(c.ComputeHudTitle(), "Unwrapping Selected Faces");
    EXPECT_EQ(WinOf(c).view.hud_compute_counter, "0/10");
    EXPECT_EQ(WinOf(c).view.hud_compute_percent, "30.0%");
    // To a tenth: a long job's bar moves by less than a percent a second.
    JobsOf(c).job.job_progress.store(0.3047f);
    v.Frame(ViewInput{});
    EXPECT_EQ(WinOf(c).view.hud_compute_percent, "30.5%");
    JobsOf(c).job.job_step_count.store(0);
    v.Frame(ViewInput{});
    EXPECT_EQ(WinOf(c).view.hud_compute_counter, "");
    JobsOf(c).job.job_cancel.store(true);
    v.Frame(ViewInput{});
    EXPECT_EQ(c.ComputeHudTitle(), "Cancelling");
    EXPECT_EQ(WinOf(c).view.hud_compute_percent, "");
    JobsOf(c).job.job_running.store(false);
    JobsOf(c).job.job_cancel.store(false);
}

// The toolbar's "Fill" read-out is the fill of tile 1001, recomputed after
// the UVs change.
TEST(UVCanvasWindow, FillReadOutFollowsTheTileCoverage) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    v.Frame(ViewInput{});
    EXPECT_FALSE(DocOf(c).marks.tile_coverage_dirty);
    const float before = DocOf(c).coverage.tile_coverage;
    EXPECT_GT(before, 0.0f);
    // Halving every UV about the origin quarters the covered area.
    for (float& x : c.Mesh().uvs) x *= 0.5f;
    c.MarkUVsOnlyDirty(false, false);
    v.Frame(ViewInput{});
    EXPECT_NEAR(DocOf(c).coverage.tile_coverage, before / 4.0f, 1e-4f);
}

// A selection big enough that the status bar's area of it is summed on the
// team: the same figure at one and four threads, and the serial sum's up to
// rounding, corners nudged so that the quads' areas differ.
TEST(UVCanvasWindow, ABigSelectionsAreaIsTheSameAtAnyThreadCount) {
    IslandGridOptions big;
    big.cells = 200;  // two islands of 40,000 quads
    ViewRig v(big);
    UVCanvas& c = v.Canvas();
    SharedMesh& m = c.Mesh();
    for (size_t i = 0; i < m.uvs.size(); ++i) m.uvs[i] += 1e-4f * float((i * 2654435761u) % 1000) / 1000.0f;
    SelectionState& sel = v.rig.selection;
    for (uint32_t p = 0; p < m.P; ++p)
        if (p < m.P / 2 || p % 3 != 0) sel.SelectPoly(p, true);
    ASSERT_GE(sel.GetSelectedPolyIndices().size(), 65536u);
    double serial = 0.0;
    const auto uv = [&](uint32_t l, int k) { return double(m.uvs[2 * size_t(l) + size_t(k)]); };
    for (uint32_t p : sel.GetSelectedPolyIndices())
        for (uint32_t j = 2; j < 4; ++j) {
            const uint32_t a = 4 * p, b = a + j - 1, d = a + j;
            serial += 0.5 * std::abs((uv(b, 0) - uv(a, 0)) * (uv(d, 1) - uv(a, 1)) -
                                     (uv(d, 0) - uv(a, 0)) * (uv(b, 1) - uv(a, 1)));
        }
    float at[2] = {0, 0};
    const int keep = omp_get_max_threads();
    for (int k = 0; k < 2; ++k) {
        omp_set_num_threads(k == 0 ? 1 : 4);
        DocOf(c).marks.selected_coverage_dirty = true;
        at[k] = c.GetSelectedCoverage();
    }
    omp_set_num_threads(keep);
    EXPECT_EQ(at[0], at[1]);
    EXPECT_NEAR(double(at[0]), serial, 1e-6 * serial);
    EXPECT_GT(serial, 0.2);
}

TEST(HudDraw, DashedLineAndTabularText) {
    plyra_test::HeadlessGuiContext gui;
    ImGui::NewFrame();
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    dl->Flags = ImDrawListFlags_None;  // plain quads: four vertices a dash
    const int before = dl->VtxBuffer.Size;
    vesk_uv::ui::DrawDashedLine(dl, ImVec2(10, 10), ImVec2(30, 10), IM_COL32_WHITE, 1.0f, 5.0f, 4.0f);
    const int dashes = (dl->VtxBuffer.Size - before) / 4;
    ASSERT_EQ(dashes, 3);
    // The draw list puts lines on pixel centres (+0.5).
    const float expect[3][2] = {{10.5f, 15.5f}, {19.5f, 24.5f}, {28.5f, 30.5f}};
    for (int d = 0; d < 3; ++d) {
        float lo = 1e9f, hi = -1e9f;
        for (int i = 0; i < 4; ++i) {
            lo = std::min(lo, dl->VtxBuffer[before + 4 * d + i].pos.x);
            hi = std::max(hi, dl->VtxBuffer[before + 4 * d + i].pos.x);
        }
        EXPECT_NEAR(lo, expect[d][0], 1e-4f);
        EXPECT_NEAR(hi, expect[d][1], 1e-4f);
    }
    const int mid = dl->VtxBuffer.Size;
    vesk_uv::ui::DrawDashedLine(dl, ImVec2(10, 10), ImVec2(10.5f, 10), IM_COL32_WHITE, 1.0f, 5.0f, 4.0f);
    vesk_uv::ui::DrawDashedLine(dl, ImVec2(10, 10), ImVec2(40, 10), IM_COL32_WHITE, 1.0f, 0.0f, 0.0f);
    vesk_uv::ui::DrawTabularTextRightAligned(dl, 100, 10, IM_COL32_WHITE, "", 8.0f);
    EXPECT_EQ(dl->VtxBuffer.Size, mid);
    EXPECT_FLOAT_EQ(vesk_uv::ui::TabularTextWidth("1.0s", 9.0f), vesk_uv::ui::TabularTextWidth("8.8s", 9.0f));
    EXPECT_FLOAT_EQ(vesk_uv::ui::TabularTextWidth("10/10", 9.0f) - vesk_uv::ui::TabularTextWidth("/", 9.0f), 36.0f);
    ImGui::EndFrame();
}

// A long result is broken at its spaces into lines that fit, every word
// kept, at most the lines asked for: the last one that does not fit ends in
// "..."; a word wider than a line is cut.
TEST(HudDraw, TextLinesFittingWidth) {
    plyra_test::HeadlessGuiContext gui;
    ImGui::NewFrame();
    const std::string text = "Auto-Seam: 514 seams | 104 initial -> 104 final islands (merged 2 small, pruned 0 "
                             "dead-ends, snapped 0)";
    const float width = ImGui::CalcTextSize("104 initial -> 104 final islands").x + 1.0f;
    const auto lines = vesk_uv::ui::TextLinesFittingWidth(text, width, 8);
    ASSERT_GE(lines.size(), 3u);
    std::string joined;
    for (const std::string& l : lines) {
        EXPECT_LE(ImGui::CalcTextSize(l.c_str()).x, width) << l;
        EXPECT_FALSE(l.empty());
        EXPECT_NE(l.front(), ' ');
        EXPECT_NE(l.back(), ' ');
        joined += (joined.empty() ? "" : " ") + l;
    }
    EXPECT_EQ(joined, text) << "every word is kept, in order";
    // Two lines only: the second ends in "...".
    const auto two = vesk_uv::ui::TextLinesFittingWidth(text, width, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], lines[0]);
    EXPECT_EQ(two[1].substr(two[1].size() - 3), "...");
    EXPECT_LE(ImGui::CalcTextSize(two[1].c_str()).x, width);
    // Text that fits is one line; a word wider than the line is cut to it.
    EXPECT_EQ(vesk_uv::ui::TextLinesFittingWidth("Ready", 200.0f, 4), std::vector<std::string>{"Ready"});
    const auto cut = vesk_uv::ui::TextLinesFittingWidth(std::string(80, 'W'), 60.0f, 3);
    ASSERT_FALSE(cut.empty());
    for (const std::string& l : cut) EXPECT_LE(ImGui::CalcTextSize(l.c_str()).x, 60.0f);
    ImGui::EndFrame();
}

TEST(UVCanvasCaches, ASelectionChangeRefreshesOnlyTheShellTablesSelectedFlags) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    SharedMesh& mesh = v.rig.Mesh();
    c.RefreshShellTDCacheIfNeeded();
    ASSERT_EQ(WinOf(c).caches.shell_td_cache.size(), 2u);
    const float minU = WinOf(c).caches.shell_td_cache[1].min_u;
    EXPECT_FALSE(WinOf(c).caches.shell_td_cache[0].any_selected);
    // Island 0 whole and one polygon of island 1, then island 1's UVs moved
    // behind the table's back: only the flags follow.
    for (uint32_t p : {0u, 1u, 2u, 3u, 5u}) v.rig.selection.SelectPoly(p, true);
    c.SyncSelectionTo3D();
    for (uint32_t l = 16; l < 32; ++l) mesh.uvs[2 * l] += 0.25f;
    c.RefreshShellTDCacheIfNeeded();
    const auto& t = WinOf(c).caches.shell_td_cache;
    EXPECT_TRUE(t[0].any_selected && t[0].all_selected);
    EXPECT_TRUE(t[1].any_selected);
    EXPECT_FALSE(t[1].all_selected);
    EXPECT_EQ(t[1].min_u, minU);
    EXPECT_FALSE(DocOf(c).marks.shell_td_selection_dirty);
    // The same flags as a whole rebuild, which takes the moved UVs too.
    const auto refreshed = t;
    c.RebuildShellTDCache();
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(t[i].any_selected, refreshed[i].any_selected) << i;
        EXPECT_EQ(t[i].all_selected, refreshed[i].all_selected) << i;
    }
    EXPECT_NEAR(t[1].min_u, minU + 0.25f, 1e-6f);
    // Deselected, then the rest of island 1 selected with one polygon hidden
    // in the same change: the hidden one does not count against "all".
    v.rig.selection.SelectPoly(0, false);
    for (uint32_t p : {4u, 6u}) v.rig.selection.SelectPoly(p, true);
    v.rig.selection.poly_hidden.assign(mesh.P, 0);
    v.rig.selection.poly_hidden[7] = 1;
    v.rig.selection.hidden_poly_count = 1;
    c.SyncSelectionTo3D();
    c.RefreshShellTDCacheIfNeeded();
    EXPECT_TRUE(t[0].any_selected);
    EXPECT_FALSE(t[0].all_selected);
    EXPECT_TRUE(t[1].any_selected && t[1].all_selected);
}

TEST(UVCanvasCaches, ShellTableBordersAndLighting) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    SharedMesh& mesh = v.rig.Mesh();
    // Island 1 mirrored in U about its centre: a flipped shell.
    for (uint32_t l = 16; l < 32; ++l) mesh.uvs[2 * l] = 1.4f - mesh.uvs[2 * l];
    c.RebuildShellTDCache();
    ASSERT_EQ(WinOf(c).caches.shell_td_cache.size(), 2u);
    const UVCanvas::CachedShellTD& a = WinOf(c).caches.shell_td_cache[0];
    EXPECT_DOUBLE_EQ(a.area3d, 4.0);
    EXPECT_NEAR(a.uv_area, 0.16, 1e-6);
    EXPECT_NEAR(a.texel_density, std::sqrt(0.16 / 4.0) * 2048.0 / 100.0, 1e-4);
    EXPECT_TRUE(a.valid);
    EXPECT_FALSE(a.flipped);
    EXPECT_TRUE(WinOf(c).caches.shell_td_cache[1].flipped);
    EXPECT_NEAR(WinOf(c).caches.shell_td_cache[1].uv_area_signed, -0.16, 1e-6);
    // Every polygon of island 0 hidden: no label, no bracket.
    v.rig.selection.poly_hidden.assign(mesh.P, 0);
    for (uint32_t p = 0; p < 4; ++p) v.rig.selection.poly_hidden[p] = 1;
    v.rig.selection.hidden_poly_count = 4;
    DocOf(c).marks.island_area_dirty = true;
    c.RebuildShellTDCache();
    EXPECT_FALSE(WinOf(c).caches.shell_td_cache[0].valid);
    EXPECT_DOUBLE_EQ(WinOf(c).caches.shell_td_cache[0].area3d, 0.0);

    // Border list: equal at one and four threads; hiding island 0 leaves
    // island 1's 8 boundary sides, all open mesh boundary.
    v.rig.selection.poly_hidden.assign(mesh.P, 0);
    v.rig.selection.hidden_poly_count = 0;
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    c.UpdateIslandBorderCache();
    const auto serial = DocOf(c).caches.border_edges;
    const auto serialFlags = DocOf(c).caches.loop_on_border;
    omp_set_num_threads(4);
    c.UpdateIslandBorderCache();
    omp_set_num_threads(threads);
    ASSERT_EQ(serial.size(), DocOf(c).caches.border_edges.size());
    for (size_t i = 0; i < serial.size(); ++i) {
        EXPECT_EQ(serial[i].loopStart, DocOf(c).caches.border_edges[i].loopStart);
        EXPECT_EQ(serial[i].hole, DocOf(c).caches.border_edges[i].hole);
    }
    EXPECT_EQ(serialFlags, DocOf(c).caches.loop_on_border);
    EXPECT_EQ(serial.size(), 16u);  // 8 boundary sides per island
    // The centre vertex's corners lie on no border.
    size_t flagged = 0;
    for (uint8_t f : serialFlags) flagged += f;
    EXPECT_EQ(flagged, 24u);  // 4 quads x 3 corners on the outline, per island

    // Lighting: facing +Z gives 0.85, -Z 0.35.
    c.UpdatePolyLightingCache();
    ASSERT_EQ(WinOf(c).caches.poly_lighting_cache.size(), mesh.P);
    EXPECT_NEAR(WinOf(c).caches.poly_lighting_cache[0], 0.85f, 1e-6f);
    v.rig.selection.poly_normals.assign(mesh.P, Vec3{0, 0, -1});
    c.UpdatePolyLightingCache();
    EXPECT_NEAR(WinOf(c).caches.poly_lighting_cache[0], 0.35f, 1e-6f);
}

// Hiding an object (not single polygons) leaves its islands out of the frame.
TEST(UVCanvasFraming, HiddenObjectsAreLeftOutOfTheFrame) {
    ViewRig v;
    SharedMesh& m = v.rig.Mesh();
    m.objects.clear();
    for (uint32_t k = 0; k < 2; ++k) {
        MeshObjectSlice o;
        o.name = "Obj" + std::to_string(k + 1);
        o.vert_first = 9 * k, o.vert_count = 9, o.loop_first = 16 * k, o.loop_count = 16;
        o.poly_first = 4 * k, o.poly_count = 4, o.edge_first = 12 * k, o.edge_count = 12;
        m.objects.push_back(o);
    }
    m.EnsureDefaultObjectInitialized();
    v.Canvas().SetObjectVisibility(0, false);
    v.Canvas().FrameAll();
    ExpectFramed(v.Canvas(), 0.5f, 0.9f, 0.0f, 0.4f, "object 0 hidden");
    v.Canvas().SetObjectVisibility(0, true);
    v.Canvas().FrameAll();
    ExpectFramed(v.Canvas(), 0.0f, 0.9f, 0.0f, 0.4f, "both shown");
}

namespace {

// The recording renderer, also logging the buffer uploads the frame makes.
class FeedLog : public plyra::test::RecordingRenderer2D {
public:
    using RecordingRenderer2D::RecordingRenderer2D;
    void RebuildBuffers(const SharedMesh&, const SelectionState*, const std::vector<float>&, const BorderEdges&, float,
                        float, const std::unordered_set<uint32_t>*, bool, bool) override {
        log->emplace_back("RebuildBuffers");
    }
    void UpdateUVsOnly(const SharedMesh&, const SelectionState*, const BorderEdges&, float, float, bool, bool, bool,
                       bool, bool, bool, uint32_t, uint32_t) override {
        log->emplace_back("UpdateUVsOnly");
    }
    void UpdateUVCoordinatesFast(const std::vector<float>&, uint32_t, uint32_t first, uint32_t count) override {
        log->emplace_back("Fast " + std::to_string(first) + "+" + std::to_string(count));
    }
    void UpdateSelection(const SelectionState*, const SharedMesh&, const std::vector<float>&,
                         const std::unordered_set<uint32_t>*) override {
        log->emplace_back("UpdateSelection");
    }
};

}  // namespace

// Each frame takes the cheapest upload that covers what changed: a pending
// full rebuild wins over a UV upload, which wins over fast ranges.
TEST(UVCanvasWindow, FeedingTakesOneUploadPathByPriority) {
    ViewRig v;
    UVCanvas& c = v.Canvas();
    std::vector<std::string> log;
    WinOf(c).view.renderer2d = std::make_unique<FeedLog>(&log);
    v.Frame(ViewInput{});
    auto uploads = [&] {
        std::vector<std::string> out;
        for (const std::string& s : log)
            if (s != "MarkBordersDirty" && s != "MarkHaloDirty" && s != "InvalidateSharedUVStamps" &&
                s.rfind("UpdateLiveRelaxOverlays", 0) != 0)
                out.push_back(s);
        return out;
    };
    struct Case {
        const char* name;
        bool rebuild, uvs, fast, selection;
        std::vector<std::string> expect;
    };
    const Case cases[] = {
        {"everything pending", true, true, true, false, {"RebuildBuffers"}},
        {"uvs and fast ranges", false, true, true, false, {"UpdateUVsOnly"}},
        {"fast ranges merged", false, false, true, false, {"Fast 0+2063", "Fast 5000+1"}},
        {"selection only", false, false, false, true, {"UpdateSelection"}},
        {"nothing", false, false, false, false, {}},
    };
    for (const Case& k : cases) {
        log.clear();
        DocOf(c).marks.gpu_rebuild_all = k.rebuild;
        DocOf(c).marks.gpu_uvs_dirty = k.uvs;
        DocOf(c).marks.gpu_fast_ranges_pending = k.fast;
        DocOf(c).marks.gpu_fast_range = {0, 10};
        DocOf(c).marks.gpu_fast_ranges = {{0, 10}, {2058, 5}, {5000, 1}};
        DocOf(c).marks.selection_upload_dirty = k.selection;
        v.Frame(ViewInput{.pos = ImVec2(-100, -100)});
        EXPECT_EQ(uploads(), k.expect) << k.name;
        EXPECT_FALSE(DocOf(c).marks.gpu_rebuild_all || DocOf(c).marks.gpu_uvs_dirty || DocOf(c).marks.gpu_fast_ranges_pending) << k.name;
        EXPECT_TRUE(DocOf(c).marks.gpu_fast_ranges.empty() || !k.fast) << k.name;
    }
}

// One island of 25,600 polygons is summed in pieces on several threads:
// the same figures at one and four threads, its bounds and flags those of a
// walk over all its polygons, its areas equal to the walk's up to rounding.
TEST(UVCanvasCaches, OneBigIslandIsSummedInPiecesAlike) {
    IslandGridOptions o;
    o.islands_x = 1, o.islands_y = 1, o.cells = 160, o.size = 0.9f, o.pitch = 1.0f;
    ViewRig v(o);
    UVCanvas& c = v.Canvas();
    SharedMesh& mesh = v.rig.Mesh();
    ASSERT_EQ(mesh.P, 25600u);
    for (uint32_t l = 0; l < mesh.L; l += 7) mesh.uvs[2 * l] += 1e-3f * float(l % 5);
    // The extremes and the one selected polygon lie in the second piece.
    mesh.uvs[2 * (mesh.L - 1)] = 1.5f;
    mesh.uvs[2 * (mesh.L - 2) + 1] = -0.25f;
    v.rig.selection.SelectPoly(mesh.P - 3, true);
    vesk_uv::AppSettings settings;
    DocOf(c).links.settings = &settings;
    const int threads = omp_get_max_threads();
    std::vector<UVCanvas::CachedShellTD> shells[2];
    std::vector<double> areas[2];
    for (int k = 0; k < 2; ++k) {
        omp_set_num_threads(k == 0 ? 1 : 4);
        DocOf(c).marks.island_area_dirty = true;
        c.RebuildShellTDCache();
        shells[k] = WinOf(c).caches.shell_td_cache;
        areas[k] = WinOf(c).caches.island_area_cache;
    }
    omp_set_num_threads(threads);
    ASSERT_EQ(shells[0].size(), 1u);
    ASSERT_EQ(shells[1].size(), 1u);
    EXPECT_EQ(areas[0], areas[1]);
    const UVCanvas::CachedShellTD &a = shells[0][0], &b = shells[1][0];
    EXPECT_EQ(a.uv_area, b.uv_area);
    EXPECT_EQ(a.uv_area_signed, b.uv_area_signed);
    EXPECT_EQ(a.texel_density, b.texel_density);
    // One walk over the island.
    const SelectionState& sel = v.rig.selection;
    double uv_area = 0, area3d = 0;
    float hu = -1e9f, lv = 1e9f;
    for (uint32_t p = 0; p < mesh.P; ++p) {
        const uint32_t f = sel.poly_loop_offsets[p], e = sel.poly_loop_offsets[p + 1];
        for (uint32_t l = f; l < e; ++l) hu = std::max(hu, mesh.uvs[2 * l]), lv = std::min(lv, mesh.uvs[2 * l + 1]);
        const float* q0 = mesh.positions->data() + 3 * (*mesh.loop_verts)[f];
        for (uint32_t k = f + 1; k + 1 < e; ++k) {
            const float s = mesh.uvs[2 * f], t = mesh.uvs[2 * f + 1];
            uv_area += 0.5 * std::fabs(double((mesh.uvs[2 * k] - s) * (mesh.uvs[2 * k + 3] - t) -
                                             (mesh.uvs[2 * k + 2] - s) * (mesh.uvs[2 * k + 1] - t)));
            const float* q1 = mesh.positions->data() + 3 * (*mesh.loop_verts)[k];
            const float* q2 = mesh.positions->data() + 3 * (*mesh.loop_verts)[k + 1];
            const float ax = q1[0] - q0[0], ay = q1[1] - q0[1], az = q1[2] - q0[2];
            const float bx = q2[0] - q0[0], by = q2[1] - q0[1], bz = q2[2] - q0[2];
            const float cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
            area3d += 0.5 * std::sqrt(double(cx * cx + cy * cy + cz * cz));
        }
    }
    EXPECT_EQ(a.max_u, 1.5f);
    EXPECT_EQ(a.max_u, hu);
    EXPECT_EQ(a.min_v, lv);
    EXPECT_NEAR(a.uv_area, uv_area, 1e-9 * uv_area);
    EXPECT_NEAR(a.area3d, area3d, 1e-9 * area3d);
    EXPECT_TRUE(a.any_selected);
    EXPECT_FALSE(a.all_selected);
    EXPECT_TRUE(a.valid);
    EXPECT_EQ(a.rep_loop, 0u);
}

// From 64 islands the shell and area tables are built on several threads,
// from 16,384 polygons the lighting table: the values equal a serial build.
TEST(UVCanvasCaches, ParallelBuildsEqualSerialOnes) {
    IslandGridOptions o;
    o.islands_x = 8, o.islands_y = 8, o.cells = 16, o.size = 0.45f, o.pitch = 0.5f;
    ViewRig v(o);
    UVCanvas& c = v.Canvas();
    SharedMesh& mesh = v.rig.Mesh();
    ASSERT_EQ(mesh.P, 16384u);
    // Uneven islands: every seventh corner nudged, island 3 mirrored.
    for (uint32_t l = 0; l < mesh.L; l += 7) mesh.uvs[2 * l] += 1e-3f * float(l % 5);
    for (uint32_t l = 3 * 1024; l < 4 * 1024; ++l) mesh.uvs[2 * l] = 3.0f - mesh.uvs[2 * l];
    v.rig.selection.SelectPoly(5, true);
    const int threads = omp_get_max_threads();
    auto build = [&](int t) {
        omp_set_num_threads(t);
        DocOf(c).marks.island_area_dirty = true;
        c.RebuildShellTDCache();
        c.UpdatePolyLightingCache();
        c.UpdateIslandBorderCache();
    };
    build(1);
    const auto shells = WinOf(c).caches.shell_td_cache;
    const auto areas = WinOf(c).caches.island_area_cache;
    const auto lighting = WinOf(c).caches.poly_lighting_cache;
    const auto borders = DocOf(c).caches.border_edges;
    build(4);
    omp_set_num_threads(threads);
    ASSERT_EQ(shells.size(), 64u);
    ASSERT_EQ(WinOf(c).caches.shell_td_cache.size(), 64u);
    for (size_t i = 0; i < shells.size(); ++i) {
        const UVCanvas::CachedShellTD &a = shells[i], &b = WinOf(c).caches.shell_td_cache[i];
        EXPECT_EQ(a.area3d, b.area3d) << i;
        EXPECT_EQ(a.uv_area, b.uv_area) << i;
        EXPECT_EQ(a.uv_area_signed, b.uv_area_signed) << i;
        EXPECT_EQ(a.texel_density, b.texel_density) << i;
        EXPECT_EQ(a.min_u, b.min_u) << i;
        EXPECT_EQ(a.max_v, b.max_v) << i;
        EXPECT_EQ(a.flipped, b.flipped) << i;
        EXPECT_EQ(a.any_selected, b.any_selected) << i;
    }
    EXPECT_TRUE(shells[3].flipped);
    EXPECT_TRUE(shells[0].any_selected);
    EXPECT_EQ(areas, WinOf(c).caches.island_area_cache);
    EXPECT_EQ(lighting, WinOf(c).caches.poly_lighting_cache);
    ASSERT_EQ(borders.size(), DocOf(c).caches.border_edges.size());
    for (size_t i = 0; i < borders.size(); ++i) EXPECT_EQ(borders[i].loopStart, DocOf(c).caches.border_edges[i].loopStart);
}

// A mesh taken in beside another view's intake ends as a plain intake: the
// editor's lighting, the intake measure's snapshot, its caches and the
// caller's own work are made on a helper from 65,536 polygons (in turn
// below), the other view's intake on the caller's thread, each once.
TEST(UVCanvasCaches, MeshTakenBesideEndsAsAPlainIntake) {
    for (const uint32_t cells : {32u, 4u}) {
        IslandGridOptions o;
        o.islands_x = 8, o.islands_y = 8, o.cells = cells, o.size = 0.45f, o.pitch = 0.5f;
        vesk_uv::AppSettings settings;
        settings.show_shell_td_info = true;
        ViewRig plain(o), beside(o);
        DocOf(plain.Canvas()).links.settings = DocOf(beside.Canvas()).links.settings = &settings;
        const bool big = plain.rig.Mesh().P >= 65536;
        EXPECT_EQ(big, cells == 32u);
        // The same new mesh for both: another record of the same geometry
        // with one polygon turned in UV, so the lighting and measure follow.
        SharedMesh next = plain.rig.Mesh();
        next.mesh_id += 1;
        next.uvs[0] += 0.25f;
        SharedMesh copy = next;
        plain.Canvas().UpdateMesh(std::move(next), true);
        EXPECT_TRUE(plain.Canvas().IntakeMeasurePending());
        DocOf(plain.Canvas()).marks.island_area_dirty = DocOf(plain.Canvas()).marks.shell_td_dirty = true;
        plain.Canvas().RebuildShellTDCache();
        plain.Canvas().UpdateIslandBorderCache();

        const auto caller = std::this_thread::get_id();
        int here = 0, alongside = 0;
        std::thread::id alongside_on;
        beside.Canvas().TakeMeshBeside(
            std::move(copy), true,
            [&] {
                ++here;
                EXPECT_EQ(std::this_thread::get_id(), caller);
            },
            [&] {
                ++alongside;
                alongside_on = std::this_thread::get_id();
            });
        EXPECT_EQ(here, 1);
        EXPECT_EQ(alongside, 1);
        EXPECT_EQ(alongside_on != caller, big);
        UVCanvas& b = beside.Canvas();
        EXPECT_EQ(b.Mesh().mesh_id, plain.rig.Mesh().mesh_id);
        EXPECT_TRUE(b.IntakeMeasurePending());
        EXPECT_EQ(WinOf(b).caches.poly_lighting_cache, WinOf(plain.Canvas()).caches.poly_lighting_cache);
        ASSERT_EQ(WinOf(b).caches.poly_lighting_cache.size(), b.Mesh().P);
        if (!big) {
            // In turn: the caches wait for the first frame as before.
            EXPECT_TRUE(DocOf(b).marks.island_caches_dirty);
            continue;
        }
        EXPECT_FALSE(DocOf(b).marks.island_caches_dirty);
        ASSERT_EQ(DocOf(b).caches.border_edges.size(), DocOf(plain.Canvas()).caches.border_edges.size());
        for (size_t i = 0; i < DocOf(b).caches.border_edges.size(); ++i) {
            EXPECT_EQ(DocOf(b).caches.border_edges[i].loopStart, DocOf(plain.Canvas()).caches.border_edges[i].loopStart);
            EXPECT_EQ(DocOf(b).caches.border_edges[i].loopEnd, DocOf(plain.Canvas()).caches.border_edges[i].loopEnd);
        }
        ASSERT_EQ(WinOf(b).caches.shell_td_cache.size(), WinOf(plain.Canvas()).caches.shell_td_cache.size());
        for (size_t i = 0; i < WinOf(b).caches.shell_td_cache.size(); ++i)
            EXPECT_EQ(WinOf(b).caches.shell_td_cache[i].texel_density, WinOf(plain.Canvas()).caches.shell_td_cache[i].texel_density) << i;
        // Both measures publish once, here.
        plain.Canvas().FinishIntakeMeasure();
        b.FinishIntakeMeasure();
        EXPECT_FALSE(b.IntakeMeasurePending());
    }
}

// A new mesh of 65,536 polygons or more has its border list and island
// densities built on a helper thread while another view takes the mesh in
// (the caller's work runs once, on the caller's thread): both equal what
// the first frame would build.
TEST(UVCanvasCaches, BuiltBesideAnotherViewsIntakeEqualTheFirstFramesOwn) {
    IslandGridOptions o;
    o.islands_x = 8, o.islands_y = 8, o.cells = 32, o.size = 0.45f, o.pitch = 0.5f;
    ViewRig v(o);
    UVCanvas& c = v.Canvas();
    vesk_uv::AppSettings settings;
    settings.show_shell_td_info = true;
    DocOf(c).links.settings = &settings;
    ASSERT_EQ(v.rig.Mesh().P, 65536u);
    DocOf(c).marks.island_area_dirty = DocOf(c).marks.shell_td_dirty = true;
    c.RebuildShellTDCache();
    c.UpdateIslandBorderCache();
    const auto shells = WinOf(c).caches.shell_td_cache;
    const auto borders = DocOf(c).caches.border_edges;
    const auto onBorder = DocOf(c).caches.loop_on_border;
    ASSERT_FALSE(borders.empty());
    DocOf(c).caches.border_edges.clear();
    WinOf(c).caches.shell_td_cache.clear();
    DocOf(c).marks.island_caches_dirty = DocOf(c).marks.island_area_dirty = DocOf(c).marks.shell_td_dirty = true;
    const auto caller = std::this_thread::get_id();
    int ran = 0;
    c.BuildIslandCachesBeside([&] {
        ++ran;
        EXPECT_EQ(std::this_thread::get_id(), caller);
    });
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(DocOf(c).marks.island_caches_dirty);
    ASSERT_EQ(DocOf(c).caches.border_edges.size(), borders.size());
    for (size_t i = 0; i < borders.size(); ++i) {
        EXPECT_EQ(DocOf(c).caches.border_edges[i].loopStart, borders[i].loopStart);
        EXPECT_EQ(DocOf(c).caches.border_edges[i].loopEnd, borders[i].loopEnd);
    }
    EXPECT_EQ(DocOf(c).caches.loop_on_border, onBorder);
    ASSERT_EQ(WinOf(c).caches.shell_td_cache.size(), shells.size());
    for (size_t i = 0; i < shells.size(); ++i) {
        EXPECT_EQ(WinOf(c).caches.shell_td_cache[i].texel_density, shells[i].texel_density) << i;
        EXPECT_EQ(WinOf(c).caches.shell_td_cache[i].uv_area, shells[i].uv_area) << i;
    }
    // Below the size the caller's work runs alone and the caches wait for
    // the first frame.
    IslandGridOptions small = o;
    small.cells = 4;
    ViewRig w(small);
    DocOf(w.Canvas()).marks.island_caches_dirty = true;
    ran = 0;
    w.Canvas().BuildIslandCachesBeside([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(DocOf(w.Canvas()).marks.island_caches_dirty);
}
