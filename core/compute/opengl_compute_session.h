#pragma once
// The OpenGL 4.5 compute session: one uploaded mesh with its rest data,
// wedges renumbered into colour classes (the solve order), the vertex graph
// and incidence structures as combined CSR buffers, the linear-system and
// solver buffers, the renderer interop binding and the packing canvas.
//
// Every per-wedge GPU array is in solve order; the host tables translate
// to and from the caller's wedge order at every upload and readback.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/compute/gl_buffers.h"
#include "core/compute/gl_compute_context.h"
#include "core/compute/uv_compute.h"

namespace vesk_uv::compute {

// std430 shader records (little-endian).
struct TriRest {
    uint32_t v0, v1, v2;
    float area;
    float ix00, ix01, ix10, ix11;
};
static_assert(sizeof(TriRest) == 32);

struct WedgeMeta {
    float tgu, tgv;
    uint32_t lmask;  // bit 0 u locked, 1 v locked, 2 in place, 3 island anchor
    uint32_t island;
};
static_assert(sizeof(WedgeMeta) == 16);

// One level of the multigrid hierarchy. Level 0 is the session's own
// system (its buffers stay empty); coarse levels own their float operator
// ([off-diagonals | diagonal at max(nnz, 1)]) and V-cycle vectors. The
// restriction data lead to the next level and are empty on the last one.
struct MGLevel {
    uint32_t n = 0;
    uint32_t nnz = 0;
    uint32_t numColors = 0;
    std::vector<uint32_t> colorOffsets;
    gl::GlBuffer csr, diagA, b, z, agg, cnodesOff, cnodesIdx;
};

constexpr uint32_t kLockU = 1u, kLockV = 2u, kLockInPlace = 4u, kIslandAnchor = 8u;
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
constexpr uint32_t kMaxColorClasses = 256;

class OpenGLComputeSession final : public IUVComputeSession {
public:
    OpenGLComputeSession() = default;
    ~OpenGLComputeSession() override;
    OpenGLComputeSession(const OpenGLComputeSession&) = delete;
    OpenGLComputeSession& operator=(const OpenGLComputeSession&) = delete;

    ComputeBackendKind GetBackendKind() const override { return kComputeBackendOpenGL; }
    bool UploadMesh(const ComputeMeshDesc& desc) override;
    bool SyncUVsToGpu(const float* u, const float* v, uint32_t count) override;
    bool SyncUVsToGpuF64(const double* u, const double* v, uint32_t count, int32_t finalizeAfterTutte) override;
    bool UpdateConstraints(const ComputeConstraintDesc& desc) override;
    bool ReadbackUVs(float* u, float* v, uint32_t count) override;
    bool ReadbackUVsF64(double* u, double* v, uint32_t count) override;
    bool SolveMvcTutte(const uint8_t* pinFlags, const double* u, const double* v, double tolerance,
                       int32_t maxIterations) override;
    bool SolveLSCM(const uint8_t* pinFlags, const double* u, const double* v, double tolerance,
                   int32_t maxIterations) override;
    bool SolveSLIM(const ComputeSlimStepParams& params, ComputeSlimStepResult& result) override;
    bool ComputeDistortion(float& distortionPercent, uint32_t& flippedCount) override;
    bool ApplyIslandTransforms(const ComputeIslandTransform2D* transforms, uint32_t count) override;
    // No Direct3D 12 on this platform: the interop slots report failure.
    bool BindDx12SharedUV(void*, uint64_t, uint32_t, const uint32_t*, const uint32_t*) override { return false; }
    bool BindDx12SharedFence(void*) override { return false; }
    bool ScatterDx12UVs() override { return false; }
    bool ScatterDx12UVsSynced(uint64_t, uint64_t) override { return false; }
    void UnbindDx12SharedUV() override {}
    bool BindGLSharedUV(uint32_t glBuffer, uint64_t sizeBytes, uint32_t loopCount, const uint32_t* wedgeLoopOffsets,
                        const uint32_t* loopIndices) override;
    bool ScatterGLUVs() override;
    void UnbindGLSharedUV() override;
    void SetGLSharedUVWaitFence(uint64_t fence) override { glWaitFence = fence; }
    uint64_t TakeGLSharedUVDoneFence() override;
    bool PackInitCanvas(int32_t side) override;
    bool PackClearCanvas() override;
    bool PackUploadCanvas(const uint32_t* words, uint64_t wordCount) override;
    bool PackReadbackCanvas(uint32_t* words, uint64_t wordCount) override;
    bool PackRasterizeAndDilate(const ComputePackContoursDesc& desc, double unitsToGrid, int32_t gridRes,
                                int32_t paddingPx, std::vector<ComputePackVariantMeta>& metas,
                                std::vector<uint32_t>* dilatedMasks) override;
    bool PackFindBestPlacement(uint32_t clusterIndex, int32_t coarseStep, ComputePackPlacement& out) override;
    bool PackStampVariant(uint32_t variantIndex, int32_t x, int32_t y, bool unstamp) override;

