// Buffers, error reporting, device query and selection, sessions and the
// per-session registry of the GPU library.

#include "core/src/cuda/slim_cuda_types.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace slimcuda {

namespace {

SlimCudaErrorCallback g_callback = nullptr;
int32_t g_selected_device = 0;
// Per device: 0 unknown, 1 pools supported, 2 not supported.
int8_t g_pool_support[16] = {};
char g_stall_diag[512] = {};

// A static object, so that unloading the library frees it. A session
// destroyed after that (in a caller's own teardown at exit) finds the
// registry gone and has no entry left to drop.
struct Registry {
    std::mutex mutex;
    std::unordered_map<Session*, SlimCudaStepCarry> map;
    ~Registry();
};
bool g_registry_gone = false;
Registry::~Registry() { g_registry_gone = true; }
Registry* TheRegistry() {
    static Registry r;
    return g_registry_gone ? nullptr : &r;
}

// ---- the device seen through the runtime (or the host launcher) --------
struct DeviceProps {
    char name[256];
    int major, minor;
    uint64_t total;
    uint8_t luid[8];
    uint32_t nodeMask;
};

#if !PLYRA_REAL_DEVICE
constexpr uint64_t kEmulatedMemory = 8ull << 30;
#endif

dev::Error DeviceCount(int* n) {
#if PLYRA_REAL_DEVICE
    return cudaGetDeviceCount(n);
#else
    *n = 1;
    return dev::kSuccess;
#endif
}

dev::Error DeviceProperties(int d, DeviceProps* p) {
    std::memset(p, 0, sizeof(*p));
#if PLYRA_REAL_DEVICE
    cudaDeviceProp prop;
    const cudaError_t e = cudaGetDeviceProperties(&prop, d);
    if (e != cudaSuccess) return e;
    std::memcpy(p->name, prop.name, sizeof(p->name) - 1);
    p->major = prop.major;
    p->minor = prop.minor;
    p->total = prop.totalGlobalMem;
    std::memcpy(p->luid, prop.luid, 8);
    p->nodeMask = prop.luidDeviceNodeMask;
    return cudaSuccess;
#else
    (void)d;
    std::snprintf(p->name, sizeof(p->name), "Plyra host emulation");
    p->major = 8;
    p->minor = 9;
    p->total = kEmulatedMemory;
    return dev::kSuccess;
#endif
}

dev::Error SetDevice(int d) {
#if PLYRA_REAL_DEVICE
    return cudaSetDevice(d);
#else
    (void)d;
    return dev::kSuccess;
#endif
}

dev::Error MemInfo(uint64_t* freeB, uint64_t* totalB) {
#if PLYRA_REAL_DEVICE
    size_t f = 0, t = 0;
    const cudaError_t e = cudaMemGetInfo(&f, &t);
    *freeB = f;
    *totalB = t;
    return e;
#else
    *freeB = kEmulatedMemory;
    *totalB = kEmulatedMemory;
    return dev::kSuccess;
#endif
}

[[maybe_unused]] int CurrentDevice() {
#if PLYRA_REAL_DEVICE
    int d = 0;
    if (cudaGetDevice(&d) != cudaSuccess) return -1;
    return d;
#else
    return 0;
#endif
}

[[maybe_unused]] bool PoolsSupported(int d) {
    if (d < 0) return false;
    if (d < 16 && g_pool_support[d] != 0) return g_pool_support[d] == 1;
    bool yes = false;
#if PLYRA_REAL_DEVICE
    int v = 0;
    yes = cudaDeviceGetAttribute(&v, cudaDevAttrMemoryPoolsSupported, d) == cudaSuccess && v != 0;
#endif
    if (d < 16) g_pool_support[d] = yes ? 1 : 2;
    return yes;
}

int ChooseDevice(int count) {
    const int d = g_selected_device;
    return (d < 0 || d >= count) ? 0 : d;
}

dev::Error RawFree(void* p, bool async, dev::Stream s) {
#if PLYRA_REAL_DEVICE
    if (async && s != nullptr) {
        if (cudaFreeAsync(p, s) == cudaSuccess) return cudaSuccess;
        (void)cudaGetLastError();
    }
    return cudaFree(p);
#else
    (void)async;
    (void)s;
    std::free(p);
    return dev::kSuccess;
#endif
}

}  // namespace

char* StallDiagText() { return g_stall_diag; }

