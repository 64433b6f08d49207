// The fixed catalogue of tool widgets: 110 entries in menu order, and the
// constant table that gives each id its widget number and icon. The numbers
// keep a gap at 23, the number of the magnet weld that has no widget of its
// own, so numbers stored by older layouts keep their meaning.
#include <string_view>
#include <unordered_map>

#include "ui/custom_ui/custom_ui.h"
#include "ui/operators/operator_words.h"

namespace vesk_uv::CustomUI {
namespace {

struct CatalogRow {
    const char* id;
    const char* label;
    const char* category;
    const char* tooltip;
    int kind;
    int number;
    int icon;
};

// A widget of an operator: its label, tooltip and icon are the operator's
// words; the category is the operator's unless given. Tooltips left empty
// are filled from the registry's description where the widget is drawn.
consteval CatalogRow Op(std::string_view id, int kind, int number, const char* category = nullptr) {
    const OperatorWords& w = WidgetWordsOf(id);
    return {w.id, w.widget.label, category != nullptr ? category : w.category, w.widget.tooltip, kind, number, w.icon};
}

// The widgets that are no operator (settings sliders, the bridge toggle of
// the shell, the toolbar mode) carry their own words.
constexpr CatalogRow kRows[] = {
    Op("pack", 0, 1),
    Op("pack_draft", 0, 2),
    Op("pack_final", 0, 3),
    Op("unwrap", 0, 4),
    Op("reset_uv", 0, 5),
    Op("slim_relax", 0, 6),
    Op("untangle_relax", 0, 7),
    Op("planar_reset_relax", 0, 8),
    Op("slim_relax_hold", 0, 9),
    Op("relax_u", 0, 10),
    Op("relax_v", 0, 11),
    {"slim_iter", "SLIM Iterations", "Unwrap & Pack", "Batch iterations for SLIM solver", 3, 12, 0},
    Op("live_slim", 1, 13),
    Op("rectify", 0, 14),
    Op("align_hv", 0, 15),
    Op("select_overlaps", 0, 16),
    Op("auto_seam", 0, 17),
    Op("complete_seams", 0, 18),
    Op("cut_seam", 0, 19),
    Op("cut_loop", 0, 20),
    Op("weld_seam", 0, 21),
    Op("weld_islands", 0, 22),
    Op("cut_cylinders", 0, 24),
    Op("tube_unwrap", 0, 25),
    Op("hard_pin", 0, 26),
    Op("soft_pin", 0, 27),
    Op("align_h", 0, 28),
    Op("align_v", 0, 29),
    Op("constrain_hv", 0, 30),
    Op("flip_constraint", 0, 31),
    Op("unpin", 0, 32),
    Op("clear_pins", 0, 33),
    Op("flip_u", 0, 34),
    Op("flip_v", 0, 35),
    Op("flip_sym", 0, 36),
    Op("align_left", 0, 37),
    Op("align_center_u", 0, 38),
    Op("align_right", 0, 39),
    Op("align_bottom", 0, 40),
    Op("align_center_v", 0, 41),
    Op("align_top", 0, 42),
    Op("align_shell_edge_h", 0, 43),
    Op("align_shell_edge_v", 0, 44),
    Op("stack_islands", 0, 45),
    Op("flat_min_u", 0, 46),
    Op("line_avg_u", 0, 47),
    Op("flat_max_u", 0, 48),
    Op("flat_min_v", 0, 49),
    Op("line_avg_v", 0, 50),
    Op("flat_max_v", 0, 51),
    Op("fit_01", 0, 52),
    Op("rot_90_cw", 0, 53),
    Op("rot_90_ccw", 0, 54),
    Op("udim_left", 0, 55),
    Op("udim_right", 0, 56),
    Op("udim_up", 0, 57),
    Op("udim_down", 0, 58),
    Op("select_similar", 0, 59),
    Op("stack_similar", 0, 60),
    Op("stack_mirrored", 0, 61),
    Op("snap_topology", 0, 62),
    Op("snap_modular", 0, 63),
    Op("bake_offset_u", 0, 64),
    Op("bake_restore", 0, 65),
    Op("shelve_udim", 0, 66),
    Op("lock_island_td", 0, 67),
    Op("unlock_all_islands", 0, 68),
    Op("create_stack_group", 0, 69),
    {"target_td", "Target TD", "Texel Density", "", 4, 70, 29},
    Op("get_td", 0, 71),
    Op("set_td", 0, 72),
    Op("show_td_badges", 2, 73),
    Op("mode_vert", 1, 74),
    Op("mode_edge", 1, 75),
    Op("mode_face", 1, 76),
    Op("mode_island", 1, 77),
    Op("mode_object", 1, 78),
    Op("tool_box", 1, 79),
    Op("tool_lasso", 1, 80),
    Op("tool_paint", 1, 81),
    Op("tool_wire", 1, 82),
    Op("tool_rbrush", 1, 83),
    Op("tool_weld", 1, 84),
    Op("tool_angle", 1, 85),
    Op("select_all", 0, 86),
    Op("select_none", 0, 87),
    Op("select_invert", 0, 88),
    Op("select_to_loops", 0, 89),
    Op("select_to_rings", 0, 90),
    Op("isolate", 0, 91),
    Op("hide", 0, 92),
    Op("show_all", 0, 93),
    Op("uv_new_set", 0, 94),
    Op("uv_dup_set", 0, 95),
    Op("uv_remove_set", 0, 96),
    Op("uv_inspector", 0, 97),
    Op("uv_set_editor", 0, 98),
    Op("obj_color_toggle", 1, 99),
    Op("obj_show_all", 0, 100),
    {"auto_sync_toggle", "Auto-Sync", "Bridge", "Toggles bidirectional action-committed Auto-Sync ON/OFF in both Plyra and the active DCC bridge", 1, 101, 47},
    Op("send_blender", 0, 102),
    Op("frame_view", 0, 103),
    Op("center_orbit", 0, 104),
    Op("xray", 1, 105),
    Op("grid_2d", 2, 106),
    Op("grid_snap", 2, 107),
    {"toolbar_display_mode", "Toolbar Display", "View", "Cycle Toolbar Display Mode", 0, 108, 0},
    Op("undo", 0, 109, "Edit"),
    Op("redo", 0, 110, "Edit"),
    Op("open_settings", 0, 111),
};

std::vector<CustomWidget> BuildCatalog() {
    std::vector<CustomWidget> out;
    out.reserve(std::size(kRows));
    for (const CatalogRow& r : kRows) out.push_back(CustomWidget{r.id, r.label, r.category, r.tooltip, r.kind});
    return out;
}

const std::vector<CustomWidget> s_catalog = BuildCatalog();

}  // namespace

const std::vector<CustomWidget>& GetAllCustomWidgets() { return s_catalog; }

const std::unordered_map<std::string_view, WidgetLookupEntry>& GetWidgetLookup() {
    static const std::unordered_map<std::string_view, WidgetLookupEntry> s_lookup = [] {
        std::unordered_map<std::string_view, WidgetLookupEntry> map;
        map.reserve(s_catalog.size());
        for (size_t i = 0; i < s_catalog.size(); ++i)
            map.emplace(s_catalog[i].id, WidgetLookupEntry{&s_catalog[i], kRows[i].number, kRows[i].icon});
        return map;
    }();
    return s_lookup;
}

const WidgetLookupEntry* FindWidget(const std::string& id) {
    const char* n = NormalizeIdCStr(id.c_str());
    if (*n == '\0') return nullptr;
    const auto& lookup = GetWidgetLookup();
    const auto it = lookup.find(std::string_view(n));
    return it == lookup.end() ? nullptr : &it->second;
}

int GetIconForId(const std::string& id) {
    if (const WidgetLookupEntry* e = FindWidget(id)) return e->icon;
    // An operator without a widget may still have an icon (the magnet weld).
    const OperatorWords* w = FindOperatorWords(NormalizeIdCStr(id.c_str()));
    return w != nullptr ? w->icon : 0;
}

}  // namespace vesk_uv::CustomUI
