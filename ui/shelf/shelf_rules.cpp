// The tool shelf's rules: the selection context mask and section focus, the
// filter, the drag-out test, the layout actions on the settings list and the
// clamps of its number fields.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "ui/settings/app_settings.h"
#include "ui/shelf/tool_shelf.h"

namespace vesk_uv::ToolShelf {
namespace {

// The id must equal a section id exactly, while the words are searched as one string, so a filter
// such as "auto cut" can span the space between two of them.
struct Keywords {
    const char* id;
    const char* words;
};
constexpr Keywords kKeywords[] = {
    {"auto_seams", "seam auto cut crease organic hard surface cylinder"},
    {"seam_ops", "seam weld cut split magnet cylinder tube complete loop"},
    {"unwrap_relax", "unwrap conformal lscm relax arap slim untangle rectify iterations"},
    {"constraints", "pin hard soft align straighten constrain flip unpin"},
    {"align_orient", "align orient shell stack left right top bottom center edge"},
    {"flip_fit", "flip mirror fit rotate udim coordinate move step"},
    {"packing", "pack draft final holes squeeze maximize fill normalize scale boost"},
    {"similar_stack", "similar symmetry mirror fold stack group tolerance"},
    {"manual_snap_bake", "snap topology modular edge stack bake offset restore udim shelve"},
    {"island_locking", "lock unlock td transform stack group isolate"},
    {"mesh_io", "uv channel material albedo normal tangent texture"},
    {"uv_sets", "uv set channel outliner object multi visibility lock isolate"},
    {"texel_density", "texel density td resolution tx/m tx/cm tx/in get set pivot badges"},
    {"view_overlays", "view grid udim labels snap overlay sync tooltip"},
    {"selection_vis", "select vertex edge face shell box lasso paint wire relax brush weld angle loop ring isolate hide"},
    {"custom_shelf", "custom shelf tray tool pin"},
};

// Indices of the list entries of one tab, in list order.
std::vector<size_t> TabEntries(const AppSettings& settings, const std::string& tab) {
    std::vector<size_t> out;
    for (size_t i = 0; i < settings.shelf_panels.size(); ++i)
        if (settings.shelf_panels[i].tab == tab) out.push_back(i);
    return out;
}

}  // namespace

// Bits of the result: 1 nothing selected, 2 vertices, 4 edges, 8 faces, 16 islands or elements.
// Face mode with three polygons, four vertices and no edges selected gives 2 | 8 = 10.
unsigned SelectionContextMask(const SelectionState& sel) {
    const uint64_t P = sel.selected_poly_count, V = sel.selected_vert_count, E = sel.selected_edge_count,
                   L = sel.selected_loop_count;
    const bool vert_or_edge = sel.element_mode == SelectionElement::Vertex || sel.element_mode == SelectionElement::Edge;
    // A started wire chain counts as an edge context even while nothing is selected, so this test
    // has to come before the empty case below.
    if (sel.shape_tool == SelectionShape::Wire && vert_or_edge && !sel.path_solver.waypoints.empty()) {
        unsigned mask = 4;
        if (V > 0) mask |= 2;
        if (P > 0 || L > 0) mask |= 24;
        return mask;
    }
    if (P == 0 && V == 0 && E == 0 && L == 0) return 1;
    unsigned bits = (E > 0 ? 4u : 0u) | (V > 0 ? 2u : 0u);
    if (P == 0 && L == 0) return bits != 0 ? bits : 1u;
    if (sel.element_mode == SelectionElement::Face) return bits | 8u;
    if (sel.element_mode == SelectionElement::Island || sel.element_mode == SelectionElement::Element) return bits | 16u;
    // In vertex or edge mode a face selection may stand for faces or islands, so both bits are
    // set.
    return bits | 24u;
}

// Both results come from the mask and the hint alone. Hint 1 belongs to unwrapping and 2 to
// packing, the same numbers the section bodies compare with NextStepHint.
SectionFocus FocusForSection(std::string_view id, unsigned mask, int hint) {
    const bool Eb = (mask & 4) != 0, Vb = (mask & 2) != 0, Fb = (mask & 24) != 0;
    const bool faces_only = !Eb && !Vb && Fb;
    if (id == "seam_ops") return {true, Eb};
    if (id == "unwrap_relax") return {true, hint == 1 || faces_only};
    if (id == "constraints") return {true, Eb || Vb};
    if (id == "align_orient" || id == "flip_fit" || id == "texel_density") return {Fb, faces_only};
    if (id == "packing") return {true, hint == 2 || ((mask & 6) == 0 && Fb)};
    if (id == "similar_stack") return {Fb, false};
    // Bit 1 is left out because it means an empty selection; one of the other bits is enough.
    if (id == "manual_snap_bake") return {(mask & ~1u) != 0, !Eb && Vb};
    return {true, false};
}

// An empty needle matches everything, so an empty filter hides no section. The casts keep bytes
// above 127 from reaching tolower as negative values, which is undefined.
bool ShelfContainsCI(std::string_view hay, std::string_view needle) {
    if (needle.empty()) return true;
    if (needle.size() > hay.size()) return false;
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && std::tolower(static_cast<unsigned char>(hay[i + k])) ==
                                        std::tolower(static_cast<unsigned char>(needle[k])))
            ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

// Title and id are tried before the keywords; an id without a keyword entry can match only through
// those two.
bool SectionMatchesFilter(std::string_view id, std::string_view title, std::string_view filter) {
    if (ShelfContainsCI(title, filter) || ShelfContainsCI(id, filter)) return true;
    for (const Keywords& k : kKeywords)
        if (id == k.id) return ShelfContainsCI(k.words, filter);
    return false;
}

// Only indices 2 and 3 have a longer text, used from a width of 300; other indices fall back to
// the view tab.
const char* TabLabel(int index, float width) {
    const bool wide = width >= 300.0f;
    switch (index) {
        case 0: return "Unwrap##tab_unwrap";
        case 1: return "Packing##tab_packing";
        case 2: return wide ? "UV Sets & Metrics##tab_uvsets" : "UV Sets##tab_uvsets";
        default: return wide ? "View & Tools##tab_viewtools" : "View##tab_viewtools";
    }
}

// The comparisons are strict: with max_x at 300, a release at 318 stays docked and one at 319
// detaches.
bool ReleaseDetaches(float px, float py, float min_x, float min_y, float max_x, float max_y) {
    return px < min_x - 18.0f || px > max_x + 18.0f || py < min_y - 18.0f || py > max_y + 18.0f;
}

// One shared bit gives full opacity. A button with mask 24 in an edge context of 4 shares none and
// gets 0.4, or 0.72 while its section is hovered.
float ButtonFadeTarget(unsigned relevance_mask, unsigned context_mask, bool hovered_before, bool section_hovered) {
    if (hovered_before || (relevance_mask & context_mask) != 0) return 1.0f;
    return section_hovered ? 0.72f : 0.4f;
}

// A default section is skipped when its id is in the list under any tab, so a section the user
// moved elsewhere does not appear twice.
bool RefillEmptyTab(AppSettings& settings, const std::string& tab) {
    bool added = false;
    for (const AppSettings::ShelfPanelConfig& d : DefaultShelfPanels()) {
        if (d.tab != tab) continue;
        const bool present = std::any_of(settings.shelf_panels.begin(), settings.shelf_panels.end(),
                                         [&](const AppSettings::ShelfPanelConfig& p) { return p.id == d.id; });
        if (present) continue;
        settings.shelf_panels.push_back(d);
        added = true;
    }
    return added;
}

// Neighbours within a tab may lie apart in the list. Swapping leaves other tabs' entries alone:
// moving A2 up in [A1, B1, A2] gives [A2, B1, A1].
void MoveWithinTab(AppSettings& settings, size_t index, int direction) {
    auto& list = settings.shelf_panels;
    if (index >= list.size()) return;
    const std::vector<size_t> same = TabEntries(settings, list[index].tab);
    const auto it = std::find(same.begin(), same.end(), index);
    if (direction < 0 && it != same.begin()) std::swap(list[index], list[*(it - 1)]);
    else if (direction > 0 && it + 1 != same.end()) std::swap(list[index], list[*(it + 1)]);
}

void MoveToTabEdge(AppSettings& settings, size_t index, bool to_top) {
    auto& list = settings.shelf_panels;
    if (index >= list.size()) return;
    const std::vector<size_t> same = TabEntries(settings, list[index].tab);
    const size_t edge = to_top ? same.front() : same.back();
    if (edge == index) return;
    // Copied before the erase, which destroys the entry.
    const AppSettings::ShelfPanelConfig moved = list[index];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    // Erasing before the last entry shifts it one place down; inserting at
    // its index then lands after it.
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(edge), moved);
}

