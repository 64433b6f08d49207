// Context records and the breadcrumb ring of the crash logger.
//
// Each record is guarded by a sequence counter (odd while a writer is
// inside) instead of a mutex: writers of one record exclude each other with a
// compare-and-swap, readers never wait and give up checking after 64 torn
// copies, so the fatal-error handler can read them even when the crashed
// thread died inside a writer.

#include <cstdio>
#include <cstring>

#include "diag/crash_logger.h"
#include "diag/crash_logger_internal.h"
#include "platform/platform_system.h"

namespace vesk_uv::diag {

namespace detail {

namespace {

// Every setter here works the same way: it opens the counter that belongs to one record, stores
// fields byte by byte, and closes the counter again. Readers copy a whole record and compare the
// counter before and after. Scene, GPU, CUDA and fault data have separate counters, so a writer of
// one record does not hold up writers of another. Breadcrumbs take a number from a shared cursor,
// which picks their slot in the ring. The CUDA and OpenGL error recorders also pass their text to
// the session log once the record is closed.
std::atomic<uint64_t> g_scene_seq{0};
DiagnosticSceneSnapshot g_scene_snapshot;
std::atomic<uint64_t> g_gpu_seq{0};
GpuDiagnosticInfo g_gpu_info;
std::atomic<uint64_t> g_cuda_seq{0};
CudaDiagnosticInfo g_cuda_info;
// DX12, CUDA and OpenGL errors share this one record. Each recorder stores only its own fields, so
// an earlier error of another kind stays readable.
std::atomic<uint64_t> g_fault_seq{0};
FaultState g_fault_state;

// A counter per slot lets threads that fill different slots write at the same time.
struct BreadcrumbSlot {
    std::atomic<uint64_t> seq{0};
    BreadcrumbData data;
};

BreadcrumbSlot g_breadcrumbs[kBreadcrumbSlots];
// Counts breadcrumbs ever started and is not itself an index: numbers n and n + kBreadcrumbSlots
// land in the same slot.
std::atomic<uint64_t> g_breadcrumb_cursor{0};

// Converts to the field's own type first, so that exactly sizeof(T) valid bytes are copied. Call
// it only between SeqWriteBegin and SeqWriteEnd of the record that holds the field.
template <typename T, typename U>
void StoreField(T& field, const U& value) {
    const T v = static_cast<T>(value);
    AtomicStoreBytes(&field, &v, sizeof(T));
}

// Whole-record replacement; every text field is terminated afterwards.
template <typename R>
void StoreRecord(R& dst, const R& src) {
    // This is a raw byte copy, so records must stay plain data: a std::string or other owning
    // member would break here.
    AtomicStoreBytes(&dst, &src, sizeof(R));
}

// Overwrites only the last byte of the field. A shorter text keeps its own terminator, while one
// that fills the field loses its last character. cap must be at least 1.
void TerminateText(char* field, size_t cap) {
    const char zero = 0;
    AtomicStoreBytes(field + cap - 1, &zero, 1);
}

}  // namespace

// Single-byte atomic stores make an overlapping read give mixed bytes instead of undefined
// behaviour. They order nothing by themselves; the fences around the sequence counter do that.
void AtomicStoreBytes(void* dst, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    for (size_t i = 0; i < n; ++i) __atomic_store_n(d + i, s[i], __ATOMIC_RELAXED);
}

void AtomicLoadBytes(void* dst, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    for (size_t i = 0; i < n; ++i) d[i] = __atomic_load_n(s + i, __ATOMIC_RELAXED);
}

// Stores at most cap - 1 characters and then the terminator: with cap 4, "weld" becomes "wel". A
// null src stores an empty text. Bytes behind the terminator keep their old content.
void AtomicStoreText(char* dst, size_t cap, const char* src) {
    if (!dst || cap == 0) return;
    size_t i = 0;
    if (src) {
        for (; i + 1 < cap && src[i] != '\0'; ++i) __atomic_store_n(dst + i, src[i], __ATOMIC_RELAXED);
    }
    __atomic_store_n(dst + i, '\0', __ATOMIC_RELAXED);
}

// Moves the counter from even to odd, for example 6 to 7, and spins while another writer holds it.
// It is not recursive: a thread that opens the same counter twice waits for itself forever, so
// keep calls that may write the same record out of the bracket.
void SeqWriteBegin(std::atomic<uint64_t>& seq) {
    for (;;) {
        uint64_t v = seq.load(std::memory_order_relaxed);
        // The weak exchange may fail without a competing writer; the loop then reloads the counter
        // and tries again.
        if ((v & 1u) == 0 && seq.compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            break;
        }
    }
    // Keeps the field stores after the odd counter.
    std::atomic_thread_fence(std::memory_order_release);
}

// Makes the counter even again, 7 to 8 in the example above. The release order makes the field
// stores visible to a reader that sees the new value. Each SeqWriteBegin needs exactly one
// matching call.
void SeqWriteEnd(std::atomic<uint64_t>& seq) { seq.fetch_add(1, std::memory_order_release); }

// Returns true only if the counter was even and unchanged across the copy. Finding a writer inside
// uses up an attempt too, so the loop is bounded even if that writer never leaves.
bool SeqRead(const std::atomic<uint64_t>& seq, void* dst, const void* src, size_t n) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const uint64_t v = seq.load(std::memory_order_acquire);
        if (v & 1u) continue;
        AtomicLoadBytes(dst, src, n);
        // Keeps the byte loads before the second counter load; without it a copy could be accepted
        // although a writer had already started.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (seq.load(std::memory_order_relaxed) == v) return true;
    }
    // After 64 failed attempts the caller still gets data, possibly mixed from two writes, and
    // false tells it so.
    AtomicLoadBytes(dst, src, n);
    return false;
}

