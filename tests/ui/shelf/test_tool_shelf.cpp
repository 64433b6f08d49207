// The tool shelf, the widget catalogue and the custom shelf: the frame's
// rules as tables, and the windows drawn on a headless GUI context with the
// registry on a recorder, input fed between frames, the settings file read
// back as the oracle.
#include "tests/ui/shelf_driver.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

#include "io/mesh_asset.h"
#include "ui/custom_ui/custom_ui.h"
#include "ui/operators/operator_words.h"
#include "ui/shelf/shelf_internal.h"
#include "ui/shelf/tool_shelf.h"

namespace {

using vesk_uv::AppSettings;
namespace Shelf = vesk_uv::ToolShelf;
namespace CustomUI = vesk_uv::CustomUI;

TEST(ShelfRules, SelectionContextMask) {
    struct Case {
        uint64_t P, V, E, L;
        SelectionElement mode;
        SelectionShape tool;
        bool waypoint;
        unsigned mask;
    };
    const Case cases[] = {
        {0, 0, 0, 0, SelectionElement::Face, SelectionShape::Box, false, 1},
        {0, 3, 0, 0, SelectionElement::Vertex, SelectionShape::Box, false, 2},
        {0, 0, 2, 0, SelectionElement::Edge, SelectionShape::Box, false, 4},
        {2, 0, 0, 0, SelectionElement::Face, SelectionShape::Box, false, 8},
        {2, 0, 0, 0, SelectionElement::Island, SelectionShape::Box, false, 16},
        {2, 0, 0, 0, SelectionElement::Element, SelectionShape::Box, false, 16},
        {2, 0, 0, 0, SelectionElement::Edge, SelectionShape::Box, false, 24},
        {0, 0, 0, 4, SelectionElement::Face, SelectionShape::Box, false, 8},
        {2, 4, 4, 0, SelectionElement::Face, SelectionShape::Box, false, 14},
        // A Live Wire path counts as edges.
        {0, 0, 0, 0, SelectionElement::Edge, SelectionShape::Wire, true, 4},
        {1, 2, 0, 0, SelectionElement::Vertex, SelectionShape::Wire, true, 4 | 2 | 24},
        {0, 0, 0, 0, SelectionElement::Face, SelectionShape::Wire, true, 1},
    };
    for (const Case& c : cases) {
        SelectionState s;
        s.selected_poly_count = c.P;
        s.selected_vert_count = c.V;
        s.selected_edge_count = c.E;
        s.selected_loop_count = c.L;
        s.element_mode = c.mode;
        s.shape_tool = c.tool;
        if (c.waypoint) s.path_solver.waypoints.push_back(0);
        EXPECT_EQ(Shelf::SelectionContextMask(s), c.mask) << c.P << " " << c.V << " " << c.E << " " << c.L;
    }
}

TEST(ShelfRules, SectionFocusAndButtonFades) {
    struct Case {
        const char* id;
        unsigned mask;
        int hint;
        bool relevant, recommended;
    };
    const Case cases[] = {
        {"seam_ops", 4, 0, true, true},        {"seam_ops", 8, 0, true, false},
        {"unwrap_relax", 1, 1, true, true},    {"unwrap_relax", 8, 0, true, true},
        {"constraints", 2, 0, true, true},     {"align_orient", 1, 0, false, false},
        {"flip_fit", 8, 0, true, true},        {"texel_density", 12, 0, true, false},
        {"packing", 1, 2, true, true},         {"packing", 16, 0, true, true},
        {"similar_stack", 4, 0, false, false}, {"similar_stack", 16, 0, true, false},
        {"manual_snap_bake", 1, 0, false, false}, {"manual_snap_bake", 2, 0, true, true},
        {"view_overlays", 1, 0, true, false},
    };
    for (const Case& c : cases) {
        const Shelf::SectionFocus f = Shelf::FocusForSection(c.id, c.mask, c.hint);
        EXPECT_EQ(f.relevant, c.relevant) << c.id << " " << c.mask;
        EXPECT_EQ(f.recommended, c.recommended) << c.id << " " << c.mask;
    }
    // Dimming: 0.4, or 0.72 inside a hovered section; 31 never fades.
    EXPECT_FLOAT_EQ(Shelf::ButtonFadeTarget(24, 4, false, false), 0.4f);
    EXPECT_FLOAT_EQ(Shelf::ButtonFadeTarget(24, 4, false, true), 0.72f);
    EXPECT_FLOAT_EQ(Shelf::ButtonFadeTarget(24, 4, true, false), 1.0f);
    for (unsigned mask : {1u, 2u, 4u, 8u, 16u}) EXPECT_FLOAT_EQ(Shelf::ButtonFadeTarget(31, mask, false, false), 1.0f);
}

TEST(ShelfRules, FilterTabLabelsAndDragOut) {
    EXPECT_TRUE(Shelf::SectionMatchesFilter("texel_density", "Texel Density", "TEXEL"));
    std::vector<std::string> lasso;
    for (const auto& p : vesk_uv::DefaultShelfPanels())
        if (Shelf::SectionMatchesFilter(p.id, p.title, "lasso")) lasso.push_back(p.title);
    EXPECT_EQ(lasso, std::vector<std::string>{"Selection & Visibility"});
    EXPECT_TRUE(Shelf::ShelfContainsCI("abc", ""));
    EXPECT_FALSE(Shelf::ShelfContainsCI("ab", "abc"));
    EXPECT_STREQ(Shelf::TabLabel(2, 299.0f), "UV Sets##tab_uvsets");
    EXPECT_STREQ(Shelf::TabLabel(3, 299.0f), "View##tab_viewtools");
    EXPECT_STREQ(Shelf::TabLabel(2, 300.0f), "UV Sets & Metrics##tab_uvsets");
    EXPECT_STREQ(Shelf::TabLabel(3, 300.0f), "View & Tools##tab_viewtools");
    // 18 px outside stays, 19 px detaches, on every side.
    const float x0 = 100, y0 = 50, x1 = 440, y1 = 750;
    EXPECT_FALSE(Shelf::ReleaseDetaches(x1 + 18, 300, x0, y0, x1, y1));
    EXPECT_TRUE(Shelf::ReleaseDetaches(x1 + 19, 300, x0, y0, x1, y1));
    EXPECT_FALSE(Shelf::ReleaseDetaches(x0 - 18, 300, x0, y0, x1, y1));
    EXPECT_TRUE(Shelf::ReleaseDetaches(x0 - 19, 300, x0, y0, x1, y1));
    EXPECT_TRUE(Shelf::ReleaseDetaches(200, y1 + 19, x0, y0, x1, y1));
    EXPECT_FLOAT_EQ(Shelf::kDetachOffsetX, -140.0f);
    EXPECT_FLOAT_EQ(Shelf::kDetachOffsetY, -16.0f);
}

std::vector<std::string> Ids(const AppSettings& s) {
    std::vector<std::string> out;
    for (const auto& p : s.shelf_panels) out.push_back(p.id);
    return out;
}

TEST(ShelfRules, LayoutActionsKeepTabsAndIndices) {
    AppSettings s;
    s.shelf_panels = vesk_uv::DefaultShelfPanels();
    ASSERT_EQ(s.shelf_panels.size(), 16u);
    // "constraints" is index 3 of the unwrap tab; packing entries start at 6.
    Shelf::MoveWithinTab(s, 0, -1);  // first of its tab: nothing moves
    EXPECT_EQ(Ids(s)[0], "auto_seams");
    Shelf::MoveWithinTab(s, 5, +1);  // last of the unwrap tab: nothing moves
    EXPECT_EQ(Ids(s)[5], "flip_fit");
    Shelf::MoveWithinTab(s, 3, -1);
    EXPECT_EQ(Ids(s)[2], "constraints");
    Shelf::MoveToTabEdge(s, 2, true);
    EXPECT_EQ(Ids(s)[0], "constraints");
    Shelf::MoveToTabEdge(s, 0, false);
    EXPECT_EQ(Ids(s)[5], "constraints");
    EXPECT_EQ(Ids(s)[6], "packing") << "the bottom of a tab is before the next tab";
    // Drops: down lands after the target, up before it; onto itself nothing.
    s.shelf_panels = vesk_uv::DefaultShelfPanels();
    Shelf::DropSection(s, 0, 2);
    EXPECT_EQ(Ids(s)[1], "unwrap_relax");
    EXPECT_EQ(Ids(s)[2], "auto_seams");
    Shelf::DropSection(s, 2, 0);
    EXPECT_EQ(Ids(s)[0], "auto_seams");
    const auto before = Ids(s);
    Shelf::DropSection(s, 4, 4);
    EXPECT_EQ(Ids(s), before);
    // A drop into another tab takes the target's tab.
    Shelf::DropSection(s, 0, 7);
    EXPECT_EQ(s.shelf_panels[7].id, "auto_seams");
    EXPECT_EQ(s.shelf_panels[7].tab, "packing");
    // Out of range: ignored.
    Shelf::DropSection(s, 99, 0);
    Shelf::MoveWithinTab(s, 99, 1);
    EXPECT_EQ(s.shelf_panels.size(), 16u);
}

TEST(ShelfRules, AnEmptiedTabRefillsOnlyIdsAbsentFromTheWholeList) {
    AppSettings s;
    s.shelf_panels = vesk_uv::DefaultShelfPanels();
    // The only remaining view section moves to the unwrap tab, the other two
    // are gone from the list.
    std::erase_if(s.shelf_panels, [](const auto& p) { return p.id == "view_overlays" || p.id == "custom_shelf"; });
    for (auto& p : s.shelf_panels)
        if (p.id == "selection_vis") p.tab = "unwrap";
    EXPECT_TRUE(Shelf::RefillEmptyTab(s, "view_tools"));
    const std::vector<std::string> listed = Ids(s);
    const std::multiset<std::string> ids(listed.begin(), listed.end());
    EXPECT_EQ(ids.count("selection_vis"), 1u) << "a moved section is not duplicated";
    EXPECT_EQ(ids.count("view_overlays"), 1u);
    EXPECT_EQ(ids.count("custom_shelf"), 1u);
    for (const auto& p : s.shelf_panels)
        if (p.id == "selection_vis") {
            EXPECT_EQ(p.tab, "unwrap") << "and it stays where the user put it";
        }
    // Every default of the tab present elsewhere: nothing to add (the tab
    // shows its empty hint).
    for (auto& p : s.shelf_panels)
        if (p.tab == "view_tools") p.tab = "packing";
    EXPECT_FALSE(Shelf::RefillEmptyTab(s, "view_tools"));
    EXPECT_EQ(s.shelf_panels.size(), 16u);
}

TEST(ShelfRules, NumberFieldsClampAndLabel) {
    EXPECT_FLOAT_EQ(Shelf::BoostPercent(1.3f), 30.0f);
    EXPECT_FLOAT_EQ(Shelf::BoostPercent(0.9f), 0.0f);
    EXPECT_FLOAT_EQ(Shelf::BoostScale(100.0f), 2.0f);
    EXPECT_EQ(Shelf::ClampShelveTile(1001), 1002);
    EXPECT_EQ(Shelf::ClampShelveTile(1200), 1099);
    EXPECT_EQ(Shelf::ClampShelveTile(1011), 1011);
    EXPECT_FLOAT_EQ(Shelf::ClampUdimStep(0.0f), 0.01f);
    EXPECT_FLOAT_EQ(Shelf::ClampUdimStep(500.0f), 100.0f);
    EXPECT_EQ(Shelf::UdimMoveLabel('-', 1.0f, "U", "udim_mv_nu"), "-1 U##udim_mv_nu");
    EXPECT_EQ(Shelf::UdimMoveLabel('+', 0.25f, "V", "udim_mv_pv"), "+0.25 V##udim_mv_pv");
}

TEST(ShelfRules, TexelDensityUnitsEntryAndResolutionCombo) {
    struct Case {
        int unit;
        float stored;
        const char* shown;
    };
    for (const Case& c : {Case{1, 10.24f, "1024.0 tx/m"}, {0, 10.24f, "10.24 tx/cm"}, {2, 10.0f, "25.40 tx/in"},
                          {7, 3.5f, "3.50 tx/cm"}}) {
        const Shelf::TexelDensityUnit u = Shelf::TexelDensityUnitFor(c.unit);
        char buf[32];
        std::snprintf(buf, sizeof buf, u.format, static_cast<double>(c.stored * u.factor));
        EXPECT_STREQ(buf, c.shown) << c.unit;
    }
    struct Entry {
        int unit;
        float entered, stored;
    };
    for (const Entry& e : {Entry{1, 2048.0f, 20.48f}, {1, 1.0f, 0.05f}, {1, 1000000.0f, 4096.0f}, {0, 12.0f, 12.0f},
                           {2, 25.4f, 10.0f}, {1, std::numeric_limits<float>::infinity(), 4096.0f},
                           {1, -std::numeric_limits<float>::infinity(), 0.05f},
                           {1, std::numeric_limits<float>::quiet_NaN(), 7.0f}})
        EXPECT_FLOAT_EQ(Shelf::StoredTexelDensity(e.entered, e.unit, 7.0f), e.stored) << e.unit << " " << e.entered;
    struct Res {
        uint32_t w, h;
        bool custom;
        int item;
    };
    for (const Res& r : {Res{2048, 1024, false, 5}, {1024, 1024, false, 1}, {2048, 2048, true, 5}, {512, 512, false, 0},
                         {8192, 8192, false, 4}, {3000, 3000, false, 5}})
        EXPECT_EQ(Shelf::ResolutionComboItem(r.w, r.h, r.custom), r.item) << r.w << "x" << r.h;
}

TEST(WidgetCatalog, EntriesNumbersIconsAndLegacyIds) {
    const auto& all = CustomUI::GetAllCustomWidgets();
    ASSERT_EQ(all.size(), 110u);
    EXPECT_EQ(all.front().id, "pack");
    EXPECT_EQ(all.back().id, "open_settings");
    const auto& lookup = CustomUI::GetWidgetLookup();
    EXPECT_EQ(lookup.size(), 110u);
    EXPECT_EQ(lookup.at("weld_islands").number, 22);
    EXPECT_EQ(lookup.at("cut_cylinders").number, 24);
    for (const auto& [id, e] : lookup) EXPECT_NE(e.number, 23) << id;
    struct IconCase {
        const char* id;
        int icon;
    };
    for (const IconCase& c : {IconCase{"tool_box_select", 6}, {"magnet_weld", 14}, {"slim_iter", 0},
                              {"toolbar_display_mode", 0}, {"no_such_widget", 0}, {"pack", 43}})
        EXPECT_EQ(CustomUI::GetIconForId(c.id), c.icon) << c.id;
    EXPECT_STREQ(CustomUI::NormalizeIdCStr(nullptr), "");
    EXPECT_STREQ(CustomUI::NormalizeIdCStr("relax_h"), "relax_u");
    EXPECT_STREQ(CustomUI::NormalizeIdCStr("tool_box"), "tool_box");
    EXPECT_EQ(CustomUI::FindWidget("tool_box_select")->widget->label, "Box Select");
}

// A widget of an operator shows the operator's words and icon; only the
// widgets that are no operator carry their own.
TEST(WidgetCatalog, OperatorWidgetsShowTheirOperatorsWords) {
    std::set<std::string> own;
    for (const CustomUI::CustomWidget& w : CustomUI::GetAllCustomWidgets()) {
        SCOPED_TRACE(w.id);
        const vesk_uv::OperatorWords* words = vesk_uv::FindOperatorWords(w.id);
        if (words == nullptr) {
            own.insert(w.id);
            continue;
        }
        EXPECT_EQ(w.label, words->widget.label);
        EXPECT_EQ(w.tooltip, words->widget.tooltip);
        EXPECT_EQ(CustomUI::FindWidget(w.id)->icon, words->icon);
        EXPECT_FALSE(w.label.empty());
    }
    EXPECT_EQ(own, (std::set<std::string>{"slim_iter", "target_td", "auto_sync_toggle", "toolbar_display_mode"}));
    // An operator row with widget words has its widget.
    for (const vesk_uv::OperatorWords& w : vesk_uv::kOperatorWords) {
        if (*w.widget.label == '\0') continue;
        EXPECT_NE(CustomUI::FindWidget(w.id), nullptr) << w.id;
    }
}

TEST(WidgetCatalog, ADroppedIdSwapsWithAPlacedOneOrIsInserted) {
    using List = std::vector<std::string>;
    struct Case {
        const char* what;
        List items;
        size_t target;
        std::string dropped;
        bool changed;
        List after;  // after the pending swap is applied
    };
    const List abc{"pack", "unwrap", "relax"};
    const Case cases[] = {
        {"placed id onto another: swap", abc, 0, "relax", false, {"relax", "unwrap", "pack"}},
        {"placed id onto itself: nothing", abc, 1, "unwrap", false, abc},
        {"new id: inserted before the target", abc, 1, "weld", true, {"pack", "weld", "unwrap", "relax"}},
        {"new id onto the drop zone: appended", abc, 3, "weld", true, {"pack", "unwrap", "relax", "weld"}},
        {"placed id onto the drop zone: stays", abc, 3, "pack", false, abc},
        {"empty id: nothing", abc, 0, "", false, abc},
        {"new id into an empty list", {}, 0, "pack", true, {"pack"}},
    };
    for (const Case& c : cases) {
        List items = c.items;
        CustomUI::WidgetSwap swap;
        EXPECT_EQ(CustomUI::PlaceDroppedWidget(items, c.target, c.dropped, swap), c.changed) << c.what;
        CustomUI::ApplyWidgetSwap(items, swap);
        EXPECT_EQ(items, c.after) << c.what;
    }
    // A swap recorded against a list that shrank meanwhile is dropped.
    List two{"pack", "unwrap"};
    EXPECT_FALSE(CustomUI::ApplyWidgetSwap(two, CustomUI::WidgetSwap{0, 2}));
    EXPECT_EQ(two, (List{"pack", "unwrap"}));
}

// ---- Windows on a headless context ----------------------------------------

class ShelfWindow : public plyra_test::ShelfDriver {
protected:
    void DrawShelf() {
        draw = [this] {
            ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
            ImGui::SetNextWindowSize(ImVec2(width, 900), ImGuiCond_Always);
            Shelf::RenderToolShelf(s, targets, &open);
            Shelf::RenderDetachedPanels(s, targets);
        };
    }
    // The first tab's scrolling list, and the card of one section on it (a
    // child window is named after its parent and its ID).
    ImGuiWindow* UnwrapTab() {
        ImGuiWindow* shelf = Window("UV Tool Shelf");
        if (shelf == nullptr) return nullptr;
        for (ImGuiWindow* c : shelf->DC.ChildWindows)
            if (std::string(c->Name).find("##TabScroll_Unwrap") != std::string::npos) return c;
        return nullptr;
    }
    static ImGuiWindow* CardOf(ImGuiWindow* tab, const char* section) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "##card_body_%08X",
                      ImHashStr("##card_body", 0, ImHashStr(section, 0, tab->ID)));
        for (ImGuiWindow* c : tab->DC.ChildWindows)
            if (std::string(c->Name).find(suffix) != std::string::npos) return c;
        return nullptr;
    }
    // The default layout with only `section` detached, drawn alone in a
    // window of `height` pixels; two frames, then its window.
    ImGuiWindow* DetachAlone(const char* section, const char* title, float height) {
        s.shelf_panels = vesk_uv::DefaultShelfPanels();
        for (auto& p : s.shelf_panels) p.detached = p.id == section;
        draw = [this, height] {
            ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
            ImGui::SetNextWindowSize(ImVec2(360, height), ImGuiCond_Always);
            Shelf::RenderDetachedPanels(s, targets);
        };
        Frame();
        Frame();
        return Window((std::string(title) + "###DetachedShelf_" + section).c_str());
    }
    float width = 360;
    bool open = true;
};

