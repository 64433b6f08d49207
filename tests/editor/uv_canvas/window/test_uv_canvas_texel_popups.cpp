// The texel-density, padding and UV-set popups of the 2D toolbar, used the
// way a user does: the editor window drawn frame by frame in a headless GUI,
// widgets found by moving the mouse until the library reports them hovered,
// then clicked or typed into. The settings file goes to a private folder.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/editor/canvas_probe.h"
#include "diag/user_paths.h"
#include "editor/uv_canvas/window/texel_padding_rules.h"
#include "ui/settings/app_settings.h"
#include "tests/editor/toolbar_walker.h"

namespace fs = std::filesystem;
using namespace plyra::test;

// Checks the combo, unit and clamp rules as plain functions first, then drives the toolbar popups
// on a small grid mesh. Each fixture test calls Open, which builds the view and links the
// settings, then clicks a toolbar button, takes the popup from TopPopup and works its widgets.
// Results are compared in up to three places: the settings struct, the document's texture state
// through DocOf, and the settings file through Saved. Open has to run before C(), since the view
// does not exist until then. A running job is imitated by its flag alone, and a popup pointer is
// fetched again after its popup has closed.
TEST(TexelPaddingRules, ComboIndicesUnitsAndClamps) {
    using namespace plyra::texel;
    struct Res {
        uint32_t w, h;
        bool custom;
        int index;
    };
    // Index 5 is "Custom". It is expected for a non-square size, for a square size without a
    // preset (3000, 256), and for 2048 x 2048 when the custom flag is set, so the flag wins over a
    // matching preset.
    for (const Res& r : {Res{512, 512, false, 0}, Res{8192, 8192, false, 4}, Res{2048, 1024, false, 5},
                         Res{2048, 2048, true, 5}, Res{3000, 3000, false, 5}, Res{256, 256, false, 5}})
        EXPECT_EQ(ResolutionComboIndex(r.w, r.h, r.custom), r.index) << r.w << "x" << r.h << " " << r.custom;
    // Unit 1 is tx/m, so 51.2 / 100 = 0.512 tx/cm. Unit 2 divides by 2.54.
    EXPECT_FLOAT_EQ(TexelsPerCmFromShown(51.2f, 1), 0.512f);
    EXPECT_FLOAT_EQ(TexelsPerCmFromShown(2.54f, 2), 1.0f);
    EXPECT_FLOAT_EQ(TexelsPerCmFromShown(7.0f, 9), 7.0f) << "an unknown unit is tx/cm";
    // Results stay within 0.05 to 4096 tx/cm, so zero and negative entries land on the floor.
    EXPECT_FLOAT_EQ(TexelsPerCmFromShown(0.0f, 0), 0.05f);
    EXPECT_FLOAT_EQ(TexelsPerCmFromShown(-3.0f, 0), 0.05f);
    EXPECT_FLOAT_EQ(TexelsPerCmFromShown(1e6f, 0), 4096.0f);
    // NaN fails every ordered comparison, so it needs its own case: it must end at the floor too.
    EXPECT_FLOAT_EQ(TexelsPerCmFromShown(std::nanf(""), 0), 0.05f);
    EXPECT_STREQ(UnitName(ShownUnit(7)), "tx/cm");
    EXPECT_EQ(NominalPaddingComboIndex(0), 3) << "the class standard shows as 16 px";
    // A padding without an entry of its own, here 5, falls back to the same entry as 0.
    EXPECT_EQ(NominalPaddingComboIndex(5), 3);
    EXPECT_EQ(NominalPaddingComboIndex(128), 6);
    EXPECT_EQ(ClampTextureSide(10), 64u);
    EXPECT_EQ(ClampTextureSide(99999), 16384u);
}

