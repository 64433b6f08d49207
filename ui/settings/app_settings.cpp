// The settings record's defaults, bindings and layout helpers.
#include "ui/settings/app_settings.h"

#include <algorithm>
#include <map>
#include <set>

namespace vesk_uv {

const char* const kSettingsCategoryNames[6] = {
    "General & Navigation", "Theme & Colors",   "Viewport & Display",
    "Unwrap, Pack & Tools", "Bridges & I/O",    "Performance & Advanced",
};

namespace {

constexpr bool kDefaultTbVisible[9] = {true, true, true, true, true, false, true, false, false};

void SetDefaultCameraMouse(MouseBind (&cam)[10]) {
    const MouseBind mmb{2, false, false, false};
    const MouseBind alt_lmb{0, false, false, true};
    const MouseBind shift_mmb{2, false, true, false};
    const MouseBind ctrl_mmb{2, true, false, false};
    const MouseBind off{};
    const MouseBind d[10] = {mmb, alt_lmb, shift_mmb, off, ctrl_mmb, off, mmb, alt_lmb, ctrl_mmb, off};
    std::copy(std::begin(d), std::end(d), std::begin(cam));
}

}  // namespace

std::vector<AppSettings::ShelfPanelConfig> DefaultShelfPanels() {
    struct Row {
        const char* id;
        const char* title;
        const char* tab;
    };
    static const Row kRows[] = {
        {"auto_seams", "Auto Seams", "unwrap"},
        {"seam_ops", "Seam Operations", "unwrap"},
        {"unwrap_relax", "Unwrap & Relax", "unwrap"},
        {"constraints", "Constraints & Pinning", "unwrap"},
        {"align_orient", "Align & Orient", "unwrap"},
        {"flip_fit", "Flip & Fit", "unwrap"},
        {"packing", "Packing", "packing"},
        {"similar_stack", "Similar & Symmetry Stacking", "packing"},
        {"manual_snap_bake", "Manual Snap & Bake Offset", "packing"},
        {"island_locking", "Island Locking & Stack Groups", "packing"},
        {"mesh_io", "UV Channels & Materials", "metrics"},
        {"uv_sets", "UV Sets & Multi-Objects", "metrics"},
        {"texel_density", "Texel Density", "metrics"},
        {"view_overlays", "View & Overlays", "view_tools"},
        {"selection_vis", "Selection & Visibility", "view_tools"},
        {"custom_shelf", "Custom Shelf Tools", "view_tools"},
    };
    std::vector<AppSettings::ShelfPanelConfig> out;
    out.reserve(std::size(kRows));
    for (const Row& r : kRows) out.push_back({r.id, r.title, r.tab, true, false});
    return out;
}

AppSettings::AppSettings() {
    shelf_panels = DefaultShelfPanels();
    quick_favs = {"pack", "unwrap", "cut_seam", "weld_seam", "hard_pin", "align_hv", "rectify", "slim_relax"};
    top_bar_custom_items = {"pack", "unwrap", "slim_relax", "hard_pin", "align_hv"};
    custom_shelf_items = {"pack",     "unwrap",    "reset_uv", "slim_relax", "cut_seam",
                          "weld_seam", "hard_pin", "align_hv", "fit_01"};
    tb_grp_order = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    SetDefaultCameraMouse(cam_mouse);
    ResetDefaultHotkeys();
}

// ---- Hotkeys -------------------------------------------------------------------

void AppSettings::ResetDefaultHotkeys() {
    for (int i = 0; i < kHotkeyActionCount; ++i) {
        const auto a = static_cast<HotkeyAction>(i);
        hotkeys[i] = GetDefaultHotkey(a);
        hotkey_display_names[i] = GetHotkeyActionDisplayName(a);
    }
    RebuildKeyStrCache();
}

void AppSettings::RebuildKeyStrCache() {
    for (int i = 0; i < kHotkeyActionCount; ++i) hotkey_key_strs[i] = hotkeys[i].ToString();
}

const std::string& AppSettings::GetKeyStr(HotkeyAction action) const {
    static const std::string s_empty;
    if (action < 0 || action >= kHotkeyActionCount) return s_empty;
    return hotkey_key_strs[action];
}

bool AppSettings::TryMapOpIdToHotkeyAction(std::string_view op_id, HotkeyAction& action) {
    return MapOpIdToHotkeyAction(op_id, action);
}

std::string AppSettings::GetActionHotkeyStr(const char* op_id, const char* fallback) const {
    if (op_id != nullptr && op_id[0] != '\0') {
        const auto it = op_hotkeys.find(op_id);
        if (it != op_hotkeys.end() && it->second.key != 0) return it->second.ToString();
        HotkeyAction action;
        if (TryMapOpIdToHotkeyAction(op_id, action)) return GetKeyStr(action);
    }
    if (fallback != nullptr && fallback[0] != '\0') return fallback;
    return {};
}

// ---- Camera mouse bindings ---------------------------------------------------------

MouseBind& AppSettings::GetCameraMouseBind(int slot) {
    return (slot >= 0 && slot <= 8) ? cam_mouse[slot] : cam_mouse[9];
}

bool AppSettings::IsCameraMouseButtonAnyAction(const ImGuiIO& io, bool is3D, int button) const {
    const int first = is3D ? 0 : 6;
    const int last = is3D ? 5 : 9;
    for (int s = first; s <= last; ++s) {
        const MouseBind& b = cam_mouse[s];
        if (b.Enabled() && b.button == button && ModifiersMatch(io, b.ctrl, b.shift, b.alt)) return true;
    }
    return false;
}

bool AppSettings::IsCameraMouseButtonDown(const ImGuiIO& io, bool is3D, int button) const {
    const int first = is3D ? 0 : 6;
    const int last = is3D ? 5 : 9;
    for (int s = first; s <= last; ++s) {
        if (cam_mouse[s].IsHeld(io, button)) return true;
    }
    return false;
}

std::string AppSettings::GetCamera3DHintString() const {
    std::string out;
    auto add = [&out](const std::string& part) {
        if (!out.empty()) out += " | ";
        out += part;
    };
    if (cam_mouse[0].Enabled()) add(cam_mouse[0].ToString() + ": Orbit");
    if (cam_mouse[2].Enabled()) add(cam_mouse[2].ToString() + ": Pan");
    if (cam_wheel_zoom_enabled) add("Wheel: Zoom");
    else if (cam_mouse[4].Enabled()) add(cam_mouse[4].ToString() + ": Zoom");
    if (out.empty()) out = "Camera Nav Disabled";
    return out;
}

// ---- Shelf and top bar ---------------------------------------------------------------

void AppSettings::EnsureShelfPanelsInitialized(bool reset, const std::string& tab) {
    const std::vector<ShelfPanelConfig> defaults = DefaultShelfPanels();
    std::erase_if(shelf_panels, [](const ShelfPanelConfig& p) { return p.id == "relax_axis"; });
    if (reset) {
        if (tab.empty()) {
            shelf_panels = defaults;
            return;
        }
        // Sections of this tab that the user dragged elsewhere come back
        // rather than being duplicated: ids stay unique in the list.
        auto is_default_of_tab = [&](const std::string& id) {
            return std::any_of(defaults.begin(), defaults.end(),
                               [&](const ShelfPanelConfig& d) { return d.tab == tab && d.id == id; });
        };
        std::erase_if(shelf_panels,
                      [&](const ShelfPanelConfig& p) { return p.tab == tab || is_default_of_tab(p.id); });
        for (const ShelfPanelConfig& d : defaults) {
            if (d.tab == tab) shelf_panels.push_back(d);
        }
        return;
    }
    static const char* const kLegacyIds[] = {"seams", "view", "unwrap", "transform", "selection", "custom_tools"};
    const bool legacy = std::any_of(shelf_panels.begin(), shelf_panels.end(), [](const ShelfPanelConfig& p) {
        return std::any_of(std::begin(kLegacyIds), std::end(kLegacyIds),
                           [&](const char* id) { return p.id == id; });
    });
    if (shelf_panels.empty() || legacy) {
        std::map<std::string, std::pair<bool, bool>> kept;
        for (const ShelfPanelConfig& p : shelf_panels) kept[p.id] = {p.open, p.detached};
        shelf_panels = defaults;
        for (ShelfPanelConfig& p : shelf_panels) {
            const auto it = kept.find(p.id);
            if (it != kept.end()) {
                p.open = it->second.first;
                p.detached = it->second.second;
            }
        }
        return;
    }
    // Entries a file left without an id, that name no section, or that
    // repeat one would draw blank headers or share one detached window: the
    // first entry of each section stays.
    std::set<std::string> seen;
    std::erase_if(shelf_panels, [&](const ShelfPanelConfig& p) {
        const bool known = std::any_of(defaults.begin(), defaults.end(),
                                       [&](const ShelfPanelConfig& d) { return d.id == p.id; });
        return !known || !seen.insert(p.id).second;
    });
    for (const ShelfPanelConfig& d : defaults) {
        auto it = std::find_if(shelf_panels.begin(), shelf_panels.end(),
                               [&](const ShelfPanelConfig& p) { return p.id == d.id; });
        if (it == shelf_panels.end()) {
            shelf_panels.push_back(d);
            continue;
        }
        it->title = d.title;
        if (it->tab.empty() || (d.tab == "view_tools" && it->tab == "metrics")) it->tab = d.tab;
    }
}

void AppSettings::ResetTopBarLayout() {
    tb_grp_order = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    std::copy(std::begin(kDefaultTbVisible), std::end(kDefaultTbVisible), std::begin(tb_grp_vis));
    for (auto& extra : tb_grp_extra) extra.clear();
}

void AppSettings::EnsureTopBarOrderValid() {
    bool seen[9] = {};
    std::vector<int> order;
    order.reserve(9);
    for (int g : tb_grp_order) {
        if (g >= 0 && g <= 8 && !seen[g]) {
            seen[g] = true;
            order.push_back(g);
        }
    }
    for (int g = 0; g <= 8; ++g) {
        if (!seen[g]) order.push_back(g);
    }
    tb_grp_order = std::move(order);
}

void AppSettings::ToggleTopBarGroupItem(int group, const std::string& item_id) {
    if (group < 0 || group > 8) return;
    std::vector<std::string>& list = group == 8 ? top_bar_custom_items : tb_grp_extra[group];
    const auto it = std::find(list.begin(), list.end(), item_id);
    if (it != list.end()) list.erase(it);
    else list.push_back(item_id);
}

bool AppSettings::IsInTopBarGroup(int group, const std::string& item_id) const {
    if (group < 0 || group > 8) return false;
    const std::vector<std::string>& list = group == 8 ? top_bar_custom_items : tb_grp_extra[group];
    return std::find(list.begin(), list.end(), item_id) != list.end();
}

}  // namespace vesk_uv