    // Internal steps, run with the compute context current.
    void DestroyAll(const gl::GlProcs& p);
    bool BuildGraphOnGpu(const gl::GlProcs& p, uint32_t T, uint32_t V, uint32_t& E, std::vector<uint32_t>& toSolve,
                         std::vector<uint32_t>& order, std::vector<uint32_t>& offsets);
    // Jones-Plassmann colouring of a graph into scratch.work[0]; false when
    // a node is left without one of the classes the smoother sweeps.
    bool ColourGraph(const gl::GlProcs& p, uint32_t n, const gl::GlBuffer& off, const gl::GlBuffer& col,
                     uint32_t rounds, uint32_t seed0, std::vector<uint32_t>& offsets);
    // The coloured graph in colour order (a stable sort of (colour, node);
    // consumes the colours): forward and inverse permutations, row
    // offsets and columns, ascending in every row.
    bool PermuteByColour(const gl::GlProcs& p, uint32_t n, uint32_t E, const gl::GlBuffer& off,
                         const gl::GlBuffer& col, gl::GlBuffer& perm, gl::GlBuffer& inv, gl::GlBuffer& newOff,
                         gl::GlBuffer& newCol);
    bool BuildIncidenceOnGpu(const gl::GlProcs& p, uint32_t T, uint32_t V, uint32_t I,
                             const std::vector<WedgeMeta>& meta, uint32_t& boundaryPairs, uint32_t& metaWordBase);
    void ClearMGLevels(const gl::GlProcs& p);
    bool BuildMGHierarchy(const gl::GlProcs& p, int32_t axisMode, bool variant);
    bool RefreshMGOperators(const gl::GlProcs& p);
    bool AssembleSystem(const gl::GlProcs& p, uint32_t mode);
    bool ComputeIslandStats(const gl::GlProcs& p);
    bool PrepareLinearSystemForAxis(const gl::GlProcs& p, uint32_t axis, bool hardPin, double proxWeight,
                                    double gaugeWeight, double pinWeight);
    bool DispatchSpMV_F64(const gl::GlProcs& p, gl::GlBuffer& x, gl::GlBuffer& out, bool asResidual, int32_t curlSign,
                          gl::GlBuffer* other, uint32_t pinMask);
    bool SolveMGFCG_Scalar(const gl::GlProcs& p, uint32_t axis, int32_t maxIters, double tol, int32_t* itersOut,
                           double* relResidualOut);
    bool SolveCoupledFCG(const gl::GlProcs& p, int32_t maxIters, double tol);
    bool RunMGVCycle(const gl::GlProcs& p, gl::GlBuffer& b, gl::GlBuffer& z);
    bool CombineDxIntoDuv(const gl::GlProcs& p, int32_t axisMode, bool hard);
    bool ApplyDuvToUv(const gl::GlProcs& p, double alpha);
    bool ScaleShiftUv(const gl::GlProcs& p, double scale, double shiftU, double shiftV);
    bool FinalizePostTutteSession(const gl::GlProcs& p);
    bool ComputeDistortionImpl(const gl::GlProcs& p, float& percent, uint32_t& flipped);
    bool RunLocalStep(const gl::GlProcs& p, double minW2, double maxW2, double defectW2, double minDet,
                      bool markCrushed, double& sd, double& uf, double& area, uint32_t& flips);
    bool EvaluateLineSearchCandidate(const gl::GlProcs& p, double alpha, double minDet, uint32_t qf32, double& sd,
                                     double& uf, double& area, uint32_t& flips, uint32_t& fresh);
    bool ComputeFlipLimits(const gl::GlProcs& p, double& maxStep, double& tmaxAll, double& tmaxFar);
    bool UpdateProxMult(const gl::GlProcs& p, bool escalate);
    bool UpgradeDefectOneRing(const gl::GlProcs& p, bool dilate);
    bool RepairF32SnappedTris(const gl::GlProcs& p, int32_t axisMode, uint32_t& count);
    bool CheckBoundaryCrossings(const gl::GlProcs& p, double alpha, uint32_t qf32, bool& crossed);

