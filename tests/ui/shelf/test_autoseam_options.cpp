// The Auto-Seam Options window: its rules as tables, then the window on a
// headless context with the editor recorded and the settings file as the
// record of what was saved.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/ui/shelf_driver.h"
#include "ui/shelf/autoseam_options.h"

namespace {

namespace Shelf = vesk_uv::ToolShelf;

// Checks the option rules by calling them directly on an AutoSeamConfig, then checks that the
// drawn window applies them. The plain tests need no GUI. The window tests install a draw
// callback, run frames, find widgets by their ImGui ID and click them, then look at `s`, the
// recorded editor calls and the file on disk. This helper gives the placement text for a config by
// passing the shown value through the format chosen for that value.
std::string Shown(const AutoSeamConfig& c) {
    const float v = Shelf::ShownPlacement(c);
    char buf[64];
    std::snprintf(buf, sizeof buf, Shelf::PlacementFormat(v).c_str(), v);
    return buf;
}

TEST(AutoSeamOptions, PlacementReadsTheEffectiveValueAndWritesBothBiases) {
    AutoSeamConfig c;
    c.placement = 0;
    c.ridgeBias = c.valleyBias = 0;
    EXPECT_EQ(Shown(c), "Balanced (0.00)");
    c.ridgeBias = 2.25f;
    c.valleyBias = 7.75f;
    // With `placement` at 0 the reading comes from the biases: (2.25 - 7.75) / 10 = -0.55.
    EXPECT_EQ(Shown(c), "Valley (-0.55)");
    struct Case {
        float slider, placement, ridge, valley;
        const char* reads;
    };
    // The biases mirror each other around 5: ridge is 5 + 5 * placement and valley is 5 - 5 *
    // placement, so -0.02 gives 4.9 and 5.1. A slider value of -3 is clamped to -1, and NaN ends
    // at -1 too, so it never reaches the config.
    for (const Case& k : {Case{1.0f, 1.0f, 10.0f, 0.0f, "Ridge (+1.00)"}, Case{-0.02f, -0.02f, 4.9f, 5.1f, "Balanced (-0.02)"},
                          Case{-1.0f, -1.0f, 0.0f, 10.0f, "Valley (-1.00)"}, Case{-3.0f, -1.0f, 0.0f, 10.0f, "Valley (-1.00)"},
                          Case{std::nanf(""), -1.0f, 0.0f, 10.0f, "Valley (-1.00)"}}) {
        Shelf::SetPlacementFromSlider(c, k.slider);
        EXPECT_FLOAT_EQ(c.placement, k.placement) << k.slider;
        EXPECT_NEAR(c.ridgeBias, k.ridge, 1e-5) << k.slider;
        EXPECT_NEAR(c.valleyBias, k.valley, 1e-5) << k.slider;
        EXPECT_EQ(Shown(c), k.reads) << k.slider;
    }
}

TEST(AutoSeamOptions, StrategiesPresetsAndReset) {
    AutoSeamConfig c;
    // Starts off, so that the two choices below can be told apart: Organic leaves the flag alone
    // and SmartAuto turns it on.
    c.cutCylinders = false;
    Shelf::ChooseAutoSeamStrategy(c, AutoSeamMode::Organic);
    EXPECT_EQ(c.mode, AutoSeamMode::Organic);
    EXPECT_FALSE(c.cutCylinders) << "Organic leaves cylinder cutting off";
    Shelf::ChooseAutoSeamStrategy(c, AutoSeamMode::SmartAuto);
    EXPECT_TRUE(c.cutCylinders);

    // Presets write their fields and keep the rest.
    AutoSeamConfig p;
    // Neither preset used here writes the cone angle, so 99 must still be there after both.
    p.coneDeg = 99.0f;
    p.hardCreaseDeg = 30.0f;
    Shelf::ApplyAutoSeamPreset(p, 0);
    EXPECT_EQ(p.mode, AutoSeamMode::Organic);
    EXPECT_FLOAT_EQ(p.placement, -0.55f);
    EXPECT_FLOAT_EQ(p.distortionTol, 0.45f);
    EXPECT_FLOAT_EQ(p.hardCreaseDeg, 30.0f) << "Character does not name the crease angle";
    Shelf::ApplyAutoSeamPreset(p, 2);
    EXPECT_EQ(p.mode, AutoSeamMode::HardSurf);
    EXPECT_FLOAT_EQ(p.planarTolDeg, 2.0f);
    // Unlike preset 0, preset 2 does write the crease angle, so the 30 from above is replaced.
    EXPECT_FLOAT_EQ(p.hardCreaseDeg, 45.0f);
    EXPECT_FLOAT_EQ(p.coneDeg, 99.0f);

    // Reset keeps the strategy and gives its clean values.
    int gap = 30;
    p.smoothRings = 3;
    p.preserveSeams = true;
    p.algorithm = AlgorithmMode::Legacy;
    // The gap is kept outside the config and is passed separately; Reset changes it in place, here
    // from 30 to 12.
    Shelf::ResetAutoSeamOptions(p, gap);
    EXPECT_EQ(p.mode, AutoSeamMode::HardSurf);
    EXPECT_FLOAT_EQ(p.placement, 0.2f);
    EXPECT_FLOAT_EQ(p.straightness, 0.8f);
    EXPECT_FLOAT_EQ(p.coneDeg, 150.0f);
    EXPECT_EQ(p.smoothRings, 1);
    EXPECT_FALSE(p.preserveSeams);
    EXPECT_EQ(p.algorithm, AlgorithmMode::ZidarOZU);
    EXPECT_EQ(gap, 12);
    p.mode = AutoSeamMode::Organic;
    // The clean values depend on the strategy: placement returns to 0.2 for HardSurf but to 0.0
    // for Organic, where the ridge bias sits at its middle, 5.
    Shelf::ResetAutoSeamOptions(p, gap);
    EXPECT_EQ(p.mode, AutoSeamMode::Organic);
    EXPECT_FLOAT_EQ(p.placement, 0.0f);
    EXPECT_FLOAT_EQ(p.planarTolDeg, 4.0f);
    EXPECT_FLOAT_EQ(p.ridgeBias, 5.0f);
}

TEST(AutoSeamOptions, FirstPlacementBesideTheShelf) {
    // A 1600 x 900 work area at (0, 30), scale 1.
    struct Case {
        const char* what;
        bool shelf;
        float sx0, sy0, sx1;
        float x, y;
    };
    // The window goes 8 to the right of the shelf if its width of 410 fits: 440 + 8 = 448. Docked
    // at 1600 it does not fit, so it goes to the left, 1260 - 8 - 410 = 842. In the last case the
    // left side would give 40 - 8 - 410 = -378, which is clamped to 8.
    for (const Case& c : {Case{"room on the right", true, 100, 80, 440, 448, 80},
                          Case{"docked at the right edge", true, 1260, 80, 1600, 1260 - 8 - 410, 80},
                          Case{"no shelf known", false, 0, 0, 0, 356, 82},
                          Case{"left of the shelf, clamped", true, 40, 80, 1590, 8, 80}}) {
        const Shelf::FirstPlacement p = Shelf::AutoSeamWindowPlacement(0, 30, 1600, 900, 1.0f, c.shelf, c.sx0, c.sy0, c.sx1);
        EXPECT_FLOAT_EQ(p.width, 410) << c.what;
        EXPECT_FLOAT_EQ(p.height, 530) << c.what;
        EXPECT_FLOAT_EQ(p.x, c.x) << c.what;
        EXPECT_FLOAT_EQ(p.y, c.y) << c.what;
    }
    // A short screen: the height limit is the screen less 32, at least 280.
    const Shelf::FirstPlacement small = Shelf::AutoSeamWindowPlacement(0, 0, 800, 300, 1.0f, false, 0, 0, 0);
    // 300 - 32 = 268 is below the minimum, so the limit becomes 280 and the preferred height of
    // 530 is cut to it.
    EXPECT_FLOAT_EQ(small.max_height, 280);
    EXPECT_FLOAT_EQ(small.height, 280);
    EXPECT_FLOAT_EQ(small.y, 12) << "clamped into the work area: 300 - 280 - 8";
}

// Adds the Auto-Seam window to the shelf driver. Body and InWindow use the window without a null
// check, so a test must have drawn it open before calling them.
class AutoSeamWindow : public plyra_test::ShelfDriver {
protected:
    void DrawWindow() {
        // Only stores the callback; nothing is drawn until Frame runs. Position and size are
        // forced on each draw, so the layout does not depend on earlier frames.
        draw = [this] {
            ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
            ImGui::SetNextWindowSize(ImVec2(460, 900), ImGuiCond_Always);
            Shelf::RenderAutoSeamOptionsWindow(s, rec, nullptr);
        };
    }
    ImGuiWindow* Body() {
        for (ImGuiWindow* c : Window("Auto-Seam Options")->DC.ChildWindows)
            if (std::string(c->Name).find("##autoseam_opts_body") != std::string::npos) return c;
        return nullptr;
    }
    ImGuiID InWindow(const char* id) { return Window("Auto-Seam Options")->GetID(id); }
    // Counts log entries that match `entry` exactly, so tests clear the log before a click to see
    // only the calls it caused.
    int Count(const char* entry) const { return static_cast<int>(std::count(rec.log.begin(), rec.log.end(), entry)); }
};

TEST_F(AutoSeamWindow, ClosedDrawsNothingAndTheFooterRunsOrCancels) {
    DrawWindow();
    Frame();
    EXPECT_EQ(Window("Auto-Seam Options"), nullptr) << "closed at start";
    s.show_autoseam_window = true;
    Frame();
    Frame();
    ImGuiWindow* w = Window("Auto-Seam Options");
    ASSERT_NE(w, nullptr);
    rec.log.clear();
    ASSERT_TRUE(Click(InWindow("Generate Seams##as_footer_gen"), w->Rect()));
    EXPECT_EQ(Count("c.AutoSeam()"), 1);
    // While a job runs: Cancel instead, Reset disabled, the body inert.
    rec.job_running = true;
    s.auto_seam.mode = AutoSeamMode::HardSurf;
    // Redraws with the job flag set, so that the footer shows Cancel before the click looks for
    // it.
    Frame();
    rec.log.clear();
    ASSERT_TRUE(Click(InWindow("Cancel (Esc)##as_footer_cancel"), w->Rect()));
    EXPECT_EQ(Count("c.CancelAsyncCompute()"), 1);
    EXPECT_EQ(Count("c.AutoSeam()"), 0);
    // The result of the click is ignored, since a disabled button need not be found. What counts
    // is that no settings file appears, which also shows that Generate and Cancel saved nothing.
    Click(InWindow("Reset##as_footer_reset"), w->Rect());
    EXPECT_FALSE(SavedExists()) << "Reset is disabled while a job runs";
    ImGuiWindow* body = Body();
    ASSERT_NE(body, nullptr);
    Click(body->GetID("Organic##as_seg_org"), body->InnerClipRect);
    EXPECT_EQ(s.auto_seam.mode, AutoSeamMode::HardSurf);
    // The close box clears the flag.
    rec.job_running = false;
    Frame();
    // "#CLOSE" is the label ImGui itself hashes for the close button in a title bar.
    ASSERT_TRUE(Click(w->GetID("#CLOSE"), w->Rect()));
    EXPECT_FALSE(s.show_autoseam_window);
}

TEST_F(AutoSeamWindow, AnEditIsSavedAndResetSavesAtOnce) {
    s.show_autoseam_window = true;
    // Starts off, so that the check after the click proves that choosing Hard-Surf turned it on.
    s.auto_seam.cutCylinders = false;
    DrawWindow();
    Frame();
    Frame();
    ImGuiWindow* body = Body();
    ASSERT_NE(body, nullptr);
    ImGuiID strategy_tbl = ImHashStr("##as_strategy_tbl", 0, body->ID);
    // Buttons in a table cell hash under the table's id.
    ASSERT_TRUE(Click(ImHashStr("Hard-Surf##as_seg_hs", 0, strategy_tbl), body->InnerClipRect));
    EXPECT_EQ(s.auto_seam.mode, AutoSeamMode::HardSurf);
    EXPECT_TRUE(s.auto_seam.cutCylinders);
    ASSERT_TRUE(SavedExists()) << "a strategy click saves that frame";
    EXPECT_EQ(Saved().auto_seam.mode, AutoSeamMode::HardSurf);
    // Auto-Pack is disabled and keeps its value while Auto-Unwrap is off.
    s.auto_seam.autoUnwrap = false;
    s.auto_seam.autoPack = true;
    Frame();
    ImGuiID post_tbl = ImHashStr("##as_post_opts_tbl", 0, body->ID);
    // The click may find nothing to press, so its result is ignored and only the unchanged value
    // is checked.
    Click(ImHashStr("Auto-Pack##as_pack", 0, post_tbl), body->InnerClipRect);
    EXPECT_TRUE(s.auto_seam.autoPack);
    // Reset: the strategy stays, the file has the clean values.
    s.auto_seam.placement = -0.9f;
    s.complete_seam_max_gap = 20;
    ImGuiWindow* w = Window("Auto-Seam Options");
    ASSERT_TRUE(Click(InWindow("Reset##as_footer_reset"), w->Rect()));
    // Read straight after the click with no further edit, so the values in the file can only come
    // from Reset's own save.
    const vesk_uv::AppSettings saved = Saved();
    EXPECT_EQ(saved.auto_seam.mode, AutoSeamMode::HardSurf);
    EXPECT_FLOAT_EQ(saved.auto_seam.placement, 0.2f);
    EXPECT_EQ(saved.complete_seam_max_gap, 12);
}

TEST_F(AutoSeamWindow, FieldsWithoutAKeyReturnToTheirDefaultsAfterARestart) {
    // Each value differs from its default, such as 3 against 1 ring, so a field that was stored
    // after all would show up below.
    s.auto_seam.smoothRings = 3;
    s.auto_seam.featureSnap = false;
    s.auto_seam.preserveSeams = true;
    s.auto_seam.selectedOnly = true;
    s.auto_seam.maxIslands = 7;
    s.show_autoseam_window = true;
    ASSERT_TRUE(s.SaveToFile(SettingsPath()));
    // Loading into a fresh AppSettings plays the part of a restart: a field the file does not
    // carry keeps its constructed default, while `maxIslands` comes back as 7.
    const vesk_uv::AppSettings next = Saved();
    EXPECT_EQ(next.auto_seam.smoothRings, 1);
    EXPECT_TRUE(next.auto_seam.featureSnap);
    EXPECT_FALSE(next.auto_seam.preserveSeams);
    EXPECT_FALSE(next.auto_seam.selectedOnly);
    EXPECT_EQ(next.auto_seam.maxIslands, 7) << "a stored field survives";
    EXPECT_FALSE(next.show_autoseam_window) << "the window is closed at every start";
}

}  // namespace
