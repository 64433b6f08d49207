// The GUI layout file, read, cleaned, set aside and written by the shell.
#include "app/gui_layout_file.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <system_error>
#include <vector>

#include "diag/crash_logger.h"
#include "diag/user_paths.h"
#include "platform/platform_atomic_file.h"
#include "platform/platform_io.h"

namespace plyra::app {

namespace fs = std::filesystem;
namespace pf = plyra::platform;
using vesk_uv::diag::CrashLogger;
using vesk_uv::diag::LogLevel;

namespace {

// More table sections than any window of the program ever makes: each one
// holds storage for its columns, so a file of many small ones is bounded too.
constexpr int kMaxTableSections = 256;

// "[Type][Name]" as the library splits a header line: the type up to the
// first ']', the name after the next '['. False for any other line.
bool SplitHeader(std::string_view line, std::string_view& type, std::string_view& name) {
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    const std::string_view inner = line.substr(1, line.size() - 2);
    const size_t close = inner.find(']');
    if (close == std::string_view::npos) return false;
    const size_t open = inner.find('[', close + 1);
    if (open == std::string_view::npos) return false;
    type = inner.substr(0, close);
    name = inner.substr(open + 1);
    return true;
}

// The library finds a section's handler by the checksum of its type up to
// the first NUL, not by its spelling: "Table" followed by a NUL, or another
// type of the same checksum, is read as a table section too.
bool IsTableType(std::string_view type) {
    static const ImGuiID kTable = ImHashStr("Table");
    return ImHashStr(std::string(type).c_str()) == kTable;
}

// The library reads a table's name as "0x%08X,%d" and makes storage for
// that many columns, whatever the number.
bool TableNameFits(std::string_view name) {
    const std::string text(name);
    unsigned id = 0;
    int columns = 0;
    if (std::sscanf(text.c_str(), "0x%08X,%d", &id, &columns) < 2) return false;
    return columns >= 1 && columns <= kGuiTableMaxColumns;
}

fs::path WithSuffix(const fs::path& file, const char* suffix) {
    fs::path p = file;
    p += suffix;
    return p;
}

// Reads a regular file of at most `max` bytes; false for anything else
// (a pipe or device is never opened for blocking reads).
enum class ReadResult { Ok, Missing, Refused };
ReadResult ReadBounded(const fs::path& file, size_t max, std::string& out, std::string& why) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(file, ec);
    if (ec || !fs::exists(st)) return ReadResult::Missing;
    const int fd = pf::OpenFileForRead(plyra::PathToUtf8(file).c_str());
    if (fd == pf::kInvalidFile) {
        why = "not a readable regular file";
        return ReadResult::Refused;
    }
    const int64_t size = pf::FileSizeOf(fd);
    if (size < 0 || uint64_t(size) > max) {
        pf::CloseFile(fd);
        why = "larger than " + std::to_string(max >> 20) + " MiB";
        return ReadResult::Refused;
    }
    out.resize(size_t(size));
    size_t got = 0;
    while (got < out.size()) {
        const int64_t n = pf::ReadSome(fd, out.data() + got, out.size() - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    pf::CloseFile(fd);
    out.resize(got);
    return ReadResult::Ok;
}

bool WriteWhole(const fs::path& file, const std::string& bytes, std::string* error) {
    pf::AtomicFileWriter w;
    return w.Open(plyra::PathToUtf8(file), error) && w.Write(bytes.data(), bytes.size(), error) && w.Commit(error);
}

// Moves the file out of the way, over an older damaged copy.
bool SetAside(const fs::path& file) {
    std::error_code ec;
    const fs::path damaged = WithSuffix(file, ".damaged");
    fs::remove(damaged, ec);
    fs::rename(file, damaged, ec);
    return !ec;
}

void MakeMarker(const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::string error;
    if (!WriteWhole(WithSuffix(file, ".starting"), std::string(), &error))
        CrashLogger::Log(LogLevel::Warn, "UI", "Layout start marker not written: %s", error.c_str());
}

}  // namespace

GuiLayoutText CleanGuiLayoutText(std::string_view text) {
    GuiLayoutText out;
    out.text.reserve(text.size());
    bool dropping = false;
    int tables = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        size_t next = end;
        while (next < text.size() && (text[next] == '\r' || text[next] == '\n')) ++next;
        const std::string_view line = text.substr(at, end - at);
        std::string_view type, name;
        if (SplitHeader(line, type, name)) {
            const bool table = IsTableType(type);
            dropping = table && (!TableNameFits(name) || tables >= kMaxTableSections);
            if (table && !dropping) ++tables;
            if (dropping) ++out.dropped_sections;
        }
        if (!dropping) out.text.append(text.substr(at, next - at));
        at = next;
    }
    return out;
}

GuiLayoutLoad LoadGuiLayoutFile(const fs::path& file) {
    // The library reads nothing itself once settings were loaded: an empty
    // load stands for a missing or refused file.
    auto load = [](const std::string& text) { ImGui::LoadIniSettingsFromMemory(text.c_str(), text.size()); };
    const fs::path marker = WithSuffix(file, ".starting");
    const std::string shown = plyra::PathToUtf8(file);
    std::error_code ec;
    GuiLayoutLoad result = GuiLayoutLoad::Loaded;
    std::string text, why;
    if (fs::exists(fs::symlink_status(marker, ec))) {
        const bool moved = SetAside(file);
        CrashLogger::Log(LogLevel::Warn, "UI",
                         "The last start ended while the layout file %s was in use: %s; the default layout is used",
                         shown.c_str(), moved ? "it is kept as imgui.ini.damaged" : "it could not be moved aside");
        result = GuiLayoutLoad::SetAside;
    } else {
        switch (ReadBounded(file, kGuiLayoutFileMaxBytes, text, why)) {
            case ReadResult::Missing: result = GuiLayoutLoad::Missing; break;
            case ReadResult::Refused:
                SetAside(file);
                CrashLogger::Log(LogLevel::Warn, "UI", "Layout file %s is %s: kept as imgui.ini.damaged, not read",
                                 shown.c_str(), why.c_str());
                result = GuiLayoutLoad::SetAside;
                break;
            case ReadResult::Ok: break;
        }
    }
    MakeMarker(file);
    if (result != GuiLayoutLoad::Loaded) {
        load(std::string());
        return result;
    }
    const GuiLayoutText clean = CleanGuiLayoutText(text);
    if (clean.dropped_sections > 0) {
        // The next save rewrites the file without them: the original stays.
        std::string error;
        const bool kept = WriteWhole(WithSuffix(file, ".damaged"), text, &error);
        CrashLogger::Log(LogLevel::Warn, "UI", "Layout file %s: %d section(s) the GUI cannot hold were skipped; %s",
                         shown.c_str(), clean.dropped_sections,
                         kept ? "the original is kept as imgui.ini.damaged" : "the original could not be kept");
    }
    load(clean.text);
    return GuiLayoutLoad::Loaded;
}

void LayoutStartSurvived(const fs::path& file) {
    std::error_code ec;
    fs::remove(WithSuffix(file, ".starting"), ec);
}

bool SaveGuiLayoutFile(const fs::path& file, bool force) {
    ImGuiIO& io = ImGui::GetIO();
    if (!force && !io.WantSaveIniSettings) return true;
    io.WantSaveIniSettings = false;
    size_t size = 0;
    const char* data = ImGui::SaveIniSettingsToMemory(&size);
    std::string error;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (WriteWhole(file, std::string(data != nullptr ? data : "", size), &error)) return true;
    CrashLogger::Log(LogLevel::Warn, "UI", "Layout file %s could not be written: %s", plyra::PathToUtf8(file).c_str(),
                     error.c_str());
    return false;
}

}  // namespace plyra::app
