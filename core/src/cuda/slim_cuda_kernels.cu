// The interface functions over an uploaded mesh: UV and constraint
// transfers, island transforms, shared-buffer scatter, the distortion
// measure and the solvers (multigrid FCG, SLIM step, LSCM, mean-value Tutte).

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/src/cuda/slim_cuda_host.h"
#include "core/src/cuda/slim_cuda_solver_bodies.h"
#include "core/src/cuda/slim_cuda_topology.h"
#include "core/src/cuda/slim_cuda_transfer_bodies.h"
#include "platform/environment.h"

#if PLYRA_REAL_DEVICE
#include <cuda_gl_interop.h>
#endif

namespace slimcuda {

namespace {

template <class T>
T* P(CudaBuffer& b) {
    return b.As<T>();
}

bool SyncSt(dev::Stream st) { return SLIMCUDA_CHECK_AS(dev::StreamSync(st), "cudaStreamSynchronize(st)"); }

bool ZeroBytes(dev::Stream st, void* p, size_t bytes, const char* text) {
    return SLIMCUDA_CHECK_AS(dev::Memset(p, 0, bytes, st), text);
}

}  // namespace

// ---- distortion --------------------------------------------------------------

bool EvaluateDistortion(Session* s, float& distortion, uint32_t& flips, double minArea) {
    distortion = 0.0f;
    flips = 0;
    if (s == nullptr || !s->mesh_ready || s->nf == 0) return true;
    if (minArea < 0.0) minArea = 1e-36;
    dev::Stream st = s->stream;
    double meanArea = s->mean_area;
    if (!std::isfinite(meanArea) || meanArea <= 0.0) meanArea = 1.0;
    const uint32_t ni = std::max<uint32_t>(s->ni, 1);
    if (!ZeroBytes(st, s->d_scalars.ptr, 8 * sizeof(double), "cudaMemsetAsync(s->d_scalars.ptr, 0, 8 * sizeof(double), st)"))
        return false;
    if (!s->d_a3d.Resize(24ull * ni, st)) return false;
    double* a3d = P<double>(s->d_a3d);
    if (!ZeroBytes(st, a3d, size_t(ni) * 2 * sizeof(double),
                   "cudaMemsetAsync(d_a3d, 0, static_cast<size_t>(ni) * 2ULL * sizeof(double), st)"))
        return false;
    double* sc = P<double>(s->d_scalars);
    dev::Launch(st, s->nf, K_AccumIslandAreasForMetric{ni, 0.0, P<U4>(s->d_tri_w), P<float>(s->d_tri_area),
                                                       P<D2>(s->d_uv), a3d, a3d + ni});
    dev::Launch(st, ni, K_FinalizeIslandMetricScale{meanArea, a3d, a3d + ni, a3d + 2 * ni});
    dev::Launch(st, s->nf,
                K_EvalNormalizedDistortionMetric{ni, minArea, P<U4>(s->d_tri_w), P<F4>(s->d_tri_invX),
                                                 P<float>(s->d_tri_area), P<D2>(s->d_uv), a3d + 2 * ni, sc, sc + 1,
                                                 reinterpret_cast<uint32_t*>(sc + 4)});
    double* h = s->h_pinned_scalars.As<double>();
    if (!SLIMCUDA_CHECK_AS(dev::MemcpyD2H(h, sc, 8 * sizeof(double), st),
                           "cudaMemcpyAsync(s->h_pinned_scalars.ptr, s->d_scalars.ptr, 8 * sizeof(double), "
                           "cudaMemcpyDeviceToHost, st)") ||
        !SyncSt(st))
        return false;
    const double E = h[0], A = h[1];
    if (std::isfinite(E) && std::isfinite(A) && A > 1e-12) {
        double ratio = E / A;
        ratio = ratio < 0.0 ? 0.0 : (ratio > 50.0 ? 50.0 : ratio);
        double pct = 100.0 * (1.0 - 1.0 / std::sqrt(1.0 + ratio));
        if (!std::isfinite(pct)) pct = 0.0;
        distortion = float(pct < 0.0 ? 0.0 : (pct > 100.0 ? 100.0 : pct));
    }
    uint32_t f = 0;
    std::memcpy(&f, &h[4], sizeof(f));
    flips = f;
    return true;
}

int32_t RescaleRestByIslandArea(Session* s);

// ---- shared buffers ----------------------------------------------------------------

void UnbindAllInterop(Session* s) {
    if (s->gl_bound || s->gl_resource != nullptr) (void)dev::StreamSync(s->stream);
#if PLYRA_REAL_DEVICE
    if (s->gl_resource != nullptr)
        (void)cudaGraphicsUnregisterResource(static_cast<cudaGraphicsResource_t>(s->gl_resource));
    (void)cudaGetLastError();
#endif
    s->gl_resource = nullptr;
    s->gl_bound = false;
    s->gl_loop_count = 0;
    s->dx12_bound = false;
}

}  // namespace slimcuda