TEST_F(ShelfWindow, TabsSectionsAndAHeaderClickWrittenThatFrame) {
    DrawShelf();
    Frame();
    Frame();
    ASSERT_EQ(s.shelf_panels.size(), 16u) << "the default layout";
    ASSERT_NE(Window("UV Tool Shelf"), nullptr);
    ImGuiWindow* tab = UnwrapTab();
    ASSERT_NE(tab, nullptr) << "the first tab is shown";
    // The header of the first section: a click collapses it and the file has it.
    const ImGuiID hdr = ImHashStr("##hdr_click", 0, ImHashStr("auto_seams", 0, tab->ID));
    ASSERT_TRUE(Click(hdr, tab->InnerClipRect));
    EXPECT_FALSE(s.shelf_panels[0].open);
    ASSERT_TRUE(SavedExists());
    EXPECT_FALSE(Saved().shelf_panels[0].open);
}

TEST_F(ShelfWindow, AShelfButtonRunsItsRegistryRowAndTheStraightenButtonItsOwnAction) {
    DrawShelf();
    Frame();
    Frame();
    ImGuiWindow* tab = UnwrapTab();
    ASSERT_NE(tab, nullptr);
    ImGuiWindow* card = nullptr;
    for (ImGuiWindow* c : tab->DC.ChildWindows)
        if (std::string(c->Name).find("auto_seams") != std::string::npos ||
            std::string(c->Name).find("card_body") != std::string::npos) {
            card = c;
            break;
        }
    ASSERT_NE(card, nullptr);
    rec.log.clear();
    ASSERT_TRUE(Click(ImHashStr("Auto Seams##btn", 0, card->ID), card->InnerClipRect));
    EXPECT_NE(std::find(rec.log.begin(), rec.log.end(), "c.AutoSeam()"), rec.log.end());
    // Constraints: Straighten has no registry row; its button calls the editor.
    ImGuiWindow* cons = CardOf(tab, "constraints");
    ASSERT_NE(cons, nullptr);
    rec.log.clear();
    ASSERT_TRUE(Click(ImHashStr("Straighten", 0, cons->ID), cons->InnerClipRect));
    EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "c.StraightenSelectedShell()"), 1);
    // While a job runs the body is inert.
    rec.job_running = true;
    rec.log.clear();
    Click(ImHashStr("Straighten", 0, cons->ID), cons->InnerClipRect);
    EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "c.StraightenSelectedShell()"), 0);
}