void ReportCudaFailure(dev::Error code, const char* file, int line, const char* expr) {
    if (code == dev::kSuccess) return;
    const char* text = dev::ErrorText(code);
    if (text == nullptr) text = "unknown";
    uint64_t freeB = 0, totalB = 0;
    if (MemInfo(&freeB, &totalB) != dev::kSuccess) {
        freeB = 0;
        totalB = 0;
#if PLYRA_REAL_DEVICE
        (void)cudaGetLastError();
#endif
    }
    std::fprintf(stderr, "[SLIM-CUDA] %s:%d (%s) failed: err=%d (%s) [VRAM %.1f/%.1f MiB]\n", file ? file : "?", line,
                 expr ? expr : "", static_cast<int>(code), text, double(freeB) / 1048576.0,
                 double(totalB) / 1048576.0);
    std::fflush(stderr);
    if (g_callback != nullptr)
        g_callback(static_cast<int32_t>(code), text, file, line, expr, freeB, totalB);
}

// ---- buffers --------------------------------------------------------------

CudaBuffer::~CudaBuffer() {
    if (owns && ptr != nullptr) (void)RawFree(ptr, false, nullptr);
}

CudaBuffer& CudaBuffer::operator=(CudaBuffer&& o) noexcept {
    if (this != &o) {
        Release(nullptr);
        ptr = o.ptr;
        bytes = o.bytes;
        owns = o.owns;
        async = o.async;
        o.ptr = nullptr;
        o.bytes = 0;
        o.owns = true;
        o.async = false;
    }
    return *this;
}

void CudaBuffer::Release(dev::Stream s) {
    if (owns && ptr != nullptr) (void)RawFree(ptr, async, s);
    ptr = nullptr;
    bytes = 0;
    owns = true;
    async = false;
}

bool CudaBuffer::Resize(uint64_t want, dev::Stream s) {
    if (ptr != nullptr && bytes >= want) return true;
    Release(s);
    if (want == 0) return true;
    const uint64_t rounded = (want + 4095) / 4096 * 4096;
    dev::Error e = dev::kSuccess;
    void* p = nullptr;
    bool done = false;
#if PLYRA_REAL_DEVICE
    if (s != nullptr && PoolsSupported(CurrentDevice())) {
        e = cudaMallocAsync(&p, rounded, s);
        if (e == cudaSuccess) {
            async = true;
            done = true;
        } else if (e == cudaErrorNotSupported) {
            (void)cudaGetLastError();
        } else {
            done = true;  // a real failure: reported below
        }
    }
    if (!done) e = cudaMalloc(&p, rounded);
#else
    (void)done;
    p = std::aligned_alloc(256, rounded);
    e = p ? dev::kSuccess : dev::kErrorMemoryAllocation;
#endif
    if (e != dev::kSuccess || p == nullptr) {
        ReportCudaFailure(e != dev::kSuccess ? e : dev::Error(2), __FILE__, __LINE__, "CudaBuffer::Resize(cudaMalloc)");
        ptr = nullptr;
        bytes = 0;
        owns = true;
        async = false;
        return false;
    }
    ptr = p;
    bytes = rounded;
    owns = true;
    return true;
}

bool PinnedHostBuffer::Resize(uint64_t want) {
    if (ptr != nullptr && bytes >= want) return true;
    Release();
    if (want == 0) return true;
    const uint64_t rounded = (want + 4095) / 4096 * 4096;
    void* p = nullptr;
#if PLYRA_REAL_DEVICE
    const cudaError_t e = cudaHostAlloc(&p, rounded, cudaHostAllocMapped);
#else
    p = std::aligned_alloc(4096, rounded);
    const dev::Error e = p ? dev::kSuccess : dev::kErrorMemoryAllocation;
#endif
    if (e != dev::kSuccess || p == nullptr) {
        ReportCudaFailure(e != dev::kSuccess ? e : dev::Error(2), __FILE__, __LINE__,
                          "PinnedHostBuffer::Resize(cudaHostAlloc)");
        ptr = nullptr;
        bytes = 0;
        return false;
    }
    ptr = p;
    bytes = rounded;
    return true;
}

void PinnedHostBuffer::Release() {
    if (ptr != nullptr) {
#if PLYRA_REAL_DEVICE
        (void)cudaFreeHost(ptr);
#else
        std::free(ptr);
#endif
    }
    ptr = nullptr;
    bytes = 0;
}