using namespace slimcuda;

extern "C" {

PLYRA_GPU_EXPORT int32_t SlimCuda_SyncUVsToGpu(SlimCudaSession session, const float* u, const float* v, uint32_t n) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    if (!s->mesh_ready || u == nullptr || v == nullptr || n != s->nw) return 0;
    dev::Stream st = s->stream;
    const uint64_t bytes = 4ull * n;
    if (!s->h_stage.Resize(bytes * 2)) return 0;
    float* h_u = s->h_stage.As<float>();
    std::memcpy(h_u, u, bytes);
    std::memcpy(h_u + n, v, bytes);
    if (!SLIMCUDA_CHECK_AS(dev::MemcpyH2D(s->d_duv.ptr, h_u, bytes * 2, st),
                           "cudaMemcpyAsync(s->d_duv.ptr, h_u, bytes * 2ULL, cudaMemcpyHostToDevice, st)"))
        return 0;
    dev::Launch(st, n, K_CopyInUVsThroughPerm{P<uint32_t>(s->d_perm), P<float>(s->d_duv), P<float>(s->d_duv) + n,
                                              P<D2>(s->d_uv)});
    if (!SLIMCUDA_CHECK_LAUNCH() || !SyncSt(st)) return 0;
    if (s->has_target_pins) s->system_assembled = false;
    RegistryPartialReset(s);
    return 1;
}

PLYRA_GPU_EXPORT int32_t SlimCuda_SyncUVsToGpu_F64(SlimCudaSession session, const double* u, const double* v,
                                                   uint32_t n, int32_t rescaleRest) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    if (!s->mesh_ready || u == nullptr || v == nullptr || n != s->nw) return 0;
    dev::Stream st = s->stream;
    const uint64_t bytes = 8ull * n;
    if (!s->h_stage.Resize(bytes * 2)) return 0;
    double* h_u = s->h_stage.As<double>();
    std::memcpy(h_u, u, bytes);
    std::memcpy(h_u + n, v, bytes);
    if (!SLIMCUDA_CHECK_AS(dev::MemcpyH2D(s->d_duv.ptr, h_u, bytes * 2, st),
                           "cudaMemcpyAsync(s->d_duv.ptr, h_u, bytes * 2ULL, cudaMemcpyHostToDevice, st)"))
        return 0;
    dev::Launch(st, n, K_CopyInUVsThroughPerm_F64{P<uint32_t>(s->d_perm), P<double>(s->d_duv),
                                                  P<double>(s->d_duv) + n, P<D2>(s->d_uv)});
    if (!SLIMCUDA_CHECK_LAUNCH()) return 0;
    if (s->has_target_pins) s->system_assembled = false;
    if (rescaleRest != 0) return RescaleRestByIslandArea(s);
    return SyncSt(st) ? 1 : 0;
}

