#pragma once
// The records of the theme: the colour tokens, the palette that holds one
// colour per token, the eight style metrics and a named template of both.
// A default palette and default metrics are those of "Plyra Dark".

#include <imgui.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk_uv::ui {

namespace detail {
// A colour written as 0xRRGGBBAA; each byte is the float nearest to n / 255.
inline ImVec4 Hex(uint32_t rgba) {
    return ImVec4(static_cast<float>((rgba >> 24) & 0xFFu) / 255.0f, static_cast<float>((rgba >> 16) & 0xFFu) / 255.0f,
                  static_cast<float>((rgba >> 8) & 0xFFu) / 255.0f, static_cast<float>(rgba & 0xFFu) / 255.0f);
}
}  // namespace detail

enum class ThemeGroup : uint8_t {
    WindowSurfaces = 0,
    Controls = 1,
    TextIconsBorders = 2,
    SemanticStatus = 3,
    Canvas2D = 4,
    Viewport3DGizmos = 5,
};

struct ThemeTokenInfo {
    const char* key;
    const char* label;
    const char* description;
    ThemeGroup group;
    size_t palette_offset;  // byte offset of the token's colour in ThemePalette
};

inline constexpr size_t kThemeTokenCount = 85;

// One colour per token, in token-table order and nothing else, so token i
// lies at byte offset 16 * i and the record copies as a whole.
struct ThemePalette {
    ImVec4 window_bg = detail::Hex(0x181F2BFF);
    ImVec4 panel_bg = detail::Hex(0x141A24FF);
    ImVec4 popup_bg = detail::Hex(0x131822FA);
    ImVec4 title_bar_bg = detail::Hex(0x0E1219FF);
    ImVec4 title_bar_active = detail::Hex(0x161C27FF);
    ImVec4 toolbar_bg = detail::Hex(0x121720FF);
    ImVec4 toolbar_card_bg = detail::Hex(0x1B2331FA);
    ImVec4 docking_empty_bg = detail::Hex(0x0E1219FF);
    ImVec4 button_bg = detail::Hex(0x212938FF);
    ImVec4 button_hovered = detail::Hex(0x2B3548FF);
    ImVec4 button_active = detail::Hex(0xC4441BFF);
    ImVec4 tool_active = detail::Hex(0xE85425FF);
    ImVec4 frame_bg = detail::Hex(0x0E131BFF);
    ImVec4 frame_hovered = detail::Hex(0x1A2230FF);
    ImVec4 slider_accent = detail::Hex(0xE85425FF);
    ImVec4 checkbox_check = detail::Hex(0xFAF8F2FF);
    ImVec4 header_bg = detail::Hex(0x1C2432FF);
    ImVec4 header_hovered = detail::Hex(0x263042FF);
    ImVec4 header_active = detail::Hex(0x2E3A4FFF);
    ImVec4 tab_inactive = detail::Hex(0x121720FF);
    ImVec4 tab_hovered = detail::Hex(0x263042FF);
    ImVec4 tab_active = detail::Hex(0x1C2432FF);
    ImVec4 scrollbar_bg = detail::Hex(0x0E1219A6);
    ImVec4 scrollbar_grab = detail::Hex(0x333E52FF);
    ImVec4 text_primary = detail::Hex(0xACB1B4FF);
    ImVec4 text_secondary = detail::Hex(0x9B9A90FF);
    ImVec4 text_disabled = detail::Hex(0x5B6373FF);
    ImVec4 text_on_accent = detail::Hex(0xFAF9F5FF);
    ImVec4 border = detail::Hex(0x2A3344CC);
    ImVec4 separator = detail::Hex(0x2A3344A6);
    ImVec4 icon_normal = detail::Hex(0xC5C3B3FF);
    ImVec4 icon_active = detail::Hex(0xFAF9F5FF);
    ImVec4 icon_accent = detail::Hex(0xE85425FF);
    ImVec4 accent_primary = detail::Hex(0xE85425FF);
    ImVec4 accent_secondary = detail::Hex(0xC5C3B3FF);
    ImVec4 status_success = detail::Hex(0x46B87AFF);
    ImVec4 status_warning = detail::Hex(0xF2B43BFF);
    ImVec4 status_error = detail::Hex(0xEB4D4DFF);
    ImVec4 toast_bg = detail::Hex(0x141A24F5);
    ImVec4 toast_border = detail::Hex(0xE8542599);
    ImVec4 badge_bg = detail::Hex(0x212938FF);
    ImVec4 badge_border = detail::Hex(0x344054CC);
    ImVec4 badge_text = detail::Hex(0xEAE8DFFF);
    ImVec4 uv_canvas_bg = detail::Hex(0x11151DFF);
    ImVec4 uv_udim_tile_fill = detail::Hex(0x1B222EFF);
    ImVec4 uv_outer_tile_fill = detail::Hex(0x141922BF);
    ImVec4 uv_udim_border = detail::Hex(0x556075EB);
    ImVec4 uv_grid_major = detail::Hex(0x333C4DD9);
    ImVec4 uv_grid_minor = detail::Hex(0x232A378C);
    ImVec4 uv_tile_label = detail::Hex(0xC5C3B3BA);
    ImVec4 uv_wire_unselected = detail::Hex(0x0E1117E6);
    ImVec4 uv_wire_selected = detail::Hex(0xFFA22BFF);
    ImVec4 uv_wire_hovered = detail::Hex(0x38E5FFFF);
    ImVec4 uv_fill_unselected = detail::Hex(0x5E687AFF);
    ImVec4 uv_fill_selected = detail::Hex(0xE86A25FF);
    ImVec4 uv_fill_hovered = detail::Hex(0x38D9FF59);
    ImVec4 uv_seam = detail::Hex(0xF24438FF);
    ImVec4 uv_island_border = detail::Hex(0xF24438FF);
    ImVec4 uv_mesh_hole = ImVec4(0.18f, 0.52f, 1.0f, 1.0f);
    ImVec4 uv_pin_hard = ImVec4(1.0f, 0.18f, 0.29f, 1.0f);
    ImVec4 uv_pin_soft = ImVec4(1.0f, 0.65f, 0.12f, 1.0f);
    ImVec4 uv_constraint_h = ImVec4(0.0f, 0.92f, 1.0f, 1.0f);
    ImVec4 uv_constraint_v = ImVec4(0.24f, 1.0f, 0.45f, 1.0f);
    ImVec4 uv_overlap_highlight = ImVec4(1.0f, 0.08f, 0.22f, 1.0f);
    ImVec4 uv_flipped_tint = ImVec4(0.92f, 0.68f, 0.14f, 1.0f);
    ImVec4 uv_bleed_band = ImVec4(0.1f, 0.62f, 0.92f, 1.0f);
    ImVec4 uv_bleed_collision = ImVec4(1.0f, 0.12f, 0.25f, 1.0f);
    ImVec4 uv_checker_a = detail::Hex(0x242B37FF);
    ImVec4 uv_checker_b = detail::Hex(0xB8B6A8FF);
    ImVec4 vp3d_bg_top = detail::Hex(0x242C3AFF);
    ImVec4 vp3d_bg_bottom = detail::Hex(0x11151DFF);
    ImVec4 vp3d_floor_grid = detail::Hex(0x4B566B73);
    ImVec4 vp3d_clay_surface = detail::Hex(0xDDDAD0FF);
    ImVec4 vp3d_wireframe = detail::Hex(0x0E1117E6);
    ImVec4 vp3d_seam = detail::Hex(0xF24438FF);
    ImVec4 vp3d_selection = detail::Hex(0xFFA22BFF);
    ImVec4 vp3d_hover = detail::Hex(0x38E5FFFF);
    ImVec4 vp3d_live_wire = ImVec4(0.0f, 0.92f, 1.0f, 1.0f);
    ImVec4 vp3d_live_wire_preview = ImVec4(1.0f, 0.18f, 0.86f, 1.0f);
    ImVec4 gizmo_x = ImVec4(0.92f, 0.31f, 0.27f, 0.95f);
    ImVec4 gizmo_y = ImVec4(0.24f, 0.82f, 0.35f, 0.95f);
    ImVec4 gizmo_z = ImVec4(0.25f, 0.76f, 1.0f, 0.95f);
    ImVec4 gizmo_center = ImVec4(0.94f, 0.96f, 0.98f, 0.92f);
    ImVec4 gizmo_active = ImVec4(1.0f, 0.82f, 0.28f, 1.0f);
    ImVec4 gizmo_snap_guide = ImVec4(0.96f, 0.68f, 0.16f, 0.9f);