TEST_F(ShelfWindow, NarrowShelfUsesShortTabLabels) {
    width = 280;
    DrawShelf();
    Frame();
    Frame();
    ImGuiWindow* w = Window("UV Tool Shelf");
    ImGuiTabBar* bar = GImGui->TabBars.GetByKey(ImHashStr("UVToolShelfTabBar", 0, w->ID));
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> names;
    for (const ImGuiTabItem& t : bar->Tabs) names.push_back(bar->GetTabName(&t));
    EXPECT_EQ(names, (std::vector<std::string>{"Unwrap##tab_unwrap", "Packing##tab_packing", "UV Sets##tab_uvsets",
                                               "View##tab_viewtools"}));
}

TEST_F(ShelfWindow, PopOutDetachesAndClosingReturnsIt) {
    DrawShelf();
    Frame();
    Frame();
    ImGuiWindow* tab = UnwrapTab();
    ASSERT_NE(tab, nullptr);
    const ImGuiID pop = ImHashStr("##pop_icon", 0, ImHashStr("auto_seams", 0, tab->ID));
    ASSERT_TRUE(Click(pop, tab->InnerClipRect));
    EXPECT_TRUE(s.shelf_panels[0].detached);
    EXPECT_TRUE(Saved().shelf_panels[0].detached);
    Frame();
    ImGuiWindow* det = Window("Auto Seams###DetachedShelf_auto_seams");
    ASSERT_NE(det, nullptr);
    ASSERT_TRUE(det->Active);
    // Its close box docks it back.
    ImGuiID close = det->GetID("#CLOSE");
    ASSERT_TRUE(Click(close, det->Rect()));
    EXPECT_FALSE(s.shelf_panels[0].detached);
    EXPECT_FALSE(Saved().shelf_panels[0].detached);
}

