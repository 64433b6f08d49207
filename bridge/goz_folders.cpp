// ZBrush's GoZ folder tree, our registration in it, and the object list
// through which ZBrush names the SubTool files it posts.
#include <fstream>
#include <system_error>

#include "bridge/goz_atomic_writer.h"
#include "bridge/goz_bridge.h"
#include "platform/platform_io.h"
#include "platform/platform_system.h"

namespace fs = std::filesystem;

namespace vesk_uv::io {

namespace {

constexpr uint64_t kMaxObjectListBytes = uint64_t(16) << 20;

bool Exists(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec) && !ec;
}

bool Fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// The GoZ root from the environment: an absolute path of an existing
// folder, else empty.
fs::path GoZRoot() {
    const char* value = plyra::platform::GetEnv(kGoZRootVariable);
    if (!value || !*value) return {};
    const fs::path root(value);
    std::error_code ec;
    if (!root.is_absolute() || !fs::is_directory(root, ec) || ec) return {};
    return root.lexically_normal();
}

// True when `p` lies inside `root` once both are resolved (links and "..").
bool Inside(const fs::path& root, const fs::path& p) {
    std::error_code ec;
    const fs::path r = fs::weakly_canonical(root, ec);
    if (ec) return false;
    const fs::path q = fs::weakly_canonical(p, ec);
    if (ec) return false;
    auto ri = r.begin(), qi = q.begin();
    for (; ri != r.end(); ++ri, ++qi) {
        if (ri->empty() && std::next(ri) == r.end()) break;  // trailing separator
        if (qi == q.end() || *ri != *qi) return false;
    }
    return qi != q.end();
}

bool IsTrimmed(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

GoZStatus GoZBridge::QueryStatus() {
    GoZStatus s;
    const fs::path root = GoZRoot();
    if (root.empty()) return s;
    s.pixologic_root = root;
    s.app_dir = root / "GoZApps" / "Plyra";
    s.gozbrush_exe = root / "GoZBrush" / "GoZBrushFromApp.exe";
    s.object_list_path = root / "GoZBrush" / "GoZ_ObjectList.txt";
    s.application_path = root / "GoZBrush" / "GoZ_Application.txt";
    s.gozbrush_found = Exists(s.gozbrush_exe);
    s.app_registered = Exists(s.app_dir / "GoZ_Info.txt") && Exists(s.app_dir / "GoZ_Config.txt");
    return s;
}

bool GoZBridge::InstallBridge(const fs::path& executable, std::string* error) {
    if (executable.empty()) return Fail(error, "Executable path is empty.");
    const GoZStatus status = QueryStatus();
    if (status.pixologic_root.empty()) return Fail(error, std::string(kGoZFolderMissing) + ".");
    std::string exe = executable.string();
    // The path stands between double quotes on one line.
    for (char c : exe)
        if (c == '"' || c == '\r' || c == '\n' || c == '\0')
            return Fail(error, "Executable path cannot be written to GoZ_Config.txt: " + PathText(executable));
    std::error_code ec;
    fs::create_directories(status.app_dir, ec);
    if (ec) return Fail(error, "Failed to create GoZApps/Plyra directory: " + ec.message());
    for (char& c : exe)
        if (c == '\\') c = '/';
    const std::string info =
        "NAME = \"Plyra\"\r\n"
        "GOZ_VERSION = 1\r\n"
        "EXTENSION = \".GoZ\"\r\n"
        "TAMPLATE = \"GoZ Complete Binary.GoZ\"\r\n"
        "EXPORT_FLIP_Y = FALSE\r\n"
        "EXPORT_FLIP_Z = FALSE\r\n"
        "IMPORT_FLIP_Y = FALSE\r\n"
        "IMPORT_FLIP_Z = FALSE\r\n";
    if (!WriteTextFileUtf8(status.app_dir / "GoZ_Info.txt", info, error)) return false;
    return WriteTextFileUtf8(status.app_dir / "GoZ_Config.txt", "PATH = \"" + exe + "\"\r\n", error);
}

bool GoZBridge::ReadObjectList(const fs::path& path, std::vector<fs::path>& out, std::string* error) {
    out.clear();
    const std::string cannot = "Could not open GoZ_ObjectList.txt: " + PathText(path);
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) return Fail(error, cannot);
    const uint64_t size = fs::file_size(path, ec);
    if (ec) return Fail(error, cannot);
    if (size > kMaxObjectListBytes) return Fail(error, "GoZ_ObjectList.txt is too large: " + PathText(path));
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, cannot);
    const fs::path root = GoZRoot();
    std::vector<fs::path> found;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        size_t a = 0, b = line.size();
        while (a < b && IsTrimmed(line[a])) ++a;
        while (b > a && IsTrimmed(line[b - 1])) --b;
        if (a == b) continue;
        std::string text = line.substr(a, b - a);
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
            text = text.substr(1, text.size() - 2);
            if (text.empty()) continue;
        }
        if (!EndsWithGoZExt(text)) text += ".GoZ";
        // ZBrush posts files of its own folder tree. A list that names
        // anything else (another folder, a link out of it, a NUL byte) is
        // not ours to open.
        const fs::path p(text);
        if (text.find('\0') != std::string::npos || root.empty() || !p.is_absolute() || !Inside(root, p))
            return Fail(error, "GoZ_ObjectList.txt names a file outside the GoZ folder: " + text);
        found.push_back(p);
    }
    if (found.empty()) return Fail(error, "GoZ_ObjectList.txt contains no SubTool paths.");
    out = std::move(found);
    return true;
}

fs::path GoZBridge::GetCurrentExecutablePath() {
    std::string buf(260, '\0');
    for (;;) {
        const size_t n = plyra::platform::ReadExecutablePath(buf.data(), buf.size());
        if (n == 0) return {};
        if (n < buf.size() - 1) return fs::path(buf.substr(0, n));
        if (buf.size() > (size_t(1) << 20)) return {};
        buf.assign(buf.size() * 2, '\0');
    }
}

bool GoZBridge::ImportFromObjectList(SharedMesh& mesh, const GoZImportOptions& options, std::string* error) {
    const GoZStatus status = QueryStatus();
    if (status.pixologic_root.empty()) return Fail(error, std::string(kGoZFolderMissing) + ".");
    std::vector<fs::path> paths;
    if (!ReadObjectList(status.object_list_path, paths, error)) return false;
    return ImportFromFiles(paths, mesh, options, error);
}

}  // namespace vesk_uv::io