PLYRA_GPU_EXPORT int32_t SlimCuda_ReadbackUVs(SlimCudaSession session, float* u, float* v, uint32_t n) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    if (!s->mesh_ready || u == nullptr || v == nullptr || n != s->nw) return 0;
    if (n == 0) return 1;
    dev::Stream st = s->stream;
    const uint64_t bytes = 4ull * n;
    if (!s->h_stage.Resize(bytes * 2)) return 0;
    float* d_out_u = P<float>(s->d_duv);
    dev::Launch(st, n, K_ReadbackUVs_F32{P<uint32_t>(s->d_perm), P<D2>(s->d_uv), d_out_u, d_out_u + n});
    float* h_u = s->h_stage.As<float>();
    if (!SLIMCUDA_CHECK_LAUNCH() ||
        !SLIMCUDA_CHECK_AS(dev::MemcpyD2H(h_u, d_out_u, bytes * 2, st),
                           "cudaMemcpyAsync(h_u, d_out_u, total_bytes, cudaMemcpyDeviceToHost, st)") ||
        !SyncSt(st))
        return 0;
    std::memcpy(u, h_u, bytes);
    std::memcpy(v, h_u + n, bytes);
    return 1;
}

PLYRA_GPU_EXPORT int32_t SlimCuda_ReadbackUVs_F64(SlimCudaSession session, double* u, double* v, uint32_t n) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    if (!s->mesh_ready || u == nullptr || v == nullptr || n > s->nw) return 0;
    if (n == 0) return 1;
    dev::Stream st = s->stream;
    const uint64_t bytes = 8ull * n;
    if (!s->h_stage.Resize(bytes * 2)) return 0;
    double* d_out = P<double>(s->d_duv);
    dev::Launch(st, n, K_ReadbackUVs_F64{P<uint32_t>(s->d_perm), P<D2>(s->d_uv), d_out, d_out + n});
    double* h_u = s->h_stage.As<double>();
    if (!SLIMCUDA_CHECK_LAUNCH() ||
        !SLIMCUDA_CHECK_AS(dev::MemcpyD2H(h_u, d_out, bytes * 2, st),
                           "cudaMemcpyAsync(h_u, s->d_duv.ptr, bytes * 2ULL, cudaMemcpyDeviceToHost, st)") ||
        !SyncSt(st))
        return 0;
    std::memcpy(u, h_u, bytes);
    std::memcpy(v, h_u + n, bytes);
    return 1;
}

PLYRA_GPU_EXPORT int32_t SlimCuda_UpdateConstraints(SlimCudaSession session, const ComputeConstraintDesc* desc) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    if (!s->mesh_ready || desc == nullptr || desc->wedge_count != s->nw) return 0;
    const uint32_t n = desc->wedge_count;
    dev::Stream st = s->stream;
    const uint64_t mask_off = host::ConstraintMaskOffset(n), total = mask_off + n;
    if (!s->h_stage.Resize(total)) return 0;
    char* h = s->h_stage.As<char>();
    float* h_tu = reinterpret_cast<float*>(h);
    float* h_tv = h_tu + n;
    uint8_t* h_m = reinterpret_cast<uint8_t*>(h + mask_off);
    if (desc->target_u)
        std::memcpy(h_tu, desc->target_u, 4ull * n);
    else
        std::memset(h_tu, 0, 4ull * n);
    if (desc->target_v)
        std::memcpy(h_tv, desc->target_v, 4ull * n);
    else
        std::memset(h_tv, 0, 4ull * n);
    bool pins = false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t m = desc->pin_flags ? desc->pin_flags[i] : 0;
        h_m[i] = m;
        if ((m & 3u) != 0 && (m & 4u) == 0) pins = true;
    }
    char* d = P<char>(s->d_duv);
    if (!SLIMCUDA_CHECK_AS(dev::MemcpyH2D(d, h, total, st),
                           "cudaMemcpyAsync(s->d_duv.ptr, h_tu, total_stage, cudaMemcpyHostToDevice, st)"))
        return 0;
    dev::Launch(st, n,
                K_CopyConstraintsThroughPerm{P<uint32_t>(s->d_perm), reinterpret_cast<float*>(d),
                                             reinterpret_cast<float*>(d) + n,
                                             reinterpret_cast<uint8_t*>(d + mask_off), P<uint8_t>(s->d_w_lmask),
                                             P<float>(s->d_w_tgu), P<float>(s->d_w_tgv)});
    if (!SLIMCUDA_CHECK_LAUNCH() || !SyncSt(st)) return 0;
    s->constraints_dirty = true;
    s->system_assembled = false;
    s->has_target_pins = pins;
    return 1;
}

