#pragma once
// The process-wide binding of the GPU library: checks that the NVIDIA driver
// is present with at least one device, loads the GPU library, resolves its
// exports and records whether a usable device exists. Fixed for the life of
// the process once bound; read-only afterwards.
//
// The driver is opened by soname only and the GPU library by absolute path
// only (the executable's folder), so a library planted on a search path is
// never run.

#include <cstdint>
#include <string>

#include "core/compute/slim_cuda_exports.h"
#include "platform/platform_dynlib.h"

namespace vesk_uv::compute {

// Every export the binding resolves, in binding order, with whether the
// binding needs it (X(name, required)).
#define PLYRA_SLIM_CUDA_ENTRY_POINTS(X)      \
    X(SlimCuda_SetErrorCallback, false)       \
    X(SlimCuda_GetDeviceInfo, false)          \
    X(SlimCuda_IsAvailable, true)             \
    X(SlimCuda_CreateSession, true)           \
    X(SlimCuda_DestroySession, true)          \
    X(SlimCuda_UploadMesh, true)              \
    X(SlimCuda_SyncUVsToGpu, true)            \
    X(SlimCuda_UpdateConstraints, true)       \
    X(SlimCuda_SolveMvcTutte, true)           \
    X(SlimCuda_SolveLSCM, true)               \
    X(SlimCuda_ReadbackUVs_F64, true)         \
    X(SlimCuda_SyncUVsToGpu_F64, true)        \
    X(SlimCuda_SolveSLIM, true)               \
    X(SlimCuda_ReadbackUVs, true)             \
    X(SlimCuda_ComputeDistortion, true)       \
    X(SlimCuda_ApplyIslandTransforms, false)  \
    X(SlimCuda_BindDx12SharedUV, false)       \
    X(SlimCuda_ScatterDx12UVs, false)         \
    X(SlimCuda_UnbindDx12SharedUV, false)     \
    X(SlimCuda_GetDeviceLuid, false)          \
    X(SlimCuda_SelectDeviceByLuid, false)     \
    X(SlimCuda_BindDx12SharedFence, false)    \
    X(SlimCuda_ScatterDx12UVsSynced, false)   \
    X(SlimCuda_BindGLSharedUV, false)         \
    X(SlimCuda_ScatterGLUVs, false)           \
    X(SlimCuda_UnbindGLSharedUV, false)       \
    X(SlimCuda_PackInitCanvas, false)         \
    X(SlimCuda_PackClearCanvas, false)        \
    X(SlimCuda_PackUploadCanvas, false)       \
    X(SlimCuda_PackReadbackCanvas, false)     \
    X(SlimCuda_PackRasterizeAndDilate, false) \
    X(SlimCuda_PackReadbackDilatedMasks, false) \
    X(SlimCuda_PackFindBestPlacement, false)  \
    X(SlimCuda_PackStampVariant, false)       \
    X(SlimCuda_GetLastStallDiag, false)

// Which files the binding opens: the driver by soname (or, for tests, an
// absolute path), the GPU library by absolute path.
struct CudaBindingFiles {
    std::string driver;
    std::string library;
};

// "libcuda.so.1" and libplyra_cuda.so beside the running executable.
CudaBindingFiles DefaultCudaBindingFiles();

class SlimCudaRuntime {
public:
    // The process-wide binding of the default files, bound on first call.
    static SlimCudaRuntime& Instance();

    // Binds the given files at once. Tests bind stand-in files this way.
    explicit SlimCudaRuntime(const CudaBindingFiles& files);
    ~SlimCudaRuntime();
    SlimCudaRuntime(const SlimCudaRuntime&) = delete;
    SlimCudaRuntime& operator=(const SlimCudaRuntime&) = delete;

#define PLYRA_DECLARE_ENTRY(name, required) decltype(&::name) name = nullptr;
    PLYRA_SLIM_CUDA_ENTRY_POINTS(PLYRA_DECLARE_ENTRY)
#undef PLYRA_DECLARE_ENTRY

    plyra::platform::DynamicLibrary nvcudaModule;
    plyra::platform::DynamicLibrary libraryModule;
    bool driverOk = false;
    bool entryPointsOk = false;
    bool deviceAvailable = false;
    int32_t smMajor = 0;
    int32_t smMinor = 0;
    uint64_t freeVramBytes = 0;
    std::string status;

private:
    void Initialize(const CudaBindingFiles& files);
    void ClearEntryPoints();
};

}  // namespace vesk_uv::compute
