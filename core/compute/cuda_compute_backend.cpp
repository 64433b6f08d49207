/*
 * Hands each session and backend call on to a function pointer the runtime has bound from the GPU
 * library. Input records holding padding are rebuilt in zeroed locals before they cross over, and
 * result records come back through zeroed locals. The backend decides once, from the runtime's
 * flags, whether the device may be used, and gives out sessions that each own one library handle.
 * The runtime is held by reference throughout, so it has to outlive the backend and its sessions.
 * Failure is reported as false or a null pointer, and nothing here throws on a missing export.
 */
#include "core/compute/cuda_compute_backend.h"

#include <cstring>

#include "core/compute/compute_backend_manager.h"
#include "diag/crash_logger.h"

namespace vesk_uv::compute {

namespace {

using diag::CrashLogger;

// Copies of the caller's records with every padding byte zero: the library
// is another binary and must never see stack garbage.
ComputeMeshDesc PaddedCopy(const ComputeMeshDesc& d) {
    // Assigning the whole struct could carry the caller's padding along, so the fields are set one
    // by one over zeroed memory and _pad0 stays zero. A field added to the record needs a line
    // here too, or the library will read it as zero. Only the pointers are copied: the arrays
    // remain the caller's and must be alive during the call.
    ComputeMeshDesc c;
    std::memset(&c, 0, sizeof(c));
    c.tri_count = d.tri_count;
    c.wedge_count = d.wedge_count;
    c.island_count = d.island_count;
    c.tri_v0 = d.tri_v0;
    c.tri_v1 = d.tri_v1;
    c.tri_v2 = d.tri_v2;
    c.tri_ix00 = d.tri_ix00;
    c.tri_ix01 = d.tri_ix01;
    c.tri_ix10 = d.tri_ix10;
    c.tri_ix11 = d.tri_ix11;
    c.tri_area = d.tri_area;
    c.wedge_u = d.wedge_u;
    c.wedge_v = d.wedge_v;
    c.wedge_island = d.wedge_island;
    c.island_anchor = d.island_anchor;
    return c;
}

ComputeConstraintDesc PaddedCopy(const ComputeConstraintDesc& d) {
    ComputeConstraintDesc c;
    std::memset(&c, 0, sizeof(c));
    c.wedge_count = d.wedge_count;
    c.pin_flags = d.pin_flags;
    c.target_u = d.target_u;
    c.target_v = d.target_v;
    return c;
}

// Two padding words lie inside this record, one after max_line_search_trials and one after
// fcg_max_iterations, each there to bring the next double to an 8-byte boundary. Neither is
// copied, so both reach the library as zero.
ComputeSlimStepParams PaddedCopy(const ComputeSlimStepParams& p) {
    ComputeSlimStepParams c;
    std::memset(&c, 0, sizeof(c));
    c.max_iterations = p.max_iterations;
    c.axis_mode = p.axis_mode;
    c.min_weight = p.min_weight;
    c.max_weight = p.max_weight;
    c.defect_weight = p.defect_weight;
    c.prox_weight = p.prox_weight;
    c.gauge_weight = p.gauge_weight;
    c.pin_weight = p.pin_weight;
    c.flip_safety_factor = p.flip_safety_factor;
    c.backtrack_factor = p.backtrack_factor;
    c.max_line_search_trials = p.max_line_search_trials;
    c.min_det = p.min_det;
    c.fcg_max_iterations = p.fcg_max_iterations;
    c.fcg_tolerance = p.fcg_tolerance;
    c.rel_convergence_tol = p.rel_convergence_tol;
    c.abs_convergence_tol = p.abs_convergence_tol;
    c.guard_boundary_crossings = p.guard_boundary_crossings;
    c.pre_heal = p.pre_heal;
    c.schedule_flags = p.schedule_flags;
    c.step_schedule = p.step_schedule;
    c.schedule_iteration_base = p.schedule_iteration_base;
    c.step_cap = p.step_cap;
    return c;
}

// Four 4-byte counts and four 8-byte pointers fill the 48 bytes exactly, so there is no padding to
// hide today. The zeroing keeps the rule in force should the record grow.
ComputePackContoursDesc PaddedCopy(const ComputePackContoursDesc& d) {
    ComputePackContoursDesc c;
    std::memset(&c, 0, sizeof(c));
    c.cluster_count = d.cluster_count;
    c.ring_count = d.ring_count;
    c.point_count = d.point_count;
    c.angle_count = d.angle_count;
    c.contour_points_xy = d.contour_points_xy;
    c.contour_ring_offsets = d.contour_ring_offsets;
    c.cluster_ring_offsets = d.cluster_ring_offsets;
    c.allowed_angles_rad = d.allowed_angles_rad;
    return c;
}

// Field by field, so that the caller's padding is never written.
void CopyResult(const ComputeSlimStepResult& s, ComputeSlimStepResult& d) {
    // The _reserved bytes are skipped along with the padding, so whatever the library leaves there
    // stays in the local record.
    d.distortion_percent = s.distortion_percent;
    d.accepted_iterations = s.accepted_iterations;
    d.initial_flip_count = s.initial_flip_count;
    d.final_flip_count = s.final_flip_count;
    d.solve_ms = s.solve_ms;
    d.line_search_ms = s.line_search_ms;
    d.total_ms = s.total_ms;
    d.success = s.success;
    d.stop_reason = s.stop_reason;
    d.bnd_cross = s.bnd_cross;
    d.cur_flips = s.cur_flips;
    d.c_tf = s.c_tf;
    d.c_fn = s.c_fn;
    d.base_sd = s.base_sd;
    d.c_sd = s.c_sd;
    d.base_uf = s.base_uf;
    d.c_uf = s.c_uf;
    d.start_a = s.start_a;
    d.tmax[0] = s.tmax[0];
    d.tmax[1] = s.tmax[1];
}

// One library session behind the compute interface. Apart from the handle it keeps no state, and
// it takes no lock of its own.
class CudaComputeSession final : public IUVComputeSession {
public:
    CudaComputeSession(const SlimCudaRuntime& runtime, SlimCudaSession h) : rt(runtime), handle(h) {}
    ~CudaComputeSession() override {
        // The session owns the handle, and this is the one place that gives it back.
        if (handle != nullptr && rt.SlimCuda_DestroySession != nullptr) rt.SlimCuda_DestroySession(handle);
    }

