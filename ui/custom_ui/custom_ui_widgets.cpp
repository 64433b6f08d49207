// One catalogue widget by id: its control, its action, the job guard, the
// drag source and the tooltip. Commands run through the operator registry,
// so a widget, a menu row and a key always do the same thing.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diag/user_paths.h"
#include "ui/theme/legible_slider.h"
#include "ui/settings/app_settings.h"
#include "ui/custom_ui/custom_ui.h"
#include "ui/operators/operator_registry.h"
#include "ui/shelf/tool_shelf.h"
#include "ui/theme/theme_manager.h"
#include "ui/operators/tool_targets.h"
#include "ui/theme/ui_icons.h"

namespace vesk_uv::CustomUI {
namespace {

// Turns a widget id into a live control and carries ids between lists by drag and drop.
// RenderWidgetById looks the id up in the catalogue and the registry, draws by widget number, then
// makes the item draggable and adds its tooltip. A drag carries the normalized id;
// AcceptWidgetDrop reads it back, PlaceDroppedWidget inserts it or records a swap, and
// ApplyWidgetSwap performs that swap when the caller is done iterating. The button and flyout
// helpers at the end stand apart from this path.
ImVec4 Tok(const char* token) { return ui::ThemeManager::Instance().GetColor(token); }

// Scales the brightness and forces the alpha to 1, so the source colour's transparency is dropped.
// A channel of 0.5 at 0.76 becomes 0.38, and results are held within 0 to 1.
ImVec4 Scaled(const ImVec4& c, float f) {
    return ImVec4(std::clamp(c.x * f, 0.0f, 1.0f), std::clamp(c.y * f, 0.0f, 1.0f), std::clamp(c.z * f, 0.0f, 1.0f),
                  1.0f);
}

ImVec4 Mix(const ImVec4& a, const ImVec4& b, float t) {
    return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}

void Save(const AppSettings& settings) { settings.SaveToFile(plyra::GetSettingsPathUtf8()); }

// The numbers that stay usable while a compute job runs: display, view,
// window and settings widgets.
bool AlwaysEnabled(int number) {
    switch (number) {
        // Undo (109) and redo (110) are not in this list, nor are the sliders 12 and 70, so they
        // are blocked during a job.
        case 73: case 97: case 98: case 101: case 103: case 104: case 105: case 106: case 107: case 108: case 111:
            return true;
        default:
            return false;
    }
}

void Run(const char* id) { OperatorSearch::ExecuteOperator(id); }

}  // namespace

// Attaches to the item submitted last, so call it directly after that item. Outside customize mode
// it does nothing.
void MakeItemDraggable(const char* id, const char* label, const AppSettings& settings) {
    if (!settings.enable_ui_customize || id == nullptr || *id == '\0') return;
    // The flag also admits items that have no ImGui id of their own, such as plain text.
    if (!ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) return;
    const char* n = NormalizeIdCStr(id);
    // The terminating zero is sent too, so "pack" travels as 5 bytes. ImGui copies the bytes, so n
    // need not outlive this call.
    ImGui::SetDragDropPayload(kWidgetPayload, n, std::strlen(n) + 1);
    ImGui::TextColored(Tok("accent_primary"), "+ Dragging: %s", label != nullptr && *label ? label : n);
    ImGui::TextDisabled("Drop into Custom Shelf or Top Command Bar");
    ImGui::EndDragDropSource();
}

// Returns true only if the list itself changed. With pack, undo, redo in the list, dropping hide
// on index 1 gives pack, hide, undo, redo and returns true. Dropping undo on index 0 leaves the
// list alone, records a = 1 and b = 0, and returns false. An id already present is therefore never
// added twice.
bool PlaceDroppedWidget(std::vector<std::string>& items, size_t target, const std::string& dropped, WidgetSwap& swap) {
    if (dropped.empty()) return false;
    const auto it = std::find(items.begin(), items.end(), dropped);
    // An index at or past the end stands for the append zone, where an id already in the list is
    // ignored rather than moved.
    if (target >= items.size()) {
        if (it != items.end()) return false;
        items.push_back(dropped);
        return true;
    }
    if (it != items.end()) {
        swap.a = static_cast<int>(it - items.begin());
        swap.b = static_cast<int>(target);
        return false;
    }
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(target), dropped);
    return true;
}

// Tests the item submitted last. A false result can still mean that swap was filled, so callers
// that allow swaps must hand it to ApplyWidgetSwap afterwards.
bool AcceptWidgetDrop(std::vector<std::string>& items, size_t target, WidgetSwap& swap) {
    if (!ImGui::BeginDragDropTarget()) return false;
    bool changed = false;
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kWidgetPayload)) {
        // The payload is the id with its terminating zero; take no more
        // than it holds.
        const char* data = static_cast<const char*>(p->Data);
        // The search stops at the first zero or at the payload's size, whichever comes first. Null
        // data or a size of zero gives an empty string.
        const char* end = data != nullptr ? std::find(data, data + std::max(p->DataSize, 0), '\0') : data;
        const std::string raw(data, end);
        // The id is normalized before it is compared and stored, so two spellings with the same
        // normal form count as one widget.
        changed = PlaceDroppedWidget(items, target, NormalizeId(raw), swap);
    }
    ImGui::EndDragDropTarget();
    return changed;
}

