// The token table, the built-in templates, the live palette's core
// operations and its mapping onto the GUI library's style.
#include "ui/theme/theme_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "diag/user_paths.h"

namespace vesk_uv::ui {

namespace {

using detail::Hex;
// Colour literals below are packed as RRGGBBAA, with alpha in the lowest byte. In 0x181818A6 the
// grey is 0x18 on each channel and alpha is 0xA6, or 166 of 255, about 0.65. A literal written
// without its alpha byte would shift each channel by one place, so all eight digits are needed.
inline ImVec4 H(uint32_t rgba) { return Hex(rgba); }

// A row's position is the token's index: FindTokenIndex returns it and the same number goes to
// palette.At, so row order must stay in step with the order At uses. The first string is the
// lookup key, compared exactly. The array bound is fixed, so an extra row fails to compile, but a
// forgotten one compiles and leaves a zeroed row at the end. Each offsetof must name the same
// field as the key beside it, which the compiler does not check.
const ThemeTokenInfo kThemeTokens[kThemeTokenCount] = {
    {"window_bg", "Main Window Background", "Primary dockspace and window surface background.", ThemeGroup::WindowSurfaces, offsetof(ThemePalette, window_bg)},
    {"panel_bg", "Panel / Child Background", "Nested child panels, cards, and scrollable list surfaces.", ThemeGroup::WindowSurfaces, offsetof(ThemePalette, panel_bg)},
    {"popup_bg", "Popup & Modal Background", "Dropdown menus, context popups, tooltips, and dialogs.", ThemeGroup::WindowSurfaces, offsetof(ThemePalette, popup_bg)},
    {"title_bar_bg", "Title & Menu Bar", "Window title bars and main top menu bar surface.", ThemeGroup::WindowSurfaces, offsetof(ThemePalette, title_bar_bg)},
    {"title_bar_active", "Active Title Bar", "Focused window title bar highlight.", ThemeGroup::WindowSurfaces, offsetof(ThemePalette, title_bar_active)},
    {"toolbar_bg", "Toolbar & Status Bar", "Top quick command bar and bottom status bar surface.", ThemeGroup::WindowSurfaces, offsetof(ThemePalette, toolbar_bg)},
    {"toolbar_card_bg", "Toolbar Group Card", "Collapsible section cards inside the top command bar.", ThemeGroup::WindowSurfaces, offsetof(ThemePalette, toolbar_card_bg)},
    {"docking_empty_bg", "Docking & Splitter Surface", "Empty dockspace backdrop and viewport split gutters.", ThemeGroup::WindowSurfaces, offsetof(ThemePalette, docking_empty_bg)},
    {"button_bg", "Button Normal", "Default resting color of standard buttons.", ThemeGroup::Controls, offsetof(ThemePalette, button_bg)},
    {"button_hovered", "Button Hovered", "Button highlight when hovered by the cursor.", ThemeGroup::Controls, offsetof(ThemePalette, button_hovered)},
    {"button_active", "Button Pressed", "Button fill while actively pressed.", ThemeGroup::Controls, offsetof(ThemePalette, button_active)},
    {"tool_active", "Active / Toggled Tool", "Highlight for currently active modes and toggled buttons.", ThemeGroup::Controls, offsetof(ThemePalette, tool_active)},
    {"frame_bg", "Input, Slider & Checkbox Box", "Background box for text inputs, dropdowns, sliders, and checkboxes.", ThemeGroup::Controls, offsetof(ThemePalette, frame_bg)},
    {"frame_hovered", "Input, Slider & Checkbox Hovered", "Hovered box color for inputs, combos, sliders, and checkboxes.", ThemeGroup::Controls, offsetof(ThemePalette, frame_hovered)},
    {"slider_accent", "Slider Grab Accent", "Slider handle fill and active scrollbar grabber color.", ThemeGroup::Controls, offsetof(ThemePalette, slider_accent)},
    {"checkbox_check", "Checkbox Checkmark", "Checkmark glyph color drawn inside checked checkboxes.", ThemeGroup::Controls, offsetof(ThemePalette, checkbox_check)},
    {"header_bg", "Collapsible Header", "Section headers, shelf headers, and selectable rows.", ThemeGroup::Controls, offsetof(ThemePalette, header_bg)},
    {"header_hovered", "Collapsible Header Hovered", "Hovered state of section headers and list rows.", ThemeGroup::Controls, offsetof(ThemePalette, header_hovered)},
    {"header_active", "Header Open / Selected", "Expanded shelf headers and selected row highlight.", ThemeGroup::Controls, offsetof(ThemePalette, header_active)},
    {"tab_inactive", "Tab Inactive", "Unselected docked tab background.", ThemeGroup::Controls, offsetof(ThemePalette, tab_inactive)},
    {"tab_hovered", "Tab Hovered", "Hovered docked tab highlight.", ThemeGroup::Controls, offsetof(ThemePalette, tab_hovered)},
    {"tab_active", "Tab Active", "Currently selected docked tab background.", ThemeGroup::Controls, offsetof(ThemePalette, tab_active)},
    {"scrollbar_bg", "Scrollbar Track", "Scrollable area scrollbar track background.", ThemeGroup::Controls, offsetof(ThemePalette, scrollbar_bg)},
    {"scrollbar_grab", "Scrollbar Thumb", "Scrollbar draggable handle fill.", ThemeGroup::Controls, offsetof(ThemePalette, scrollbar_grab)},
    {"text_primary", "Primary Text", "Main readable UI typography and labels.", ThemeGroup::TextIconsBorders, offsetof(ThemePalette, text_primary)},
    {"text_secondary", "Secondary / Muted Text", "Subtitles, status readouts, and secondary hints.", ThemeGroup::TextIconsBorders, offsetof(ThemePalette, text_secondary)},
    {"text_disabled", "Disabled Text", "Inactive labels, hints, and disabled controls.", ThemeGroup::TextIconsBorders, offsetof(ThemePalette, text_disabled)},
    {"text_on_accent", "Text on Accent", "High-contrast text rendered over bright active buttons.", ThemeGroup::TextIconsBorders, offsetof(ThemePalette, text_on_accent)},
    {"border", "Window & Control Border", "Outlines around windows, cards, buttons, and inputs.", ThemeGroup::TextIconsBorders, offsetof(ThemePalette, border)},
    {"separator", "Subtle Separator", "Horizontal and vertical divider lines inside panels.", ThemeGroup::TextIconsBorders, offsetof(ThemePalette, separator)},
    {"icon_normal", "Icon Tint (Normal)", "Default vector icon stroke color on toolbar buttons.", ThemeGroup::TextIconsBorders, offsetof(ThemePalette, icon_normal)},
    {"icon_active", "Icon Tint (Hovered/Active)", "Vector icon color when hovered or contrasted on accents.", ThemeGroup::TextIconsBorders, offsetof(ThemePalette, icon_active)},
    {"icon_accent", "Icon Accent Detail", "Secondary highlight stroke inside multi-tone UI icons.", ThemeGroup::TextIconsBorders, offsetof(ThemePalette, icon_accent)},
    {"accent_primary", "Primary Brand Accent", "Main signature accent for headings, indicators, and focus.", ThemeGroup::SemanticStatus, offsetof(ThemePalette, accent_primary)},
    {"accent_secondary", "Secondary Info Accent", "Secondary cool accent for shortcuts, links, and tools.", ThemeGroup::SemanticStatus, offsetof(ThemePalette, accent_secondary)},
    {"status_success", "Success / Ready", "Positive status indicators, Live SLIM ON, and Auto-Sync.", ThemeGroup::SemanticStatus, offsetof(ThemePalette, status_success)},
    {"status_warning", "Warning / Caution", "Non-blocking warnings, restart notices, and manual sync.", ThemeGroup::SemanticStatus, offsetof(ThemePalette, status_warning)},
    {"status_error", "Error / Danger", "Destructive actions, locked badges, and error alerts.", ThemeGroup::SemanticStatus, offsetof(ThemePalette, status_error)},
    {"toast_bg", "Toast / HUD Background", "Floating notification toasts and viewport HUD pill fill.", ThemeGroup::SemanticStatus, offsetof(ThemePalette, toast_bg)},
    {"toast_border", "Toast / HUD Border", "Outline border on floating HUD overlays and notifications.", ThemeGroup::SemanticStatus, offsetof(ThemePalette, toast_border)},
    {"badge_bg", "Badge / Pill Background", "Keyboard shortcut keycaps and status pill backgrounds.", ThemeGroup::SemanticStatus, offsetof(ThemePalette, badge_bg)},
    {"badge_border", "Badge / Pill Border", "Keycap and badge frame border color.", ThemeGroup::SemanticStatus, offsetof(ThemePalette, badge_border)},
    {"badge_text", "Badge / Pill Text", "Foreground text inside shortcut badges and pills.", ThemeGroup::SemanticStatus, offsetof(ThemePalette, badge_text)},
    {"uv_canvas_bg", "2D Canvas Background", "Infinite workspace background behind UV tiles.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_canvas_bg)},
    {"uv_udim_tile_fill", "UDIM 0-1 Tile Fill", "Primary [0, 1] UDIM 1001 square fill behind shells.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_udim_tile_fill)},
    {"uv_outer_tile_fill", "Outer UDIM Tiles Fill", "Secondary UDIM tiles (1002+) background tint.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_outer_tile_fill)},
    {"uv_udim_border", "UDIM 0-1 Tile Border", "Primary [0, 1] UDIM boundary frame line.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_udim_border)},
    {"uv_grid_major", "Major Grid Lines", "Primary 2D UV grid subdivision lines.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_grid_major)},
    {"uv_grid_minor", "Minor Grid Lines", "Fine secondary 2D UV grid subdivision lines.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_grid_minor)},
    {"uv_tile_label", "UDIM Tile Labels", "UDIM numbers (1001, 1002...) in tile corners.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_tile_label)},
    {"uv_wire_unselected", "UV Wireframe (Unselected)", "Default UV triangle/polygon edge lines.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_wire_unselected)},
    {"uv_wire_selected", "UV Wireframe (Selected)", "Selected UV edges and vertex handles.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_wire_selected)},
    {"uv_wire_hovered", "UV Hover Highlight", "Hovered UV edge, vertex, or seam counterpart highlight.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_wire_hovered)},
    {"uv_fill_unselected", "UV Shell Fill (Unselected)", "Base fill color of unselected UV islands.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_fill_unselected)},
    {"uv_fill_selected", "UV Shell Fill (Selected)", "Selection tint blended onto selected UV islands/faces.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_fill_selected)},
    {"uv_fill_hovered", "UV Face Hover Tint", "Translucent preview fill for hovered UV faces.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_fill_hovered)},
    {"uv_seam", "UV Seam Highlight", "Marked UV cut seams across shells.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_seam)},
    {"uv_island_border", "UV Island Borders", "Outer perimeter contour drawn around UV islands.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_island_border)},
    {"uv_mesh_hole", "Open Mesh Holes", "Open non-manifold mesh boundary edges.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_mesh_hole)},
    {"uv_pin_hard", "Hard Pinned Vertices", "Locked vertex pin markers in the 2D UV canvas.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_pin_hard)},
    {"uv_pin_soft", "Soft Pinned Vertices", "Spring-pinned vertex markers in the 2D UV canvas.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_pin_soft)},
    {"uv_constraint_h", "Horizontal Constraint", "Horizontal line alignment constraint edges & markers.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_constraint_h)},
    {"uv_constraint_v", "Vertical Constraint", "Vertical line alignment constraint edges & markers.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_constraint_v)},
    {"uv_overlap_highlight", "Overlap Highlight", "Warning tint for overlapping / self-intersecting UVs.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_overlap_highlight)},
    {"uv_flipped_tint", "Flipped Face Tint", "Highlight tint for inverted / mirrored UV shells.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_flipped_tint)},
    {"uv_bleed_band", "UV Bleed Padding Band", "Safe texture-bleed margin halo around UV islands.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_bleed_band)},
    {"uv_bleed_collision", "UV Bleed Collision", "Collision alert when two island bleed halos overlap.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_bleed_collision)},
    {"uv_checker_a", "Checker Dark Tile", "Dark square color of the procedural UV checker.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_checker_a)},
    {"uv_checker_b", "Checker Light Tile", "Light square color of the procedural UV checker.", ThemeGroup::Canvas2D, offsetof(ThemePalette, uv_checker_b)},
    {"vp3d_bg_top", "3D Viewport Background (Top)", "Upper gradient color of the 3D viewport sky.", ThemeGroup::Viewport3DGizmos, offsetof(ThemePalette, vp3d_bg_top)},
    {"vp3d_bg_bottom", "3D Viewport Background (Bottom)", "Lower gradient / solid clear color of the 3D viewport.", ThemeGroup::Viewport3DGizmos, offsetof(ThemePalette, vp3d_bg_bottom)},
    {"vp3d_floor_grid", "3D Floor Grid", "Reference ground plane grid lines in 3D view.", ThemeGroup::Viewport3DGizmos, offsetof(ThemePalette, vp3d_floor_grid)},
    {"vp3d_clay_surface", "3D Clay Surface", "Default untextured clay shading albedo of 3D meshes.", ThemeGroup::Viewport3DGizmos, offsetof(ThemePalette, vp3d_clay_surface)},
    {"vp3d_wireframe", "3D Wireframe Overlay", "Wireframe edge overlay rendered over 3D geometry.", ThemeGroup::Viewport3DGizmos, offsetof(ThemePalette, vp3d_wireframe)},
    {"vp3d_seam", "3D Seam Highlight", "Marked UV cut seams rendered on the 3D mesh.", ThemeGroup::Viewport3DGizmos, offsetof(ThemePalette, vp3d_seam)},
    {"vp3d_selection", "3D Selection Highlight", "Selected faces, edges, and vertices in the 3D viewport.", ThemeGroup::Viewport3DGizmos, offsetof(ThemePalette, vp3d_selection)},
    {"vp3d_hover", "3D Hover Highlight", "Hovered elements and shortest-path previews in 3D.", ThemeGroup::Viewport3DGizmos, offsetof(ThemePalette, vp3d_hover)},
    {"vp3d_live_wire", "Live Wire Confirmed Path", "Confirmed Dijkstra Live Wire seam path in 2D and 3D.", ThemeGroup::Viewport3DGizmos, offsetof(ThemePalette, vp3d_live_wire)},
    {"vp3d_live_wire_preview", "Live Wire Preview Path", "Dynamic cursor preview path for Live Wire tool.", ThemeGroup::Viewport3DGizmos, offsetof(ThemePalette, vp3d_live_wire_preview)},
    {"gizmo_x", "Gizmo X / U Axis", "Horizontal axis handle and modal X constraint line.", ThemeGroup::Viewport3DGizmos, offsetof(ThemePalette, gizmo_x)},
    {"gizmo_y", "Gizmo Y / V Axis", "Vertical axis handle and modal Y constraint line.", ThemeGroup::Viewport3DGizmos, offsetof(ThemePalette, gizmo_y)},
    {"gizmo_z", "Gizmo Z / Rotate Handle", "Rotation handle, transform bounding frame, and guides.", ThemeGroup::Viewport3DGizmos, offsetof(ThemePalette, gizmo_z)},
    {"gizmo_center", "Gizmo Center / Pivot", "Center translate crosshair and pivot marker.", ThemeGroup::Viewport3DGizmos, offsetof(ThemePalette, gizmo_center)},
    {"gizmo_active", "Gizmo Active / Hover", "Highlighted state when hovering or dragging a gizmo.", ThemeGroup::Viewport3DGizmos, offsetof(ThemePalette, gizmo_active)},
    {"gizmo_snap_guide", "Snap & Marquee Guide", "Box/Lasso selection frame, brush ring, and snap guides.", ThemeGroup::Viewport3DGizmos, offsetof(ThemePalette, gizmo_snap_guide)},
};

// Starts from a default-constructed ThemeTemplate, so its palette and metrics hold their default
// values. The named templates below override part of these, and the default template is this
// result with nothing changed. A change to the struct defaults therefore reaches the default
// template and each token the others leave alone.
ThemeTemplate MakeBuiltin(const char* name) {
    ThemeTemplate t;
    t.name = name;
    // IsActiveTemplateBuiltin reads this flag to tell the templates made here from others in the
    // list.
    t.builtin = true;
    return t;
}

// Overrides the surfaces, controls, text, icons and most of the canvas and viewport. The status
// colours, pins, constraints, bleed, overlap and flipped tints, hover colours, live wire and gizmo
// tokens are not assigned, so they stay at the palette defaults. A newly added token also shows
// its default here until a line is added.
ThemeTemplate BlenderTemplate() {
    ThemeTemplate t = MakeBuiltin("Blender");
    ThemePalette& p = t.palette;
    p.window_bg = H(0x2B2B2BFF);
    p.panel_bg = H(0x242424FF);
    p.popup_bg = H(0x1F1F1FFA);
    p.title_bar_bg = H(0x181818FF);
    p.title_bar_active = H(0x242424FF);
    p.toolbar_bg = H(0x1D1D1DFF);
    p.toolbar_card_bg = H(0x303030FA);
    p.docking_empty_bg = H(0x181818FF);
    p.button_bg = H(0x3B3B3BFF);
    p.button_hovered = H(0x4A4A4AFF);
    p.button_active = H(0x3D639EFF);
    p.tool_active = H(0x4772B3FF);
    p.frame_bg = H(0x191919FF);
    p.frame_hovered = H(0x232323FF);
    p.slider_accent = H(0x4772B3FF);
    p.checkbox_check = H(0xFFFFFFFF);
    p.header_bg = H(0x333333FF);
    p.header_hovered = H(0x424242FF);
    p.header_active = H(0x3B3B3BFF);
    p.tab_inactive = H(0x1D1D1DFF);
    p.tab_hovered = H(0x3A3A3AFF);
    p.tab_active = H(0x303030FF);
    p.scrollbar_bg = H(0x181818A6);
    p.scrollbar_grab = H(0x4A4A4AFF);
    p.text_primary = H(0xE6E6E6FF);
    p.text_secondary = H(0x9A9A9AFF);
    p.text_disabled = H(0x696969FF);
    p.text_on_accent = H(0xFFFFFFFF);
    p.border = H(0x3A3A3ACC);
    p.separator = H(0x3F3F3FA6);
    p.icon_normal = H(0xCCCCCCFF);
    p.icon_active = H(0xFFFFFFFF);
    p.icon_accent = H(0x5A8AD6FF);
    p.accent_primary = H(0x4772B3FF);
    p.accent_secondary = H(0x7CA3E0FF);
    p.toast_bg = H(0x1F1F1FF5);
    // The toast border reuses the accent colour at alpha 0x99, 153 of 255 or 0.6. The value is
    // written out rather than computed, so a change to accent_primary has to be repeated here, and
    // likewise in tool_active and slider_accent.
    p.toast_border = H(0x4772B399);
    p.badge_bg = H(0x333333FF);
    p.badge_border = H(0x474747CC);
    p.badge_text = H(0xE6E6E6FF);
    p.uv_canvas_bg = H(0x2B2B2BFF);
    p.uv_udim_tile_fill = H(0x3B3B3BFF);
    p.uv_outer_tile_fill = H(0x2F2F2FBF);
    p.uv_udim_border = H(0x5E5E5EEB);
    p.uv_grid_major = H(0x4D4D4DD9);
    p.uv_grid_minor = H(0x3636368C);
    p.uv_tile_label = H(0xB8B8B8BA);
    p.uv_wire_unselected = H(0x141414E6);
    p.uv_wire_selected = H(0xFF9124FF);
    p.uv_fill_unselected = H(0x5C5C5CFF);
    p.uv_fill_selected = H(0xD96B1EFF);
    // Seam, island border and the 3D seam share one red, so a cut looks the same in both views.
    // They are separate tokens and must be edited together to keep that match.
    p.uv_seam = H(0xDB2C2CFF);
    p.uv_island_border = H(0xDB2C2CFF);
    p.uv_checker_a = H(0x2C2C2CFF);
    p.uv_checker_b = H(0xB8B8B8FF);
    p.vp3d_bg_top = H(0x3D3D3DFF);
    p.vp3d_bg_bottom = H(0x2C2C2CFF);
    p.vp3d_floor_grid = H(0x57575773);
    p.vp3d_clay_surface = H(0xC8C8C8FF);
    p.vp3d_wireframe = H(0x141414E6);
    p.vp3d_seam = H(0xDB2C2CFF);
    p.vp3d_selection = H(0xFF9929FF);
    // Only the frame rounding is overridden; the other metrics keep their defaults. The value is
    // unscaled, as ApplyToImGuiStyle multiplies it by the UI scale: 3 becomes 6 at scale 2.
    t.metrics.frame_rounding = 3.0f;
    return t;
}

// Works like the template above, with lighter greys and a different canvas scheme: pale wires lie
// over a saturated blue shell fill, and selection turns green in both the 2D and 3D views. Tokens
// not assigned here keep the palette defaults.
ThemeTemplate MayaTemplate() {
    ThemeTemplate t = MakeBuiltin("Maya");
    ThemePalette& p = t.palette;
    p.window_bg = H(0x3D3D3DFF);
    p.panel_bg = H(0x373737FF);
    p.popup_bg = H(0x2F2F2FFA);
    p.title_bar_bg = H(0x262626FF);
    p.title_bar_active = H(0x303030FF);
    p.toolbar_bg = H(0x2F2F2FFF);
    p.toolbar_card_bg = H(0x444444FA);
    p.docking_empty_bg = H(0x262626FF);
    p.button_bg = H(0x4B4B4BFF);
    p.button_hovered = H(0x595959FF);
    p.button_active = H(0x43708FFF);
    p.tool_active = H(0x5285A6FF);
    p.frame_bg = H(0x262626FF);
    p.frame_hovered = H(0x313131FF);
    p.slider_accent = H(0x5285A6FF);
    p.checkbox_check = H(0xFFFFFFFF);
    p.header_bg = H(0x444444FF);
    p.header_hovered = H(0x525252FF);
    p.header_active = H(0x4D4D4DFF);
    p.tab_inactive = H(0x2F2F2FFF);
    p.tab_hovered = H(0x4A4A4AFF);
    p.tab_active = H(0x424242FF);
    p.scrollbar_bg = H(0x262626A6);
    p.scrollbar_grab = H(0x5C5C5CFF);
    p.text_primary = H(0xE2E2E2FF);
    p.text_secondary = H(0xA4A4A4FF);
    p.text_disabled = H(0x707070FF);
    p.text_on_accent = H(0xFFFFFFFF);
    p.border = H(0x4F4F4FCC);
    p.separator = H(0x545454A6);
    p.icon_normal = H(0xD0D0D0FF);
    p.icon_active = H(0xFFFFFFFF);
    p.icon_accent = H(0x679EC2FF);
    p.accent_primary = H(0x5285A6FF);
    p.accent_secondary = H(0x85B5D4FF);
    p.toast_bg = H(0x2F2F2FF5);
    p.toast_border = H(0x5285A699);
    p.badge_bg = H(0x444444FF);
    p.badge_border = H(0x595959CC);
    p.badge_text = H(0xE2E2E2FF);
    p.uv_canvas_bg = H(0x474747FF);
    p.uv_udim_tile_fill = H(0x525252FF);
    p.uv_outer_tile_fill = H(0x424242BF);
    p.uv_udim_border = H(0x8C96A4EB);
    p.uv_grid_major = H(0x6E6E6ED9);
    p.uv_grid_minor = H(0x5C5C5C8C);
    p.uv_tile_label = H(0xC8CDD4BA);
    p.uv_wire_unselected = H(0xCEDBF5E6);
    p.uv_wire_selected = H(0x4CE678FF);
    p.uv_fill_unselected = H(0x2C54E0FF);
    p.uv_fill_selected = H(0x3BC965FF);
    p.uv_seam = H(0xF5F8FFFF);
    p.uv_island_border = H(0xF5F8FFFF);
    // This is the one template of the three that overrides the flipped-face tint; the other two
    // keep the default value.
    p.uv_flipped_tint = H(0xE02B8FFF);
    p.uv_checker_a = H(0x2E3238FF);
    p.uv_checker_b = H(0xC0C6CEFF);
    // The viewport gradient runs from a light blue-grey at the top to a dark one at the bottom, a
    // far wider range than in the other two templates, so the overlay colours must stay visible
    // against both ends.
    p.vp3d_bg_top = H(0x8496A8FF);
    p.vp3d_bg_bottom = H(0x2B313BFF);
    p.vp3d_floor_grid = H(0x3A424E99);
    p.vp3d_clay_surface = H(0xB8C0CCFF);
    p.vp3d_wireframe = H(0xDCE6F8E6);
    p.vp3d_seam = H(0xF5F8FFFF);
    p.vp3d_selection = H(0x4CE678FF);
    t.metrics.window_rounding = 4.0f;
    t.metrics.frame_rounding = 3.0f;
    return t;
}

// Here the canvas is lighter than the surrounding panels, so the contrast runs the other way: grid
// lines, tile border and tile labels are darker than the tile fill. A light grid colour copied
// from another template would be hard to see on it. Unassigned tokens keep the palette defaults.
ThemeTemplate MaxTemplate() {
    ThemeTemplate t = MakeBuiltin("3ds Max");
    ThemePalette& p = t.palette;
    p.window_bg = H(0x363636FF);
    p.panel_bg = H(0x303030FF);
    p.popup_bg = H(0x282828FA);
    p.title_bar_bg = H(0x1E1E1EFF);
    p.title_bar_active = H(0x292929FF);
    p.toolbar_bg = H(0x282828FF);
    p.toolbar_card_bg = H(0x3D3D3DFA);
    p.docking_empty_bg = H(0x1E1E1EFF);
    p.button_bg = H(0x444444FF);
    p.button_hovered = H(0x545454FF);
    p.button_active = H(0x31629EFF);
    p.tool_active = H(0x3D75B8FF);
    p.frame_bg = H(0x222222FF);
    p.frame_hovered = H(0x2D2D2DFF);
    p.slider_accent = H(0x3D75B8FF);
    p.checkbox_check = H(0xFFFFFFFF);
    p.header_bg = H(0x3C3C3CFF);
    p.header_hovered = H(0x4C4C4CFF);
    p.header_active = H(0x474747FF);
    p.tab_inactive = H(0x282828FF);
    p.tab_hovered = H(0x464646FF);
    p.tab_active = H(0x3A3A3AFF);
    p.scrollbar_bg = H(0x1E1E1EA6);
    p.scrollbar_grab = H(0x545454FF);
    p.text_primary = H(0xE4E4E4FF);
    p.text_secondary = H(0xA0A0A0FF);
    p.text_disabled = H(0x6E6E6EFF);
    p.text_on_accent = H(0xFFFFFFFF);
    p.border = H(0x484848CC);
    p.separator = H(0x4E4E4EA6);
    p.icon_normal = H(0xD0D0D0FF);
    p.icon_active = H(0xFFFFFFFF);
    p.icon_accent = H(0x528DD4FF);
    p.accent_primary = H(0x3D75B8FF);
    p.accent_secondary = H(0x7AAAE0FF);
    p.toast_bg = H(0x282828F5);
    p.toast_border = H(0x3D75B899);
    p.badge_bg = H(0x3C3C3CFF);
    p.badge_border = H(0x525252CC);
    p.badge_text = H(0xE4E4E4FF);
    p.uv_canvas_bg = H(0x6E6E6EFF);
    p.uv_udim_tile_fill = H(0x787878FF);
    p.uv_outer_tile_fill = H(0x646464BF);
    p.uv_udim_border = H(0x2B2B2BEB);
    p.uv_grid_major = H(0x545454D9);
    p.uv_grid_minor = H(0x6060608C);
    p.uv_tile_label = H(0x2A2A2ABA);
    p.uv_wire_unselected = H(0xEAEAEAE6);
    p.uv_wire_selected = H(0xF02424FF);
    p.uv_fill_unselected = H(0x585C62FF);
    p.uv_fill_selected = H(0xE62E2EFF);
    // Green seams and red selection are repeated in the vp3d tokens below; the selection reds
    // differ slightly between wire, fill and 3D, so they are not one shared value.
    p.uv_seam = H(0x3BE03BFF);
    p.uv_island_border = H(0x3BE03BFF);
    p.uv_checker_a = H(0x7E7E7EFF);
    p.uv_checker_b = H(0xDCDCDCFF);
    p.vp3d_bg_top = H(0x4A4A4AFF);
    p.vp3d_bg_bottom = H(0x2D2D2DFF);
    p.vp3d_floor_grid = H(0x3838388C);
    p.vp3d_clay_surface = H(0xD2D2D2FF);
    p.vp3d_wireframe = H(0x222222E6);
    p.vp3d_seam = H(0x3BE03BFF);
    p.vp3d_selection = H(0xF02B2BFF);
    t.metrics.window_rounding = 4.0f;
    t.metrics.frame_rounding = 3.0f;
    return t;
}

// Brightens or darkens a colour by multiplying red, green and blue, while alpha stays as it was.
// The clamp matters for factors above 1: a channel of 0.9 times 1.25 would be 1.125 and is held at
// 1. Black stays black whatever the factor, so this cannot lighten a pure black token.
ImVec4 Scaled(const ImVec4& c, float k) {
    return ImVec4(std::clamp(c.x * k, 0.0f, 1.0f), std::clamp(c.y * k, 0.0f, 1.0f), std::clamp(c.z * k, 0.0f, 1.0f),
                  c.w);
}
// Linear blend from a at t = 0 to b at t = 1, alpha included. Neither t nor the result is clamped,
// so t must lie in 0 to 1 for the result to stay between the two colours. With t = 0.16 towards
// white, a channel of 0.5 becomes 0.58.
ImVec4 Mix(const ImVec4& a, const ImVec4& b, float t) {
    return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}
ImVec4 Alpha(const ImVec4& c, float a) { return ImVec4(c.x, c.y, c.z, a); }

}  // namespace

// The local static is built on the first call, and the language makes that construction happen
// once even if several threads arrive together. The methods below take no lock, so later reads and
// changes from different threads need outside coordination.
ThemeManager& ThemeManager::Instance() {
    static ThemeManager s_instance;
    return s_instance;
}

// Leaves the manager usable before Init is called: the built-in templates exist and the first one
// is active. No folder is touched here.
ThemeManager::ThemeManager() {
    // Has to come first, because front() on an empty list is undefined.
    BuildBuiltinTemplates();
    const ThemeTemplate& first = templates.front();
    active_template = first.name;
    // The live palette and its baseline start equal, and so do the metrics, so HasUnsavedChanges
    // is false until something is edited. Both are copies, so editing the live palette never
    // alters the template in the list.
    palette = template_palette = first.palette;
    metrics = template_metrics = first.metrics;
}

// Rebuilds the list from nothing. The clear also removes any templates loaded from elsewhere and
// invalidates pointers obtained from FindTemplate.
void ThemeManager::BuildBuiltinTemplates() {
    templates.clear();
    // The default template must stay first: the constructor starts from front(), and ApplyTemplate
    // falls back to it when a name is unknown.
    templates.push_back(MakeBuiltin(kDefaultTemplate));
    templates.push_back(BlenderTemplate());
    templates.push_back(MayaTemplate());
    templates.push_back(MaxTemplate());
}

std::string ThemeManager::GetDefaultThemesDirectory() { return plyra::GetThemesDirUtf8(); }

// Resolves the folder on first use and remembers it, so it also works before Init. Unlike Init it
// does not create the folder. If the default comes back empty, nothing is remembered and the next
// call asks again.
std::string ThemeManager::ThemesDir() {
    if (themes_dir.empty()) themes_dir = GetDefaultThemesDirectory();
    return themes_dir;
}

// Sets the folder first, then makes sure it exists, and refreshes the user templates last, since
// the refresh depends on the earlier steps. An empty argument selects the default folder. It does
// not itself switch the active template.
void ThemeManager::Init(const std::string& themes_dir_utf8) {
    themes_dir = themes_dir_utf8.empty() ? GetDefaultThemesDirectory() : themes_dir_utf8;
    std::error_code ec;
    // The error_code overload reports a filesystem error through ec instead of throwing. The
    // result is not examined, so start-up continues with the built-in templates even if the folder
    // cannot be made. A folder that already exists is not an error.
    std::filesystem::create_directories(std::filesystem::path(themes_dir), ec);
    // Set before the refresh, so the flag is already true while RefreshUserTemplates runs.
    initialized = true;
    RefreshUserTemplates();
}

// Hands out the static table itself, so the pointer stays valid for the whole run and must not be
// freed. A loop index below count can be passed straight to IsTokenModified or
// ResetTokenToTemplateDefault.
const ThemeTokenInfo* ThemeManager::GetTokenTable(size_t& count) {
    count = kThemeTokenCount;
    return kThemeTokens;
}

const char* ThemeManager::GetGroupName(ThemeGroup group) {
    // There is no default label, which lets a compiler warn when a new group is added without a
    // name here.
    switch (group) {
    case ThemeGroup::WindowSurfaces: return "Window & Surfaces";
    case ThemeGroup::Controls: return "Controls & Interactive States";
    case ThemeGroup::TextIconsBorders: return "Text, Icons & Borders";
    case ThemeGroup::SemanticStatus: return "Semantic & Status Accents";
    case ThemeGroup::Canvas2D: return "2D UV Canvas";
    case ThemeGroup::Viewport3DGizmos: return "3D Viewport & Gizmos";
    }
    // Reached for a value outside the listed groups, for example one cast from an integer, so the
    // caller still gets a printable string and never null.
    return "Other";
}

// Linear search with an exact, case-sensitive match: "window_bg" gives 0, "panel_bg" gives 1 and
// "Window_BG" gives -1. Callers must test for -1 before converting to size_t, where it would
// become a huge index. If two rows shared a key, the second could not be found by name.
int ThemeManager::FindTokenIndex(std::string_view key) {
    for (size_t i = 0; i < kThemeTokenCount; ++i)
        if (key == kThemeTokens[i].key) return static_cast<int>(i);
    return -1;
}

ImVec4 ThemeManager::GetColor(std::string_view token) const {
    const int i = FindTokenIndex(token);
    // Reads the live palette, so edits not yet saved are included. An unknown token yields opaque
    // magenta, which makes a misspelt key stand out on screen instead of failing. Each call
    // repeats the table search, so code drawing many items may prefer to fetch the colour once.
    return i >= 0 ? palette.At(static_cast<size_t>(i)) : ImVec4(1.0f, 0.0f, 1.0f, 1.0f);
}

// Exact match on the name; if two templates share one, the earlier in the list wins. The result
// points into the vector, so it must not be kept across anything that adds, removes or rebuilds
// templates. Null means no such name.
const ThemeTemplate* ThemeManager::FindTemplate(std::string_view name) const {
    for (const ThemeTemplate& t : templates)
        if (t.name == name) return &t;
    return nullptr;
}

// Replaces the live palette and metrics, discarding edits made to them. An unknown name still
// changes the theme: the first template is applied and the return value is false, so false does
// not mean that nothing happened.
bool ThemeManager::ApplyTemplate(std::string_view name) {
    const ThemeTemplate* found = FindTemplate(name);
    const bool ok = found != nullptr;
    // Relies on the list never being empty, which the built-in entries added in the constructor
    // provide.
    if (!ok) found = &templates.front();
    // Copy first: the name may be a view into the template list.
    const ThemeTemplate t = *found;
    // After a fallback this holds the name of the template really applied, not the one requested,
    // so later lookups by active_template find an entry.
    active_template = t.name;
    // Live values and baseline are set together; updating just one would make the new theme look
    // edited at once, and the reset methods would bring back the previous template's values.
    palette = template_palette = t.palette;
    metrics = template_metrics = t.metrics;
    // Raised even when the same template is applied again, since edits may have been thrown away.
    // A caller that remembers the number can detect a change without comparing palettes.
    ++version;
    return ok;
}

// The tolerance sits between one and two 8-bit steps. One step is 1/255, about 0.0039, and counts
// as equal; two steps are about 0.0078 and count as different. A colour rounded to 8 bits
// therefore still matches its source. Alpha is compared as strictly as the other channels.
bool ThemeManager::ColorsNearlyEqual(const ImVec4& a, const ImVec4& b) {
    // Written so that a NaN on either side makes the colours differ.
    return std::fabs(a.x - b.x) <= 0.0045f && std::fabs(a.y - b.y) <= 0.0045f && std::fabs(a.z - b.z) <= 0.0045f &&
           std::fabs(a.w - b.w) <= 0.0045f;
}

// Compares the live colour with the baseline copy, not with the template list. An index past the
// end counts as unmodified, so At is never called with it.
bool ThemeManager::IsTokenModified(size_t token) const {
    if (token >= kThemeTokenCount) return false;
    return !ColorsNearlyEqual(palette.At(token), template_palette.At(token));
}

// The answer comes from comparing values, not from a flag set on edit, so putting a colour back by
// hand makes the theme unmodified again. It stops at the first difference found.
bool ThemeManager::HasUnsavedChanges() const {
    for (size_t i = 0; i < kThemeTokenCount; ++i)
        if (IsTokenModified(i)) return true;
    // Metrics use a wider tolerance of 0.01, so a rounding of 3.005 against 3 is unchanged and
    // 3.02 is a change. The negated comparison makes a NaN count as changed, where a plain
    // greater-than test would miss it.
    for (size_t i = 0; i < kThemeMetricCount; ++i)
        if (!(std::fabs(metrics.At(i) - template_metrics.At(i)) <= 0.01f)) return true;
    return false;
}

// If the active name is no longer in the list, the answer is true, the same as for a built-in
// template. Callers thus cannot read true as proof that the entry exists.
bool ThemeManager::IsActiveTemplateBuiltin() const {
    const ThemeTemplate* t = FindTemplate(active_template);
    return t == nullptr || t->builtin;
}

// Restores one colour and keeps all other edits. An index out of range changes nothing and leaves
// the version as it was.
void ThemeManager::ResetTokenToTemplateDefault(size_t token) {
    if (token >= kThemeTokenCount) return;
    palette.At(token) = template_palette.At(token);
    ++version;
}

// Drops colour and metric edits together by copying the baseline back. The active template name is
// kept, and HasUnsavedChanges is false afterwards unless a value is NaN.
void ThemeManager::ResetActiveToTemplateDefault() {
    palette = template_palette;
    metrics = template_metrics;
    ++version;
}

// Restores rounding, borders and padding while colour edits stay, so HasUnsavedChanges can still
// be true afterwards.
void ThemeManager::ResetMetricsToTemplateDefault() {
    metrics = template_metrics;
    ++version;
}

// Copies the live theme into the library's global style. ApplyTemplate and the reset methods
// change only the manager's fields, so the library keeps its old colours until this runs. Each
// size is computed from fixed base values and never from the current style, so repeated calls do
// not pile up the scaling.
void ThemeManager::ApplyToImGuiStyle(float ui_scale, float font_size) const {
    // GetStyle needs a current context, so without one the call does nothing; it must be made
    // again once a context exists.
    if (ImGui::GetCurrentContext() == nullptr) return;
    ImGuiStyle& st = ImGui::GetStyle();
    ImVec4* c = st.Colors;
    const ThemePalette& p = palette;
    c[ImGuiCol_Text] = p.text_primary;
    c[ImGuiCol_TextDisabled] = p.text_disabled;
    c[ImGuiCol_WindowBg] = p.window_bg;
    c[ImGuiCol_ChildBg] = p.panel_bg;
    c[ImGuiCol_PopupBg] = p.popup_bg;
    c[ImGuiCol_Border] = p.border;
    // Fully transparent, so borders get no shadow whatever the theme.
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_FrameBg] = p.frame_bg;
    c[ImGuiCol_FrameBgHovered] = p.frame_hovered;
    // No token exists for a frame being edited, so it is derived as 38% of the way from the
    // hovered frame to the hovered button. With greys of 35 and 74 out of 255 the result is about
    // 50.
    c[ImGuiCol_FrameBgActive] = Mix(p.frame_hovered, p.button_hovered, 0.38f);
    c[ImGuiCol_TitleBg] = p.title_bar_bg;
    c[ImGuiCol_TitleBgActive] = p.title_bar_active;
    c[ImGuiCol_TitleBgCollapsed] = Scaled(p.title_bar_bg, 0.85f);
    c[ImGuiCol_MenuBarBg] = p.title_bar_bg;
    c[ImGuiCol_ScrollbarBg] = p.scrollbar_bg;
    c[ImGuiCol_ScrollbarGrab] = p.scrollbar_grab;
    // The hovered thumb is 25% brighter than the resting one; a grey of 74 becomes about 92. A
    // thumb that is already near white hardly changes because of the clamp.
    c[ImGuiCol_ScrollbarGrabHovered] = Scaled(p.scrollbar_grab, 1.25f);
    c[ImGuiCol_ScrollbarGrabActive] = p.slider_accent;
    c[ImGuiCol_CheckMark] = p.checkbox_check;
    c[ImGuiCol_SliderGrab] = p.slider_accent;
    // Moves 16% of the way to opaque white, so a pressed grab is lighter, and a translucent accent
    // also becomes a little more solid.
    c[ImGuiCol_SliderGrabActive] = Mix(p.slider_accent, ImVec4(1, 1, 1, 1), 0.16f);
    c[ImGuiCol_Button] = p.button_bg;
    c[ImGuiCol_ButtonHovered] = p.button_hovered;
    c[ImGuiCol_ButtonActive] = p.button_active;
    c[ImGuiCol_Header] = p.header_bg;
    c[ImGuiCol_HeaderHovered] = p.header_hovered;
    c[ImGuiCol_HeaderActive] = p.header_active;
    c[ImGuiCol_Separator] = p.separator;
    c[ImGuiCol_SeparatorHovered] = p.button_hovered;
    c[ImGuiCol_SeparatorActive] = p.accent_primary;
    // The grip takes its hue from the border but a fixed alpha of 0.5, then rises to 0.78 on
    // hover, so a fully transparent border colour still leaves a visible grip.
    c[ImGuiCol_ResizeGrip] = Alpha(p.border, 0.5f);
    c[ImGuiCol_ResizeGripHovered] = Alpha(p.button_hovered, 0.78f);
    c[ImGuiCol_ResizeGripActive] = p.accent_primary;
    c[ImGuiCol_TabHovered] = p.tab_hovered;
    c[ImGuiCol_Tab] = p.tab_inactive;
    // This library version names the selected and dimmed tab slots after
    // focus; its tabs have no overline and there is no docking.
    c[ImGuiCol_TabActive] = p.tab_active;
    // Unselected tabs in an unfocused window are dimmed to 88%, while the selected tab on the next
    // line keeps its full colour and so looks the same with or without focus.
    c[ImGuiCol_TabUnfocused] = Scaled(p.tab_inactive, 0.88f);
    c[ImGuiCol_TabUnfocusedActive] = p.tab_active;
    c[ImGuiCol_TableHeaderBg] = p.header_bg;
    c[ImGuiCol_TableBorderStrong] = p.border;
    c[ImGuiCol_TableBorderLight] = Alpha(p.separator, 0.6f);
    // Plain rows are transparent and show the surface behind them; alternate rows add the header
    // colour at a quarter strength, which gives the striping.
    c[ImGuiCol_TableRowBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_TableRowBgAlt] = Alpha(p.header_bg, 0.25f);
    c[ImGuiCol_TextSelectedBg] = Alpha(p.accent_primary, 0.35f);
    c[ImGuiCol_DragDropTarget] = p.accent_primary;
    c[ImGuiCol_NavHighlight] = p.accent_primary;

    // Limits the scale so that a bad setting cannot make controls vanish or fill the screen: 0 is
    // treated as 0.5 and 4 as 3. All scaled sizes below use s and not the raw argument.
    const float s = std::clamp(ui_scale, 0.5f, 3.0f);
    const float b = std::clamp(font_size, 9.0f, 36.0f);
    // Size factor relative to a 16-pixel font, used for scrollbars and grabs. A font of 16 gives 1
    // and 36 gives 2.25. The floor of 0.72 takes over below about 11.5: a size of 9 would give
    // 0.56, which would make the grabs too thin to catch easily.
    const float f = std::max(b / 16.0f, 0.72f);
    // Clamped on use only, so the stored metric keeps its value and an out-of-range setting still
    // shows as a change in HasUnsavedChanges.
    const float pad = std::clamp(metrics.padding_scale, 0.6f, 1.8f);
    // Fonts are baked at size times scale into the atlas (no dynamic font
    // sizes in this library version), so the style does not scale them.
    ImGui::GetIO().FontGlobalScale = 1.0f;
    // Padding and spacing follow the UI scale and the theme's padding factor but not f. At scale
    // 1.5 with factor 1 this is 12 by 7.5, and the fraction is kept.
    st.WindowPadding = ImVec2(8 * s * pad, 5 * s * pad);
    st.FramePadding = ImVec2(8 * s * pad, 5 * s * pad);
    st.ItemSpacing = ImVec2(8 * s * pad, 5 * s * pad);
    // The rounding metrics are multiplied by the scale so corners keep their proportion to the
    // controls. They are not clamped here. Scrollbars and grabs have no metric of their own and
    // follow frame_rounding.
    st.WindowRounding = s * metrics.window_rounding;
    st.ChildRounding = s * metrics.child_rounding;
    st.FrameRounding = s * metrics.frame_rounding;
    st.PopupRounding = s * metrics.popup_rounding;
    st.TabRounding = s * metrics.tab_rounding;
    st.ScrollbarRounding = s * metrics.frame_rounding;
    st.GrabRounding = s * metrics.frame_rounding;
    // Border widths are deliberately absent from the scaling: a width of 1 stays 1 at each UI
    // scale. Popup and tab borders are fixed numbers, so a theme cannot alter them.
    st.WindowBorderSize = metrics.window_border;
    st.FrameBorderSize = metrics.frame_border;
    st.PopupBorderSize = 1.0f;
    st.TabBorderSize = 0.0f;
    // Thickness grows with both scale and font factor. At scale 1.5 with a 20-pixel font, f is
    // 1.25, so the scrollbar is 26.25 wide and the smallest grab is 18.75.
    st.ScrollbarSize = 14.0f * s * f;
    st.GrabMinSize = 10.0f * s * f;
    // Button labels are centred both ways, while selectable rows are left-aligned and centred
    // vertically.
    st.ButtonTextAlign = ImVec2(0.5f, 0.5f);
    st.SelectableTextAlign = ImVec2(0.0f, 0.5f);
}

}  // namespace vesk_uv::ui
