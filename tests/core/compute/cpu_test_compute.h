#pragma once
// A CPU implementation of the compute-session interface for tests: it
// stands in for a GPU backend so that the GPU branches of the solvers run on
// a machine without one. LSCM with a pin mask and mean-value Tutte are solved
// exactly with Eigen; SLIM steps leave the UVs as they are unless a script
// says otherwise. Every call is counted, failures can be injected per
// operation or per call, and the renderer binds accept opaque handles and
// scatter into a host copy of the per-loop UV buffer.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/compute/uv_compute.h"

namespace plyra::testing {

// One scripted answer of SolveSLIM.
struct ScriptedSlimStep {
    bool returns = true;              // the call's bool result
    int32_t success = 1;
    int32_t iterations = -1;          // performed; -1: as many as asked
    float distortion = 0.0f;
    uint32_t flips = 0;
    uint8_t stopReason = 0;
    uint32_t curFlips = 0;
    double offsetU = 0.0;             // added to every u
    std::vector<std::pair<uint32_t, std::pair<double, double>>> setUVs{};  // wedge -> (u, v)
};

struct CpuComputeFaults {
    bool failUpload = false;
    bool failLscm = false;
    bool failTutte = false;
    bool failSlim = false;
    bool failReadback = false;
    int64_t nanReadbackIndex = -1;  // >= 0: that wedge reads back as NaN
    bool failPackRaster = false;
    bool packRasterDropMeta = false;  // returns one meta too few
    // Per-call failures: 1-based numbers of the calls that fail.
    std::vector<int> failSlimCalls, failReadbackCalls, failTutteCalls, failLscmCalls;
    std::vector<ScriptedSlimStep> slimScript;  // consumed in order, then the default step
    bool failBind = false;
    float distortionPercent = 0.0f;            // what ComputeDistortion reports
    uint32_t distortionFlips = 0;
};

struct CpuComputeCounters {
    int sessionsCreated = 0;
    int uploads = 0;
    int lscmSolves = 0;
    int tutteSolves = 0;
    int slimSteps = 0;
    int readbacks = 0;
    int constraintUpdates = 0;
    int packRasterCalls = 0;
    uint32_t lastUploadTris = 0;
    uint32_t lastUploadWedges = 0;
    uint32_t lastUploadIslands = 0;
    double lastLscmTolerance = 0.0;
    int32_t lastLscmIterations = 0;
    double lastTutteTolerance = 0.0;
    int32_t lastTutteIterations = 0;
    int32_t lastSlimIterations = 0;
    vesk_uv::compute::ComputeSlimStepParams lastSlimParams{};
    std::vector<uint8_t> lastLscmPins;
    std::vector<uint8_t> lastTuttePins;
    std::vector<uint8_t> lastConstraintPins;
    int syncsF32 = 0, syncsF64 = 0;
    int readbacksF32 = 0;
    std::vector<vesk_uv::compute::ComputeSlimStepParams> slimParamsLog;
    // Renderer binds and scatters.
    int dx12Binds = 0, glBinds = 0, fenceBinds = 0, dx12Unbinds = 0, glUnbinds = 0;
    int dx12Scatters = 0, dx12SyncedScatters = 0, glScatters = 0;
    std::vector<std::pair<uint64_t, uint64_t>> fenceValues;  // (wait, signal) of each ordered scatter
    std::vector<float> sharedUVs;                            // host copy of the bound buffer
    const void* boundDx12 = nullptr;
    const void* boundFence = nullptr;
    uint32_t boundGL = 0;
};

class CpuTestComputeSession final : public vesk_uv::compute::IUVComputeSession {
public:
    CpuTestComputeSession(const CpuComputeFaults* faults, CpuComputeCounters* counters,
                          vesk_uv::compute::ComputeBackendKind kind = vesk_uv::compute::kComputeBackendOpenGL);
    ~CpuTestComputeSession() override = default;