bool ReadScene(DiagnosticSceneSnapshot* out) { return SeqRead(g_scene_seq, out, &g_scene_snapshot, sizeof(*out)); }

// Drops the consistency result, so the returned copy may be mixed. Callers that need to know use
// the overload with the out pointer.
DiagnosticSceneSnapshot ReadScene() {
    DiagnosticSceneSnapshot s;
    ReadScene(&s);
    return s;
}

GpuDiagnosticInfo ReadGpu() {
    GpuDiagnosticInfo g;
    SeqRead(g_gpu_seq, &g, &g_gpu_info, sizeof(g));
    return g;
}

CudaDiagnosticInfo ReadCuda() {
    CudaDiagnosticInfo c;
    SeqRead(g_cuda_seq, &c, &g_cuda_info, sizeof(c));
    return c;
}

bool ReadFault(FaultState* out) { return SeqRead(g_fault_seq, out, &g_fault_state, sizeof(*out)); }

// The newest breadcrumb has the number cursor - 1, but its writer may still be filling the slot,
// because the number is handed out before the text is stored.
uint64_t BreadcrumbCursor() { return g_breadcrumb_cursor.load(std::memory_order_acquire); }

// The slot is not checked against n. A number more than kBreadcrumbSlots behind the cursor yields
// the newer breadcrumb that replaced it, so callers must stay within that window.
bool ReadBreadcrumb(uint64_t n, BreadcrumbData* out) {
    const BreadcrumbSlot& slot = g_breadcrumbs[n % kBreadcrumbSlots];
    return SeqRead(slot.seq, out, &slot.data, sizeof(*out));
}

void RecordBreadcrumbInternal(const char* category, const char* message) {
    // The atomic increment gives each caller its own number, so two writers meet in one slot only
    // when the ring has gone all the way round in between.
    const uint64_t n = g_breadcrumb_cursor.fetch_add(1, std::memory_order_acq_rel);
    BreadcrumbSlot& slot = g_breadcrumbs[n % kBreadcrumbSlots];
    SeqWriteBegin(slot.seq);
    StoreField(slot.data.ms, MsSinceStart());
    StoreField(slot.data.thread_id, plyra::platform::CurrentThreadId());
    AtomicStoreText(slot.data.category, sizeof(slot.data.category), category ? category : "GEN");
    AtomicStoreText(slot.data.message, sizeof(slot.data.message), message);
    SeqWriteEnd(slot.seq);
}

// Updates the fault record only, without a log line or a breadcrumb.
void StoreDeviceRemoved(int32_t hr, int32_t reason, const char* where, const char* dred_text) {
    SeqWriteBegin(g_fault_seq);
    StoreField(g_fault_state.removed_hr, hr);
    StoreField(g_fault_state.removed_reason, reason);
    StoreField(g_fault_state.device_removed, true);
    // The removal reason is preferred as the last error, and hr is used when the reason is zero:
    // hr -5 with reason 0 stores -5, with reason -7 it stores -7.
    StoreField(g_fault_state.last_dx12_hr, reason != 0 ? reason : hr);
    AtomicStoreText(g_fault_state.removed_where, sizeof(g_fault_state.removed_where), where);
    AtomicStoreText(g_fault_state.dred_text, sizeof(g_fault_state.dred_text), dred_text);
    SeqWriteEnd(g_fault_seq);
}

}  // namespace detail

using namespace detail;

