#pragma once
// The keyboard shortcut reference: a window with a filter and one table of
// key, action and description. Rows of bindable actions show the user's
// current binding (from the settings' cached key texts), so the reference
// follows every rebinding at once; it edits nothing.

#include <string>
#include <vector>

namespace vesk_uv {

struct AppSettings;

struct ShortcutRow {
    std::string keys;
    const char* action;
    const char* description;
};

// The 40 rows, in order, with the current bindings.
std::vector<ShortcutRow> ShortcutReferenceRows(const AppSettings& settings);

// Shown under `filter`: empty, or a substring of the key text, the action or
// the description after lower-casing.
bool ShortcutRowMatches(const ShortcutRow& row, const char* filter);

// Draws the dialog while `open` is set; its close buttons clear it. The
// filter text lasts for the whole run.
void RenderShortcutsDialog(bool& open, const AppSettings& settings);

}  // namespace vesk_uv