// The "..." layout menu clicked through: collapse and expand every
// section, re-dock the detached ones, reset a changed layout; the settings
// file has each change.
TEST_F(ShelfWindow, LayoutMenuCollapsesExpandsRedocksAndResets) {
    DrawShelf();
    Frame();
    Frame();
    ImGuiWindow* w = Window("UV Tool Shelf");
    ASSERT_NE(w, nullptr);
    auto choose = [&](const char* item) {
        if (!Click(ImHashStr("...##shelf_overflow", 0, w->ID), w->InnerClipRect)) return false;
        if (GImGui->OpenPopupStack.empty()) return false;
        ImGuiWindow* menu = GImGui->OpenPopupStack.back().Window;
        return menu != nullptr && Click(ImHashStr(item, 0, menu->ID), menu->Rect());
    };
    auto all = [](const AppSettings& st, bool AppSettings::ShelfPanelConfig::*field, bool value) {
        return std::all_of(st.shelf_panels.begin(), st.shelf_panels.end(),
                           [&](const AppSettings::ShelfPanelConfig& p) { return p.*field == value; });
    };
    ASSERT_TRUE(choose("Collapse All Sections"));
    EXPECT_TRUE(all(s, &AppSettings::ShelfPanelConfig::open, false));
    EXPECT_TRUE(all(Saved(), &AppSettings::ShelfPanelConfig::open, false));
    ASSERT_TRUE(choose("Expand All Sections"));
    EXPECT_TRUE(all(Saved(), &AppSettings::ShelfPanelConfig::open, true));
    s.shelf_panels[1].detached = s.shelf_panels[5].detached = true;
    Frame();
    ASSERT_TRUE(choose("Re-dock All Detached (2)"));
    EXPECT_TRUE(all(s, &AppSettings::ShelfPanelConfig::detached, false));
    EXPECT_TRUE(all(Saved(), &AppSettings::ShelfPanelConfig::detached, false));
    // A section moved to another tab and collapsed; the reset restores the
    // default list.
    std::swap(s.shelf_panels[0], s.shelf_panels[3]);
    s.shelf_panels[0].tab = "view_tools";
    s.shelf_panels[0].open = false;
    Frame();
    ASSERT_TRUE(choose("Reset Shelf Layout"));
    const auto defaults = vesk_uv::DefaultShelfPanels();
    ASSERT_EQ(Saved().shelf_panels.size(), defaults.size());
    for (size_t i = 0; i < defaults.size(); ++i) {
        EXPECT_EQ(Saved().shelf_panels[i].id, defaults[i].id) << i;
        EXPECT_EQ(Saved().shelf_panels[i].tab, defaults[i].tab) << i;
        EXPECT_EQ(Saved().shelf_panels[i].open, defaults[i].open) << i;
    }
}

// Typing into the filter field replaces the tabs by the matching sections
// of every tab; Clear brings the tabs back.
TEST_F(ShelfWindow, TheFilterFieldListsMatchingSectionsOfEveryTab) {
    DrawShelf();
    Frame();
    Frame();
    ImGuiWindow* w = Window("UV Tool Shelf");
    ASSERT_NE(w, nullptr);
    const ImGuiID field = ImHashStr("##shelf_filter", 0, w->ID);
    auto shown = [&] {
        std::vector<std::string> ids;
        ImGuiWindow* list = nullptr;
        for (ImGuiWindow* c : w->DC.ChildWindows)
            if (c->Active && std::string(c->Name).find("##ShelfFilterScroll") != std::string::npos) list = c;
        if (list == nullptr) return ids;
        for (const auto& p : s.shelf_panels)
            if (ImGuiWindow* card = CardOf(list, p.id.c_str()); card != nullptr && card->Active) ids.push_back(p.id);
        return ids;
    };
    struct Case {
        const char* typed;
        std::vector<std::string> ids;
    };
    const Case cases[] = {{"TEXEL", {"texel_density"}}, {"lasso", {"selection_vis"}}, {"zzqx", {}}};
    for (const Case& c : cases) {
        ClickAt(ImVec2(w->Pos.x + 4, w->Pos.y + w->Size.y - 4));  // away: the field lets go
        ASSERT_TRUE(Click(field, w->InnerClipRect)) << c.typed;
        Press(GLFW_KEY_A, true);  // select the old text: typing replaces it
        Frame([&](ImGuiIO& io) {
            for (const char* ch = c.typed; *ch; ++ch) io.AddInputCharacter(static_cast<unsigned>(*ch));
        });
        Frame();
        Frame();
        EXPECT_EQ(shown(), c.ids) << c.typed;
        EXPECT_EQ(UnwrapTab(), nullptr) << "no tabs while filtering: " << c.typed;
    }
    ClickAt(ImVec2(w->Pos.x + 4, w->Pos.y + w->Size.y - 4));
    ASSERT_TRUE(Click(ImHashStr("Clear##shelf_clr", 0, w->ID), w->InnerClipRect));
    Frame();
    EXPECT_TRUE(shown().empty());
    EXPECT_NE(UnwrapTab(), nullptr);
}

