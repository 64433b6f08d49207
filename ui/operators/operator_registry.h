#pragma once
// The one table of named commands ("operators"). Every operator has a stable
// id in lower snake case, a display name, a category, a one-line description,
// a default shortcut hint and an action. Hotkeys, the custom top-bar buttons,
// the search window and the favourites menu run commands through it; the
// settings file stores its ids. UI thread only: no locks.

#include <functional>
#include <string>
#include <vector>

namespace vesk_uv {

struct AppSettings;
class OperatorCanvas;
class OperatorView3D;
class OperatorSelection;

namespace OperatorSearch {

struct OperatorEntry {
    std::string id;             // matched byte for byte
    std::string name;           // menus, custom buttons, search rows
    std::string category;       // searched together with the name
    std::string description;    // the search row's tooltip
    std::string shortcut_hint;  // shown when no live binding exists
    std::function<void()> action;
};

// Resets the registry and registers the catalogue of 164 operators whose
// actions act on the given objects (held by reference for the whole run).
// Also rewrites the stored favourites, top-bar and custom-shelf ids to their
// current forms, in memory only.
void Init(OperatorCanvas& canvas, OperatorView3D& view3d, OperatorSelection& selection,
          AppSettings& settings);

// Empties the registry and forgets the objects Init was given (before they
// go away).
void Reset();

// Appends one entry; registration neither normalises nor de-duplicates ids.
void AddOperator(const std::string& id, const std::string& name, const std::string& category,
                 const std::string& description, const std::string& shortcut_hint,
                 std::function<void()> action);

// The first entry whose id equals the normalised id or the id itself; null
// when none. Valid until the next registration or Init.
const OperatorEntry* FindOperator(const std::string& id);

// The registry in registration order.
const std::vector<OperatorEntry>& GetOperators();

// The lower-case names and categories, index-aligned with GetOperators().
const std::vector<std::string>& GetNamesLower();
const std::vector<std::string>& GetCategoriesLower();

// The search's result for a query, as registry indices in registry order:
// every entry when it is empty, else those whose name or category holds it
// (any letter case).
std::vector<int> MatchOperators(const std::string& query);

// Runs the operator now. While the editor's compute job runs only the safe
// ids (judged by the id the lookup resolved to) run; anything else, and an
// unknown id or an empty action, is ignored without a message.
void ExecuteOperator(const std::string& id);

// Whether the operator may run while a compute job runs: the view, overlay,
// texture, window and settings commands (43 ids).
bool IsSafeOperatorDuringCompute(const std::string& id);

// Whether the editor given to Init is running a compute job (false before
// Init); menus show unsafe entries disabled while it is true.
bool IsComputeJobRunning();

// The shell's import, export and export-as commands; replaces earlier ones.
void SetFileIOHandlers(std::function<void()> import_mesh, std::function<void()> export_mesh,
                       std::function<void()> export_mesh_as);

// Set when the registry was rebuilt; the search window clears it when it has
// rebuilt its result list.
bool ConsumeFilterDirty();

// ---- The search window, the quick favourites and the button menu ----------

// Toggles the search window; opening it empties the filter, highlights the
// first row and puts the keyboard focus into the filter field.
void OpenSearch();
bool IsSearchOpen();
// Draws the search window while it is open (the shell, every frame).
void RenderSearchDialog(AppSettings& settings);
// Asks for the favourites popup at the mouse on the next frame.
void OpenQuickFavorites();
void RenderQuickFavorites(AppSettings& settings);
// Right after a tool button: its right-click menu (shortcut, favourites,
// top bar, custom shelf; every list change saved at once) and, while UI
// customisation is on, its drag source. Placements are offered only for
// ids the registry or the catalogue knows.
void ShowButtonContextMenu(const char* id, const char* label, AppSettings& settings);
// The shortcut modal, shown while `pending_shortcut_op_id` is set.
void RenderShortcutAssignModal(AppSettings& settings);

// The text of the binding that holds this key combination (a per-operator
// hotkey or a built-in action), other than `op_id`'s own; empty when free.
std::string FindShortcutHolder(const AppSettings& settings, const std::string& op_id, int key, bool ctrl,
                               bool shift, bool alt);
// Stores the binding for the id (built-in action or per-operator entry) and
// takes the same combination away from any other per-operator id or
// built-in action, so one key never runs two commands.
void AssignShortcut(AppSettings& settings, const std::string& op_id, int key, bool ctrl, bool shift, bool alt);

}  // namespace OperatorSearch
}  // namespace vesk_uv