// Touches one text of the scene record and leaves the rest; a null name clears it.
void CrashLogger::SetActiveTool(const char* name) {
    SeqWriteBegin(g_scene_seq);
    AtomicStoreText(g_scene_snapshot.active_tool, sizeof(g_scene_snapshot.active_tool), name);
    SeqWriteEnd(g_scene_seq);
}

void CrashLogger::SetActiveBridge(const char* name) {
    SeqWriteBegin(g_scene_seq);
    AtomicStoreText(g_scene_snapshot.active_bridge, sizeof(g_scene_snapshot.active_bridge), name);
    SeqWriteEnd(g_scene_seq);
}

void CrashLogger::SetLastOperation(const char* name) {
    SeqWriteBegin(g_scene_seq);
    AtomicStoreText(g_scene_snapshot.last_operation, sizeof(g_scene_snapshot.last_operation), name);
    SeqWriteEnd(g_scene_seq);
}

void CrashLogger::SetFrameIndex(uint64_t frame_index) {
    SeqWriteBegin(g_scene_seq);
    StoreField(g_scene_snapshot.frame_index, frame_index);
    SeqWriteEnd(g_scene_seq);
}

// Both sizes change inside one bracket, so a verified read cannot pair a new width with an old
// height.
void CrashLogger::SetViewportSize(uint32_t width, uint32_t height) {
    SeqWriteBegin(g_scene_seq);
    StoreField(g_scene_snapshot.viewport_width, width);
    StoreField(g_scene_snapshot.viewport_height, height);
    SeqWriteEnd(g_scene_seq);
}

void CrashLogger::UpdateSceneMeshStats(uint32_t vertices, uint32_t polygons, uint32_t loops, uint32_t edges,
                                       uint32_t objects, uint32_t materials, uint32_t uv_sets, uint32_t islands) {
    SeqWriteBegin(g_scene_seq);
    StoreField(g_scene_snapshot.vertices, vertices);
    StoreField(g_scene_snapshot.polygons, polygons);
    StoreField(g_scene_snapshot.loops, loops);
    StoreField(g_scene_snapshot.edges, edges);
    StoreField(g_scene_snapshot.objects, objects);
    StoreField(g_scene_snapshot.materials, materials);
    StoreField(g_scene_snapshot.uv_sets, uv_sets);
    StoreField(g_scene_snapshot.islands, islands);
    SeqWriteEnd(g_scene_seq);
}

// Replaces the whole record, including the frame index, viewport and names set by the single
// setters. A caller that reads, edits and writes back loses whatever another thread set in
// between.
void CrashLogger::UpdateSceneSnapshot(const DiagnosticSceneSnapshot& snapshot) {
    SeqWriteBegin(g_scene_seq);
    StoreRecord(g_scene_snapshot, snapshot);
    // The incoming texts may fill their fields without a terminator, so each is closed before
    // readers can accept the record.
    TerminateText(g_scene_snapshot.active_tool, sizeof(g_scene_snapshot.active_tool));
    TerminateText(g_scene_snapshot.active_bridge, sizeof(g_scene_snapshot.active_bridge));
    TerminateText(g_scene_snapshot.last_operation, sizeof(g_scene_snapshot.last_operation));
    SeqWriteEnd(g_scene_seq);
}

DiagnosticSceneSnapshot CrashLogger::GetSceneSnapshot() { return ReadScene(); }

// Also replaces the VRAM figures that UpdateGpuVram keeps current, so info should carry valid
// ones.
void CrashLogger::SetGpuInfo(const GpuDiagnosticInfo& info) {
    SeqWriteBegin(g_gpu_seq);
    StoreRecord(g_gpu_info, info);
    TerminateText(g_gpu_info.adapter_name, sizeof(g_gpu_info.adapter_name));
    TerminateText(g_gpu_info.driver_version, sizeof(g_gpu_info.driver_version));
    TerminateText(g_gpu_info.backend_name, sizeof(g_gpu_info.backend_name));
    SeqWriteEnd(g_gpu_seq);
}

void CrashLogger::UpdateGpuVram(uint64_t usage_bytes, uint64_t budget_bytes) {
    SeqWriteBegin(g_gpu_seq);
    StoreField(g_gpu_info.vram_usage_bytes, usage_bytes);
    StoreField(g_gpu_info.vram_budget_bytes, budget_bytes);
    SeqWriteEnd(g_gpu_seq);
}

void CrashLogger::SetCudaInfo(const CudaDiagnosticInfo& info) {
    SeqWriteBegin(g_cuda_seq);
    StoreRecord(g_cuda_info, info);
    TerminateText(g_cuda_info.device_name, sizeof(g_cuda_info.device_name));
    SeqWriteEnd(g_cuda_seq);
}