// The texel density section detached, so its controls sit in a window of
// their own: the field shows the stored target in the chosen unit, typing
// stores it clamped, the presets and the pivot reach the editor and the file.
TEST_F(ShelfWindow, TexelDensityFieldPresetsAndPivot) {
    s.td_unit_mode = 1;
    s.target_texel_density = 10.24f;
    ImGuiWindow* w = DetachAlone("texel_density", "Texel Density", 500);
    ASSERT_NE(w, nullptr);
    const ImGuiID section = ImHashStr("texel_density", 0, w->ID);
    const ImGuiID field = ImHashStr("##td_input", 0, section);
    ASSERT_TRUE(Click(field, w->InnerClipRect));
    ASSERT_EQ(GImGui->ActiveId, field);
    EXPECT_STREQ(GImGui->InputTextState.InitialTextA.Data, "1024.0 tx/m");
    struct Typed {
        const char* text;
        float stored;
    };
    for (const Typed& c : {Typed{"2048", 20.48f}, {"1", 0.05f}, {"1000000", 4096.0f}}) {
        // The field selects all on activation; typing replaces it.
        ClickAt(ImVec2(w->Pos.x + 2, w->Pos.y + w->Size.y - 4));  // away: the field lets go
        ASSERT_TRUE(Click(field, w->InnerClipRect));
        Frame([&](ImGuiIO& io) {
            for (const char* ch = c.text; *ch; ++ch) io.AddInputCharacter(static_cast<unsigned>(*ch));
        });
        Frame();
        EXPECT_FLOAT_EQ(s.target_texel_density, c.stored) << c.text;
    }
    Press(GLFW_KEY_ENTER);
    EXPECT_NE(std::find(rec.log.begin(), rec.log.end(), "c.SetTexelDensityReference(4096)"), rec.log.end());
    // A preset from the combo: the editor gets the square size, the file has it.
    s.bleed_texture_res = 2048;
    s.bleed_texture_res_y = 1024;
    Frame();
    ASSERT_TRUE(Click(ImHashStr("##ts_td_res", 0, section), w->InnerClipRect));
    ImGuiWindow* popup = Window("##Combo_00");
    ASSERT_NE(popup, nullptr);
    rec.log.clear();
    const int item = 1;  // the combo's rows are pushed by index
    ASSERT_TRUE(Click(ImHashStr("1024 x 1024", 0, ImHashData(&item, sizeof item, popup->ID)), popup->Rect()));
    EXPECT_NE(std::find(rec.log.begin(), rec.log.end(), "c.SetUVSetTextureResolution(1024, 1024)"), rec.log.end());
    ASSERT_TRUE(SavedExists());
    // The pivot gear opens its popup; the checkbox is saved at once.
    ASSERT_TRUE(Click(ImHashStr("##td_pivot_gear", 0, section), w->InnerClipRect));
    ImGuiWindow* pivot = nullptr;
    for (ImGuiWindow* p : GImGui->Windows)
        if (p->Active && std::string(p->Name).find("##Popup_") == 0 && p->ParentWindow == w) pivot = p;
    ASSERT_NE(pivot, nullptr);
    ASSERT_TRUE(Click(ImHashStr("Scale Around Individual Island Centers", 0, pivot->ID), pivot->Rect()));
    EXPECT_TRUE(s.td_scale_individual_centers);
    EXPECT_TRUE(Saved().td_scale_individual_centers);
}

// The seam section's two gears open their settings popups: the weld mode,
// priority and snapping, and the Live Wire options with the waypoint row,
// disabled without waypoints.
TEST_F(ShelfWindow, WeldAndLiveWireSettingsPopups) {
    DrawShelf();
    Frame();
    Frame();
    ImGuiWindow* tab = UnwrapTab();
    ASSERT_NE(tab, nullptr);
    ImGuiWindow* card = CardOf(tab, "seam_ops");
    ASSERT_NE(card, nullptr);
    auto popup = [&]() -> ImGuiWindow* {
        for (ImGuiWindow* p : GImGui->Windows)
            if (p->Active && std::string(p->Name).rfind("##Popup_", 0) == 0 && p->ParentWindow == card) return p;
        return nullptr;
    };
    ASSERT_TRUE(Click(ImHashStr("##weld_settings_btn", 0, card->ID), card->InnerClipRect));
    ImGuiWindow* weld = popup();
    ASSERT_NE(weld, nullptr);
    ASSERT_TRUE(Click(ImHashStr("Threshold Distance", 0, weld->ID), weld->Rect()));
    EXPECT_EQ(selection.weld_mode, WeldMode::Threshold);
    ASSERT_TRUE(Click(ImHashStr("Midpoint", 0, weld->ID), weld->Rect()));
    EXPECT_EQ(selection.weld_priority, WeldPriority::Midpoint);
    const bool snap = s.snap_to_seams;
    ASSERT_TRUE(Click(ImHashStr("Snap to Seams##weld_snap_chk", 0, weld->ID), weld->Rect()));
    EXPECT_EQ(s.snap_to_seams, !snap);
    EXPECT_EQ(Saved().snap_to_seams, !snap) << "saved at once";
    // Away: the popup closes.
    ClickAt(ImVec2(1300, 900));
    EXPECT_EQ(popup(), nullptr);

    ASSERT_TRUE(Click(ImHashStr("##live_wire_settings_btn", 0, card->ID), card->InnerClipRect));
    ImGuiWindow* lw = popup();
    ASSERT_NE(lw, nullptr);
    rec.log.clear();
    Click(ImHashStr("Undo##lw_set_undo", 0, lw->ID), lw->Rect());
    Click(ImHashStr("Clear##lw_set_clear", 0, lw->ID), lw->Rect());
    EXPECT_TRUE(rec.log.empty()) << "no waypoints: the row is disabled";
    ASSERT_TRUE(Click(ImHashStr("Edit Waypoints (U)##lw_set_edit", 0, lw->ID), lw->Rect()));
    EXPECT_EQ(selection.live_wire_edit_waypoints, 1);
    // Crease snap off hides the two bias drags.
    ASSERT_EQ(selection.live_wire_crease_snap, 1);
    ASSERT_TRUE(Click(ImHashStr("Crease Snap##lw_set_fa", 0, lw->ID), lw->Rect()));
    EXPECT_EQ(selection.live_wire_crease_snap, 0);
    Frame();
    EXPECT_FALSE(Locate(ImHashStr("##lw_set_valley", 0, lw->ID), lw->Rect()).has_value());
    // Three waypoints: the count shows and the row acts on both views.
    selection.path_solver.waypoints = {0, 1, 2};
    Frame();
    rec.log.clear();
    ASSERT_TRUE(Click(ImHashStr("Undo (3)##lw_set_undo", 0, lw->ID), lw->Rect()));
    EXPECT_EQ(rec.log, (std::vector<std::string>{"c.UndoLastLiveWirePoint()", "v.UndoLastLiveWirePoint()"}));
    rec.log.clear();
    ASSERT_TRUE(Click(ImHashStr("Clear##lw_set_clear", 0, lw->ID), lw->Rect()));
    EXPECT_EQ(rec.log, (std::vector<std::string>{"c.CancelLiveWire()", "v.CancelLiveWire()"}));
}