    ComputeBackendKind GetBackendKind() const override { return kComputeBackendCuda; }

    bool UploadMesh(const ComputeMeshDesc& desc) override {
        // The copy is a local, and its address is good only until Call returns.
        const ComputeMeshDesc copy = PaddedCopy(desc);
        return Call(rt.SlimCuda_UploadMesh, &copy);
    }
    bool SyncUVsToGpu(const float* u, const float* v, uint32_t count) override {
        return Call(rt.SlimCuda_SyncUVsToGpu, u, v, count);
    }
    bool SyncUVsToGpuF64(const double* u, const double* v, uint32_t count, int32_t finalize) override {
        return Call(rt.SlimCuda_SyncUVsToGpu_F64, u, v, count, finalize);
    }
    bool UpdateConstraints(const ComputeConstraintDesc& desc) override {
        const ComputeConstraintDesc copy = PaddedCopy(desc);
        return Call(rt.SlimCuda_UpdateConstraints, &copy);
    }
    bool ReadbackUVs(float* u, float* v, uint32_t count) override {
        return Call(rt.SlimCuda_ReadbackUVs, u, v, count);
    }
    bool ReadbackUVsF64(double* u, double* v, uint32_t count) override {
        return Call(rt.SlimCuda_ReadbackUVs_F64, u, v, count);
    }
    bool SolveMvcTutte(const uint8_t* pins, const double* u, const double* v, double tol, int32_t it) override {
        return Call(rt.SlimCuda_SolveMvcTutte, pins, u, v, tol, it);
    }
    bool SolveLSCM(const uint8_t* pins, const double* u, const double* v, double tol, int32_t it) override {
        return Call(rt.SlimCuda_SolveLSCM, pins, u, v, tol, it);
    }
    bool SolveSLIM(const ComputeSlimStepParams& params, ComputeSlimStepResult& result) override {
        // An early false here leaves the caller's result untouched, unlike a solve that ran and
        // failed.
        if (handle == nullptr || rt.SlimCuda_SolveSLIM == nullptr) return false;
        const ComputeSlimStepParams copy = PaddedCopy(params);
        ComputeSlimStepResult local;
        std::memset(&local, 0, sizeof(local));
        const bool ok = rt.SlimCuda_SolveSLIM(handle, &copy, &local) != 0;
        // Copied whether or not the solve succeeded, so after a failure the caller sees what the
        // library wrote, or zeros where it wrote nothing. The return value alone tells success.
        CopyResult(local, result);
        return ok;
    }
    bool ComputeDistortion(float& distortionPercent, uint32_t& flippedCount) override {
        return Call(rt.SlimCuda_ComputeDistortion, &distortionPercent, &flippedCount);
    }
    bool ApplyIslandTransforms(const ComputeIslandTransform2D* transforms, uint32_t count) override {
        // An empty list is refused, not treated as a transform that trivially succeeded, and the
        // library is not called for it.
        if (transforms == nullptr || count == 0) return false;
        return Call(rt.SlimCuda_ApplyIslandTransforms, transforms, count);
    }
    bool BindDx12SharedUV(void* res, uint64_t sizeBytes, uint32_t loopCount, const uint32_t* offsets,
                          const uint32_t* loops) override {
        return Call(rt.SlimCuda_BindDx12SharedUV, res, sizeBytes, loopCount, offsets, loops);
    }
    bool BindDx12SharedFence(void* fence) override { return Call(rt.SlimCuda_BindDx12SharedFence, fence); }
    bool ScatterDx12UVs() override { return Call(rt.SlimCuda_ScatterDx12UVs); }
    bool ScatterDx12UVsSynced(uint64_t waitValue, uint64_t signalValue) override {
        return Call(rt.SlimCuda_ScatterDx12UVsSynced, waitValue, signalValue);
    }
    void UnbindDx12SharedUV() override {
        // There is no result to pass on, so the two guards of Call are written out here; without a
        // handle or an export this does nothing.
        if (handle != nullptr && rt.SlimCuda_UnbindDx12SharedUV != nullptr) rt.SlimCuda_UnbindDx12SharedUV(handle);
    }
    bool BindGLSharedUV(uint32_t buffer, uint64_t sizeBytes, uint32_t loopCount, const uint32_t* offsets,
                        const uint32_t* loops) override {
        return Call(rt.SlimCuda_BindGLSharedUV, buffer, sizeBytes, loopCount, offsets, loops);
    }
    bool ScatterGLUVs() override { return Call(rt.SlimCuda_ScatterGLUVs); }
    void UnbindGLSharedUV() override {
        if (handle != nullptr && rt.SlimCuda_UnbindGLSharedUV != nullptr) rt.SlimCuda_UnbindGLSharedUV(handle);
    }
    bool PackInitCanvas(int32_t side) override { return Call(rt.SlimCuda_PackInitCanvas, side); }
    bool PackClearCanvas() override { return Call(rt.SlimCuda_PackClearCanvas); }
    bool PackUploadCanvas(const uint32_t* words, uint64_t wordCount) override {
        return Call(rt.SlimCuda_PackUploadCanvas, words, wordCount);
    }
    bool PackReadbackCanvas(uint32_t* words, uint64_t wordCount) override {
        return Call(rt.SlimCuda_PackReadbackCanvas, words, wordCount);
    }
    bool PackRasterizeAndDilate(const ComputePackContoursDesc& desc, double unitsToGrid, int32_t gridRes,
                                int32_t paddingPx, std::vector<ComputePackVariantMeta>& metas,
                                std::vector<uint32_t>* dilatedMasks) override {
        if (handle == nullptr || rt.SlimCuda_PackRasterizeAndDilate == nullptr) return false;
        // Widened before multiplying: 65536 clusters at 65536 angles make 4294967296 variants,
        // which in 32 bits would wrap to 0 and pass for an empty job. In 64 bits the count is seen
        // to exceed the library's 32-bit parameter by one, and the call is refused with metas
        // unchanged.
        const uint64_t variants = uint64_t(desc.cluster_count) * desc.angle_count;
        if (variants > 0xFFFFFFFFull) return false;
        // The library writes straight into this array, so it must have its full size before the
        // call. There is one entry for each pair of cluster and angle, so 3 clusters at 4 angles
        // give 12.
        metas.assign(size_t(variants), ComputePackVariantMeta{});
        // No clusters or no angles is a success with empty outputs, settled without calling the
        // library.
        if (variants == 0) {
            if (dilatedMasks) dilatedMasks->clear();
            return true;
        }
        const ComputePackContoursDesc copy = PaddedCopy(desc);
        uint32_t maskWords = 0;
        if (rt.SlimCuda_PackRasterizeAndDilate(handle, &copy, unitsToGrid, gridRes, paddingPx, metas.data(),
                                               uint32_t(variants), &maskWords) == 0) {
            // Emptied so that partly written entries cannot be taken for results. The caller's
            // mask vector has not been touched at this point.
            metas.clear();
            return false;
        }
        // Reading the masks back is optional. It has to follow the rasterize call, since that call
        // supplies maskWords, the size of the buffer needed.
        if (dilatedMasks == nullptr) return true;
        dilatedMasks->assign(maskWords, 0u);
        if (maskWords == 0) return true;
        // From here a false answer leaves metas filled and the masks at zero or partly read, so
        // the caller must go by the return value and not by the vectors' sizes.
        if (rt.SlimCuda_PackReadbackDilatedMasks == nullptr) return false;
        return rt.SlimCuda_PackReadbackDilatedMasks(handle, dilatedMasks->data(), maskWords) != 0;
    }
    bool PackFindBestPlacement(uint32_t clusterIndex, int32_t coarseStep, ComputePackPlacement& out) override {
        if (handle == nullptr || rt.SlimCuda_PackFindBestPlacement == nullptr) return false;
        ComputePackPlacement local;
        std::memset(&local, 0, sizeof(local));
        // True means that the library answered, not that a place exists: the caller still has to
        // look at out.found. On failure out keeps its old contents.
        if (rt.SlimCuda_PackFindBestPlacement(handle, clusterIndex, coarseStep, &local) == 0) return false;
        out.x = local.x;
        out.y = local.y;
        out.score = local.score;
        out.variant_index = local.variant_index;
        out.found = local.found;
        return true;
    }
    bool PackStampVariant(uint32_t variantIndex, int32_t x, int32_t y, bool unstamp) override {
        return Call(rt.SlimCuda_PackStampVariant, variantIndex, x, y, unstamp);
    }

private:
    // The adapter rule: false without a handle or an entry point, else the
    // export's integer result as a bool.
    template <typename Fn, typename... Args>
    bool Call(Fn fn, Args... args) {
        // Exports are checked one at a time because a library may be bound without some of them.
        // Fn is deduced from the runtime's own pointer, so the arguments are converted to the
        // types that export declares.
        if (handle == nullptr || fn == nullptr) return false;
        return fn(handle, args...) != 0;
    }

