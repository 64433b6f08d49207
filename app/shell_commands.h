#pragma once
// The shell's commands by operator id, as the main menu, the keyboard
// shortcuts and the top command bar run them, with their enabled and ticked
// states. An id is either the shell's own command (files, bridges, layouts,
// windows, dialogs) or an operator of the registry, which alone binds its
// action; for those the shell keeps only what a menu row shows (its tick,
// and what undo and redo need). The menu tables name each id with its label
// and shortcut hint.
//
// Commands whose target (UV editor, 3D view, live bridge, operator registry,
// tool shelf, dialogs of the look-and-feel subsystem) is not part of this
// build are known but unavailable: the menu draws them disabled and running
// one writes that into the status line, so nothing is dropped silently.

#include <string>
#include <string_view>
#include <vector>

#include "app/shell_scene.h"

namespace plyra::app {

// Runs the command; false for an unknown or unavailable id (the status line
// then says why).
bool RunShellCommand(ShellScene& scene, std::string_view op_id);
// The command's target exists in this build.
bool IsCommandAvailable(std::string_view op_id);
// The id names one of the shell's own commands, whose action the shell
// binds; every other available id is run by the operator registry.
bool IsShellOwnedCommand(std::string_view op_id);
// The command may run now (available, and not refused while a compute job
// runs or for want of content).
bool IsCommandEnabled(const ShellScene& scene, std::string_view op_id);
// The state a check or radio item shows.
bool IsCommandTicked(const ShellScene& scene, std::string_view op_id);

// One row of a menu table.
enum class MenuRowKind { Command, Toggle, Plain, Separator, BeginSub, EndSub };
struct MenuRow {
    MenuRowKind kind = MenuRowKind::Command;
    const char* label = "";
    const char* op_id = "";  // "" for separators and submenu brackets
    const char* hint = "";   // fallback shortcut text
};
struct MenuDef {
    const char* name;
    bool disabled_while_busy;  // every row inside BeginDisabled(busy)
    std::vector<MenuRow> rows;
};

// The ten menus in bar order.
const std::vector<MenuDef>& MainMenus();
// The label of a command from the menu tables (the id itself when none).
std::string CommandLabel(std::string_view op_id);
// The shortcut text a menu row shows: the per-operator hotkey, else the
// binding of the id's built-in action (possibly none), else the hint.
std::string MenuShortcutText(const vesk_uv::AppSettings* settings, const char* op_id, const char* hint);

// Asks for a dock layout preset (1..5) in this frame.
void RequestLayoutPreset(int preset);

// The bar, drawn inside a GUI frame.
void DrawMainMenuBar(ShellScene& scene);

}  // namespace plyra::app
