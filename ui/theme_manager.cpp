// The built-in dark template and the live palette.
#include "ui/theme_manager.h"

#include <algorithm>
#include <cstdio>

#include "ui/app_settings.h"

namespace vesk_uv::ui {

namespace {

// The built-in dark template: the record's default colours where a token
// has a counterpart there, the rest in the same palette.
std::map<std::string, ImVec4> DarkTemplate() {
    // A default-constructed record is the single source for the shared colours. SyncToAppSettings
    // resets the record's colour members from the same defaults, so the two agree without a second
    // table.
    const AppSettings d;
    // Several tokens can draw on one member: col_island_selected feeds uv_wire_selected,
    // uv_fill_selected and vp3d_selection, so changing that default moves all three.
    std::map<std::string, ImVec4> t = {
        {"accent_primary", d.col_ui_shelf_accent},
        {"accent_secondary", {0.26f, 0.62f, 0.95f, 1.0f}},
        {"text_primary", d.col_ui_text},
        {"text_secondary", {0.68f, 0.70f, 0.74f, 1.0f}},
        {"text_disabled", {0.45f, 0.47f, 0.50f, 1.0f}},
        {"text_on_accent", {1.0f, 1.0f, 1.0f, 1.0f}},
        {"tool_active", d.col_ui_button_active},
        {"button_bg", d.col_ui_button},
        {"button_hovered", d.col_ui_button_hovered},
        {"button_active", d.col_ui_button_active},
        {"header_hovered", d.col_ui_header_hovered},
        {"status_success", {0.30f, 0.80f, 0.40f, 1.0f}},
        {"status_warning", {0.95f, 0.70f, 0.20f, 1.0f}},
        {"status_error", {0.92f, 0.26f, 0.26f, 1.0f}},
        {"toast_bg", {0.10f, 0.11f, 0.13f, 0.97f}},
        {"toast_border", d.col_ui_border},
        {"badge_bg", {0.16f, 0.18f, 0.22f, 1.0f}},
        {"badge_text", d.col_ui_text},
        {"icon_active", d.col_ui_shelf_accent},
        {"border", d.col_ui_border},
        {"panel_bg", d.col_ui_child_bg},
        {"frame_bg", d.col_ui_frame_bg},
        {"window_bg", d.col_ui_window_bg},
        {"gizmo_x", {0.90f, 0.25f, 0.25f, 1.0f}},
        {"gizmo_y", {0.30f, 0.80f, 0.30f, 1.0f}},
        {"gizmo_z", {0.25f, 0.45f, 0.95f, 1.0f}},
        {"gizmo_center", {0.95f, 0.95f, 0.95f, 1.0f}},
        {"gizmo_active", {1.0f, 0.85f, 0.20f, 1.0f}},
        {"gizmo_snap_guide", {0.95f, 0.70f, 0.20f, 0.8f}},
        {"uv_canvas_bg", {0.08f, 0.09f, 0.10f, 1.0f}},
        {"uv_outer_tile_fill", {0.10f, 0.11f, 0.12f, 1.0f}},
        {"uv_udim_tile_fill", {0.12f, 0.13f, 0.15f, 1.0f}},
        {"uv_udim_border", d.col_udim_border},
        {"uv_grid_minor", d.col_grid_minor},
        {"uv_grid_major", d.col_grid_major},
        {"uv_tile_label", {0.60f, 0.62f, 0.66f, 1.0f}},
        {"uv_bleed_band", d.col_bleed_line},
        {"uv_wire_unselected", d.col_wireframe},
        {"uv_wire_hovered", {0.95f, 0.85f, 0.40f, 1.0f}},
        {"uv_wire_selected", d.col_island_selected},
        {"uv_fill_unselected", d.col_island_face},
        {"uv_fill_selected", d.col_island_selected},
        {"uv_fill_hovered", {0.55f, 0.57f, 0.60f, 1.0f}},
        {"uv_flipped_tint", d.col_flipped_shell},
        {"uv_checker_a", d.col_checker_a},
        {"uv_checker_b", d.col_checker_b},
        {"uv_island_border", d.col_island_border},
        {"uv_mesh_hole", d.col_mesh_holes},
        {"uv_constraint_v", {0.30f, 0.70f, 1.0f, 1.0f}},
        {"uv_pin_hard", {1.0f, 0.18f, 0.29f, 1.0f}},
        {"uv_pin_soft", {1.0f, 0.65f, 0.12f, 1.0f}},
        {"uv_constraint_h", {0.0f, 0.92f, 1.0f, 1.0f}},
        {"uv_overlap_highlight", {1.0f, 0.08f, 0.22f, 1.0f}},
        {"uv_bleed_collision", {1.0f, 0.12f, 0.25f, 1.0f}},
        {"vp3d_bg_bottom", {0.06f, 0.07f, 0.08f, 1.0f}},
        {"vp3d_clay_surface", {0.62f, 0.63f, 0.65f, 1.0f}},
        {"vp3d_wireframe", d.col_wireframe},
        {"vp3d_seam", d.col_seam_line},
        {"vp3d_selection", d.col_island_selected},
        {"vp3d_live_wire", {0.20f, 0.85f, 1.0f, 1.0f}},
        {"vp3d_live_wire_preview", {0.20f, 0.85f, 1.0f, 0.6f}},
    };
    return t;
}

}  // namespace

// Example: (1, 0, 0, 1) packs to 0xFF0000FF, and a channel of 0.5 gives 127.5 + 0.5 = 128.
uint32_t PackRGBA8(const ImVec4& c) {
    // A NaN fails both comparisons inside std::clamp and comes through unchanged. The
    // self-comparison then turns it into 0, since converting NaN to an integer is undefined. At
    // the top end 1.0 gives 255.5, which truncates to 255, so no channel spills into its
    // neighbour.
    auto ch = [](float v) {
        const float x = std::clamp(v, 0.0f, 1.0f);  // NaN stays NaN: caught below
        return static_cast<uint32_t>((x == x ? x : 0.0f) * 255.0f + 0.5f);
    };
    return ch(c.x) | (ch(c.y) << 8) | (ch(c.z) << 16) | (ch(c.w) << 24);
}

// Built on the first call, and only once even if threads race to it. Later reads and changes of
// the palette take no lock.
ThemeManager& ThemeManager::Instance() {
    static ThemeManager s_instance;
    return s_instance;
}

// The palette is complete before any settings record has been read, so GetColor can be used from
// the start.
ThemeManager::ThemeManager() : palette_(DarkTemplate()), active_(kDefaultTemplate) {}

// Uses find rather than operator[], which would insert a transparent black entry for an unknown
// token and is not available on a const map.
ImVec4 ThemeManager::GetColor(const std::string& token) const {
    const auto it = palette_.find(token);
    return it != palette_.end() ? it->second : ImVec4(1.0f, 0.0f, 1.0f, 1.0f);
}

// Tells a missing token from one whose colour really is the magenta that GetColor falls back to.
bool ThemeManager::HasToken(const std::string& token) const { return palette_.count(token) != 0; }

// The name decides only the return value. The palette is replaced as a whole, dropping colours an
// earlier SyncFromAppSettings took over, and the revision advances even when the same template is
// applied again.
bool ThemeManager::ApplyTemplate(const std::string& name) {
    palette_ = DarkTemplate();
    active_ = kDefaultTemplate;
    ++revision_;
    return name == kDefaultTemplate;
}

// The template has to go in first: it replaces the whole palette and would wipe out the record's
// colours if applied after them.
void ThemeManager::SyncFromAppSettings(const AppSettings& s) {
    ApplyTemplate(s.active_theme_template.empty() ? kDefaultTemplate : s.active_theme_template);
    // Only the tokens listed here follow an old record. Others built from the same member keep the
    // template's value: col_wireframe reaches uv_wire_unselected but not vp3d_wireframe.
    if (s.theme_config_version < 2) {
        palette_["uv_checker_a"] = s.col_checker_a;
        palette_["uv_checker_b"] = s.col_checker_b;
        palette_["uv_wire_unselected"] = s.col_wireframe;
        palette_["uv_island_border"] = s.col_island_border;
        palette_["uv_mesh_hole"] = s.col_mesh_holes;
        palette_["uv_grid_major"] = s.col_grid_major;
        palette_["uv_grid_minor"] = s.col_grid_minor;
        palette_["uv_udim_border"] = s.col_udim_border;
        palette_["window_bg"] = s.col_ui_window_bg;
        palette_["text_primary"] = s.col_ui_text;
        palette_["border"] = s.col_ui_border;
        // An old record thus advances the revision by two, a current one by one. Compare revisions
        // for inequality, not for a step of one.
        ++revision_;
    }
}

void ThemeManager::SyncToAppSettings(AppSettings& s) const {
    // The template's colours are the record's defaults, so the colour members
    // return to those and no token differs from the template.
    const AppSettings d;
    s.active_theme_template = active_;
    // With this version a later SyncFromAppSettings skips the colour members, which are reset
    // below.
    s.theme_config_version = 2;
    s.col_ui_window_bg = d.col_ui_window_bg;
    s.col_ui_child_bg = d.col_ui_child_bg;
    s.col_ui_frame_bg = d.col_ui_frame_bg;
    s.col_ui_button = d.col_ui_button;
    s.col_ui_button_hovered = d.col_ui_button_hovered;
    s.col_ui_button_active = d.col_ui_button_active;
    s.col_ui_header = d.col_ui_header;
    s.col_ui_header_hovered = d.col_ui_header_hovered;
    s.col_ui_header_active = d.col_ui_header_active;
    s.col_ui_text = d.col_ui_text;
    s.col_ui_border = d.col_ui_border;
    s.col_ui_shelf_header_open = d.col_ui_shelf_header_open;
    s.col_ui_shelf_accent = d.col_ui_shelf_accent;
    s.col_wireframe = d.col_wireframe;
    s.col_bleed_line = d.col_bleed_line;
    s.col_bleed_collision = d.col_bleed_collision;
    s.col_island_border = d.col_island_border;
    s.col_mesh_holes = d.col_mesh_holes;
    s.col_island_face = d.col_island_face;
    s.col_island_selected = d.col_island_selected;
    s.col_flipped_shell = d.col_flipped_shell;
    s.col_overlap_error = d.col_overlap_error;
    s.col_seam_line = d.col_seam_line;
    s.col_grid_major = d.col_grid_major;
    s.col_grid_minor = d.col_grid_minor;
    s.col_udim_border = d.col_udim_border;
    s.col_checker_a = d.col_checker_a;
    s.col_checker_b = d.col_checker_b;
    // Entries from an earlier save must go, or a token that is back at its template colour would
    // keep its old override.
    s.theme_overrides.clear();
    const std::map<std::string, ImVec4> t = DarkTemplate();
    // The comparison is on exact floats, before packing: a channel moved from 0.40 to 0.401 is
    // written although both pack to 102. A token the template lacks is written too.
    for (const auto& [token, c] : palette_) {
        const auto it = t.find(token);
        if (it != t.end() && it->second.x == c.x && it->second.y == c.y && it->second.z == c.z &&
            it->second.w == c.w)
            continue;
        // The override is the packed colour as decimal text, at most ten digits; opaque red
        // becomes "4278190335".
        char buf[96];
        std::snprintf(buf, sizeof buf, "%u", PackRGBA8(c));
        s.theme_overrides[token] = buf;
    }
}

// Copies values into the style once, so a later palette change shows in standard widgets only
// after another call. Style colours not assigned here keep what they had.
void ThemeManager::ApplyToImGuiStyle(float ui_scale, float font_size) const {
    (void)font_size;
    // GetStyle needs a current context, so without one the call does nothing.
    if (ImGui::GetCurrentContext() == nullptr) return;
    ImGuiStyle& st = ImGui::GetStyle();
    ImVec4* c = st.Colors;
    // WindowBackdrop reads these two backgrounds back from the style: with a fully transparent
    // window_bg it leaves the window alone, and with a panel_bg that is not fully opaque it cuts
    // no hole.
    c[ImGuiCol_WindowBg] = GetColor("window_bg");
    c[ImGuiCol_ChildBg] = GetColor("panel_bg");
    c[ImGuiCol_FrameBg] = GetColor("frame_bg");
    c[ImGuiCol_Button] = GetColor("button_bg");
    c[ImGuiCol_ButtonHovered] = GetColor("button_hovered");
    c[ImGuiCol_ButtonActive] = GetColor("button_active");
    c[ImGuiCol_HeaderHovered] = GetColor("header_hovered");
    c[ImGuiCol_Text] = GetColor("text_primary");
    c[ImGuiCol_TextDisabled] = GetColor("text_disabled");
    c[ImGuiCol_Border] = GetColor("border");
    (void)ui_scale;
}

}  // namespace vesk_uv::ui
