#pragma once
// The process-wide crash and session logger.
//
// All operations are static and may be called from any thread, before
// Initialize and after Shutdown too (lines are then dropped, breadcrumbs are
// still kept). Nothing here throws or reports a failure to the caller.
//
//   CrashLogger::Log(LogLevel::Warn, "IO", "could not open %s", path);
//   CrashLogger::RecordBreadcrumb("IO", "LoadMesh begin fmt=%s id=%u", fmt, id);
//
// Every logged message is also a breadcrumb; the last 256 breadcrumbs, the
// scene and GPU context records below and the last GPU errors go into the
// crash, GPU-fault and snapshot reports in the logs folder.

#include <cstdint>

namespace vesk_uv::diag {

enum class LogLevel : uint8_t {
    Info = 0,
    Warn = 1,
    Error = 2,
    Breadcrumb = 3,  // ring only, never written to the session log
};

// What the scene looked like; texts are zero-terminated, empty means unset.
struct DiagnosticSceneSnapshot {
    uint32_t vertices = 0;
    uint32_t polygons = 0;
    uint32_t loops = 0;
    uint32_t edges = 0;
    uint32_t objects = 0;
    uint32_t materials = 0;
    uint32_t uv_sets = 0;
    uint32_t islands = 0;
    char active_tool[32] = {};
    char active_bridge[24] = {};
    uint32_t viewport_width = 0;
    uint32_t viewport_height = 0;
    uint64_t frame_index = 0;
    char last_operation[48] = {};
};

struct GpuDiagnosticInfo {
    char adapter_name[128] = {};
    char driver_version[48] = {};
    char backend_name[32] = {};
    uint32_t vendor_id = 0;
    uint32_t device_id = 0;
    uint64_t dedicated_vram_bytes = 0;
    uint64_t vram_usage_bytes = 0;
    uint64_t vram_budget_bytes = 0;
    bool dred_enabled = false;
};

struct CudaDiagnosticInfo {
    bool available = false;
    char device_name[128] = {};
    int32_t sm_major = 0;
    int32_t sm_minor = 0;
    int32_t driver_version = 0;   // 1000 * major + 10 * minor
    int32_t runtime_version = 0;  // same encoding
    uint64_t free_vram_bytes = 0;
    uint64_t total_vram_bytes = 0;
};

class CrashLogger {
public:
    CrashLogger() = delete;

    // ---- Session log -----------------------------------------------------
    // First call starts the logger (logs folder, rotation, session log,
    // fatal-error handlers); later calls only update the silent flag. With
    // `open_logs` false the logs folder is left alone until OpenSessionLogs:
    // the interactive start opens it only once it holds the instance lock, so
    // that a second start never touches the running instance's files.
    static void Initialize(bool silent, bool open_logs = true);
    // Rotates the logs folder and opens this run's session log and
    // "latest.log" (once; later calls do nothing). With
    // `beside_running_instance` (a headless run while an interactive
    // instance runs) only this run's own session log is opened: the folder
    // is not rotated and the instance's "latest.log" is left alone.
    static void OpenSessionLogs(bool beside_running_instance = false);
    // printf-style line; `category` (null gives "GEN") and `fmt` may be null.
    static void Log(LogLevel level, const char* category, const char* fmt, ...)
        __attribute__((format(printf, 3, 4)));
    static void Shutdown();

    static bool IsSilentMode();
    static void SetSilentMode(bool silent);
    // Empty text before start-up or when there is no logs folder. The
    // pointers stay valid for the whole run.
    static const char* GetLogsDirectoryUtf8();
    static const char* GetSessionLogPathUtf8();
    // Opens the logs folder in the desktop's file manager.
    static bool OpenLogsFolder();
    // Deletes every managed log file except "latest.log" and the running
    // session log; either output may be null.
    static bool CleanOldLogs(uint32_t* out_files_deleted = nullptr, uint64_t* out_bytes_freed = nullptr);

    // ---- Context records and breadcrumbs ------------------------------------
    static void SetActiveTool(const char* name);
    static void SetActiveBridge(const char* name);
    static void SetLastOperation(const char* name);
    static void SetFrameIndex(uint64_t frame_index);
    static void SetViewportSize(uint32_t width, uint32_t height);
    static void UpdateSceneMeshStats(uint32_t vertices, uint32_t polygons, uint32_t loops, uint32_t edges,
                                     uint32_t objects, uint32_t materials, uint32_t uv_sets, uint32_t islands);
    static void UpdateSceneSnapshot(const DiagnosticSceneSnapshot& snapshot);
    static DiagnosticSceneSnapshot GetSceneSnapshot();
    static void SetGpuInfo(const GpuDiagnosticInfo& info);
    static void UpdateGpuVram(uint64_t usage_bytes, uint64_t budget_bytes);
    static void SetCudaInfo(const CudaDiagnosticInfo& info);
    static void SetLastDx12Error(int32_t hr, const char* context);
    static void RecordCudaError(int32_t code, const char* error_name, const char* file, int32_t line,
                                const char* kernel_or_op, uint64_t free_bytes, uint64_t total_bytes);
    static void RecordOpenGLError(uint32_t id, const char* kind, const char* source, const char* message);
    static void RecordDx12DeviceRemoved(int32_t hr, int32_t reason, const char* where, const char* dred_text);
    static void RecordBreadcrumb(const char* category, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // ---- Reports -------------------------------------------------------------
    // Both write a new file in the logs folder and, when `out_path` is given
    // with a non-zero capacity, its full path as UTF-8. True only when the
    // whole report reached the file.
    static bool WriteGpuFaultReport(int32_t hr, int32_t reason, const char* where, const char* dred_text,
                                    char* out_path = nullptr, uint64_t out_path_capacity = 0);
    static bool SaveDiagnosticSnapshot(char* out_path = nullptr, uint64_t out_path_capacity = 0);
    // Kept for callers of the older interface; has no effect.
    static void EnablePosixDebugSignalHandlers(bool enable);
};

// Exercises the whole crash path: leaves two breadcrumbs and a warning, fills
// the scene record with a synthetic scene and writes to the address 0x10.
// Used by the "--test-crash-logger" and "--test-crash-logger-silent" modes.
[[noreturn]] void TriggerControlledCrashForDiagnostics();

}  // namespace vesk_uv::diag