    // Counts and host state.
    uint32_t triCount = 0;
    uint32_t wedgeCount = 0;
    uint32_t islandCount = 0;
    uint32_t sysNnz = 0;
    uint32_t boundaryEdgeCount = 0;
    uint32_t bndMetaWordBase = 0;
    uint32_t colorCount = 0;
    std::vector<uint32_t> colorOffsets;
    std::vector<uint32_t> wedgeToSolve;
    std::vector<uint32_t> solveToWedge;
    std::vector<WedgeMeta> baseWedgeMeta;
    std::vector<WedgeMeta> solveWedgeMeta;
    bool ready = false;
    bool mgStale = true;
    int32_t mgAxisMode = -1;
    bool mgVariant = false;
    uint32_t proxEscalated = 0;
    std::vector<MGLevel> mgLevels;
    // Passes and relative residual of the last linear solve (diagnostics).
    int32_t lastSolveIterations = 0;
    double lastSolveResidual = 0.0;
    gl::GpuBuildScratch scratch;

    // Geometry, topology and state buffers.
    gl::GlBuffer TriRestBuf, TriWork, WedgeMetaBuf, UVCur, Duv, DuvBackup, ExtraU32, InvPerm;
    gl::GlBuffer SysCsr, VTriCsr, IslVertCsr, BndCsr, BndEdge;
    gl::GlBuffer DiagBase, ABase, RhsUV, IslStats, DiagSolve, ASolve, RhsSolve, ASolveF32, XCur;
    gl::GlBuffer dx[2], r[2], z[2], p_hist[2], ap_hist[2];
    gl::GlBuffer b_f32, z_f32, MaskA, MaskB, Partial, Scalars, IslandTransforms, TriArea, IslScale, FlagWord;
    gl::GlBuffer WedgeLoopOff, WedgeLoopIdx;
    // Boundary crossing grid: cell counts, offsets, cursors, edge lists.
    gl::GlBuffer CellArr, CellOff, CellCur, CellSegs;

    // Interop state (only the OpenGL buffer binding exists here).
    bool glSharedBound = false;
    uint64_t glWaitFence = 0;
    uint64_t glDoneFence = 0;
    uint32_t glSharedBuffer = 0;
    uint32_t glLoopCount = 0;

    // Packing canvas.
    int32_t packCanvasSide = 0;
    uint32_t packCanvasWpr = 0;
    uint32_t packNumClusters = 0;
    uint32_t packNumAngles = 0;
    gl::GlBuffer packCanvas, packContourPts, packRingOff, packClusterOff, packCosSin, packMetas, packRawMasks,
        packDilatedMasks, packBestScore, packWgBest, packBestOut;
    std::vector<ComputePackVariantMeta> packMetasHost;

    gl::GlPersistentBuffer staging;
    gl::GlPersistentBuffer readbackStaging;

private:
    bool PinnedStart(const gl::GlProcs& p, const uint8_t* pinned, const double* u, const double* v, bool tutte,
                     double& cu, double& cv, double& s);
    bool FinishSolve(const gl::GlProcs& p, double cu, double cv, double s);
    bool IslandScales(const gl::GlProcs& p, uint32_t prog);
    // "slim_preheal_blocker.comp" with its CSR and two mask slots bound.
    void BindRepair(const gl::GlProcs& p, uint32_t prog, gl::GlBuffer& csr, gl::GlBuffer& a, gl::GlBuffer& b);
    void RepairDispatch(const gl::GlProcs& p, uint32_t prog, uint32_t mode, uint32_t submode, uint32_t count);
    void RepairColourSweep(const gl::GlProcs& p, uint32_t prog, uint32_t mode, uint32_t submode);
};

// A session on the process-wide compute context, or null when the context
// did not start.
std::unique_ptr<IUVComputeSession> CreateOpenGLComputeSession();

}  // namespace vesk_uv::compute
