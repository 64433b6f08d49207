// The importer's messages for the log and the user.
#include "app/import_report.h"

#include <algorithm>
#include <string_view>

#include "diag/crash_logger.h"

namespace plyra::app {

using vesk_uv::diag::CrashLogger;
using vesk_uv::diag::LogLevel;

namespace {

// Compared letter for letter with the start of each message, so a change of the importer's wording
// would empty the list of names.
constexpr std::string_view kNotFound = "Warning: Referenced texture not found on disk: ";

// The last part of a reference written on any machine.
std::string FileNameOf(std::string_view reference) {
    // Both separators count on every platform: "C:\tex\wood.jpg" gives "wood.jpg" on Linux too.
    const size_t cut = reference.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? reference : reference.substr(cut + 1));
}

}  // namespace

std::vector<std::string> MissingTextureNames(const std::vector<std::string>& messages) {
    std::vector<std::string> names;
    for (const std::string& m : messages) {
        if (m.rfind(kNotFound, 0) != 0) continue;
        std::string name = FileNameOf(std::string_view(m).substr(kNotFound.size()));
        // A reference that ends in a separator has no last part, so the whole reference stands in
        // for the name.
        if (name.empty()) name = m.substr(kNotFound.size());
        // Duplicates go by file name alone: "a/wood.jpg" and "b/wood.jpg" give one entry.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return names;
}

std::string MissingTexturesNote(const std::vector<std::string>& messages) {
    const std::vector<std::string> names = MissingTextureNames(messages);
    if (names.empty()) return {};
    std::string note = std::to_string(names.size()) + (names.size() == 1 ? " texture" : " textures") + " not found: ";
    const size_t shown = std::min<size_t>(names.size(), 3);
    for (size_t i = 0; i < shown; ++i) note += (i ? ", " : "") + names[i];
    // With five names, three are listed and " and 2 more" follows.
    if (names.size() > shown) note += " and " + std::to_string(names.size() - shown) + " more";
    return note;
}

void LogImportMessages(const std::vector<std::string>& messages) {
    for (const std::string& m : messages) {
        const bool warning = m.rfind("Warning:", 0) == 0;
        // The message goes in as an argument, so a percent sign in a file name is not read as a
        // format.
        CrashLogger::Log(warning ? LogLevel::Warn : LogLevel::Info, "IO", "%s", m.c_str());
    }
}

}  // namespace plyra::app