// Returns true only when two entries really changed places, which tells the caller to save.
// Negative indices mean that nothing was recorded, and equal ones that a widget was dropped on
// itself. Both are checked against the size at this moment, because the list may have changed
// since the swap was noted.
bool ApplyWidgetSwap(std::vector<std::string>& items, const WidgetSwap& swap) {
    if (swap.a < 0 || swap.b < 0 || swap.a == swap.b) return false;
    const size_t a = static_cast<size_t>(swap.a), b = static_cast<size_t>(swap.b);
    if (std::max(a, b) >= items.size()) return false;
    std::swap(items[a], items[b]);
    return true;
}

// Catalogue words come first and the registry fills in: an operator without a widget is drawn from
// its own name and description. An id known to neither draws nothing. A width of 0 or less passes
// 0 to the buttons and gives sliders 90 px.
void RenderWidgetById(const std::string& id, AppSettings& st, ToolTargets& t, float width) {
    const char* n = NormalizeIdCStr(id.c_str());
    if (*n == '\0') return;
    const WidgetLookupEntry* w = FindWidget(n);
    const OperatorSearch::OperatorEntry* op = OperatorSearch::FindOperator(n);
    if ((w == nullptr || w->widget == nullptr) && op == nullptr) return;
    // Catalogue numbers start at 1, so 0 meets no case below and lands in the default branch,
    // which runs the operator by its id.
    const int number = w != nullptr ? w->number : 0;
    const std::string label = w != nullptr ? w->widget->label : op->name;
    std::string tooltip = w != nullptr ? w->widget->tooltip : std::string();
    if (tooltip.empty() && op != nullptr) tooltip = op->description;
    const int icon = w != nullptr ? w->icon : GetIconForId(n);

    char gid[96];
    // The hidden label leaves room for 89 bytes of the id after the six of the prefix; a longer id
    // is cut to fit.
    std::snprintf(gid, sizeof gid, "##cui_%s", n);
    const float s = std::clamp(ImGui::GetFontSize() / 16.0f, 0.8f, 2.25f);
    const ImVec2 size(std::max(width, 0.0f), std::max(ImGui::GetFrameHeight(), 23.0f * s));
    const float slider_w = width > 0.0f ? width : 90.0f;
    // Clamped because it also indexes the three captions of widget 108; a stored 7 counts as 2.
    const int mode = std::clamp(st.toolbar_icon_mode, 0, 2);
    // Registry-only ids follow the registry's own job rule.
    const bool always = w != nullptr ? AlwaysEnabled(number) : OperatorSearch::IsSafeOperatorDuringCompute(op->id);
    const bool disabled = !always && t.canvas.IsComputeJobRunning();
    const auto icon_type = static_cast<UIIcons::IconType>(icon);
    const SelectionState& sel = t.selection;
    // Shared call for most buttons below. Id, icon, display mode and size are fixed here, so a
    // case supplies only its text, active state and colours.
    auto button = [&](const char* text, bool active, const ImVec4& tint = ImVec4(0, 0, 0, 0),
                      const ImVec4& bg = ImVec4(0, 0, 0, 0)) {
        return UIIcons::IconModeButton(gid, icon_type, text, mode, active, size, tint, bg);
    };

    if (disabled) ImGui::BeginDisabled(true);
    switch (number) {
        case 6:  // slim_relax: follows the editor's hold-borders setting
            // Calls the canvas directly rather than the registry, with the iteration count that
            // the slider of widget 12 edits.
            if (button(label.c_str(), false)) t.canvas.OptimizeSLIM(st.slim_batch_iterations, t.canvas.HoldBorders());
            break;
        case 5:  // reset_uv: asks first
            // Only opens the question; the reset itself runs from the modal at the end of this
            // method.
            if (button(label.c_str(), false)) ImGui::OpenPopup("ConfirmResetUVModal_Custom");
            break;
        case 12:  // slim_iter
            ImGui::SetNextItemWidth(slider_w);
            vesk_uv::ui::LegibleSliderInt("##slim_it", &st.slim_batch_iterations, 5, 100, "%d");
            break;
        case 70: {  // target_td, shown in the unit setting
            const ToolShelf::TexelDensityUnit unit = ToolShelf::TexelDensityUnitFor(st.td_unit_mode);
            const float factor = unit.factor;
            float shown = st.target_texel_density * factor;
            ImGui::SetNextItemWidth(slider_w);
            // The limits are scaled with the value, so the stored density keeps the range 0.25 to
            // 64 in any unit. With a factor of 100, a stored 5 would show as 500 on a slider from
            // 25 to 6400.
            if (vesk_uv::ui::LegibleSliderFloat("##cui_td_s", &shown, 0.25f * factor, 64.0f * factor, unit.format)) {
                const float stored = ToolShelf::StoredTexelDensity(shown, st.td_unit_mode, st.target_texel_density);
                st.target_texel_density = stored;
                // The canvas receives the new reference before the canvas and the 3D view are told
                // to refresh, and all of this happens only when the slider has moved.
                t.canvas.SetTexelDensityReference(stored);
                t.canvas.MarkUVsOnlyDirty(false, false);
                t.view3d.UpdateUVMetrics(true);
            }
            break;
        }
        case 73: case 106: case 107: {  // checkboxes of display settings
            // A reference, so the checkbox writes straight into the setting without running an
            // operator. 73 and 106 are tested by number and 107 is what remains.
            bool& field = number == 73 ? st.show_shell_td_info : number == 106 ? st.show_grid_2d : st.grid_snap_enabled;
            ImGui::Checkbox((label + gid).c_str(), &field);
            break;
        }
        case 13: {  // live_slim: shows whether it runs
            const bool running = t.canvas.LiveSlimActive();
            if (button(running ? "SLIM: ON" : label.c_str(), running, Tok("tool_active"))) Run(n);
            break;
        }
        case 74: case 75: case 76: case 77: case 78: {
            // Ties the catalogue numbers to the values of element_mode: 74 gives 1 and 78 gives 5.
            // Renumbering those rows would light the wrong button.
            const int want = number - 73;  // 1 vertex .. 5 element
            if (button(label.c_str(), static_cast<int>(sel.element_mode) == want)) Run(n);
            break;
        }
        case 79: case 80: case 81: case 82: case 83: case 84: case 85: {
            // Indexed by number - 79, so the order must follow the catalogue rows: 83,
            // tool_rbrush, picks index 4, RelaxBrush.
            static constexpr SelectionShape kTools[] = {SelectionShape::Box,        SelectionShape::Lasso,
                                                        SelectionShape::Paint,      SelectionShape::Wire,
                                                        SelectionShape::RelaxBrush, SelectionShape::TargetWeld,
                                                        SelectionShape::Angle};
            if (button(label.c_str(), sel.shape_tool == kTools[number - 79], Tok("tool_active"))) Run(n);
            break;
        }
        case 91: {  // isolate: shows its state
            const bool hidden = t.canvas.HasHiddenGeometry();
            // Runs the operator isolate_toggle, not the widget's own id, which is isolate.
            if (button(hidden ? "Isolated" : label.c_str(), hidden)) Run("isolate_toggle");
            break;
        }
        case 98:  // uv_set_editor
            if (button(label.c_str(), st.show_uv_set_manager)) {
                st.show_uv_set_manager = !st.show_uv_set_manager;
                // Focus is requested only on opening, and the name must equal the title of that
                // window.
                if (st.show_uv_set_manager) ImGui::SetWindowFocus("UV Set Editor");
            }
            break;
        case 99:
            if (button(label.c_str(), st.color_by_object)) Run(n);
            break;
        case 101: {  // auto_sync_toggle
            // The callback may be unset, and the toggle then shows as off.
            const bool on = t.auto_sync_enabled ? t.auto_sync_enabled() : false;
            const ImVec4 bg = on ? Scaled(Tok("status_success"), 0.72f) : Mix(Tok("button_bg"), Tok("status_warning"), 0.22f);
            const ImVec4 hov = on ? Scaled(Tok("status_success"), 0.88f)
                                  : Mix(Tok("button_hovered"), Tok("status_warning"), 0.30f);
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hov);
            ImGui::PushStyleColor(ImGuiCol_Text, on ? Tok("text_primary") : Tok("status_warning"));
            const bool clicked = button(label.c_str(), false, Tok("accent_primary"), bg);
            // Popped before the click is handled, so the two colours reach this button and nothing
            // after it.
            ImGui::PopStyleColor(2);
            if (clicked) {
                if (t.set_auto_sync) t.set_auto_sync(!on);
                st.bridge_auto_sync_enabled = !on;
                Save(st);
            }
            break;
        }
        case 102: {  // send_blender: names the connected host
            const int host = t.connected_host_kind ? t.connected_host_kind() : 0;
            // Host kinds 0, 1 and 2 have their own texts and any other value takes the last one.
            // An unset callback counts as 0.
            const char* text = host == 0 ? "Sync to DCC" : host == 1 ? "Sync to Maya" : host == 2 ? "Sync to 3ds Max"
                                                                                                 : "Sync to Blender";
            if (button(text, false, Tok("accent_primary"), Scaled(Tok("accent_secondary"), 0.76f))) Run(n);
            break;
        }
        case 105: {  // xray
            const bool on = t.view3d.XRay();
            if (button(on ? "X-Ray: ON" : "X-Ray: OFF", on, Tok("tool_active"))) Run(n);
            break;
        }
        case 108: {  // toolbar_display_mode
            static constexpr const char* kModes[] = {"Ic+Txt", "Icons", "Text"};
            // The caption names the mode in force, not the one that a click selects.
            if (UIIcons::IconButton(gid, UIIcons::IconType(36), kModes[mode], false, size)) {
                // Cycles 0, 1, 2 and back to 0. As mode is already clamped, a click also brings an
                // out-of-range stored value back into range.
                st.toolbar_icon_mode = (mode + 1) % 3;
                Save(st);
            }
            break;
        }
        case 111:  // open_settings
            if (button(label.c_str(), st.show_settings_window)) st.show_settings_window = !st.show_settings_window;
            break;
        default:
            if (button(label.c_str(), false)) Run(n);
            break;
    }
    if (disabled) ImGui::EndDisabled();

    // The drag source belongs to the item submitted last, so no other item may come between the
    // switch and this call.
    MakeItemDraggable(n, label.c_str(), st);
    st.DrawSmartTooltipOp(n, label.c_str(), nullptr, tooltip.c_str(), AppSettings::TooltipDiagram_None);

    // Opened and begun inside the same method, so both calls see the same ImGui id stack,
    // including the index pushed by the shelf. It comes after the drag source and the tooltip,
    // which must attach to the button and not to the modal's contents.
    if (number == 5 && ImGui::BeginPopupModal("ConfirmResetUVModal_Custom", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextColored(Tok("status_error"), "Reset All UV Seams & Unwrap?");
        ImGui::Separator();
        ImGui::TextUnformatted("This will clear all existing seams and weld all UV islands.");
        ImGui::TextDisabled("(You can Undo this action with Ctrl+Z)");
        ImGui::Spacing();
        if (ImGui::Button("Yes, Reset UV", ImVec2(120, 24))) {
            Run("reset_uv");
            ImGui::CloseCurrentPopup();
        }
        AppSettings::DrawRichTooltip("Confirm Reset UV", "Clear all seams and planar-reset all UVs (supports Undo).",
                                     nullptr, true);
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(90, 24))) ImGui::CloseCurrentPopup();
        AppSettings::DrawRichTooltip("Cancel Reset", "Keep current seams and UVs untouched.", nullptr, true);
        ImGui::EndPopup();
    }
}