PLYRA_GPU_EXPORT int32_t SlimCuda_ApplyIslandTransforms(SlimCudaSession session,
                                                        const ComputeIslandTransform2D* transforms, uint32_t count) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    if (!s->mesh_ready || transforms == nullptr || count == 0) return 0;
    dev::Stream st = s->stream;
    const uint64_t bytes = sizeof(IslandXform) * uint64_t(count);
    if (!s->d_isl_xform.Resize(bytes, st)) return 0;
    // Every call waits for its stream (no shared Direct3D 12 buffer here), so
    // the pinned staging is free again when the next call starts.
    const void* from = transforms;
    if (s->h_xform_stage.Resize(bytes)) {
        std::memcpy(s->h_xform_stage.ptr, transforms, bytes);
        from = s->h_xform_stage.ptr;
    }
    if (dev::MemcpyH2D(s->d_isl_xform.ptr, from, bytes, st) != dev::kSuccess) return 0;
    dev::Launch(st, s->nw,
                K_ApplyIslandTransforms2D{P<uint32_t>(s->d_w_isl), P<IslandXform>(s->d_isl_xform), count,
                                          P<D2>(s->d_uv), P<uint8_t>(s->d_w_lmask), P<float>(s->d_w_tgu),
                                          P<float>(s->d_w_tgv)});
    if (dev::LastLaunchError() != dev::kSuccess) return 0;
    return dev::StreamSync(st) == dev::kSuccess ? 1 : 0;
}

PLYRA_GPU_EXPORT int32_t SlimCuda_ComputeDistortion(SlimCudaSession session, float* distortionPercent,
                                                    uint32_t* flippedCount) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    if (!s->mesh_ready) return 0;
    float d = 0.0f;
    uint32_t f = 0;
    if (!EvaluateDistortion(s, d, f, 1e-36)) return 0;
    if (distortionPercent) *distortionPercent = d;
    if (flippedCount) *flippedCount = f;
    return 1;
}

// No Direct3D 12 on this platform: its binding and scatters refuse, its
// unbind has nothing to release.
PLYRA_GPU_EXPORT int32_t SlimCuda_BindDx12SharedUV(SlimCudaSession session, void*, uint64_t, uint32_t,
                                                   const uint32_t*, const uint32_t*) {
    if (session == nullptr) return 0;
    return 0;
}
PLYRA_GPU_EXPORT int32_t SlimCuda_BindDx12SharedFence(SlimCudaSession session, void*) {
    if (session == nullptr) return 0;
    return 0;
}
PLYRA_GPU_EXPORT int32_t SlimCuda_ScatterDx12UVs(SlimCudaSession session) {
    if (session == nullptr) return 0;
    return 0;
}
PLYRA_GPU_EXPORT int32_t SlimCuda_ScatterDx12UVsSynced(SlimCudaSession session, uint64_t, uint64_t) {
    if (session == nullptr) return 0;
    return 0;
}
PLYRA_GPU_EXPORT void SlimCuda_UnbindDx12SharedUV(SlimCudaSession session) { (void)session; }

PLYRA_GPU_EXPORT int32_t SlimCuda_BindGLSharedUV(SlimCudaSession session, uint32_t glBuffer, uint64_t sizeBytes,
                                                 uint32_t loopCount, const uint32_t* offsets, const uint32_t* loops) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    if (!s->mesh_ready || glBuffer == 0 || loopCount == 0 || sizeBytes < 8ull * loopCount || offsets == nullptr ||
        loops == nullptr)
        return 0;
    if (!host::LoopMapValid(s->nw, loopCount, offsets, loops)) return 0;
    dev::Stream st = s->stream;
    SlimCuda_UnbindGLSharedUV(session);
