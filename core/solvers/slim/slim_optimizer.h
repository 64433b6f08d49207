#pragma once
// SLIM (scalable locally injective mapping) UV relaxer. An owner prepares a
// state once for a mesh and a polygon list (Initialize) and then improves the
// UVs of those polygons in place a few iterations at a time (Iterate). Tiers
// 1 and 2 keep one state per UV island; tier 3 solves the whole selection as
// one system, on the GPU through a compute session or on the CPU.
//
// This build prepares and iterates without moving any UV yet: Initialize
// records what it was asked to relax, and Iterate reports progress once per
// requested iteration and leaves the UVs as they are.

#include <Eigen/Core>
#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/compute/uv_compute.h"

class SharedMesh;
class UVConstraintManager;
class SlimGalerkinMG;

enum class SlimAxisMode : int32_t {
    Both = 0,
    UOnly = 1,
    VOnly = 2,
};

struct SlimHyperparameters {
    int32_t untangleIterations = 25;
    double flipWeightEpsilon = 1e-5;
    double minWeight = 1.0;
    double maxWeight = 100000.0;
    double energyRelTolerance = 1e-4;
    double absTolerance = 1e-6;
    double proximalWeight = 0.0;
    double anchorWeight = 1.0;
    double boundaryGuardWeight = 10000.0;
    double maxStepFraction = 0.85;
    double lineSearchShrink = 0.5;
    int32_t maxLineSearchTrials = 20;
    double energyBarrier = 1e-10;
    uint32_t multigridVertexThreshold = 32768;
    int32_t mgMaxIterations = 28;
    int32_t pcgMaxIterations = 20;
    int32_t pcgRefactorIterations = 8;
    double solveTolerance = 1e-6;
    double minHeightRatio = 0.001;
    bool debugLog = false;
    bool strictInjectivity = true;
    bool autoUntangle = true;
    bool keepAnchoredLayouts = true;
    bool forceUntangle = false;
    bool freshStart = false;
    bool unmirror = false;
    uint32_t tier2MinTriangles = 50000;
    uint32_t cpuTier3MinTriangles = 2500000;
    uint32_t parallelMinTriangles = 16384;
    uint32_t parallelMinVertices = 16384;
    uint32_t gpuTier3MinTriangles = 49152;
    bool gpuTier3Enabled = true;
    double tier3WeightCap = 512.0;
    bool prehealPockets = true;
    bool stepSchedule = false;
};

class SlimOptimizer {
public:
    using ProgressFn = std::function<bool(int, int, float)>;

    struct TriangleSoA {
        std::vector<uint32_t> vert0, vert1, vert2;
        std::vector<double> restInv00, restInv01, restInv10, restInv11;
        std::vector<double> restArea;
        std::vector<uint8_t> degenerate3D;
        std::vector<double> gradX0, gradX1, gradX2;
        std::vector<double> gradY0, gradY1, gradY2;
        std::vector<double> stiff00, stiff01, stiff02, stiff11, stiff12, stiff22;
        std::vector<double> weight;
        std::vector<double> target00, target01, target10, target11;

        void reserve(size_t n);
        void clear();
    };