uint64_t ArenaViewBytes(uint64_t bytes) { return bytes == 0 ? 256 : (bytes + 255) / 256 * 256; }

uint64_t ArenaTotal(const std::vector<ArenaView>& views) {
    uint64_t total = 0;
    for (const ArenaView& v : views) total += ArenaViewBytes(v.bytes);
    return total;
}

void ResetViews(const std::vector<CudaBuffer*>& views) {
    for (CudaBuffer* b : views) {
        if (!b->owns) {
            b->ptr = nullptr;
            b->bytes = 0;
            b->owns = true;
            b->async = false;
        }
    }
}

bool CarveArena(CudaBuffer& arena, const std::vector<ArenaView>& views, dev::Stream s) {
    const uint64_t total = ArenaTotal(views);
    if (!arena.Resize(total, s)) return false;
    uint64_t off = 0;
    for (const ArenaView& v : views) {
        v.view->Release(s);
        v.view->ptr = static_cast<char*>(arena.ptr) + off;
        v.view->bytes = ArenaViewBytes(v.bytes);
        v.view->owns = false;
        v.view->async = false;
        off += ArenaViewBytes(v.bytes);
    }
    return true;
}

void SlimCudaMGLevel::Release(dev::Stream s) {
    for (CudaBuffer* b : {&d_edge_to_coarse, &d_offdiag_val, &d_diag_uv, &d_inv_diag, &d_rhs, &d_sol, &d_res,
                          &d_tmp0, &d_coarse_fine_off, &d_coarse_fine, &d_diag_off})
        b->Release(s);
    d_row_ptr.Release(s);
    d_col_idx.Release(s);
    d_fine_to_coarse.Release(s);
    lvl_arena.Release(s);
}

void TopologyScratch::Release(dev::Stream s) {
    for (CudaBuffer* b :
         {&d_keys_in, &d_keys_sorted, &d_uniq_keys, &d_num_runs, &d_cub_tmp, &d_row_counts, &d_colors, &d_cand,
          &d_rem, &d_counts, &d_cursors, &d_new_len, &d_new_rp, &d_new_cols, &d_u_raw, &d_v_raw, &d_isl_raw,
          &d_partner, &d_proposal, &d_is_root, &d_root_scan, &d_agg, &d_keys_sorted_p, &d_vals_in, &d_vals_sorted,
          &d_is_new, &d_edge_scan, &d_to_mid, &d_mid_rp, &d_mid_ci, &d_mid_isl, &d_mid_backmap, &d_mid_off,
          &d_mid_du, &d_mid_to_coarse, &d_c_backmap, &d_lvl_perm, &d_lvl_inv_perm, &d_perm_isl, &d_coarse_isl,
          &d_group, &d_tmp_du, &d_c_cnt, &d_c_cur, &d_pass2_backmap})
        b->Release(s);
}

std::vector<CudaBuffer*> Session::MeshViews() {
    return {&d_tri_w,     &d_tri_invX,  &d_tri_area,   &d_uv,           &d_w_isl,
            &d_perm,      &d_inv_perm,  &d_row_ptr,    &d_v_tri_off,    &d_v_tri,
            &d_v_tri_slot, &d_isl_anchor, &d_isl_total_area, &d_isl_mean_diag, &d_isl_prox_mult};
}

std::vector<CudaBuffer*> Session::SolverViews() {
    std::vector<CudaBuffer*> v = {&d_tri_rhs, &d_tri_stiff, &d_diag, &d_rhs, &d_duv, &d_r, &d_dx};
    for (int k = 0; k < 4; ++k) {
        v.push_back(&d_fcg_p[k]);
        v.push_back(&d_fcg_ap[k]);
    }
    for (CudaBuffer* b : {&d_offdiag, &d_scalars, &d_diag_f32, &d_inv_diag_f32, &d_r_f32, &d_z, &d_offdiag_f32,
                          &d_w_tgu, &d_w_tgv, &d_w_lmask})
        v.push_back(b);
    return v;
}

// ---- registry ---------------------------------------------------------------

void RegistryFullReset(Session* s) {
    Registry* r = TheRegistry();
    if (r == nullptr) return;
    std::lock_guard<std::mutex> lock(r->mutex);
    SlimCudaStepCarry c;
    c.eps = 1e-36;
    r->map[s] = c;
}

