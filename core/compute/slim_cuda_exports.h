/*
 * Declares plain C entry points around an opaque session pointer, with the device queries and the
 * error callback standing apart from it. A handle from SlimCuda_CreateSession is the first
 * argument of the calls that upload, solve, transfer and pack, and it ends with
 * SlimCuda_DestroySession. Input and results cross as pointers to shared records or as bare
 * arrays. Looking up a symbol by name checks no types, so a changed signature or record layout
 * needs both the library and the main program rebuilt.
 */
#pragma once
// The C exports of the GPU library (libplyra_cuda.so). The library defines
// them; the main program never links against it but binds them by name at
// run time, taking each pointer type from the declarations here, so both
// sides are compiled against one text. Every export returns 1 for success
// and 0 for failure; records cross with the layouts of compute_records.h.

#include "core/compute/compute_records.h"

#if defined(PLYRA_BUILDING_GPU_LIBRARY)
// Keeps the symbols in the library's dynamic table even when it is built with hidden visibility;
// without that a lookup by name would not find them. In the main program the macro is empty.
#define PLYRA_GPU_EXPORT __attribute__((visibility("default")))
#else
#define PLYRA_GPU_EXPORT
#endif

// Filled by the library through the caller's pointer, so the field order and the fixed-width types
// are part of the binary interface.
struct SlimCudaDeviceInfo {
    char name[128];
    int32_t smMajor;
    int32_t smMinor;
    // To decode, divide by 1000 for the major number, then take the remainder divided by 10 for
    // the minor: 3020 gives 3 and 2.
    int32_t driverVersion;   // 1000 * major + 10 * minor
    int32_t runtimeVersion;  // same encoding
    uint64_t freeBytes;
    uint64_t totalBytes;
};
// 128 + 4 * 4 + 2 * 8 = 160. The two 64-bit fields start at offset 144, a multiple of 8, so there
// is no padding. A change of size stops the build on whichever side compiles this header.
static_assert(sizeof(SlimCudaDeviceInfo) == 160);

// There is no user-data pointer, so a handler must reach its own state by other means, such as a
// global.
typedef void (*SlimCudaErrorCallback)(int32_t cudaError, const char* errorName, const char* sourceFile,
                                      int32_t line, const char* expression, uint64_t freeVramBytes,
                                      uint64_t totalVramBytes);

// Being void*, it accepts any object pointer, so the compiler cannot catch a wrong handle passed
// as a session.
typedef void* SlimCudaSession;