    ImVec4& At(size_t token) { return reinterpret_cast<ImVec4*>(this)[token]; }
    const ImVec4& At(size_t token) const { return reinterpret_cast<const ImVec4*>(this)[token]; }
};
static_assert(sizeof(ThemePalette) == kThemeTokenCount * sizeof(ImVec4));

struct ThemeStyleMetrics {
    float window_rounding = 6.0f;
    float child_rounding = 5.0f;
    float frame_rounding = 4.0f;
    float popup_rounding = 6.0f;
    float tab_rounding = 4.0f;
    float window_border = 1.0f;  // pixels, not scaled
    float frame_border = 0.0f;   // pixels, not scaled
    float padding_scale = 1.0f;  // applied within 0.6..1.8

    float& At(size_t i) { return reinterpret_cast<float*>(this)[i]; }
    const float& At(size_t i) const { return reinterpret_cast<const float*>(this)[i]; }
};
inline constexpr size_t kThemeMetricCount = 8;
static_assert(sizeof(ThemeStyleMetrics) == kThemeMetricCount * sizeof(float));

struct ThemeTemplate {
    std::string name;
    std::string source_path;  // UTF-8; empty for the built-in templates
    bool builtin = false;
    ThemePalette palette;
    ThemeStyleMetrics metrics;
};

// Packs a colour into the GUI library's 32-bit layout, red in the lowest
// byte: each channel is 0 at or below 0, 255 at or above 1, else the integer
// part of c * 255 + 0.5. A NaN channel packs as 0.
inline uint32_t PackRGBA8(const ImVec4& c) {
    auto ch = [](float v) -> uint32_t {
        if (!(v > 0.0f)) return 0u;
        if (v >= 1.0f) return 255u;
        return static_cast<uint32_t>(std::fma(v, 255.0f, 0.5f));
    };
    return ch(c.x) | (ch(c.y) << 8) | (ch(c.z) << 16) | (ch(c.w) << 24);
}

}  // namespace vesk_uv::ui