// The selection section's tool pods and edge options, detached into a
// window of its own.
TEST_F(ShelfWindow, SelectionToolPodsAndEdgeOptions) {
    selection.shape_tool = SelectionShape::Box;
    ImGuiWindow* w = DetachAlone("selection_vis", "Selection & Visibility", 900);
    ASSERT_NE(w, nullptr);
    const ImGuiID section = ImHashStr("selection_vis", 0, w->ID);
    auto pod = [&](const char* name) -> ImGuiWindow* {
        for (ImGuiWindow* c : w->DC.ChildWindows)
            if (c->Active && std::string(c->Name).find(name) != std::string::npos) return c;
        return nullptr;
    };
    // Box: the mode pod.
    ImGuiWindow* box = pod("##shelf_box_pod");
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(Click(ImHashStr("+Add##shelf_bm_add", 0, box->ID), box->InnerClipRect));
    EXPECT_EQ(selection.box_select_mode, BoxSelectMode::Add);
    EXPECT_EQ(pod("##shelf_wire_pod"), nullptr);
    // Edge options: one is only live, the other written at once.
    const bool tri = s.edge_loop_triangle_aware, shortest = s.edge_shortest_path_mode;
    ASSERT_TRUE(Click(ImHashStr("Triangle Aware Edge Loops", 0, section), w->InnerClipRect));
    EXPECT_EQ(s.edge_loop_triangle_aware, !tri);
    if (SavedExists()) {
        EXPECT_EQ(Saved().edge_loop_triangle_aware, tri) << "not written";
    }
    ASSERT_TRUE(Click(ImHashStr("Shortest Path (Shift+Box)", 0, section), w->InnerClipRect));
    EXPECT_EQ(s.edge_shortest_path_mode, !shortest);
    EXPECT_EQ(Saved().edge_shortest_path_mode, !shortest) << "written at once";
    // Wire: a pod in vertex and edge modes only, its waypoint row disabled
    // without waypoints.
    struct Case {
        SelectionElement mode;
        bool pod;
    };
    for (const Case& c : {Case{SelectionElement::Vertex, true}, {SelectionElement::Edge, true},
                          {SelectionElement::Face, false}, {SelectionElement::Island, false}}) {
        selection.shape_tool = SelectionShape::Wire;
        selection.element_mode = c.mode;
        Frame();
        Frame();
        EXPECT_EQ(pod("##shelf_wire_pod") != nullptr, c.pod) << static_cast<int>(c.mode);
        EXPECT_EQ(pod("##shelf_box_pod"), nullptr);
    }
    selection.element_mode = SelectionElement::Edge;
    Frame();
    ImGuiWindow* wire = pod("##shelf_wire_pod");
    ASSERT_NE(wire, nullptr);
    rec.log.clear();
    Click(ImHashStr("Clear##shelf_wire_cancel", 0, wire->ID), wire->InnerClipRect);
    EXPECT_TRUE(rec.log.empty()) << "no waypoints: the row is disabled";
    const bool snap = s.snap_to_seams;
    ASSERT_TRUE(Click(ImHashStr(snap ? "Snap: ON##shelf_snap" : "Snap: OFF##shelf_snap", 0, wire->ID),
                      wire->InnerClipRect));
    EXPECT_EQ(Saved().snap_to_seams, !snap);
    selection.path_solver.waypoints = {3, 4};
    Frame();
    rec.log.clear();
    ASSERT_TRUE(Click(ImHashStr("Undo (2)##shelf_wire_undo", 0, wire->ID), wire->InnerClipRect));
    EXPECT_EQ(rec.log, (std::vector<std::string>{"c.UndoLastLiveWirePoint()", "v.UndoLastLiveWirePoint()"}));
    selection.path_solver.waypoints.clear();
    // Angle: typing 12.5 into the slider sets both thresholds; the file has
    // it once the slider lets go.
    selection.shape_tool = SelectionShape::Angle;
    Frame();
    Frame();
    const ImGuiID angle = ImHashStr("##shelf_angle", 0, section);
    const auto at = Locate(angle, w->InnerClipRect);
    ASSERT_TRUE(at.has_value());
    Frame([&](ImGuiIO& io) {
        io.MouseDown[0] = true;
        io.KeyCtrl = true;
    });
    Frame([&](ImGuiIO& io) {
        io.MouseDown[0] = false;
        io.KeyCtrl = false;
    });
    Frame([](ImGuiIO& io) {
        io.KeysDown[GLFW_KEY_A] = true;
        io.KeyCtrl = true;
    });
    Frame([](ImGuiIO& io) {
        io.KeysDown[GLFW_KEY_A] = false;
        io.KeyCtrl = false;
        for (const char* ch = "12.5"; *ch; ++ch) io.AddInputCharacter(static_cast<unsigned>(*ch));
    });
    Frame();
    EXPECT_FLOAT_EQ(s.planar_angle_threshold, 12.5f);
    EXPECT_FLOAT_EQ(selection.angle_threshold_deg, 12.5f);
    Press(GLFW_KEY_ENTER);
    Frame();
    EXPECT_FLOAT_EQ(Saved().planar_angle_threshold, 12.5f);
}

// Island locking: one row per stack group with its name and size, its
// toggles lit by its flags, and a removal that ends the rows for the frame.
TEST_F(ShelfWindow, StackGroupRowsRequestByIdAndStopAfterARemoval) {
    UVStackGroup a, b;
    a.id = 4, a.name = "Bolts", a.island_ids = {1, 2, 3}, a.lock_stack = true;
    b.id = 9, b.name = "Panels", b.island_ids = {5}, b.lock_transform_td = true;
    rec.groups = {a, b};
    rec.isolated_group = 9;
    ImGuiWindow* w = DetachAlone("island_locking", "Island Locking & Stack Groups", 500);
    ASSERT_NE(w, nullptr);
    const ImGuiID section = ImHashStr("island_locking", 0, w->ID);
    auto item = [&](int32_t id, const char* label) {
        return ImHashStr(label, 0, ImHashData(&id, sizeof id, section));
    };
    struct Case {
        int32_t id;
        const char* label;
        const char* request;
    };
    for (const Case& c : {Case{4, "Bolts (3)", "c.SelectStackGroup(4)"}, {4, "Stk", "c.ToggleGroupLockStack(4)"},
                          {9, "Lock", "c.ToggleGroupLockTransformTD(9)"}, {9, "Iso", "c.IsolateStackGroup(9)"}}) {
        rec.log.clear();
        ASSERT_TRUE(Click(item(c.id, c.label), w->InnerClipRect)) << c.label;
        EXPECT_EQ(rec.log, std::vector<std::string>{c.request}) << c.label;
    }
    // Lit toggles: the first group's Stk, the second's Lock and Iso, by the
    // button colours in the window's draw list.
    auto u32 = [](ImVec4 c) { return ImGui::ColorConvertFloat4ToU32(c); };
    namespace D = vesk_uv::ToolShelf::detail;
    const ImU32 active = u32(D::Tok("tool_active")), locked = u32(D::Scaled(D::Tok("status_error"), 0.85f));
    const auto& vb = w->DrawList->VtxBuffer;
    EXPECT_TRUE(std::any_of(vb.begin(), vb.end(), [&](const ImDrawVert& v) { return v.col == active; }));
    EXPECT_TRUE(std::any_of(vb.begin(), vb.end(), [&](const ImDrawVert& v) { return v.col == locked; }));
    rec.log.clear();
    ASSERT_TRUE(Click(item(4, "X"), w->InnerClipRect));
    EXPECT_EQ(rec.log, std::vector<std::string>{"c.RemoveStackGroup(4)"});
    Frame();
    EXPECT_FALSE(Locate(item(4, "Bolts (3)"), w->InnerClipRect).has_value());
    EXPECT_TRUE(Locate(item(9, "Panels (1)"), w->InnerClipRect).has_value());
}

// The channel choice of "UV Channels & Materials": buttons up to eight
// channels (four a row), a combo beyond; a button switches to that set.
TEST_F(ShelfWindow, ChannelButtonsUpToEightThenACombo) {
    for (size_t C : {1u, 4u, 5u, 9u}) {
        rec.mesh.uv_channels.assign(C, UVChannelData{});
        rec.set_names.clear();
        for (size_t i = 0; i < C; ++i) rec.set_names.push_back("Set" + std::to_string(i));
        ImGuiWindow* w = DetachAlone("mesh_io", "UV Channels & Materials", 500);
        ASSERT_NE(w, nullptr);
        const ImGuiID section = ImHashStr("mesh_io", 0, w->ID);
        const std::string last = "UV" + std::to_string(C - 1) + "##mio_uv_" + std::to_string(C - 1);
        const auto button = Locate(ImHashStr(last.c_str(), 0, section), w->InnerClipRect);
        const auto combo = Locate(ImHashStr("##mio_uv_combo", 0, section), w->InnerClipRect);
        EXPECT_EQ(button.has_value(), C <= 8) << C;
        EXPECT_EQ(combo.has_value(), C > 8) << C;
        if (C == 5) {
            rec.log.clear();
            ClickAt(*button);
            EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "c.SwitchUVSetByName(Set4)"), 1);
        }
    }
}