void RegistryPartialReset(Session* s) {
    Registry* r = TheRegistry();
    if (r == nullptr) return;
    std::lock_guard<std::mutex> lock(r->mutex);
    SlimCudaStepCarry& c = r->map[s];
    const double eps = c.eps;
    const bool init = c.initialised;
    c = SlimCudaStepCarry{};
    c.eps = eps;
    c.initialised = init;
}

SlimCudaStepCarry RegistryRead(Session* s) {
    Registry* r = TheRegistry();
    if (r == nullptr) return SlimCudaStepCarry{};
    std::lock_guard<std::mutex> lock(r->mutex);
    auto it = r->map.find(s);
    return it == r->map.end() ? SlimCudaStepCarry{} : it->second;
}

void RegistryWrite(Session* s, const SlimCudaStepCarry& c) {
    Registry* r = TheRegistry();
    if (r == nullptr) return;
    std::lock_guard<std::mutex> lock(r->mutex);
    r->map[s] = c;
}

void RegistryErase(Session* s) {
    Registry* r = TheRegistry();
    if (r == nullptr) return;
    std::lock_guard<std::mutex> lock(r->mutex);
    r->map.erase(s);
}

bool SelectSessionDevice(Session* s) {
    const dev::Error e = SetDevice(s->device_id);
    if (e == dev::kSuccess) return true;
    ReportCudaFailure(e, __FILE__, __LINE__, "cudaSetDevice((s)->device_id)");
    return false;
}

}  // namespace slimcuda

using namespace slimcuda;

extern "C" {

PLYRA_GPU_EXPORT void SlimCuda_SetErrorCallback(SlimCudaErrorCallback callback) { g_callback = callback; }

PLYRA_GPU_EXPORT int32_t SlimCuda_IsAvailable(int32_t* smMajor, int32_t* smMinor, uint64_t* freeVram) {
    int count = 0;
    dev::Error e = DeviceCount(&count);
    if (e != dev::kSuccess) {
        ReportCudaFailure(e, __FILE__, __LINE__, "SlimCuda_IsAvailable(cudaGetDeviceCount)");
        return 0;
    }
    if (count <= 0) return 0;
    const int d = ChooseDevice(count);
    DeviceProps p;
    e = DeviceProperties(d, &p);
    if (e != dev::kSuccess) {
        ReportCudaFailure(e, __FILE__, __LINE__, "SlimCuda_IsAvailable(cudaGetDeviceProperties)");
        return 0;
    }
    if (smMajor) *smMajor = p.major;
    if (smMinor) *smMinor = p.minor;
    if (p.major * 10 + p.minor > 74) {
        if (freeVram) {
            uint64_t f = 0, t = 0;
            if (SetDevice(d) != dev::kSuccess || MemInfo(&f, &t) != dev::kSuccess) f = 0;
            *freeVram = f;
        }
        return 1;
    }
    std::fprintf(stderr, "[SLIM-CUDA] GPU '%s' (SM %d.%d) is below minimum SM 7.5 (Turing); disabling CUDA.\n", p.name,
                 p.major, p.minor);
    std::fflush(stderr);
    if (freeVram) *freeVram = 0;
    return 0;
}

PLYRA_GPU_EXPORT int32_t SlimCuda_GetDeviceInfo(SlimCudaDeviceInfo* out) {
    if (out == nullptr) return 0;
    std::memset(out, 0, sizeof(*out));
    int count = 0;
    dev::Error e = DeviceCount(&count);
    if (e != dev::kSuccess) {
        ReportCudaFailure(e, __FILE__, __LINE__, "SlimCuda_GetDeviceInfo(cudaGetDeviceCount)");
        return 0;
    }
    if (count <= 0) return 0;
    const int d = ChooseDevice(count);
    DeviceProps p;
    e = DeviceProperties(d, &p);
    if (e != dev::kSuccess) {
        ReportCudaFailure(e, __FILE__, __LINE__, "SlimCuda_GetDeviceInfo(cudaGetDeviceProperties)");
        return 0;
    }
    std::memcpy(out->name, p.name, 127);
    out->name[127] = '\0';
    out->smMajor = p.major;
    out->smMinor = p.minor;
#if PLYRA_REAL_DEVICE
    int dv = 0, rv = 0;
    (void)cudaDriverGetVersion(&dv);
    (void)cudaRuntimeGetVersion(&rv);
    out->driverVersion = dv;
    out->runtimeVersion = rv;
#endif
    (void)SetDevice(d);
    uint64_t f = 0, t = 0;
    if (MemInfo(&f, &t) == dev::kSuccess) {
        out->freeBytes = f;
        out->totalBytes = t;
    } else {
        out->totalBytes = p.total;
    }
    return 1;
}

PLYRA_GPU_EXPORT int32_t SlimCuda_GetDeviceLuid(uint8_t* luid, int32_t* nodeMask) {
    if (luid == nullptr) return 0;
    int count = 0;
    if (DeviceCount(&count) != dev::kSuccess || count <= 0) return 0;
    DeviceProps p;
    if (DeviceProperties(ChooseDevice(count), &p) != dev::kSuccess) return 0;
    // A LUID of zeros (always so off Windows) names no adapter.
    bool any = false;
    for (uint8_t b : p.luid) any = any || b != 0;
    if (!any) return 0;
    std::memcpy(luid, p.luid, 8);
    if (nodeMask) *nodeMask = static_cast<int32_t>(p.nodeMask);
    return 1;
}

PLYRA_GPU_EXPORT int32_t SlimCuda_SelectDeviceByLuid(const uint8_t* luid, int32_t* outIndex) {
    if (luid == nullptr) return 0;
    int count = 0;
    if (DeviceCount(&count) != dev::kSuccess) return 0;
    for (int d = 0; d < count; ++d) {
        DeviceProps p;
        if (DeviceProperties(d, &p) != dev::kSuccess) continue;
        bool any = false;
        for (uint8_t b : p.luid) any = any || b != 0;
        if (!any || std::memcmp(p.luid, luid, 8) != 0) continue;
        if (SetDevice(d) != dev::kSuccess) return 0;
        g_selected_device = d;
        if (outIndex) *outIndex = d;
        return 1;
    }
    return 0;
}

PLYRA_GPU_EXPORT SlimCudaSession SlimCuda_CreateSession() {
    int count = 0;
    if (DeviceCount(&count) != dev::kSuccess || count <= 0) {
#if PLYRA_REAL_DEVICE
        (void)cudaGetLastError();
#endif
        return nullptr;
    }
    const int d = ChooseDevice(count);
    if (SetDevice(d) != dev::kSuccess) return nullptr;
#if PLYRA_REAL_DEVICE
    if (PoolsSupported(d)) {
        cudaMemPool_t pool = nullptr;
        if (cudaDeviceGetDefaultMemPool(&pool, d) == cudaSuccess && pool != nullptr) {
            uint64_t threshold = 0;
            if (cudaMemPoolGetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &threshold) != cudaSuccess ||
                threshold < 536870912ull) {
                threshold = 536870912ull;
                (void)cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &threshold);
            }
        }
        (void)cudaGetLastError();
    }