    vesk_uv::compute::ComputeBackendKind GetBackendKind() const override;
    bool UploadMesh(const vesk_uv::compute::ComputeMeshDesc& desc) override;
    bool SyncUVsToGpu(const float* u, const float* v, uint32_t count) override;
    bool SyncUVsToGpuF64(const double* u, const double* v, uint32_t count, int32_t) override;
    bool UpdateConstraints(const vesk_uv::compute::ComputeConstraintDesc& desc) override;
    bool ReadbackUVs(float* u, float* v, uint32_t count) override;
    bool ReadbackUVsF64(double* u, double* v, uint32_t count) override;
    bool SolveMvcTutte(const uint8_t* pinFlags, const double* u, const double* v, double tolerance,
                       int32_t maxIterations) override;
    bool SolveLSCM(const uint8_t* pinFlags, const double* u, const double* v, double tolerance,
                   int32_t maxIterations) override;
    bool SolveSLIM(const vesk_uv::compute::ComputeSlimStepParams& params,
                   vesk_uv::compute::ComputeSlimStepResult& result) override;
    bool ComputeDistortion(float& distortionPercent, uint32_t& flippedCount) override;
    bool ApplyIslandTransforms(const vesk_uv::compute::ComputeIslandTransform2D* transforms,
                               uint32_t count) override;
    bool BindDx12SharedUV(void* handle, uint64_t size, uint32_t loops, const uint32_t* offsets,
                          const uint32_t* loopIndices) override;
    bool BindDx12SharedFence(void* fence) override;
    bool ScatterDx12UVs() override;
    bool ScatterDx12UVsSynced(uint64_t waitValue, uint64_t signalValue) override;
    void UnbindDx12SharedUV() override;
    bool BindGLSharedUV(uint32_t buffer, uint64_t size, uint32_t loops, const uint32_t* offsets,
                        const uint32_t* loopIndices) override;
    bool ScatterGLUVs() override;
    void UnbindGLSharedUV() override;
    bool PackInitCanvas(int32_t) override { return false; }
    bool PackClearCanvas() override { return false; }
    bool PackUploadCanvas(const uint32_t*, uint64_t) override { return false; }
    bool PackReadbackCanvas(uint32_t*, uint64_t) override { return false; }
    // The packer's own CPU rasteriser behind the session interface.
    bool PackRasterizeAndDilate(const vesk_uv::compute::ComputePackContoursDesc& desc, double scale,
                                int32_t canvasSize, int32_t paddingPx,
                                std::vector<vesk_uv::compute::ComputePackVariantMeta>& metas,
                                std::vector<uint32_t>* words) override;
    bool PackFindBestPlacement(uint32_t, int32_t, vesk_uv::compute::ComputePackPlacement&) override {
        return false;
    }
    bool PackStampVariant(uint32_t, int32_t, int32_t, bool) override { return false; }

    bool HasMesh() const { return hasMesh_; }
    uint32_t WedgeCount() const { return wedges_; }

private:
    bool SolvePinned(const uint8_t* pinFlags, const double* u, const double* v, bool tutte);
    bool StoreLoopMap(uint64_t size, uint32_t loops, const uint32_t* offsets, const uint32_t* loopIndices);
    void Scatter();

    const CpuComputeFaults* faults_;
    vesk_uv::compute::ComputeBackendKind kind_;
    size_t scriptPos_ = 0;
    int slimCalls_ = 0, readbackCalls_ = 0, tutteCalls_ = 0, lscmCalls_ = 0;
    std::vector<uint32_t> loopOffsets_, loopIndices_;
    CpuComputeCounters* counters_;
    bool hasMesh_ = false;
    uint32_t wedges_ = 0;
    uint32_t islands_ = 0;
    std::vector<uint32_t> t0_, t1_, t2_;
    std::vector<double> gx1_, gy1_, gx2_, gy2_, area_;
    std::vector<uint32_t> wedgeIsland_;
    std::vector<double> u_, v_;
};

class CpuTestComputeBackend final : public vesk_uv::compute::IUVComputeBackend {
public:
    CpuTestComputeBackend() = default;
    vesk_uv::compute::ComputeBackendKind GetKind() const override { return kind; }
    const char* GetName() const override { return "CPU test backend"; }
    bool IsAvailable() const override { return available; }
    uint64_t GetFreeVramBytes() const override { return 0; }
    bool GetDeviceLuid(uint8_t*, uint32_t*) const override { return false; }
    bool SelectDeviceByLuid(const uint8_t*, int32_t*) override { return false; }
    std::unique_ptr<vesk_uv::compute::IUVComputeSession> CreateSession() override;

    bool available = true;
    bool failCreateSession = false;
    vesk_uv::compute::ComputeBackendKind kind = vesk_uv::compute::kComputeBackendOpenGL;
    CpuComputeFaults faults;
    CpuComputeCounters counters;
};

// Installs a backend as the manager's active backend for the lifetime of
// the object (tests only).
class ScopedComputeBackend {
public:
    explicit ScopedComputeBackend(vesk_uv::compute::IUVComputeBackend* backend);
    ~ScopedComputeBackend();
    ScopedComputeBackend(const ScopedComputeBackend&) = delete;
    ScopedComputeBackend& operator=(const ScopedComputeBackend&) = delete;
};

}  // namespace plyra::testing
