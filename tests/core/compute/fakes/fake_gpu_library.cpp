// Stand-in for the GPU library, built in several variants by compile
// definitions: FAKE_OMIT_SOLVE_SLIM and FAKE_OMIT_PACK_STAMP leave one export
// out, FAKE_REFUSE_DEVICE makes the device check fail. Calls are recorded so
// that the tests can read what crossed the boundary.
#define PLYRA_BUILDING_GPU_LIBRARY 1
#include <cstring>

#include "core/compute/slim_cuda_exports.h"

namespace {
// Null until the setter runs, and a later call replaces it. The upload path is the one place that
// calls it, after checking for null.
SlimCudaErrorCallback g_callback = nullptr;
// Its address serves as the session handle, so each created session is the same non-null pointer
// and destroying one has nothing to release.
int g_session_token = 0;
// Raw bytes rather than a struct, so that a test can also read the padding that arrived. Each
// upload overwrites the previous record.
unsigned char g_last_mesh[sizeof(ComputeMeshDesc)];
unsigned char g_last_params[sizeof(ComputeSlimStepParams)];
}  // namespace

extern "C" {

// Test hooks (not part of the library's interface).
PLYRA_GPU_EXPORT const unsigned char* FakeGpu_LastMeshBytes() { return g_last_mesh; }
PLYRA_GPU_EXPORT const unsigned char* FakeGpu_LastParamsBytes() { return g_last_params; }

PLYRA_GPU_EXPORT void SlimCuda_SetErrorCallback(SlimCudaErrorCallback callback) { g_callback = callback; }
PLYRA_GPU_EXPORT int32_t SlimCuda_GetDeviceInfo(SlimCudaDeviceInfo* out) {
    // Clears fields not set below, so the caller never reads leftovers from its own buffer.
    std::memset(out, 0, sizeof(*out));
    std::strcpy(out->name, "Fake RTX");
    out->smMajor = 8;
    out->smMinor = 6;
    // CUDA packs versions as 1000 * major + 10 * minor, so 12040 is 12.4 and 12010 below is 12.1.
    out->driverVersion = 12040;
    out->runtimeVersion = 12010;
    // 3 << 30 is 3221225472 bytes, or 3072 MiB. The ull suffix matters, because the shift would
    // overflow a 32-bit int.
    out->freeBytes = 3ull << 30;
    out->totalBytes = 8ull << 30;
    return 1;
}
PLYRA_GPU_EXPORT int32_t SlimCuda_IsAvailable(int32_t* smMajor, int32_t* smMinor, uint64_t* freeVram) {
#ifdef FAKE_REFUSE_DEVICE
    // Each output pointer is optional, and the numbers are filled in even though the device is
    // refused.
    if (smMajor) *smMajor = 6;
    if (smMinor) *smMinor = 1;
    if (freeVram) *freeVram = 0;
    return 0;
#else
    if (smMajor) *smMajor = 8;
    if (smMinor) *smMinor = 6;
    if (freeVram) *freeVram = 3ull << 30;
    return 1;
#endif
}
PLYRA_GPU_EXPORT SlimCudaSession SlimCuda_CreateSession() { return &g_session_token; }
PLYRA_GPU_EXPORT void SlimCuda_DestroySession(SlimCudaSession) {}
PLYRA_GPU_EXPORT int32_t SlimCuda_UploadMesh(SlimCudaSession, const ComputeMeshDesc* desc) {
    // Recorded before the triangle count is examined, so a failing upload leaves its descriptor
    // behind too.
    std::memcpy(g_last_mesh, desc, sizeof(*desc));
    // An empty mesh is the trigger for the failure path, which lets a test provoke a library error
    // through ordinary input.
    if (desc->tri_count == 0) {
        // What the real library does after a failing CUDA call.
        if (g_callback) g_callback(2, "cudaErrorMemoryAllocation", "/src/gpu/upload.cu", 77, "cudaMalloc(&tris)",
                                   1ull << 20, 8ull << 30);
        return 0;
    }
    return 1;
}
PLYRA_GPU_EXPORT int32_t SlimCuda_SyncUVsToGpu(SlimCudaSession, const float*, const float*, uint32_t) { return 1; }
PLYRA_GPU_EXPORT int32_t SlimCuda_UpdateConstraints(SlimCudaSession, const ComputeConstraintDesc*) { return 1; }
PLYRA_GPU_EXPORT int32_t SlimCuda_SolveMvcTutte(SlimCudaSession, const uint8_t*, const double*, const double*,
                                                double, int32_t) {
    return 1;
}
PLYRA_GPU_EXPORT int32_t SlimCuda_SolveLSCM(SlimCudaSession, const uint8_t*, const double*, const double*, double,
                                            int32_t) {
    return 1;
}
PLYRA_GPU_EXPORT int32_t SlimCuda_ReadbackUVs_F64(SlimCudaSession, double*, double*, uint32_t) { return 1; }
PLYRA_GPU_EXPORT int32_t SlimCuda_SyncUVsToGpu_F64(SlimCudaSession, const double*, const double*, uint32_t,
                                                   int32_t) {
    return 1;
}
#ifndef FAKE_OMIT_SOLVE_SLIM
PLYRA_GPU_EXPORT int32_t SlimCuda_SolveSLIM(SlimCudaSession, const ComputeSlimStepParams* params,
                                            ComputeSlimStepResult* result) {
    // Copies the whole struct, padding included. A field-by-field copy would lose the bytes the
    // binding test inspects.
    std::memcpy(g_last_params, params, sizeof(*params));
    std::memset(result, 0xAB, sizeof(*result));  // the adapter must copy fields, not bytes
    result->distortion_percent = 4.5f;
    // Echoes the request, so a limit of 7 comes back as 7 accepted iterations and shows that the
    // parameters arrived.
    result->accepted_iterations = params->max_iterations;
    result->success = 1;
    result->stop_reason = 2;
    // A negative limit makes the call fail by its return value, which is separate from the success
    // field in the result.
    return params->max_iterations >= 0 ? 1 : 0;
}
#endif
PLYRA_GPU_EXPORT int32_t SlimCuda_ReadbackUVs(SlimCudaSession, float*, float*, uint32_t) { return 1; }
PLYRA_GPU_EXPORT int32_t SlimCuda_ComputeDistortion(SlimCudaSession, float* pct, uint32_t* flipped) {
    if (pct) *pct = 1.25f;
    if (flipped) *flipped = 3;
    return 1;
}
PLYRA_GPU_EXPORT int32_t SlimCuda_PackFindBestPlacement(SlimCudaSession, uint32_t clusterIndex, int32_t,
                                                        ComputePackPlacement* out) {
    // Only cluster 0 can be placed. Other indices return before `out` is touched, so a caller can
    // check that its record survives a failed search.
    if (clusterIndex > 0) return 0;
    out->x = 5;
    out->y = 6;
    out->score = 696;
    out->variant_index = 0;
    out->found = 1;
    return 1;
}
// Always fails: a call with zero variants must never reach it.
PLYRA_GPU_EXPORT int32_t SlimCuda_PackRasterizeAndDilate(SlimCudaSession, const ComputePackContoursDesc*, double,
                                                         int32_t, int32_t, ComputePackVariantMeta*, uint32_t,
                                                         uint32_t*) {
    return 0;
}
#ifndef FAKE_OMIT_PACK_STAMP
// When this export is left out the library still binds, unlike SolveSLIM, whose absence makes the
// binding fail.
PLYRA_GPU_EXPORT int32_t SlimCuda_PackStampVariant(SlimCudaSession, uint32_t, int32_t, int32_t, bool) { return 1; }
#endif

}  // extern "C"