#endif
    Session* s = new (std::nothrow) Session();
    if (s == nullptr) return nullptr;
    s->device_id = d;
#if PLYRA_REAL_DEVICE
    if (cudaStreamCreateWithFlags(&s->stream, cudaStreamNonBlocking) != cudaSuccess) {
        delete s;
        return nullptr;
    }
#else
    s->stream = s;  // any non-null token: the launcher has one queue, the caller's thread
#endif
    return s;
}

PLYRA_GPU_EXPORT void SlimCuda_DestroySession(SlimCudaSession session) {
    if (session == nullptr) return;
    Session* s = Sess(session);
    RegistryErase(s);
    (void)SetDevice(s->device_id);
    dev::Stream st = s->stream;
    (void)dev::StreamSync(st);
    ReleaseFcgGraphs(s);
    ReleaseMGLevels(s);
    s->sc.Release(st);
    ReleasePacking(s);
    UnbindAllInterop(s);
    ResetViews(s->MeshViews());
    ResetViews(s->SolverViews());
    s->mesh_arena.Release(st);
    s->solver_arena.Release(st);
    for (CudaBuffer* b : {&s->d_col_idx, &s->d_bnd_edges, &s->d_isl_xform, &s->d_a3d, &s->d_loop_off, &s->d_loop_idx})
        b->Release(st);
    (void)dev::StreamSync(st);
#if PLYRA_REAL_DEVICE
    (void)cudaStreamDestroy(st);
#endif
    delete s;
}

PLYRA_GPU_EXPORT const char* SlimCuda_GetLastStallDiag() { return g_stall_diag; }

}  // extern "C"
