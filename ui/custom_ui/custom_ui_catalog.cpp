// The fixed catalogue of tool widgets: 110 entries in menu order, and the
// constant table that gives each id its widget number and icon. The numbers
// keep a gap at 23, the number of the magnet weld that has no widget of its
// own, so numbers stored by older layouts keep their meaning.
#include <string_view>
#include <unordered_map>

#include "ui/custom_ui/custom_ui.h"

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

// Tooltips left empty are filled from the registry's description where the
// widget is drawn.
constexpr CatalogRow kRows[] = {
    {"pack", "Pack", "Unwrap & Pack", "Pack UV islands using active mode", 0, 1, 43},
    {"pack_draft", "Draft Pack", "Unwrap & Pack", "Fast Draft pack & scale shells to UDIM (P)", 0, 2, 43},
    {"pack_final", "Final Pack", "Unwrap & Pack", "High-precision optimal Final Pack (Ctrl+P)", 0, 3, 43},
    {"unwrap", "Unwrap", "Unwrap & Pack", "Conformal LSCM unwrap of selected islands", 0, 4, 15},
    {"reset_uv", "Reset UV", "Unwrap & Pack", "Clears all seams and unwraps initial mesh", 0, 5, 47},
    {"slim_relax", "Relax", "Unwrap & Pack", "SLIM Symmetric Dirichlet isometric relax", 0, 6, 16},
    {"untangle_relax", "Untangle & Relax", "Unwrap & Pack", "Unfold folded or self-overlapping UV shells cleanly", 0, 7, 16},
    {"planar_reset_relax", "Planar Reset & Relax", "Unwrap & Pack", "Reset shell UVs to best-fit 3D planar projection and relax", 0, 8, 16},
    {"slim_relax_hold", "Hold Borders", "Unwrap & Pack", "SLIM relax while pinning boundary borders", 0, 9, 16},
    {"relax_u", "Relax U Only", "Unwrap & Pack", "Horizontal-only SLIM relaxation (Lock V)", 0, 10, 16},
    {"relax_v", "Relax V Only", "Unwrap & Pack", "Vertical-only SLIM relaxation (Lock U)", 0, 11, 16},
    {"slim_iter", "SLIM Iterations", "Unwrap & Pack", "Batch iterations for SLIM solver", 3, 12, 0},
    {"live_slim", "Live SLIM", "Unwrap & Pack", "Continuous real-time SLIM relaxation", 1, 13, 17},
    {"rectify", "Rectify", "Unwrap & Pack", "Straightens quad patches or curved tubes", 0, 14, 18},
    {"align_hv", "Auto-Align H/V", "Unwrap & Pack", "Aligns borders to U/V axes and relaxes", 0, 15, 19},
    {"select_overlaps", "Select Overlaps", "Unwrap & Pack", "Selects inverted or self-overlapping polygons", 0, 16, 3},
    {"auto_seam", "Auto Seam", "Seam Editing", "4-phase curvature region-grow auto-seamer", 0, 17, 12},
    {"complete_seams", "Complete Seams", "Seam Editing", "Find dangling seam ends and bridge short missed gaps", 0, 18, 12},
    {"cut_seam", "Cut", "Seam Editing", "", 0, 19, 13},
    {"cut_loop", "Cut Loop", "Seam Editing", "Cuts entire closed edge loop across quads", 0, 20, 13},
    {"weld_seam", "Weld", "Seam Editing", "Welds hovered or selected seam edges", 0, 21, 14},
    {"weld_islands", "Weld Islands", "Seam Editing", "Aligns and welds matching island seams", 0, 22, 14},
    {"cut_cylinders", "Cut Cylinders", "Seam Editing", "Detects caps and cuts longitudinal seams on tubes", 0, 24, 13},
    {"tube_unwrap", "Tube Unwrap", "Seam Editing", "Cuts, unwraps, and rectifies cylinders into rectangular grid", 0, 25, 13},
    {"hard_pin", "Hard Pin", "Constraints", "", 0, 26, 20},
    {"soft_pin", "Soft Pin", "Constraints", "Spring-pins selected UV vertices", 0, 27, 21},
    {"align_h", "Align H", "Constraints", "Horizontal alignment constraint (V = const)", 0, 28, 22},
    {"align_v", "Align V", "Constraints", "Vertical alignment constraint (U = const)", 0, 29, 23},
    {"constrain_hv", "Constrain H/V", "Constraints", "Auto H/V straight line constraint on selected edge chain", 0, 30, 19},
    {"flip_constraint", "Flip H <-> V", "Constraints", "Flip Horizontal <-> Vertical transform constraint orientation", 0, 31, 19},
    {"unpin", "Unpin", "Constraints", "", 0, 32, 21},
    {"clear_pins", "Clear All Pins", "Constraints", "", 0, 33, 21},
    {"flip_u", "Flip U", "Transform", "", 0, 34, 24},
    {"flip_v", "Flip V", "Transform", "Flips UV shell vertically", 0, 35, 25},
    {"flip_sym", "Flip & Weld", "Transform", "Mirrors and welds counterpart across seam", 0, 36, 24},
    {"align_left", "Align Left", "Transform", "", 0, 37, 22},
    {"align_center_u", "Center U", "Transform", "", 0, 38, 22},
    {"align_right", "Align Right", "Transform", "", 0, 39, 22},
    {"align_bottom", "Align Bottom", "Transform", "", 0, 40, 23},
    {"align_center_v", "Center V", "Transform", "", 0, 41, 23},
    {"align_top", "Align Top", "Transform", "", 0, 42, 23},
    {"align_shell_edge_h", "Orient Shell H", "Transform", "Rotates UV island so selected edge(s) become horizontal", 0, 43, 22},
    {"align_shell_edge_v", "Orient Shell V", "Transform", "Rotates UV island so selected edge(s) become vertical", 0, 44, 23},
    {"stack_islands", "Stack Islands", "Transform", "", 0, 45, 44},
    {"flat_min_u", "Flat Min U", "Transform", "", 0, 46, 22},
    {"line_avg_u", "Line Avg U", "Transform", "Straightens elements into vertical line at avg U", 0, 47, 22},
    {"flat_max_u", "Flat Max U", "Transform", "", 0, 48, 22},
    {"flat_min_v", "Flat Min V", "Transform", "", 0, 49, 23},
    {"line_avg_v", "Line Avg V", "Transform", "", 0, 50, 23},
    {"flat_max_v", "Flat Max V", "Transform", "Flattens elements to max V coordinate", 0, 51, 23},
    {"fit_01", "Fit [0, 1]", "Transform", "Scales and centers UVs into primary tile", 0, 52, 28},
    {"rot_90_cw", "+90 deg", "Transform", "", 0, 53, 26},
    {"rot_90_ccw", "-90 deg", "Transform", "", 0, 54, 27},
    {"udim_left", "-1 U", "Transform", "", 0, 55, 28},
    {"udim_right", "+1 U", "Transform", "", 0, 56, 28},
    {"udim_up", "+1 V", "Transform", "", 0, 57, 28},
    {"udim_down", "-1 V", "Transform", "Shifts selected shells down by 1 UDIM tile", 0, 58, 28},
    {"select_similar", "Select Similar", "Similar & Stack", "Selects islands matching topology and area", 0, 59, 45},
    {"stack_similar", "Stack Similar", "Similar & Stack", "Aligns, scales, and stacks similar shells", 0, 60, 44},
    {"stack_mirrored", "Flip & Stack Mirror", "Similar & Stack", "Detects mirrored shells, flips and stacks", 0, 61, 24},
    {"snap_topology", "Point/Edge Snap", "Similar & Stack", "Snaps island by selected anchor verts/edges", 0, 62, 44},
    {"snap_modular", "Modular Stack", "Similar & Stack", "Snaps modular shells along shared borders", 0, 63, 44},
    {"bake_offset_u", "Offset +1 U", "Similar & Stack", "Offsets stacked duplicates by +1 U for baking", 0, 64, 28},
    {"bake_restore", "Restore Offsets", "Similar & Stack", "Restores bake-offset islands back to [0,1]", 0, 65, 28},
    {"shelve_udim", "Shelve UDIM", "Similar & Stack", "Dispatches stacked duplicates to utility UDIM", 0, 66, 28},
    {"lock_island_td", "Lock/Unlock TD", "Similar & Stack", "Freezes island transform and texel density", 0, 67, 29},
    {"unlock_all_islands", "Unlock All", "Similar & Stack", "", 0, 68, 29},
    {"create_stack_group", "Group Stack", "Similar & Stack", "Bundles selected islands into a Stack Group", 0, 69, 44},
    {"target_td", "Target TD", "Texel Density", "", 4, 70, 29},
    {"get_td", "Get TD", "Texel Density", "", 0, 71, 29},
    {"set_td", "Set TD", "Texel Density", "", 0, 72, 29},
    {"show_td_badges", "Show TD Badges", "Texel Density", "", 2, 73, 29},
    {"mode_vert", "Vert Mode", "Selection", "", 1, 74, 1},
    {"mode_edge", "Edge Mode", "Selection", "", 1, 75, 2},
    {"mode_face", "Face Mode", "Selection", "", 1, 76, 3},
    {"mode_island", "Shell Mode", "Selection", "", 1, 77, 4},
    {"mode_object", "Element Mode", "Selection", "Switch to 3D connected mesh element selection mode", 1, 78, 5},
    {"tool_box", "Box Select", "Selection", "", 1, 79, 6},
    {"tool_lasso", "Lasso Select", "Selection", "", 1, 80, 7},
    {"tool_paint", "Paint Select", "Selection", "", 1, 81, 8},
    {"tool_wire", "Live Wire", "Selection", "Shortest path Dijkstra seam tool", 1, 82, 9},
    {"tool_rbrush", "Relax Brush", "Selection", "2D interactive smooth UV relax brush", 1, 83, 10},
    {"tool_weld", "Target Weld", "Selection", "2D Target Weld drag & stitch tool", 1, 84, 11},
    {"tool_angle", "Angle Select", "Selection", "Interactive coplanar angle selection tool", 1, 85, 3},
    {"select_all", "Select All", "Selection", "", 0, 86, 3},
    {"select_none", "Select None", "Selection", "", 0, 87, 3},
    {"select_invert", "Invert Selection", "Selection", "", 0, 88, 3},
    {"select_to_loops", "To Loops", "Selection", "", 0, 89, 2},
    {"select_to_rings", "To Rings", "Selection", "", 0, 90, 2},
    {"isolate", "Isolate", "Selection", "Hides all unselected geometry", 0, 91, 33},
    {"hide", "Hide", "Selection", "", 0, 92, 34},
    {"show_all", "Show All", "Selection", "", 0, 93, 33},
    {"uv_new_set", "New UV Set", "UV Sets", "Create a new UV Set channel across all objects", 0, 94, 4},
    {"uv_dup_set", "Duplicate UV Set", "UV Sets", "", 0, 95, 4},
    {"uv_remove_set", "Remove UV Set", "UV Sets", "", 0, 96, 4},
    {"uv_inspector", "UV Inspector", "UV Sets", "Opens side-by-side comparison inspector", 0, 97, 4},
    {"uv_set_editor", "UV Set Editor", "UV Sets", "", 0, 98, 4},
    {"obj_color_toggle", "Color by Object", "Multi-Object", "", 1, 99, 33},
    {"obj_show_all", "Show All Objects", "Multi-Object", "", 0, 100, 33},
    {"auto_sync_toggle", "Auto-Sync", "Bridge", "Toggles bidirectional action-committed Auto-Sync ON/OFF in both Plyra and the active DCC bridge", 1, 101, 47},
    {"send_blender", "Sync to DCC", "Bridge", "Manually pushes UVs and seams back to the active DCC immediately", 0, 102, 35},
    {"frame_view", "Frame View", "View", "Centers view on selection or entire mesh", 0, 103, 41},
    {"center_orbit", "Center Orbit", "View", "", 0, 104, 41},
    {"xray", "X-Ray Mode", "View", "Toggles 3D occlusion culling", 1, 105, 40},
    {"grid_2d", "2D Grid", "View", "", 2, 106, 39},
    {"grid_snap", "Grid Snap", "View", "", 2, 107, 39},
    {"toolbar_display_mode", "Toolbar Display", "View", "Cycle Toolbar Display Mode", 0, 108, 0},
    {"undo", "Undo", "Edit", "", 0, 109, 37},
    {"redo", "Redo", "Edit", "", 0, 110, 38},
    {"open_settings", "Settings", "Settings", "Opens Preferences & Hotkey Editor", 0, 111, 36},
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
    return std::string_view(NormalizeIdCStr(id.c_str())) == "magnet_weld" ? 14 : 0;
}

}  // namespace vesk_uv::CustomUI