// The section takes the target's tab and ends at the target's old index. In [A, B, C], dropping A
// on C gives [B, C, A], and dropping C on A gives [C, A, B].
void DropSection(AppSettings& settings, size_t dragged, size_t target) {
    auto& list = settings.shelf_panels;
    if (dragged == target || dragged >= list.size() || target >= list.size()) return;
    AppSettings::ShelfPanelConfig copy = list[dragged];
    copy.tab = list[target].tab;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(dragged));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(target), copy);
}

// Scale 1.3 shows as about 30 percent and BoostScale turns it back; scales below 1 show as 0.
float BoostPercent(float scale) { return std::clamp((scale - 1.0f) * 100.0f, 0.0f, 100.0f); }
float BoostScale(float percent) { return 1.0f + 0.01f * percent; }
// 1001 becomes 1002, so duplicates are never shelved onto the first tile.
int ClampShelveTile(int tile) { return std::clamp(tile, 1002, 1099); }
float ClampUdimStep(float step) { return std::clamp(step, 0.01f, 100.0f); }

// A step of 1 gives "+1 U" and 0.5 gives "+0.50 U"; the 0.001 tolerance absorbs float error in
// whole steps.
std::string UdimMoveLabel(char sign, float step, const char* axis, const char* id) {
    char buf[48];
    const bool whole = std::fabs(step - std::round(step)) < 0.001f;
    std::snprintf(buf, sizeof buf, whole ? "%c%.0f %s##%s" : "%c%.2f %s##%s", sign, static_cast<double>(step), axis, id);
    return buf;
}

// The factor converts from stored texels per centimeter: 10 is shown as 1000 tx/m or 25.4 tx/in.
// Unknown modes use centimeters.
TexelDensityUnit TexelDensityUnitFor(int unit_mode) {
    if (unit_mode == 1) return {100.0f, "%.1f tx/m"};
    if (unit_mode == 2) return {2.54f, "%.2f tx/in"};
    return {1.0f, "%.2f tx/cm"};
}

// NaN would pass through the clamp, so the previous value is kept. The limits apply after
// conversion and are thus the same density in every unit.
float StoredTexelDensity(float shown, int unit_mode, float previous) {
    if (std::isnan(shown)) return previous;
    return std::clamp(shown / TexelDensityUnitFor(unit_mode).factor, 0.05f, 4096.0f);
}

// Item 5 is Custom; it covers non-square sizes and squares that match no preset.
int ResolutionComboItem(uint32_t width, uint32_t height, bool custom_chosen) {
    if (custom_chosen || width != height) return 5;
    for (int i = 0; i < 5; ++i)
        if (kResolutionPresets[i] == width) return i;
    return 5;
}

}  // namespace vesk_uv::ToolShelf
