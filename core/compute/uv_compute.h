#pragma once
// The two interfaces through which every GPU-capable part of the program
// (unwrap, SLIM, packer, live relax) talks to a GPU: a backend per GPU
// technology that reports availability and creates sessions, and a session
// that holds one uploaded mesh, its UVs and solver state, an optional binding
// to a renderer's UV buffer, and a bit canvas for packing.
//
// The records are plain structures with a fixed binary layout: the CUDA
// session hands them to the separately loaded GPU library unchanged.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/compute/compute_records.h"

namespace vesk_uv::compute {

class IUVComputeSession {
public:
    virtual ~IUVComputeSession() = default;
    virtual ComputeBackendKind GetBackendKind() const = 0;
    virtual bool UploadMesh(const ComputeMeshDesc& desc) = 0;
    virtual bool SyncUVsToGpu(const float* u, const float* v, uint32_t count) = 0;
    virtual bool SyncUVsToGpuF64(const double* u, const double* v, uint32_t count,
                                 int32_t finalizeAfterTutte) = 0;
    virtual bool UpdateConstraints(const ComputeConstraintDesc& desc) = 0;
    virtual bool ReadbackUVs(float* u, float* v, uint32_t count) = 0;
    virtual bool ReadbackUVsF64(double* u, double* v, uint32_t count) = 0;
    virtual bool SolveMvcTutte(const uint8_t* pinFlags, const double* u, const double* v,
                               double tolerance, int32_t maxIterations) = 0;
    virtual bool SolveLSCM(const uint8_t* pinFlags, const double* u, const double* v,
                           double tolerance, int32_t maxIterations) = 0;
    virtual bool SolveSLIM(const ComputeSlimStepParams& params, ComputeSlimStepResult& result) = 0;
    virtual bool ComputeDistortion(float& distortionPercent, uint32_t& flippedCount) = 0;
    virtual bool ApplyIslandTransforms(const ComputeIslandTransform2D* transforms,
                                       uint32_t count) = 0;
    virtual bool BindDx12SharedUV(void* sharedResourceHandle, uint64_t sizeBytes,
                                  uint32_t loopCount, const uint32_t* wedgeLoopOffsets,
                                  const uint32_t* loopIndices) = 0;
    virtual bool BindDx12SharedFence(void* sharedFenceHandle) = 0;
    virtual bool ScatterDx12UVs() = 0;
    virtual bool ScatterDx12UVsSynced(uint64_t waitValue, uint64_t signalValue) = 0;
    virtual void UnbindDx12SharedUV() = 0;
    virtual bool BindGLSharedUV(uint32_t glBuffer, uint64_t sizeBytes, uint32_t loopCount,
                                const uint32_t* wedgeLoopOffsets,
                                const uint32_t* loopIndices) = 0;
    virtual bool ScatterGLUVs() = 0;
    virtual void UnbindGLSharedUV() = 0;
    // The fences around a write into a renderer's GL buffer: the renderer's
    // fence (a GL sync object of the shared group as an integer, 0 for none)
    // that the next scatter waits for before writing, and the fence the last
    // scatter left after its writes, handed over once (0 when none).
    virtual void SetGLSharedUVWaitFence(uint64_t /*fence*/) {}
    virtual uint64_t TakeGLSharedUVDoneFence() { return 0; }
    virtual bool PackInitCanvas(int32_t side) = 0;
    virtual bool PackClearCanvas() = 0;
    virtual bool PackUploadCanvas(const uint32_t* words, uint64_t wordCount) = 0;
    virtual bool PackReadbackCanvas(uint32_t* words, uint64_t wordCount) = 0;
    virtual bool PackRasterizeAndDilate(const ComputePackContoursDesc& desc, double unitsToGrid,
                                        int32_t gridRes, int32_t paddingPx,
                                        std::vector<ComputePackVariantMeta>& metas,
                                        std::vector<uint32_t>* dilatedMasks) = 0;
    virtual bool PackFindBestPlacement(uint32_t clusterIndex, int32_t coarseStep,
                                       ComputePackPlacement& out) = 0;
    virtual bool PackStampVariant(uint32_t variantIndex, int32_t x, int32_t y, bool unstamp) = 0;
};

class IUVComputeBackend {
public:
    virtual ~IUVComputeBackend() = default;
    virtual ComputeBackendKind GetKind() const = 0;
    virtual const char* GetName() const = 0;
    virtual bool IsAvailable() const = 0;
    virtual uint64_t GetFreeVramBytes() const = 0;
    virtual bool GetDeviceLuid(uint8_t* luid, uint32_t* nodeMask) const = 0;
    virtual bool SelectDeviceByLuid(const uint8_t* luid, int32_t* outIndex) = 0;
    virtual std::unique_ptr<IUVComputeSession> CreateSession() = 0;
};

}  // namespace vesk_uv::compute