namespace {

// One object with the sets "UVMap" and "Detail", or two objects.
void ObjectsOn(SharedMesh& m, int objects, bool secondSet) {
    m.objects.clear();
    for (int k = 0; k < objects; ++k) {
        MeshObjectSlice o;
        o.name = k == 0 ? "A" : "B";
        // Equal shares by integer division: 8 polygons over two objects give each 4 polygons and
        // 16 corners. The factor 4 below holds because the grid is made of quads.
        const uint32_t polys = m.P / uint32_t(objects);
        o.poly_first = polys * uint32_t(k), o.poly_count = polys;
        o.loop_first = 4 * o.poly_first, o.loop_count = 4 * polys;
        o.vert_first = m.V / uint32_t(objects) * uint32_t(k), o.vert_count = m.V / uint32_t(objects);
        o.edge_first = m.E / uint32_t(objects) * uint32_t(k), o.edge_count = m.E / uint32_t(objects);
        m.objects.push_back(o);
    }
    // Has to precede the loop below, which takes uv_sets.front(): the slices built above were
    // given no sets.
    m.EnsureDefaultObjectInitialized();
    if (secondSet)
        for (MeshObjectSlice& o : m.objects) {
            // A copy, so the rename leaves the first set's name alone; "Detail" starts with the
            // same coordinates.
            UVChannelData c = o.uv_sets.front();
            c.name = "Detail";
            o.uv_sets.push_back(c);
        }
    m.RebuildLegacyUVChannelsCache();
}

class TexelPopups : public ::testing::Test, protected ToolbarWalker {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder.
        dir_ = fs::temp_directory_path() / ("plyra_texel_popups_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        // These flags belong to the class, not to one canvas, so a "Custom" picked in an earlier
        // test would otherwise carry over.
        UVCanvas::ResetTexelPopupCustomFlags();
    }
    void TearDown() override {
        // The view goes first, while the settings its document points to are still alive.
        view_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void Open(int objects = 1, bool secondSet = false) {
        view_ = std::make_unique<ViewRig>(IslandGridOptions{2, 1, 2}, 1400, 800);
        ObjectsOn(view_->rig.Mesh(), objects, secondSet);
        // The document keeps a plain pointer to the fixture's member, so the tests can change
        // settings directly and see the popups follow.
        DocOf(view_->Canvas()).links.settings = &settings;
        view_->Wait(3);
    }
    UVCanvas& C() { return view_->Canvas(); }
    // Reads the file afresh on each call; a file that cannot be opened gives an empty string, in
    // which no key is found.
    std::string Saved() const {
        std::ifstream in(plyra::GetSettingsPathUtf8());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    vesk_uv::AppSettings settings;

private:
    fs::path dir_;
};

}  // namespace

TEST_F(TexelPopups, ResolutionComboKeepsCustomUntilAPresetIsPicked) {
    Open();
    ASSERT_TRUE(Click(Main(), "##td_btn"));
    ASSERT_EQ(TopPopupName(), PopupName("UVTexelPadPopup"));
    ImGuiWindow* pop = TopPopup();
    EXPECT_FALSE(Locate(pop, "W##td_cw")) << "2048 x 2048 is a preset";

    // "Custom" at 2048 x 2048: the fields appear, the size stays.
    ASSERT_TRUE(Click(pop, "##res"));
    ASSERT_TRUE(ClickComboItem(5, "Custom"));
    EXPECT_TRUE(Locate(pop, "W##td_cw"));
    EXPECT_TRUE(Locate(pop, "H##td_ch"));
    EXPECT_EQ(settings.bleed_texture_res, 2048u);

    // A preset clears the flag, sets both sides and saves.
    ASSERT_TRUE(Click(pop, "##res"));
    ASSERT_TRUE(ClickComboItem(1, "1024"));
    EXPECT_EQ(settings.bleed_texture_res, 1024u);
    EXPECT_EQ(settings.bleed_texture_res_y, 1024u);
    EXPECT_FALSE(Locate(pop, "W##td_cw"));
    EXPECT_NE(Saved().find("bleed_texture_res=1024"), std::string::npos);

    // A non-square size shows the custom fields without the flag, in both popups.
    C().SetUVSetTextureResolution(2048, 1024);
    EXPECT_TRUE(Locate(pop, "W##td_cw"));
    // Closes the density popup before the next toolbar button is clicked.
    ClickAway();
    ASSERT_TRUE(Click(Main(), "##bleed_pop"));
    ASSERT_EQ(TopPopupName(), PopupName("SmartBleedPopup"));
    EXPECT_TRUE(LocatePairField(TopPopup(), "##bl_custom_wh", "##bleed_cfg_tbl"));
}

TEST_F(TexelPopups, TypedDensityFollowsTheUnitAndGetKeepsTheTargetOnNothing) {
    Open();
    ASSERT_TRUE(Click(Main(), "##td_btn"));
    ImGuiWindow* pop = TopPopup();
    ASSERT_TRUE(Click(pop, "tx/m##td_unit_1"));
    EXPECT_EQ(settings.td_unit_mode, 1);
    EXPECT_NE(Saved().find("td_unit_mode=1"), std::string::npos);
    ASSERT_TRUE(Click(pop, "##td_input"));
    Type("51.2");
    EXPECT_NEAR(settings.target_texel_density, 0.512f, 1e-6f);
    EXPECT_NEAR(DocOf(C()).texture.target_texel_density, 0.512f, 1e-6f);
    ASSERT_TRUE(Click(pop, "tx/cm##td_unit_0"));
    EXPECT_EQ(settings.td_unit_mode, 0);
    EXPECT_NEAR(DocOf(C()).texture.target_texel_density, 0.512f, 1e-6f) << "the value is kept in tx/cm";

    // "Get" measures the selection (nothing selected: the whole mesh).
    ASSERT_TRUE(Click(pop, "Get"));
    const float measured = C().MeasureTexelDensity();
    // Guards the comparison below: a zero measure would not show that "Get" stored anything.
    ASSERT_GT(measured, 0.0f);
    EXPECT_FLOAT_EQ(settings.target_texel_density, measured);
    // While a job runs the density controls cannot be used; the labels can.
    // (The progress display appears and takes the focus, closing the popup.)
    JobsOf(C()).job.job_running.store(true);
    view_->Wait(2);
    ASSERT_TRUE(Click(Main(), "##td_btn"));
    // The earlier pointer belongs to the popup that closed, so the reopened one is fetched.
    pop = TopPopup();
    EXPECT_TRUE(FoundDisabled(pop, "Set"));
    EXPECT_TRUE(FoundDisabled(pop, "Get"));
    EXPECT_TRUE(FoundEnabled(pop, "Show TD Labels"));
    JobsOf(C()).job.job_running.store(false);
}

TEST_F(TexelPopups, PaddingControls) {
    Open();
    C().SetUVSetTextureResolution(4096, 4096);
    settings.bleed_padding_px = 0;
    view_->Wait(2);
    // At 4096 x 4096 the standard is 32 px.
    EXPECT_EQ(DocOf(C()).texture.padding_px, 32u) << "0 is the class standard";
    ASSERT_TRUE(Click(Main(), "##bleed_pop"));
    ImGuiWindow* pop = TopPopup();
    // On: the class's custom padding; off again: the class standard is written.
    settings.custom_padding[3] = 900;
    ASSERT_TRUE(Click(pop, "Custom Padding per Texture"));
    EXPECT_TRUE(settings.use_custom_padding_per_res);
    // The 900 entered for this class is capped at 512 on its way to the document.
    EXPECT_EQ(DocOf(C()).texture.padding_px, 512u);
    EXPECT_TRUE(Locate(pop, "##bl_pad_custom", "##bleed_cfg_tbl"));
    // Set to 24 so that the 32 expected after switching off can only be the class standard, not a
    // leftover custom value.
    settings.custom_padding[3] = 24;
    ASSERT_TRUE(Click(pop, "Custom Padding per Texture"));
    EXPECT_FALSE(settings.use_custom_padding_per_res);
    // The standard is stored as an explicit 32, replacing the 0 set at the start.
    EXPECT_EQ(settings.bleed_padding_px, 32u);
    EXPECT_EQ(DocOf(C()).texture.padding_px, 32u);
    // The nominal combo writes the choice.
    ASSERT_TRUE(Click(pop, "##bl_pad_nom", "##bleed_cfg_tbl"));
    ASSERT_TRUE(ClickComboItem(6, "128 px (Bleed 64 px)"));
    EXPECT_EQ(settings.bleed_padding_px, 128u);
    EXPECT_EQ(DocOf(C()).texture.padding_px, 128u);
    EXPECT_EQ(Saved().find("bleed_padding_px=128"), std::string::npos) << "the padding popup does not save";
    // While a job runs the whole popup is disabled.
    JobsOf(C()).job.job_running.store(true);
    view_->Wait(2);
    ASSERT_TRUE(Click(Main(), "##bleed_pop"));
    pop = TopPopup();
    // The toolbar button still opens the popup during a job; only its contents are disabled.
    ASSERT_NE(pop, nullptr);
    EXPECT_TRUE(FoundDisabled(pop, "Custom Padding per Texture"));
    JobsOf(C()).job.job_running.store(false);
}

TEST_F(TexelPopups, UVSetPopupSwitchesAndOffersDeleteOnlyWithTwoSets) {
    Open(1, true);
    EXPECT_EQ(C().ActiveUVSetNameForToolbar(), "UVMap");
    // The label carries the active set's name and the number of sets, so finding the button checks
    // both.
    ASSERT_TRUE(Click(Main(), "UV: UVMap (2) v##uvch_pop"));
    EXPECT_STREQ(WinOf(C()).view.uv_set_name_edit, "UVMap");
    ImGuiWindow* pop = TopPopup();
    ASSERT_EQ(TopPopupName(), PopupName("UVChannelsPopup"));
    EXPECT_TRUE(Locate(pop, "-  Delete Active Set##uv2d_del"));
    ASSERT_TRUE(Click(pop, "   Detail##uvset2d_1"));
    EXPECT_EQ(C().ActiveUVSetNameForToolbar(), "Detail");
    EXPECT_EQ(TopPopup(), nullptr) << "a switch closes the popup";

    // Delete the active set: one set left, and no delete button.
    ASSERT_TRUE(Click(Main(), "UV: Detail (2) v##uvch_pop"));
    ASSERT_TRUE(Click(TopPopup(), "-  Delete Active Set##uv2d_del"));
    EXPECT_EQ(C().Mesh().GetAllUniqueUVSetNames(), std::vector<std::string>{"UVMap"});
    ASSERT_TRUE(Click(Main(), "UV: UVMap (1) v##uvch_pop"));
    EXPECT_TRUE(Locate(TopPopup(), "+  New UV Set##uv2d_new"));
    EXPECT_FALSE(Locate(TopPopup(), "-  Delete Active Set##uv2d_del"));

    // An active set index out of range reads as "UVMap".
    C().Mesh().objects[0].uv_sets[0].name = "Other";
    // Only one set is left and it is now called "Other", so "UVMap" can come only from the
    // fallback, not from an index clamped into range.
    C().Mesh().objects[0].active_uv_set = 7;
    EXPECT_EQ(C().ActiveUVSetNameForToolbar(), "UVMap");
}

TEST_F(TexelPopups, TwoObjectsCountSetsPerObjectAndToggleObjectColours) {
    Open(2, false);
    EXPECT_EQ(C().ObjectsWithUVSet("UVMap"), 2u);
    // With two objects the label switches to the paired form; both hold "UVMap", hence 2/2.
    EXPECT_TRUE(Locate(Main(), "UV: UVMap (2/2) v##uvch_pop"));
    ASSERT_TRUE(Click(Main(), "Color: Object##col_obj"));
    EXPECT_TRUE(settings.color_by_object);
    ASSERT_TRUE(Click(Main(), "Color: Object##col_obj"));
    EXPECT_FALSE(settings.color_by_object);
}