// Returns true on the frame of the click. The tooltip needs both a label and a description; the
// shortcut is optional.
bool SemanticButton(const char* label, const char* shortcut, const ImVec4& color, bool active, const ImVec2& size,
                    const char* description) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6.0f, 2.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, 3.0f));
    if (active) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    const bool clicked = ImGui::Button(label != nullptr ? label : "", size);
    if (active) {
        ImGui::PopStyleColor();
    } else {
        // The colour strip names the button's kind at a glance.
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        // Drawn over the finished button along its left edge, 3.5 px wide, and only while
        // inactive.
        ImGui::GetWindowDrawList()->AddRectFilled(min, ImVec2(min.x + 3.5f, max.y), ImGui::GetColorU32(color));
    }
    if (description != nullptr && *description != '\0' && label != nullptr && *label != '\0')
        AppSettings::DrawRichTooltip(label, description, shortcut != nullptr && *shortcut ? shortcut : nullptr, false);
    ImGui::PopStyleVar(2);
    return clicked;
}

// When it returns true, the caller adds its items and must then call EndHorizontalPopup; after
// false it must not, as nothing is left open.
bool BeginHorizontalPopup(const char* popup_id, const char* label, const ImVec2& size) {
    if (ImGui::Button(label != nullptr ? label : "", size)) ImGui::OpenPopup(popup_id);
    AppSettings::DrawRichTooltip(label, "Open flyout tool options.", nullptr, false);
    // The flyout opens beside the button, not over it.
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    // Set directly before BeginPopup, because a pending position goes to the next window begun. A
    // button spanning x 100 to 140 puts the flyout at x 142, level with the button's top.
    ImGui::SetNextWindowPos(ImVec2(max.x + 2.0f, min.y));
    if (!ImGui::BeginPopup(popup_id)) return false;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, 0.0f));
    return true;
}

// Undoes the item spacing pushed on the true path of BeginHorizontalPopup, then closes the popup;
// the style is popped first because it was pushed inside the popup.
void EndHorizontalPopup() {
    ImGui::PopStyleVar();
    ImGui::EndPopup();
}

}  // namespace vesk_uv::CustomUI
