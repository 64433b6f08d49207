#pragma once
// The GoZ bridge: imports the SubTools ZBrush posts as one mesh (one object
// per SubTool) and writes edited UVs back into the very same files, keeping
// every other byte, so that ZBrush keeps the SubTools' subdivision levels.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bridge/goz_format.h"

class SharedMesh;

namespace vesk_uv::io {

// What the bridge keeps of one imported SubTool for the lossless write-back.
struct GoZSubToolRecord {
    std::filesystem::path path;
    std::string name;
    uint32_t vertex_count = 0;
    uint32_t face_count = 0;
    uint32_t corner_count = 0;
    std::vector<uint8_t> face_is_quad;
    std::vector<uint8_t> header_bytes;
    std::vector<GoZRawChunk> chunks;
    std::vector<uint8_t> trailer_bytes;
    bool has_uvs = false;
    bool layout_certain = false;  // see ParsedGoZSubTool
    // The file as it was last read or written by us: a write-back refuses a
    // file that ZBrush has saved again since, instead of overwriting it with
    // the old geometry. Our own write-back moves it on (hence mutable: the
    // session's content is unchanged by it).
    mutable uint64_t file_size = 0;
    mutable int64_t file_mtime_ns = 0;
};

// ZBrush's GoZ folder tree and whether its launcher and our registration
// are there. ZBrush has no Linux version, so the tree's root (the
// "Pixologic" folder) comes only from PLYRA_GOZ_ROOT, which must name an
// existing folder by an absolute path; without one every path is empty and
// both flags are false.
struct GoZStatus {
    bool gozbrush_found = false;   // the launcher file exists
    bool app_registered = false;   // GoZ_Info.txt and GoZ_Config.txt exist in app_dir
    std::filesystem::path pixologic_root;
    std::filesystem::path app_dir;           // root/GoZApps/Plyra
    std::filesystem::path gozbrush_exe;      // root/GoZBrush/GoZBrushFromApp.exe
    std::filesystem::path object_list_path;  // root/GoZBrush/GoZ_ObjectList.txt
    std::filesystem::path application_path;  // root/GoZBrush/GoZ_Application.txt
};

inline constexpr const char* kGoZRootVariable = "PLYRA_GOZ_ROOT";
inline constexpr const char* kGoZFolderMissing = "ZBrush GoZ folder not available";

class GoZBridge {
public:
    // One listed SubTool file as the watcher saw it.
    struct FileStamp {
        std::filesystem::path path;
        int64_t write_time = 0;  // ns since 1970, compared exactly
        uint64_t size = 0;
        bool operator==(const FileStamp&) const = default;
    };
    // The object list and every file it names, at one moment.
    struct WatcherSnapshot {
        std::filesystem::path object_list_path;
        int64_t object_list_write_time = 0;
        uint64_t object_list_size = 0;
        std::vector<FileStamp> files;
        bool operator==(const WatcherSnapshot&) const = default;
    };

    // --- folder tree, registration, object list ---------------------------
    static GoZStatus QueryStatus();
    // Writes GoZ_Info.txt and then GoZ_Config.txt (naming `executable`)
    // into app_dir, each replaced atomically.
    static bool InstallBridge(const std::filesystem::path& executable, std::string* error);
    // The SubTool files the list names (".GoZ" added where missing), in
    // list order. Every path must lie inside the GoZ folder (links
    // resolved): a list naming anything else is refused as a whole.
    static bool ReadObjectList(const std::filesystem::path& path, std::vector<std::filesystem::path>& out,
                               std::string* error);
    // Full path of the running executable, empty when unknown.
    static std::filesystem::path GetCurrentExecutablePath();

    // --- watcher and hand-off ---------------------------------------------
    // The object list and its files, complete (every file present and at
    // least 40 bytes); false when the post is absent or incomplete.
    static bool CaptureWatcherSnapshot(WatcherSnapshot& snapshot);
    // Takes the current post as handled (an empty baseline when none).
    void SyncWatcherBaseline();
    // Once per frame: true exactly when a new, settled post should be
    // imported now.
    bool PollAutoImport();
    // A complete post whose list was written at most `max_age_seconds` ago
    // (up to 2 s in the future counts as clock skew). `now_ns`: the system
    // clock in ns since 1970.
    static bool HasRecentObjectListUpdate(double max_age_seconds);
    static bool HasRecentObjectListUpdate(double max_age_seconds, int64_t now_ns);
    // Tells the running instance (over its instance socket) to import the
    // post; false when no instance took the message.
    static bool SignalExistingInstanceForGoZ();
    // Replaces the steady clock of the watcher (ns); tests step it by hand.
    void SetClockForTest(std::function<int64_t()> clock) { clock_ = std::move(clock); }

    // --- import and send ----------------------------------------------------
    // Parses every file (the first failure ends the import with its message
    // and leaves `mesh` and the records as they were) and replaces `mesh`
    // with one object per SubTool.
    bool ImportFromFiles(const std::vector<std::filesystem::path>& paths, SharedMesh& mesh,
                         const GoZImportOptions& options, std::string* error);

    // Imports what the object list names.
    bool ImportFromObjectList(SharedMesh& mesh, const GoZImportOptions& options, std::string* error);

    // Writes the mesh's UVs into every SubTool file of the last import.
    bool ExportToFiles(const SharedMesh& mesh, std::string* error) const;

    // Writes the UVs back, posts the files through the object list with
    // us as the sender, and starts ZBrush's launcher (detached).
    bool SendToZBrush(const SharedMesh& mesh, std::string* error);

    // The headless check behind --test-goz: 0 when every step passed.
    static int RunSelfTest();

    const std::vector<GoZSubToolRecord>& records() const { return records_; }
    // Forgets the imported SubTools (the scene was replaced from elsewhere).
    void ClearSubTools() { records_.clear(); }
    bool has_baseline() const { return has_baseline_; }
    const WatcherSnapshot& baseline() const { return baseline_; }
    bool pending_armed() const { return pending_armed_; }

private:
    int64_t Now() const;

    std::vector<GoZSubToolRecord> records_;
    bool has_baseline_ = false;
    WatcherSnapshot baseline_;
    bool pending_armed_ = false;
    WatcherSnapshot pending_;
    int64_t pending_since_ = 0;
    int64_t last_poll_ = 0;  // 0: never polled
    std::function<int64_t()> clock_;
};

// The test seam of the self-test: when set, the write-back of the named step
// is broken on purpose so that the self-test's own failure path can be
// checked ("uv-flip" stores v unflipped on write-back).
void SetGoZSelfTestFault(const std::string& fault);

}  // namespace vesk_uv::io