// The material half of "UV Channels & Materials": nothing without a 3D
// renderer; the texture-set list from two materials, a row previewing its
// material; the loaded textures' thumbnails; the normal-map convention and
// the tangents through the shell's callback or the view itself.
TEST_F(ShelfWindow, MaterialTexturesListsTheSetsAndShowsTheLoadedTextures) {
    vesk_uv::io::MeshAsset asset;
    asset.materials.resize(3);
    asset.materials[0].name = "Wood";
    asset.materials[0].albedo.width = 4;
    asset.materials[0].albedo.height = 2;
    asset.materials[0].albedo.rgba8.Edit().assign(32, 200);
    asset.materials[1].name = "Metal";  // a slot short of bytes holds no image
    asset.materials[1].albedo.width = 4;
    asset.materials[1].albedo.height = 2;
    asset.materials[1].albedo.rgba8.Edit().assign(31, 200);
    asset.materials[2].name = "Glass";
    int tangents = 0;
    Shelf::MeshIOBridge bridge;
    bridge.asset = &asset;
    bridge.on_recompute_tangents = [&] { ++tangents; };
    Shelf::SetMeshIOBridge(bridge);
    struct Reset {
        ~Reset() { Shelf::SetMeshIOBridge({}); }
    } reset;

    view.has_renderer = false;
    ImGuiWindow* w = DetachAlone("mesh_io", "UV Channels & Materials", 700);
    ASSERT_NE(w, nullptr);
    const ImGuiID section = ImHashStr("mesh_io", 0, w->ID);
    auto sets = [&]() -> ImGuiWindow* {
        for (ImGuiWindow* c : w->DC.ChildWindows)
            if (c->Active && std::string(c->Name).find("##mat_sets_scroll") != std::string::npos) return c;
        return nullptr;
    };
    EXPECT_TRUE(Locate(ImHashStr("UV0##mio_uv_0", 0, section), w->InnerClipRect).has_value());
    EXPECT_FALSE(Locate(ImHashStr("Load Albedo...##mio_load_alb", 0, section), w->InnerClipRect).has_value())
        << "without a 3D renderer only the channel choice";
    EXPECT_EQ(sets(), nullptr);

    view.has_renderer = true;
    Frame();
    Frame();
    ImGuiWindow* list = sets();
    ASSERT_NE(list, nullptr);
    auto row = [&](int m, const char* label) { return ImHashStr(label, 0, ImHashData(&m, sizeof m, list->ID)); };
    EXPECT_TRUE(Locate(row(0, "[0] Wood (4x2)##msel_0"), list->InnerClipRect).has_value());
    EXPECT_TRUE(Locate(row(2, "[2] Glass##msel_2"), list->InnerClipRect).has_value());
    rec.log.clear();
    ASSERT_TRUE(Click(row(1, "[1] Metal##msel_1"), list->InnerClipRect));
    EXPECT_EQ(rec.log, std::vector<std::string>{"v.ApplyMaterialAsset(Metal)"});
    // One material: no list.
    asset.materials.resize(1);
    Frame();
    Frame();
    EXPECT_EQ(sets(), nullptr);

    // Loaded textures show as 48 px images: by their ids in the draw list.
    auto images = [&] {
        std::set<uintptr_t> ids;
        for (const ImDrawCmd& c : w->DrawList->CmdBuffer)
            if (c.ElemCount > 0) ids.insert(reinterpret_cast<uintptr_t>(c.TextureId));
        return ids;
    };
    EXPECT_EQ(images().count(5), 0u);
    view.albedo = {5, "wood.png", 4, 2};
    Frame();
    EXPECT_EQ(images().count(5), 1u);
    EXPECT_EQ(images().count(9), 0u) << "no normal map loaded";
    view.normal = {9, "wood_n.png", 4, 2};
    Frame();
    EXPECT_EQ(images().count(9), 1u);

    // The convention: Off stores 0 without new tangents, OpenGL stores 2
    // and recomputes them.
    struct Choice {
        int item;
        const char* label;
        int stored, tangents;
    };
    s.normal_map_mode = 1;
    for (const Choice& c : {Choice{0, "Normal: Off", 0, 0}, {2, "OpenGL (+Y)", 2, 1}}) {
        tangents = 0;
        ASSERT_TRUE(Click(ImHashStr("##mio_nm_mode", 0, section), w->InnerClipRect)) << c.label;
        ImGuiWindow* popup = Window("##Combo_00");
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(Click(ImHashStr(c.label, 0, ImHashData(&c.item, sizeof c.item, popup->ID)), popup->Rect()));
        EXPECT_EQ(s.normal_map_mode, c.stored) << c.label;
        EXPECT_EQ(tangents, c.tangents) << c.label;
    }
    // Recompute: the shell's callback, else the 3D view itself.
    const ImGuiID recompute = ImHashStr("Recompute Tangents (TBN)", 0, section);
    tangents = 0;
    rec.log.clear();
    ASSERT_TRUE(Click(recompute, w->InnerClipRect));
    EXPECT_EQ(tangents, 1);
    EXPECT_TRUE(rec.log.empty());
    bridge.on_recompute_tangents = nullptr;
    Shelf::SetMeshIOBridge(bridge);
    ASSERT_TRUE(Click(recompute, w->InnerClipRect));
    EXPECT_EQ(rec.log, std::vector<std::string>{"v.RecomputeAndUploadTangents()"});
}

class CustomShelfWindow : public plyra_test::ShelfDriver {
protected:
    void DrawCustom() {
        draw = [this] {
            ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
            ImGui::SetNextWindowSize(ImVec2(540, 400), ImGuiCond_Always);
            CustomUI::RenderCustomShelf(s, targets, &open);
        };
    }
    ImGuiWindow* Card() {
        for (ImGuiWindow* c : Window("Custom Shelf")->DC.ChildWindows)
            if (std::string(c->Name).find("##custom_shelf_card") != std::string::npos) return c;
        return nullptr;
    }
    bool open = true;
};

TEST_F(CustomShelfWindow, RegistryOnlyIdsDrawAndRunUnknownIdsDrawNothing) {
    // "view_wireframe" has a registry row but no catalogue widget;
    // "tool_box_select" is a legacy catalogue id.
    s.custom_shelf_items = {"view_wireframe", "tool_box_select", "no_such_tool"};
    DrawCustom();
    Frame();
    Frame();
    ImGuiWindow* card = Card();
    ASSERT_NE(card, nullptr);
    rec.log.clear();
    const int zero = 0;
    // Without an icon the button reads its registry name.
    const ImGuiID wire =
        ImHashStr("Toggle Wireframe##cui_view_wireframe", 0, ImHashData(&zero, sizeof zero, card->ID));
    ASSERT_TRUE(Click(wire, card->InnerClipRect));
    EXPECT_NE(std::find(rec.log.begin(), rec.log.end(), "c.SetWireframeMode(0)"), rec.log.end());
    rec.log.clear();
    const int one = 1;
    ASSERT_TRUE(Click(ImHashStr("##cui_tool_box", 0, ImHashData(&one, sizeof one, card->ID)), card->InnerClipRect));
    EXPECT_NE(std::find(rec.log.begin(), rec.log.end(), "s.SetShapeTool(1)"), rec.log.end());
    // While a job runs a registry-only id follows the registry's job rule.
    rec.job_running = true;
    rec.log.clear();
    Click(wire, card->InnerClipRect);
    EXPECT_FALSE(rec.log.empty()) << "view_wireframe is a view command";
}

