#pragma once
// The GUI layout file (imgui.ini, window places and table columns beside
// the shell's layout tree). The shell reads and writes it itself instead of
// leaving that to the GUI library: the library trusts the file, and one
// hostile line (a table of -5 or 300,000,000 columns) crashes it at every
// start. So the text is cleaned of sections the library cannot hold before
// the library sees it, and a start that died while the file was in use sets
// the file aside, as the settings reader keeps a damaged settings file.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace plyra::app {

// The most table columns the GUI library keeps settings for.
inline constexpr int kGuiTableMaxColumns = 64;
// A layout file beyond this is no layout the program wrote: set aside.
inline constexpr size_t kGuiLayoutFileMaxBytes = size_t(4) << 20;

struct GuiLayoutText {
    std::string text;  // what the library may read
    int dropped_sections = 0;
};

// Drops every table section ("[Table][0x<id>,<columns>]", its type known as
// the library knows it: by checksum up to the first NUL) whose name does not
// read as an id and a column count within 1..kGuiTableMaxColumns, with its
// lines; every other section and line is kept as it stands.
GuiLayoutText CleanGuiLayoutText(std::string_view text);

// What the start did with the layout file (for the log and the tests).
enum class GuiLayoutLoad {
    Loaded,          // read (maybe cleaned) and handed to the library
    Missing,         // no file: the default layout
    SetAside,        // kept as "<file>.damaged"; the default layout
};

// Reads the file at start-up into the current GUI context: a marker beside
// it ("<file>.starting") that is still there from the last start means that
// start ended while the file was in use, so the file is moved to
// "<file>.damaged" and not read; a file that is not a regular file, cannot
// be read or is over the size bound is set aside too. A cleaned file is
// read cleaned, its original kept as "<file>.damaged". The marker is made
// anew for this start; `LayoutStartSurvived` removes it. Always leaves the
// library's settings marked as loaded, so it never reads the file itself.
GuiLayoutLoad LoadGuiLayoutFile(const std::filesystem::path& file);

// The first frame was presented: the layout file did not end the start.
void LayoutStartSurvived(const std::filesystem::path& file);

// Writes the library's settings to the file when it asked for a save (or
// always, with `force`), replacing the file whole. False when a write was
// due and failed (logged).
bool SaveGuiLayoutFile(const std::filesystem::path& file, bool force);

}  // namespace plyra::app
