#pragma once
// A CPU implementation of the compute-session interface for tests: it
// stands in for a GPU backend so that the GPU branches of the solvers run on
// a machine without one. LSCM with a pin mask and mean-value Tutte are solved
// exactly with Eigen; SLIM steps leave the UVs as they are. Every call is
// counted, and failures can be injected per operation.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/compute/uv_compute.h"

namespace plyra::testing {

struct CpuComputeFaults {
    bool failUpload = false;
    bool failLscm = false;
    bool failTutte = false;
    bool failSlim = false;
    bool failReadback = false;
    int64_t nanReadbackIndex = -1;  // >= 0: that wedge reads back as NaN
    bool failPackRaster = false;
    bool packRasterDropMeta = false;  // returns one meta too few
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
};

class CpuTestComputeSession final : public vesk_uv::compute::IUVComputeSession {
public:
    CpuTestComputeSession(const CpuComputeFaults* faults, CpuComputeCounters* counters);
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
    bool BindDx12SharedUV(void*, uint64_t, uint32_t, const uint32_t*, const uint32_t*) override {
        return false;
    }
    bool BindDx12SharedFence(void*) override { return false; }
    bool ScatterDx12UVs() override { return false; }
    bool ScatterDx12UVsSynced(uint64_t, uint64_t) override { return false; }
    void UnbindDx12SharedUV() override {}
    bool BindGLSharedUV(uint32_t, uint64_t, uint32_t, const uint32_t*, const uint32_t*) override {
        return false;
    }
    bool ScatterGLUVs() override { return false; }
    void UnbindGLSharedUV() override {}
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

    const CpuComputeFaults* faults_;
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
    vesk_uv::compute::ComputeBackendKind GetKind() const override {
        return vesk_uv::compute::kComputeBackendOpenGL;
    }
    const char* GetName() const override { return "CPU test backend"; }
    bool IsAvailable() const override { return available; }
    uint64_t GetFreeVramBytes() const override { return 0; }
    bool GetDeviceLuid(uint8_t*, uint32_t*) const override { return false; }
    bool SelectDeviceByLuid(const uint8_t*, int32_t*) override { return false; }
    std::unique_ptr<vesk_uv::compute::IUVComputeSession> CreateSession() override;

    bool available = true;
    bool failCreateSession = false;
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