TEST_F(CustomShelfWindow, LiveSlimShowsWhetherItRuns) {
    s.custom_shelf_items = {"live_slim"};
    s.toolbar_icon_mode = 2;  // text buttons: the label is the button's id
    DrawCustom();
    const int zero = 0;
    for (bool running : {false, true}) {
        rec.live_slim = running;
        Frame();
        Frame();
        ImGuiWindow* card = Card();
        ASSERT_NE(card, nullptr);
        const char* label = running ? "SLIM: ON##cui_live_slim" : "Live SLIM##cui_live_slim";
        rec.log.clear();
        ASSERT_TRUE(Click(ImHashStr(label, 0, ImHashData(&zero, sizeof zero, card->ID)), card->InnerClipRect)) << label;
        EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "c.ToggleLiveSlim()"), 1) << label;
    }
}

// Twelve buttons on a card 500 px wide at font size 16: rows of four text
// buttons, or of ten icon buttons; a drag carries the normalised id, and
// only in customise mode.
TEST_F(CustomShelfWindow, RowsOfFourOrTenAt500PxAndADragCarriesTheNormalisedId) {
    ImGui::GetIO().FontGlobalScale = 16.0f / ImGui::GetIO().Fonts->Fonts[0]->FontSize;
    struct Restore {
        ~Restore() { ImGui::GetIO().FontGlobalScale = 1.0f; }
    } restore;
    const int default_mode = s.toolbar_icon_mode;
    // Twelve catalogue buttons that have icons.
    s.custom_shelf_items = {"flip_u",      "flip_v",        "flip_sym",           "align_left",
                            "align_center_u", "align_right", "align_bottom",     "align_center_v",
                            "align_top",   "align_shell_edge_h", "align_shell_edge_v", "stack_islands"};
    s.enable_ui_customize = true;
    float window_w = 540;
    draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(window_w, 600), ImGuiCond_Always);
        CustomUI::RenderCustomShelf(s, targets, &open);
    };
    Frame();
    Frame();
    ASSERT_NE(Card(), nullptr);
    window_w += 500.0f - Card()->ContentRegionRect.GetWidth();
    Frame();
    Frame();
    ASSERT_FLOAT_EQ(Card()->ContentRegionRect.GetWidth(), 500.0f);
    // How many buttons share the first row, found by the pointer: the "x"
    // of each in customise mode, the icon buttons themselves in icon mode
    // (an icon button with its "x" is wider than a 500 px card's tenth).
    auto first_row = [&](bool by_remove) {
        ImGuiWindow* card = Card();
        std::optional<float> top;
        int n = 0;
        for (int i = 0; i < static_cast<int>(s.custom_shelf_items.size()); ++i) {
            const std::string label = by_remove ? "x" : "##cui_" + s.custom_shelf_items[i];
            const auto at =
                Locate(ImHashStr(label.c_str(), 0, ImHashData(&i, sizeof i, card->ID)), card->InnerClipRect, 2.0f);
            if (!at) return -1;
            if (!top) top = at->y;
            if (at->y == *top) ++n;
        }
        return n;
    };
    struct Case {
        int icon_mode;
        bool customise;
        int columns;
    };
    for (const Case& c : {Case{2, true, 4}, {1, false, 10}}) {
        s.toolbar_icon_mode = c.icon_mode;
        s.enable_ui_customize = c.customise;
        Frame();
        Frame();
        EXPECT_EQ(first_row(c.customise), c.columns) << "icon mode " << c.icon_mode;
    }
    // A legacy id dragged: the payload is its current id; outside customise
    // mode nothing is dragged.
    s.custom_shelf_items = {"tool_box_select"};
    s.toolbar_icon_mode = default_mode;
    for (bool customise : {true, false}) {
        s.enable_ui_customize = customise;
        Frame();
        Frame();
        const int zero = 0;
        const auto at = Locate(ImHashStr("##cui_tool_box", 0, ImHashData(&zero, sizeof zero, Card()->ID)),
                               Card()->InnerClipRect);
        ASSERT_TRUE(at.has_value());
        Frame([&](ImGuiIO& io) { io.MouseDown[0] = true; });
        for (int k = 1; k <= 4; ++k)
            Frame([&](ImGuiIO& io) { io.MousePos = ImVec2(at->x + 8.0f * k, at->y + 6.0f * k); });
        const ImGuiPayload& pl = GImGui->DragDropPayload;
        EXPECT_EQ(GImGui->DragDropActive, customise);
        if (customise) {
            EXPECT_TRUE(pl.IsDataType("PLYRA_WIDGET_ID"));
            ASSERT_GT(pl.DataSize, 0);
            EXPECT_STREQ(static_cast<const char*>(pl.Data), "tool_box");
        }
        Frame([&](ImGuiIO& io) { io.MouseDown[0] = false; });
        Frame();
    }
}

// A long list draws only the rows in view: the card keeps the whole list's
// scroll height, and scrolled to its end the last button is drawn and runs.
TEST_F(CustomShelfWindow, OnlyTheRowsInViewAreDrawn) {
    s.custom_shelf_items.assign(512, "view_wireframe");
    DrawCustom();
    Frame();
    Frame();
    ImGuiWindow* card = Card();
    ASSERT_NE(card, nullptr);
    EXPECT_GT(CustomUI::LastShelfWidgetsDrawn(), 0);
    EXPECT_LT(CustomUI::LastShelfWidgetsDrawn(), 80) << "the rows in view, not all 512 buttons";
    EXPECT_GT(card->ScrollMax.y, 100 * 20.0f) << "the card scrolls over the whole list";
    ImGui::SetScrollY(card, card->ScrollMax.y);
    Frame();
    Frame();
    EXPECT_LT(CustomUI::LastShelfWidgetsDrawn(), 80);
    const int last = 511;
    rec.log.clear();
    ASSERT_TRUE(Click(ImHashStr("Toggle Wireframe##cui_view_wireframe", 0, ImHashData(&last, sizeof last, card->ID)),
                      card->InnerClipRect));
    EXPECT_NE(std::find(rec.log.begin(), rec.log.end(), "c.SetWireframeMode(0)"), rec.log.end());
}

TEST_F(CustomShelfWindow, ColumnsFollowTheCardWidth) {
    // 500 px of card content at font scale 1: 4 columns of 120 px; icons: 10.
    EXPECT_EQ(std::max(2, static_cast<int>(500.0f / 120.0f)), 4);
    EXPECT_EQ(std::floor((500.0f - 3 * 6.0f) / 4), 120.0f);
    EXPECT_EQ(std::max(2, static_cast<int>(500.0f / 46.0f)), 10);
    CustomUI::ResetCustomUI(s);
    EXPECT_EQ(Saved().custom_shelf_items,
              (std::vector<std::string>{"pack", "unwrap", "reset_uv", "slim_relax", "cut_seam", "weld_seam",
                                        "hard_pin", "align_hv", "fit_01"}));
}

}  // namespace
