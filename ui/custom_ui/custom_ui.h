#pragma once
// The customisable UI: the fixed catalogue of tool widgets the user places
// on the custom shelf, the top command bar and the favourites; the drawing
// of one widget by id; the Custom Shelf window; and the layout's
// persistence, which lives in the settings file (the custom shelf and the
// top-bar pins are lists in the settings record).

#include <imgui.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk_uv {
struct AppSettings;
struct ToolTargets;
}

namespace vesk_uv::CustomUI {

// One catalogue entry. Kind: 0 command button, 1 toggle, 2 checkbox,
// 3 integer slider, 4 float slider (the drawing goes by the number).
struct CustomWidget {
    std::string id;
    std::string label;
    std::string category;
    std::string tooltip;
    int kind = 0;
};

struct WidgetLookupEntry {
    const CustomWidget* widget = nullptr;
    int number = 0;  // 1..111, no 23
    int icon = 0;    // a UIIcons::IconType value, 0 none
};

// The current id for an id of older settings files and layouts ("mode_vertex"
// -> "mode_vert", "relax_h" -> "relax_u", ...); every other id unchanged.
std::string NormalizeId(const std::string& id);
// The same for a C string: the argument itself when no alias applies, an
// empty string (never null) for null.
const char* NormalizeIdCStr(const char* id);

// The 110 entries in catalogue order.
const std::vector<CustomWidget>& GetAllCustomWidgets();
// By id, built on first use; exactly the catalogue ids.
const std::unordered_map<std::string_view, WidgetLookupEntry>& GetWidgetLookup();
// The entry of the normalised id; null when the catalogue has none.
const WidgetLookupEntry* FindWidget(const std::string& id);
// The icon of the normalised id; 14 for "magnet_weld", else 0 when unknown.
int GetIconForId(const std::string& id);

// Draws one widget at the cursor and runs it when clicked (width <= 0:
// automatic). Catalogue ids draw their own control; ids only the operator
// registry knows draw a plain button with the registry's name that runs the
// operator; anything else draws nothing. While a compute job runs only the
// view, window and display widgets stay enabled.
void RenderWidgetById(const std::string& id, AppSettings& settings, ToolTargets& targets, float width);

// Makes the last item a drag source of the normalised id, only while UI
// customisation is on.
void MakeItemDraggable(const char* id, const char* label, const AppSettings& settings);

// A widget id dropped onto a list of placed buttons (the custom shelf, the
// shelf's custom tray). Dropped onto the button at `target`: an id already
// in the list trades places with that button, through `swap`, which the
// caller applies after drawing the list; a new id is inserted before it at
// once. Dropped onto the list's drop zone (`target` at or past the end): a
// new id is appended, one already there stays where it is. True when the
// list changed at once.
struct WidgetSwap {
    int a = -1, b = -1;
};
bool PlaceDroppedWidget(std::vector<std::string>& items, size_t target, const std::string& dropped, WidgetSwap& swap);
// The drop target on the last item, following the rule above.
bool AcceptWidgetDrop(std::vector<std::string>& items, size_t target, WidgetSwap& swap);
// Applies a pending swap; true when two entries traded places.
bool ApplyWidgetSwap(std::vector<std::string>& items, const WidgetSwap& swap);

// The "Custom Shelf" window; nothing while `open` is given and false.
void RenderCustomShelf(AppSettings& settings, ToolTargets& targets, bool* open);
// How many shelf widgets the window's last frame drew (the rows in view).
inline int& LastShelfWidgetsDrawn() {
    static int s_drawn = 0;
    return s_drawn;
}

// Both ignore `path` (the layout has no file of its own) and use the
// settings file; Load takes only the layout fields from it (shelf panels,
// favourites, top-bar groups and pins, custom shelf, toolbar switches) and
// returns whether it was read; Save returns whether it was written.
bool LoadCustomUI(AppSettings& settings, const char* path);
bool SaveCustomUI(const AppSettings& settings, const char* path);
// The starter set of the custom shelf, written to the settings file.
void ResetCustomUI(AppSettings& settings);

// Small drawing helpers for tool panels.
// A button with a strip of `color` along its left edge (the pressed look
// instead while `active`); hovered, the label, the shortcut and the
// description as a tooltip when both texts are given. True on the click.
bool SemanticButton(const char* label, const char* shortcut, const ImVec4& color, bool active, const ImVec2& size,
                    const char* description);
// A button that opens the popup `popup_id` to its right, its top-left 2
// pixels past the button's right edge; true while the popup is open, and
// then EndHorizontalPopup must follow.
bool BeginHorizontalPopup(const char* popup_id, const char* label, const ImVec2& size);
void EndHorizontalPopup();
// The payload type of a dragged widget id.
inline constexpr const char* kWidgetPayload = "PLYRA_WIDGET_ID";

}  // namespace vesk_uv::CustomUI