// Shares the last error code with StoreDeviceRemoved; the later of the two calls wins.
void CrashLogger::SetLastDx12Error(int32_t hr, const char* context) {
    SeqWriteBegin(g_fault_seq);
    StoreField(g_fault_state.last_dx12_hr, hr);
    AtomicStoreText(g_fault_state.last_dx12_context, sizeof(g_fault_state.last_dx12_context), context);
    SeqWriteEnd(g_fault_seq);
}

// A null file is reported as "?". The location is built before the bracket opens, which keeps the
// time with an odd counter short.
void CrashLogger::RecordCudaError(int32_t code, const char* error_name, const char* file, int32_t line,
                                  const char* kernel_or_op, uint64_t free_bytes, uint64_t total_bytes) {
    const char* base = "?";
    if (file) {
        base = file;
        for (const char* p = file; *p; ++p) {
            if (*p == '\\' || *p == '/') base = p + 1;
        }
    }
    char location[160];
    std::snprintf(location, sizeof(location), "%s:%d", base, line);

    SeqWriteBegin(g_fault_seq);
    StoreField(g_fault_state.cuda_error, code);
    StoreField(g_fault_state.cuda_vram_free_bytes, free_bytes);
    StoreField(g_fault_state.cuda_vram_total_bytes, total_bytes);
    AtomicStoreText(g_fault_state.cuda_error_name, sizeof(g_fault_state.cuda_error_name),
                    error_name ? error_name : "unknown");
    AtomicStoreText(g_fault_state.cuda_location, sizeof(g_fault_state.cuda_location), location);
    AtomicStoreText(g_fault_state.cuda_op, sizeof(g_fault_state.cuda_op), kernel_or_op);
    SeqWriteEnd(g_fault_seq);

    // A total of zero means that no memory figures came with the error, so the CUDA record keeps
    // its previous ones. This bracket opens after the fault record is closed; the two are never
    // held together.
    if (total_bytes != 0) {
        SeqWriteBegin(g_cuda_seq);
        StoreField(g_cuda_info.free_vram_bytes, free_bytes);
        StoreField(g_cuda_info.total_vram_bytes, total_bytes);
        SeqWriteEnd(g_cuda_seq);
    }

    // The texts as stored (cut to their fields).
    char name_stored[128];
    char op_stored[96];
    std::snprintf(name_stored, sizeof(name_stored), "%s", error_name ? error_name : "unknown");
    std::snprintf(op_stored, sizeof(op_stored), "%s", kernel_or_op ? kernel_or_op : "");
    // Log runs outside both brackets. It drops an identical error repeated within half a second,
    // but the fault record above is updated every time. 1572864 bytes print as 1.5 MiB.
    CrashLogger::Log(LogLevel::Error, "CUDA", "err=%d (%s) at %s [%s] | VRAM=%.1f/%.1f MiB", code, name_stored,
                     location, op_stored, static_cast<double>(free_bytes) / 1048576.0,
                     static_cast<double>(total_bytes) / 1048576.0);
}

// In the record, a null or empty kind becomes "ERROR", a null source "GL" and a null message an
// empty text.
void CrashLogger::RecordOpenGLError(uint32_t id, const char* kind, const char* source, const char* message) {
    SeqWriteBegin(g_fault_seq);
    StoreField(g_fault_state.gl_error_recorded, true);
    StoreField(g_fault_state.gl_error_id, id);
    AtomicStoreText(g_fault_state.gl_kind, sizeof(g_fault_state.gl_kind), (kind && kind[0]) ? kind : "ERROR");
    AtomicStoreText(g_fault_state.gl_source, sizeof(g_fault_state.gl_source), source ? source : "GL");
    AtomicStoreText(g_fault_state.gl_message, sizeof(g_fault_state.gl_message), message);
    SeqWriteEnd(g_fault_seq);

    CrashLogger::Log(LogLevel::Error, "GL", "[%s/%s] id=0x%X: %s", source ? source : "GL", kind ? kind : "ERROR", id,
                     message ? message : "");
}

void CrashLogger::RecordDx12DeviceRemoved(int32_t hr, int32_t reason, const char* where, const char* dred_text) {
    StoreDeviceRemoved(hr, reason, where, dred_text);
}

// Formats into a stack buffer before a slot is taken, cutting the text to 147 characters. The
// breadcrumb goes to the ring only, not to the session log.
void CrashLogger::RecordBreadcrumb(const char* category, const char* fmt, ...) {
    char msg[148] = {};
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(msg, sizeof(msg), fmt, ap);
        va_end(ap);
    }
    RecordBreadcrumbInternal(category, msg);
}

}  // namespace vesk_uv::diag