extern "C" {

using vesk_uv::compute::ComputeConstraintDesc;
using vesk_uv::compute::ComputeIslandTransform2D;
using vesk_uv::compute::ComputeMeshDesc;
using vesk_uv::compute::ComputePackContoursDesc;
using vesk_uv::compute::ComputePackPlacement;
using vesk_uv::compute::ComputePackVariantMeta;
using vesk_uv::compute::ComputeSlimStepParams;
using vesk_uv::compute::ComputeSlimStepResult;

// Takes no session, so a callback cannot be registered for one session alone.
PLYRA_GPU_EXPORT void SlimCuda_SetErrorCallback(SlimCudaErrorCallback callback);
PLYRA_GPU_EXPORT int32_t SlimCuda_GetDeviceInfo(SlimCudaDeviceInfo* out);
PLYRA_GPU_EXPORT int32_t SlimCuda_IsAvailable(int32_t* smMajor, int32_t* smMinor, uint64_t* freeVram);
// Returns the handle itself in place of a status code. Each session created needs its own
// SlimCuda_DestroySession.
PLYRA_GPU_EXPORT SlimCudaSession SlimCuda_CreateSession();
PLYRA_GPU_EXPORT void SlimCuda_DestroySession(SlimCudaSession session);
// The stall-diagnosis text of the last SLIM step; one fixed address.
PLYRA_GPU_EXPORT const char* SlimCuda_GetLastStallDiag();
PLYRA_GPU_EXPORT int32_t SlimCuda_UploadMesh(SlimCudaSession session, const ComputeMeshDesc* desc);
// Single-precision counterpart of SlimCuda_SyncUVsToGpu_F64. The OpenGL session's method of this
// name accepts only a count equal to the uploaded wedge count.
PLYRA_GPU_EXPORT int32_t SlimCuda_SyncUVsToGpu(SlimCudaSession session, const float* u, const float* v,
                                               uint32_t count);
PLYRA_GPU_EXPORT int32_t SlimCuda_UpdateConstraints(SlimCudaSession session, const ComputeConstraintDesc* desc);
// No array length is passed, so the sizes of pinFlags, u and v must follow from the mesh already
// uploaded. u and v are const: the solved UVs do not come back through them but need a readback
// call.
PLYRA_GPU_EXPORT int32_t SlimCuda_SolveMvcTutte(SlimCudaSession session, const uint8_t* pinFlags,
                                                const double* u, const double* v, double tolerance,
                                                int32_t maxIterations);
// Has the same parameter list as SlimCuda_SolveMvcTutte, so the compiler would not notice if the
// two pointers were swapped when binding.
PLYRA_GPU_EXPORT int32_t SlimCuda_SolveLSCM(SlimCudaSession session, const uint8_t* pinFlags, const double* u,
                                            const double* v, double tolerance, int32_t maxIterations);
// C linkage allows no overloads, so the double version needs a name of its own.
PLYRA_GPU_EXPORT int32_t SlimCuda_ReadbackUVs_F64(SlimCudaSession session, double* u, double* v,
                                                  uint32_t count);
// In the OpenGL session a non-zero flag of this kind runs the post-Tutte step straight after the
// upload.
PLYRA_GPU_EXPORT int32_t SlimCuda_SyncUVsToGpu_F64(SlimCudaSession session, const double* u, const double* v,
                                                   uint32_t count, int32_t finalize);
PLYRA_GPU_EXPORT int32_t SlimCuda_SolveSLIM(SlimCudaSession session, const ComputeSlimStepParams* params,
                                            ComputeSlimStepResult* result);
PLYRA_GPU_EXPORT int32_t SlimCuda_ReadbackUVs(SlimCudaSession session, float* u, float* v, uint32_t count);
// Both results come back through pointers because the return value carries the status.
PLYRA_GPU_EXPORT int32_t SlimCuda_ComputeDistortion(SlimCudaSession session, float* distortionPercent,
                                                    uint32_t* flippedCount);
PLYRA_GPU_EXPORT int32_t SlimCuda_ApplyIslandTransforms(SlimCudaSession session,
                                                        const ComputeIslandTransform2D* transforms,
                                                        uint32_t count);
// The handle is a void*, so this header needs no Windows types. Apart from it, the arguments match
// those of SlimCuda_BindGLSharedUV.
PLYRA_GPU_EXPORT int32_t SlimCuda_BindDx12SharedUV(SlimCudaSession session, void* sharedResourceHandle,
                                                   uint64_t sizeBytes, uint32_t loopCount,
                                                   const uint32_t* wedgeLoopOffsets, const uint32_t* loopIndices);
PLYRA_GPU_EXPORT int32_t SlimCuda_ScatterDx12UVs(SlimCudaSession session);
PLYRA_GPU_EXPORT void SlimCuda_UnbindDx12SharedUV(SlimCudaSession session);
// A LUID is eight bytes, but the pointer carries no length, so the caller must supply an array at
// least that long.
PLYRA_GPU_EXPORT int32_t SlimCuda_GetDeviceLuid(uint8_t* luid, int32_t* nodeMask);
// A LUID identifies the same adapter to Direct3D and to CUDA, while their device indices need not
// agree.
PLYRA_GPU_EXPORT int32_t SlimCuda_SelectDeviceByLuid(const uint8_t* luid, int32_t* outIndex);
PLYRA_GPU_EXPORT int32_t SlimCuda_BindDx12SharedFence(SlimCudaSession session, void* sharedFenceHandle);
// Both values are 64-bit because a Direct3D 12 fence counts in 64 bits. They have meaning only for
// a fence shared through SlimCuda_BindDx12SharedFence.
PLYRA_GPU_EXPORT int32_t SlimCuda_ScatterDx12UVsSynced(SlimCudaSession session, uint64_t waitValue,
                                                       uint64_t signalValue);
// glBuffer is a plain uint32_t, the width of a GLuint, so no OpenGL header is needed here.
PLYRA_GPU_EXPORT int32_t SlimCuda_BindGLSharedUV(SlimCudaSession session, uint32_t glBuffer, uint64_t sizeBytes,
                                                 uint32_t loopCount, const uint32_t* wedgeLoopOffsets,
                                                 const uint32_t* loopIndices);
PLYRA_GPU_EXPORT int32_t SlimCuda_ScatterGLUVs(SlimCudaSession session);
PLYRA_GPU_EXPORT void SlimCuda_UnbindGLSharedUV(SlimCudaSession session);
// No canvas handle is returned or passed, so the canvas is reached only through its session.
PLYRA_GPU_EXPORT int32_t SlimCuda_PackInitCanvas(SlimCudaSession session, int32_t side);
PLYRA_GPU_EXPORT int32_t SlimCuda_PackClearCanvas(SlimCudaSession session);
PLYRA_GPU_EXPORT int32_t SlimCuda_PackUploadCanvas(SlimCudaSession session, const uint32_t* words,
                                                   uint64_t wordCount);
PLYRA_GPU_EXPORT int32_t SlimCuda_PackReadbackCanvas(SlimCudaSession session, uint32_t* words,
                                                     uint64_t wordCount);
// metaCapacity counts records in metas, not bytes. maskWordCount returns the number of 32-bit
// words, which the caller needs to size the array for SlimCuda_PackReadbackDilatedMasks: 10 words
// take 40 bytes.
PLYRA_GPU_EXPORT int32_t SlimCuda_PackRasterizeAndDilate(SlimCudaSession session,
                                                         const ComputePackContoursDesc* desc, double unitsToGrid,
                                                         int32_t gridRes, int32_t paddingPx,
                                                         ComputePackVariantMeta* metas, uint32_t metaCapacity,
                                                         uint32_t* maskWordCount);
PLYRA_GPU_EXPORT int32_t SlimCuda_PackReadbackDilatedMasks(SlimCudaSession session, uint32_t* words,
                                                           uint32_t wordCount);
PLYRA_GPU_EXPORT int32_t SlimCuda_PackFindBestPlacement(SlimCudaSession session, uint32_t clusterIndex,
                                                        int32_t coarseStep, ComputePackPlacement* out);
// unstamp is a C++ bool, unlike the int32_t flag finalize, so a pointer type written by hand with
// int32_t here would not match.
PLYRA_GPU_EXPORT int32_t SlimCuda_PackStampVariant(SlimCudaSession session, uint32_t variantIndex, int32_t x,
                                                   int32_t y, bool unstamp);

}  // extern "C"
