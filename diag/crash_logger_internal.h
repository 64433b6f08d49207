#pragma once
// State and helpers shared by the three parts of the crash logger (session
// log, context records, reports). Not for use outside diag/.
//
// Everything the fatal-error path reads lives in fixed static arrays, so the
// report can be written without the heap.

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "diag/crash_logger.h"

namespace vesk_uv::diag::detail {

constexpr size_t kPathCap = 1024;
// The logs folder must leave room for the longest file name placed in it.
constexpr size_t kMaxLogsDirLen = kPathCap - 64;

struct LoggerState {
    std::atomic<bool> initialized{false};
    std::atomic<bool> logs_opened{false};
    std::atomic<bool> silent_mode{false};
    std::atomic<uint64_t> start_tick_ms{0};
    uint32_t cpu_cores = 0;
    char os_version[128] = "Linux (unknown)";
    uint64_t exe_base = 0;
    uint64_t image_base = 0;
    char exe_path[kPathCap] = {};
    char exe_name[128] = "Plyra";
    char debug_name[128] = "Plyra.debug";
    char logs_dir[kPathCap] = {};
    char session_log[kPathCap] = {};
    char latest_log[kPathCap] = {};
    std::atomic<int> session_fd{-1};
    std::atomic<int> latest_fd{-1};
    std::mutex file_lock;
    std::atomic<uint64_t> session_bytes_written{0};
    std::atomic<bool> session_log_capped{false};
    std::atomic<uint64_t> last_err_hash{0};
    std::atomic<uint64_t> last_err_ms{0};
    std::atomic<uint32_t> last_err_suppressed{0};
};

LoggerState& State();

// Milliseconds since Initialize (the raw monotonic clock before it).
uint64_t MsSinceStart();

// Appends into a caller-owned fixed buffer; never allocates, always
// terminates, cuts what does not fit.
class StaticWriter {
public:
    StaticWriter(char* buf, uint64_t cap) : buf_(buf), cap_(cap), len_(0) {
        if (buf_ && cap_ > 0) buf_[0] = '\0';
    }
    void AppendFmt(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void AppendV(const char* fmt, va_list ap);
    void Append(const char* text);
    void AppendBytes(const char* data, uint64_t n);
    const char* data() const { return buf_; }
    uint64_t size() const { return len_; }

private:
    char* buf_;
    uint64_t cap_;
    uint64_t len_;
};

// The local time as yyyymmdd_hhmmss (15 characters plus terminator).
void FormatLocalTimestamp(char out[32], bool signal_safe);

// True for the file names the logger manages (session logs, reports).
bool IsManagedLogFileName(const char* name);

// Writes one line (or the header) to both log files under the file lock.
void WriteLineToSessionLog(const char* data, uint64_t len, bool flush);

// The file-local breadcrumb recorder shared with Log.
void RecordBreadcrumbInternal(const char* category, const char* message);

// Installs the fatal-error handlers (signals and terminate handler).
void InstallFatalHandlers();

// --- Sequence-counter guarded records --------------------------------------
// Every byte of a guarded record is read and written with relaxed atomic
// operations, so readers racing a writer see torn data (detected by the
// counter) rather than undefined behaviour.

void AtomicStoreBytes(void* dst, const void* src, size_t n);
void AtomicLoadBytes(void* dst, const void* src, size_t n);
// Bounded text copy into a guarded field: at most cap - 1 bytes, stops at
// the source's terminator, always terminates. A null source stores "".
void AtomicStoreText(char* dst, size_t cap, const char* src);

void SeqWriteBegin(std::atomic<uint64_t>& seq);
void SeqWriteEnd(std::atomic<uint64_t>& seq);
// Copies `n` bytes of the record at `src` into `dst`; at most 64 attempts,
// then one unchecked copy. True when the copy was verified by the counter.
bool SeqRead(const std::atomic<uint64_t>& seq, void* dst, const void* src, size_t n);

struct FaultState {
    int32_t last_dx12_hr = 0;
    char last_dx12_context[160] = {};
    bool device_removed = false;
    int32_t removed_hr = 0;
    int32_t removed_reason = 0;
    char removed_where[64] = {};
    char dred_text[4096] = {};
    int32_t cuda_error = 0;
    char cuda_error_name[128] = {};
    char cuda_location[160] = {};
    char cuda_op[96] = {};
    uint64_t cuda_vram_free_bytes = 0;
    uint64_t cuda_vram_total_bytes = 0;
    uint32_t gl_error_id = 0;
    bool gl_error_recorded = false;
    char gl_kind[16] = {};
    char gl_source[24] = {};
    char gl_message[192] = {};
};

struct BreadcrumbData {
    uint64_t ms = 0;
    uint32_t thread_id = 0;
    char category[12] = {};
    char message[148] = {};
};

constexpr uint32_t kBreadcrumbSlots = 256;

// Bounded readers for the report sections. The bool forms say whether the
// copy was verified (false after 64 torn attempts).
DiagnosticSceneSnapshot ReadScene();
bool ReadScene(DiagnosticSceneSnapshot* out);
GpuDiagnosticInfo ReadGpu();
CudaDiagnosticInfo ReadCuda();
bool ReadFault(FaultState* out);
uint64_t BreadcrumbCursor();
bool ReadBreadcrumb(uint64_t n, BreadcrumbData* out);

// Under the fault counter: the device-removed update shared by
// RecordDx12DeviceRemoved and WriteGpuFaultReport.
void StoreDeviceRemoved(int32_t hr, int32_t reason, const char* where, const char* dred_text);

}  // namespace vesk_uv::diag::detail