    struct Island {
        std::vector<uint32_t> vertexWedges;
        std::vector<Eigen::Vector2d> positions;
        std::vector<double> splitU, splitV;
        std::vector<double> workU, workV;
        std::vector<bool> pinned;
        std::vector<bool> onBoundary;
        std::vector<std::pair<uint32_t, uint32_t>> boundaryEdges;
        TriangleSoA tris;
        Eigen::Vector2d centre = Eigen::Vector2d::Zero();
        double restArea3D = 0.0;
        double targetArea = 0.0;
        uint32_t anchorVertexU = 0;
        uint32_t anchorVertexV = 1;
        Eigen::SparseMatrix<double> laplacian;
        std::unique_ptr<Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower,
                                              Eigen::AMDOrdering<int>>>
            ldlt;
        bool ldltAnalyzed = false;
        bool useMultigrid = false;
        bool startProcessed = false;
        uint32_t badTriangleCount = 0;
        bool boundaryCrossing = false;
        bool mirrored = false;
        double mirrorAxisU = 0.0;
        bool positionsCurrent = false;
        int32_t acceptedIterations = 0;
        bool converged = false;
        std::vector<int32_t> diagPos, slotContribOffsets, slotContribs, vertexTriOffsets,
            vertexTriContribs;
        Eigen::VectorXd rhsU, rhsV, solU, solV;
        std::vector<double> pinDiagU, pinDiagV, savedDiag;
        std::vector<Eigen::Vector2d> direction, trialPositions, writePositions;
        std::vector<double> jacobiWeightSum;
        std::vector<Eigen::Vector2d> jacobiWeightedSum;
        std::vector<uint8_t> axisLock;
        std::vector<int32_t> boundaryEdgeFlags;
        std::vector<double> vertexScratch[6];
        Eigen::MatrixX2d pcgX, pcgB, pcgR, pcgZ, pcgP, pcgQ;
        std::vector<double> factoredValues;
        bool ldltFactorValid = false;
        bool refactorRequested = false;
        std::unique_ptr<SlimGalerkinMG> mgU, mgV;
        bool mgRebuildRequested = true;
        std::vector<Eigen::Vector2d> savedDirection;
        std::vector<uint8_t> repairMask;
        std::vector<int32_t> visitStamp;
        std::vector<std::vector<uint32_t>> workLists;
        int32_t visitStampCounter = 0;
        const UVConstraintManager* constraintsCachedFrom = nullptr;
        uint64_t constraintsCachedVersion = 0;
        std::vector<uint32_t> resolvedConstraints;
        std::vector<uint32_t> constrainedVertices;
        bool constraintsCacheValid = false;
        std::vector<Eigen::Vector2d> cleanBoundaryPositions;
        std::vector<uint32_t> boundaryVerticesSorted;
        double clearanceMargin = 0.0;
        bool boundaryCacheValid = false;
        std::vector<uint32_t> guardScratch;
        Eigen::VectorXd guardScratchU, guardScratchV;

        Island();
        Island(Island&&) noexcept;
        Island& operator=(Island&&) noexcept;
        ~Island();
        Island(const Island&) = delete;
        Island& operator=(const Island&) = delete;
    };

    // Whole-selection state of tier 3.
    struct Tier3FineState {
        bool active = false;
        Tier3FineState();
    };

    bool initialized = false;
    uint8_t tier = 1;
    uint64_t wedgeCount = 0;
    uint32_t repairedStartCount = 0;
    uint32_t lastFlippedCount = 0;
    int32_t lastAcceptedSteps = 0;
    bool lastConverged = false;
    const char* stallReason = "none";
    std::string solverLabel;
    std::vector<uint32_t> wedgeLoopOffsets;
    std::vector<uint32_t> wedgeLoops;
    std::vector<Island> islands;
    Tier3FineState tier3;
    SlimHyperparameters params;
    const UVConstraintManager* constraints = nullptr;
    uint32_t preparedMeshId = 0;
    uint32_t preparedPolyCount = 0;
    uint32_t preparedLoopCount = 0;
    uint32_t preparedVertexCount = 0;
    uint64_t topologyHashA = 0;
    uint64_t topologyHashB = 0;
    std::vector<uint32_t> preparedPolys;
    bool preparedReflectFlag = false;
    std::vector<uint64_t> hashScratch[4];
    std::unique_ptr<vesk_uv::compute::IUVComputeSession> computeSession;
    uint64_t boundDx12UVBuffer = 0;
    uint32_t boundGLUVBuffer = 0;
    void* boundDx12Fence = nullptr;
    uint64_t fenceWaitValue = 0;
    uint64_t fenceSignalValue = 0;
    bool deferReadback = false;
    bool gpuUVsPending = false;
    bool gpuTier3Active = false;
    bool gpuConstraintsDirty = true;
    uint64_t gpuConstraintsVersion = 0;

    SlimOptimizer();
    SlimOptimizer(SlimOptimizer&& other) noexcept;
    SlimOptimizer& operator=(SlimOptimizer&& other) noexcept;
    ~SlimOptimizer();
    SlimOptimizer(const SlimOptimizer&) = delete;
    SlimOptimizer& operator=(const SlimOptimizer&) = delete;

    void SetConstraintManager(const UVConstraintManager* manager);
    void Initialize(const SharedMesh& mesh, const std::vector<uint32_t>& polys);
    float Iterate(SharedMesh& mesh, int iterations, const ProgressFn& progress, SlimAxisMode axisMode,
                  bool liveMode);
    void Invalidate();
    uint64_t GetActiveTriangleCount() const;
    static void FormatDistortionStatus(char* buffer, size_t size, float distortion,
                                       uint32_t flippedCount);

    vesk_uv::compute::IUVComputeSession* AcquireExternalCudaSession();
    void SyncCudaUVsToMesh(SharedMesh& mesh);
    void UnbindDx12SharedUVBuffer();
    void UnbindGLSharedUVBuffer();

private:
    void ReleaseInterop();
    uint64_t boundConstraintsVersion_ = 0;
};