#if PLYRA_REAL_DEVICE
    cudaGraphicsResource_t res = nullptr;
    if (cudaGraphicsGLRegisterBuffer(&res, glBuffer, cudaGraphicsRegisterFlagsNone) != cudaSuccess) {
        (void)cudaGetLastError();
        return 0;
    }
    s->gl_resource = res;
#else
    // The host launcher has no graphics interop: registration fails as it
    // does on a driver without CUDA-OpenGL support.
    return 0;
#endif
    const uint32_t total = offsets[s->nw];
    if (!s->d_loop_off.Resize((s->nw + 1ull) * 4, st) || !s->d_loop_idx.Resize(std::max<uint64_t>(total, 1) * 4, st) ||
        dev::MemcpyH2D(s->d_loop_off.ptr, offsets, (s->nw + 1ull) * 4, st) != dev::kSuccess ||
        (total > 0 && dev::MemcpyH2D(s->d_loop_idx.ptr, loops, total * 4ull, st) != dev::kSuccess) ||
        dev::StreamSync(st) != dev::kSuccess) {
        SlimCuda_UnbindGLSharedUV(session);
        return 0;
    }
    s->map_nw = s->nw;
    s->gl_loop_count = loopCount;
    s->gl_bound = true;
    return 1;
}

PLYRA_GPU_EXPORT int32_t SlimCuda_ScatterGLUVs(SlimCudaSession session) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    // The map was made for the vertex count at bind time; after an upload
    // that changed it the scatter is refused instead of reading past it.
    if (!s->mesh_ready || !s->gl_bound || s->gl_resource == nullptr || s->map_nw != s->nw) return 0;
#if PLYRA_REAL_DEVICE
    dev::Stream st = s->stream;
    cudaGraphicsResource_t res = static_cast<cudaGraphicsResource_t>(s->gl_resource);
    if (cudaGraphicsMapResources(1, &res, st) != cudaSuccess) {
        (void)cudaGetLastError();
        return 0;
    }
    void* ptr = nullptr;
    size_t size = 0;
    if (cudaGraphicsResourceGetMappedPointer(&ptr, &size, res) != cudaSuccess || ptr == nullptr ||
        size < 8ull * s->gl_loop_count) {
        (void)cudaGraphicsUnmapResources(1, &res, st);
        (void)cudaGetLastError();
        return 0;
    }
    dev::Launch(st, s->nw,
                K_ScatterUVsToLoops{P<uint32_t>(s->d_inv_perm), P<D2>(s->d_uv), P<uint32_t>(s->d_loop_off),
                                    P<uint32_t>(s->d_loop_idx), s->gl_loop_count, static_cast<F2*>(ptr)});
    if (cudaGetLastError() != cudaSuccess) {
        (void)cudaGraphicsUnmapResources(1, &res, st);
        return 0;
    }
    if (cudaGraphicsUnmapResources(1, &res, st) != cudaSuccess) return 0;
    return cudaStreamSynchronize(st) == cudaSuccess ? 1 : 0;
#else
    return 0;
#endif
}

PLYRA_GPU_EXPORT void SlimCuda_UnbindGLSharedUV(SlimCudaSession session) {
    if (session == nullptr) return;
    Session* s = Sess(session);
    (void)SelectSessionDevice(s);
    if (s->gl_resource != nullptr) {
        (void)dev::StreamSync(s->stream);
#if PLYRA_REAL_DEVICE
        (void)cudaGraphicsUnregisterResource(static_cast<cudaGraphicsResource_t>(s->gl_resource));
        (void)cudaGetLastError();
#endif
    }
    s->gl_resource = nullptr;
    s->gl_loop_count = 0;
    s->gl_bound = false;
}

}  // extern "C"

#include "core/src/cuda/slim_cuda_solvers.inl"