    const SlimCudaRuntime& rt;
    SlimCudaSession handle;
};

}  // namespace

// A free function, since the library is given a bare function pointer with no context to carry an
// object.
void CudaErrorBridgeCallback(int32_t cudaError, const char* errorName, const char* sourceFile, int32_t line,
                             const char* expression, uint64_t freeVramBytes, uint64_t totalVramBytes) {
    CrashLogger::RecordCudaError(cudaError, errorName, sourceFile, line, expression, freeVramBytes,
                                 totalVramBytes);
}

CudaComputeBackend::CudaComputeBackend(const SlimCudaRuntime& runtime) : rt(runtime) {
    // Registered before the device is queried, so that an error raised by the query already
    // reaches the log.
    if (rt.SlimCuda_SetErrorCallback != nullptr) rt.SlimCuda_SetErrorCallback(&CudaErrorBridgeCallback);
    diag::CudaDiagnosticInfo info;
    // The runtime's own figures go in first and stand if the device query is not exported or
    // fails; a successful query then replaces them.
    info.available = IsAvailable();
    info.sm_major = rt.smMajor;
    info.sm_minor = rt.smMinor;
    info.free_vram_bytes = rt.freeVramBytes;
    if (info.available && rt.SlimCuda_GetDeviceInfo != nullptr) {
        SlimCudaDeviceInfo dev;
        std::memset(&dev, 0, sizeof(dev));
        if (rt.SlimCuda_GetDeviceInfo(&dev) != 0) {
            // The length is capped one short of the destination, which cuts a longer name and
            // leaves room for the terminator written below.
            const size_t n = strnlen(dev.name, sizeof(info.device_name) - 1);
            std::memcpy(info.device_name, dev.name, n);
            info.device_name[n] = '\0';
            info.sm_major = dev.smMajor;
            info.sm_minor = dev.smMinor;
            info.driver_version = dev.driverVersion;
            info.runtime_version = dev.runtimeVersion;
            info.free_vram_bytes = dev.freeBytes;
            info.total_vram_bytes = dev.totalBytes;
        }
    }
    // Recorded before the early return, so a crash report also shows that CUDA was unavailable.
    CrashLogger::SetCudaInfo(info);
    if (!info.available) {
        CrashLogger::Log(diag::LogLevel::Info, "CUDA", "Unavailable (%s)", rt.status.c_str());
        return;
    }
    // CUDA packs a version as 1000 * major + 10 * minor: 12040 gives 12040 / 1000 = 12 and (12040
    // % 1000) / 10 = 4, printed as 12.4. Memory is divided by 1048576, so 8589934592 bytes print
    // as 8192 MiB.
    CrashLogger::Log(diag::LogLevel::Info, "CUDA",
                     "Ready: '%s' SM %d.%d | driver=%d.%d runtime=%d.%d | VRAM=%.0f/%.0f MiB",
                     info.device_name[0] ? info.device_name : "NVIDIA GPU", info.sm_major, info.sm_minor,
                     info.driver_version / 1000, (info.driver_version % 1000) / 10, info.runtime_version / 1000,
                     (info.runtime_version % 1000) / 10, double(info.free_vram_bytes) / 1048576.0,
                     double(info.total_vram_bytes) / 1048576.0);
}

// Both flags are needed: a library that bound well is of no use without a device. The other
// methods ask this first and then still check their own export.
bool CudaComputeBackend::IsAvailable() const { return rt.entryPointsOk && rt.deviceAvailable; }

// The figure the runtime holds, not a new query, so it does not follow later allocations.
uint64_t CudaComputeBackend::GetFreeVramBytes() const { return IsAvailable() ? rt.freeVramBytes : 0; }

bool CudaComputeBackend::GetDeviceLuid(uint8_t* luid, uint32_t* nodeMask) const {
    if (!IsAvailable() || luid == nullptr || rt.SlimCuda_GetDeviceLuid == nullptr) return false;
    // The export writes a signed mask, so it goes through a local. The caller's nodeMask is
    // optional and is written only on success.
    int32_t mask = 0;
    const bool ok = rt.SlimCuda_GetDeviceLuid(luid, nodeMask ? &mask : nullptr) != 0;
    if (ok && nodeMask) *nodeMask = uint32_t(mask);
    return ok;
}

bool CudaComputeBackend::SelectDeviceByLuid(const uint8_t* luid, int32_t* outIndex) {
    if (!IsAvailable() || luid == nullptr || rt.SlimCuda_SelectDeviceByLuid == nullptr) return false;
    return rt.SlimCuda_SelectDeviceByLuid(luid, outIndex) != 0;
}

std::unique_ptr<IUVComputeSession> CudaComputeBackend::CreateSession() {
    if (!IsAvailable() || rt.SlimCuda_CreateSession == nullptr) return nullptr;
    SlimCudaSession h = rt.SlimCuda_CreateSession();
    // A refused session becomes a null pointer here, so a session object made by this method has a
    // handle.
    if (h == nullptr) return nullptr;
    return std::make_unique<CudaComputeSession>(rt, h);
}

// Binds to the shared runtime through the constructor's default argument. The object is made even
// without a usable GPU, so callers must ask IsAvailable.
std::unique_ptr<IUVComputeBackend> CreateCudaComputeBackend() { return std::make_unique<CudaComputeBackend>(); }

}  // namespace vesk_uv::compute
