/*
 * Holds the table of named commands and decides whether one may run. Init empties the table,
 * remembers the canvas, rewrites the stored id lists and calls RegisterCatalog; AddOperator grows
 * the entries and their two lower-case lists in step, so one index serves all three.
 * ExecuteOperator turns an id into an entry, applies the compute-job rule and calls the action.
 * The file handlers live apart from the table, so they stay installed through Init and Reset.
 */
#include "ui/operators/operator_registry.h"

#include <array>
#include <string_view>

#include "ui/settings/app_settings.h"
#include "ui/custom_ui/custom_ui.h"
#include "ui/operators/operator_registry_internal.h"
#include "ui/operators/operator_targets.h"

namespace vesk_uv::OperatorSearch {
namespace {

std::vector<OperatorEntry> s_operators;
std::vector<std::string> s_op_names_lower;
std::vector<std::string> s_op_cats_lower;
// Not owned. While it is null, IsComputeJobRunning answers false, so ExecuteOperator blocks
// nothing.
OperatorCanvas* s_uv_canvas = nullptr;
std::function<void()> s_on_import_mesh;
std::function<void()> s_on_export_mesh;
std::function<void()> s_on_export_mesh_as;
bool s_filter_dirty = true;

// Byte-wise, so only A to Z change and UTF-8 sequences pass unchanged.
std::string ToLowerAscii(const std::string& text) {
    // For example 'P' is 80, and 80 - 65 + 97 gives 112, which is 'p'.
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void NormalizeList(std::vector<std::string>& ids) {
    for (std::string& id : ids) id = CustomUI::NormalizeId(id);
}

// View, overlay, texture, window and settings commands: they touch no UVs,
// so they may run beside a compute job that owns a copy of them.
constexpr std::array<std::string_view, 43> kSafeDuringCompute = {
    "zoom_in", "zoom_out", "view_iso", "view_top", "view_bottom", "view_front", "view_back",
    "view_left", "view_right", "frame_view", "frame_selected", "center_orbit", "reset_uv_view",
    "xray", "grid_2d", "grid_snap", "show_td_badges", "open_settings", "save_settings",
    "help_shortcuts", "view_overlay_std", "view_overlay_stretch", "view_overlay_td",
    "view_wireframe", "view_borders", "view_udim_labels", "view_td_labels", "view_3d_clay",
    "view_3d_stretch", "view_3d_td", "view_3d_texture", "tex_off", "tex_checker", "tex_numbers",
    "tex_custom", "win_2d_view", "win_3d_view", "win_tool_shelf", "win_custom_shelf",
    "win_top_bar", "win_status_bar", "uv_inspector", "uv_set_editor",
};

}  // namespace

void Init(OperatorCanvas& canvas, OperatorView3D& view3d, OperatorSelection& selection,
          AppSettings& settings) {
    s_uv_canvas = &canvas;
    s_operators.clear();
    s_op_names_lower.clear();
    s_op_cats_lower.clear();
    s_filter_dirty = true;
    // The stored lists go through the same NormalizeId that FindOperator applies to its argument,
    // so both sides use one form of an id.
    NormalizeList(settings.quick_favs);
    NormalizeList(settings.top_bar_custom_items);
    NormalizeList(settings.custom_shelf_items);
    detail::RegisterCatalog(canvas, view3d, selection, settings);
}

void Reset() {
    s_uv_canvas = nullptr;
    // The entries hold the actions, so clearing them also destroys whatever the actions captured.
    s_operators.clear();
    s_op_names_lower.clear();
    s_op_cats_lower.clear();
    s_filter_dirty = true;
}

void AddOperator(const std::string& id, const std::string& name, const std::string& category,
                 const std::string& description, const std::string& shortcut_hint,
                 std::function<void()> action) {
    // The three push_backs belong together: a list that missed one would shift every later index,
    // and a search would return the wrong command.
    s_operators.push_back(OperatorEntry{id, name, category, description, shortcut_hint, std::move(action)});
    s_op_names_lower.push_back(ToLowerAscii(name));
    s_op_cats_lower.push_back(ToLowerAscii(category));
}

const OperatorEntry* FindOperator(const std::string& id) {
    // A linear scan in registration order, so with duplicate ids the earliest entry wins.
    // Comparing the raw id as well finds an entry that was registered under a form NormalizeId
    // would change.
    const std::string normalized = CustomUI::NormalizeId(id);
    for (const OperatorEntry& entry : s_operators)
        if (entry.id == normalized || entry.id == id) return &entry;
    return nullptr;
}

const std::vector<OperatorEntry>& GetOperators() { return s_operators; }
const std::vector<std::string>& GetNamesLower() { return s_op_names_lower; }
const std::vector<std::string>& GetCategoriesLower() { return s_op_cats_lower; }

bool IsComputeJobRunning() { return s_uv_canvas != nullptr && s_uv_canvas->IsComputeJobRunning(); }

void ExecuteOperator(const std::string& id) {
    const OperatorEntry* entry = FindOperator(id);
    if (entry == nullptr || !entry->action) return;
    // Judged by the entry found, so a legacy alias cannot slip past the rule.
    if (IsComputeJobRunning() && !IsSafeOperatorDuringCompute(entry->id)) return;
    // Copied first: an action may in principle re-enter the registry.
    const std::function<void()> action = entry->action;
    action();
}

// Compares exactly, without normalising; callers pass the id of a registered entry, not text from
// the settings.
bool IsSafeOperatorDuringCompute(const std::string& id) {
    for (std::string_view safe : kSafeDuringCompute)
        if (safe == id) return true;
    return false;
}

void SetFileIOHandlers(std::function<void()> import_mesh, std::function<void()> export_mesh,
                       std::function<void()> export_mesh_as) {
    s_on_import_mesh = std::move(import_mesh);
    s_on_export_mesh = std::move(export_mesh);
    s_on_export_mesh_as = std::move(export_mesh_as);
}

bool ConsumeFilterDirty() {
    // Reading also clears the flag, so one rebuild is reported to one caller only.
    const bool dirty = s_filter_dirty;
    s_filter_dirty = false;
    return dirty;
}

namespace detail {

void RunFileHandler(FileHandler which) {
    // Binds to the installed handler without copying it; a value other than Import or Export
    // selects the export-as handler.
    const std::function<void()>& handler = which == FileHandler::Import   ? s_on_import_mesh
                                           : which == FileHandler::Export ? s_on_export_mesh
                                                                          : s_on_export_mesh_as;
    if (handler) handler();
}

}  // namespace detail
}  // namespace vesk_uv::OperatorSearch
