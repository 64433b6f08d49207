#pragma once
// SLIM (scalable locally injective mapping) UV relaxer. An owner prepares a
// state once for a mesh and a polygon list (Initialize) and then improves the
// UVs of those polygons in place a few iterations at a time (Iterate). Tiers
// 1 and 2 keep one state per UV island; tier 3 solves the whole selection as
// one system, on the GPU through a compute session or on the CPU.
//
// Tier 3 runs in a compute session when the active backend is ready and the
// selection is large enough, otherwise on the CPU (multigrid global steps);
// a failing GPU step moves it to the CPU for good.

#include <Eigen/Core>
#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/compute/uv_compute.h"
#include "core/history/uv_constraint_manager.h"
#include "core/solvers/slim/ldlt_held_rows.h"
#include "core/solvers/slim/slim_fixed_pattern_ldlt.h"

namespace vesk_uv::compute {
struct WorkSpan;
}

#include <cstdio>
#include <span>

class SharedMesh;
class HalfEdgeMesh;
class SlimGalerkinMG;
namespace vesk_uv {
struct FoldoverRepairResult;
}
namespace slim_tier3 {
struct IslandStartPlan;
struct Tier3StartSetup;
}

// Stream of the solver's "[SLIM]" debug lines, or null (see the .cpp).
std::FILE* SlimDebugSink(bool debugLog);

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
    // An island on the direct solver of at least this many vertices factors
    // every step's matrix anew instead of running a PCG on the last factor
    // (0: none does). A relax of a few rounds from a layout far from
    // relaxed moves the weights so much a step that the PCG took 5-9 steps
    // even one step after a refactor: a 24k-vertex island spent 4.8 s in
    // its solves, 1.6 s with a factor and one solve of both axes a step.
    uint32_t factorEveryStepVertices = 0;
    // After a PCG on the last factor fails, the next step refactors without
    // trying it; each further failure in a row skips twice as many steps as
    // the one before, up to this many, and a try that converges ends the
    // skipping (0: every step tries). Where the weights move far from step
    // to step, a try on the factor of the step before runs all its steps
    // and fails, at about twice a refactorisation's cost, and the try after
    // a failed one mostly fails too.
    int32_t staleFactorMostSkips = 0;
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
    // The global step's multigrid solve ends where it stalls near its
    // tolerance (SlimGalerkinMG::stopOnStall): the line search takes a
    // part of the step anyway, and on a large island far from relaxed a
    // stalled solve ran to its step cap for little.
    bool solveStopOnStall = false;
    // The most multigrid steps of each border guard correction. A correction
    // from zero takes 3-9 steps where the island's hierarchy converges; where
    // it does not, the steps past that hold nothing more: on a 1.66M-triangle
    // character's 208k-vertex chart every correction ran to 32 steps at 2-6e-2
    // of its right-hand side (against 1e-2), 140-250 ms a pass, more than the
    // pass's own solve. The held vertices take their groups' motion under
    // their pins' weight within the first steps, and the search after the
    // correction judges the step by its energy and its crossings.
    int32_t guardCorrectionMostSteps = 32;
    // Islands above this many vertices (0: none) solve a pass near
    // isometric to looseTailSolveTolerance of its start residual instead of
    // 1e-4, but for the last two passes asked. On such an island the
    // multigrid solve is most of a pass and the passes end before the
    // island converges, so the tighter solve buys nothing the next pass
    // keeps: on a 3.8M-triangle midpoint body's 545k- and 446k-vertex
    // islands (30 passes) 3e-3 took a quarter fewer multigrid steps (339
    // and 343 against 451 and 455) and left their energies within 2e-4 of
    // the tighter solve's (E/A 4.1106 and 4.0286 against 4.1100 and
    // 4.0291); 5e-3 let the second rise to 4.0326.
    uint32_t looseTailSolveVertices = 0;
    double looseTailSolveTolerance = 3e-3;
    // The per-island tiers measure the layout's distortion after every pass
    // for the progress callback's figure. A caller that reports progress
    // without the figure turns this off: the distortion is then measured
    // once, after the last pass (a measure per pass cost about 6 % of the
    // unwrap's relax at a million triangles).
    bool measureEveryPass = true;
    // Without the per-pass measure, the distortion Iterate returns is
    // measured once after the last pass. A caller that drops the figure
    // turns this off too: the unwrap's batches threw away a measure over
    // each batch's triangles, partly one thread's (its sums in triangle
    // order), while the batch's team waited.
    bool measureAtEnd = true;
    // The per-island tiers write the layout back into the mesh after every
    // pass, for a caller that looks at it between passes (the hold-Space
    // relax draws it). A caller that looks only at the end turns this off:
    // the layout is then written once, after the last pass (or the pass a
    // cancel stopped at), the same bits.
    bool writeEveryPass = true;
    // A triangle of an island's own tiers weighs at least this share of the
    // island's mean triangle area in the energy (0: its own area). Raised
    // for a relax judged by its worst triangles by count: tiny triangles a
    // layout blew up weigh next to nothing by area, and the relax left them.
    double restAreaFloor = 0.0;
    // A triangle of an island's own tiers whose energy at the island's own
    // scale (its UV area given its 3D area) lies above `tailWeightLine` as
    // the island stands when prepared weighs `tailWeight` times its rest
    // area (0: none). A relax judged by the count above a line: by area,
    // the island's optimum leaves those triangles where they lie.
    double tailWeightLine = 0.0;
    double tailWeight = 1.0;
    // Passes past the requested iterations that an island solved on the
    // multigrid (more vertices than multigridVertexThreshold) may take, one
    // at a time, while each takes at least `tailFall` of its triangles off
    // those above the line of its worst percent as the next-to-last
    // requested pass left it (0: none). A relax judged by its worst
    // triangles by count: the energy by area of an island still relaxing
    // stops falling fast long before its worst triangles do. Only the
    // per-island tiers take them.
    int32_t tailPasses = 0;
    double tailFall = 0.05;
    double tailFloor = 0.25;
    // Islands of more vertices than this take none of them (0: no bound).
    uint32_t tailMostVertices = 0;
};

class SlimOptimizer {
public:
    using ProgressFn = std::function<bool(int, int, float)>;
    using LdltSolver = slim_detail::FixedPatternLdlt;

    // An island's triangles are numbered below this (its slot lists pack a
    // triangle and two corners into 32 bits): 268 million, far above what
    // the memory of a machine relaxes as one island.
    static constexpr uint32_t kMaxIslandTriangles = 1u << 28;
    // One incidence of a vertex (or wedge) in a triangle, packed: these
    // lists hold three a triangle and the slot lists nine, which at 8 bytes
    // each (the padding of a byte beside a word) made 48 B a triangle.
    struct TriRHSContrib {
        uint32_t tri : 30 = 0;
        uint32_t corner : 2 = 0;
    };
    // One triangle stiffness entry that sums into a stored matrix entry.
    struct SlotContrib {
        uint32_t tri : 28 = 0;
        uint32_t colCorner : 2 = 0;
        uint32_t rowCorner : 2 = 0;
    };
    static_assert(sizeof(TriRHSContrib) == 4 && sizeof(SlotContrib) == 4);
    struct DistortionMetrics {
        float distortion = 0.0f;
        uint32_t flipped = 0;
    };
    // Work state of the line-search boundary guard.
    struct GuardScratch {
        std::vector<Eigen::Vector2d> savedDirection;
        std::vector<uint8_t> pinFlag;
        std::vector<uint32_t> collected, pinnedList, constrainedList;
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        std::vector<uint32_t> parent;
        std::vector<int32_t> clusterIndex;
        std::vector<double> pinDiagUCopy, pinDiagVCopy, offsetU, offsetV;
        std::vector<Eigen::Vector2d> bestPositions;
        Eigen::VectorXd residualU, residualV;
        std::vector<double> pinnedWeights;  // beside pinnedList
        vesk_uv::LdltHeldRows heldRows;
    };

    struct TriangleSoA {
        std::vector<uint32_t> vert0, vert1, vert2;
        std::vector<double> restInv00, restInv01, restInv10, restInv11;
        std::vector<double> restArea;
        std::vector<uint8_t> degenerate3D;
        // The gradients of corner 0; those of corners 1 and 2 are the rest
        // inverse itself (x: restInv00, restInv10; y: restInv01,
        // restInv11), not kept twice.
        std::vector<double> gradX0, gradY0;
        std::vector<double> stiff00, stiff01, stiff02, stiff11, stiff12, stiff22;
        std::vector<double> weight;
        std::vector<double> target00, target01, target10, target11;

        void reserve(size_t n);
        void clear();
    };

    // Wall time of the per-island iterations by phase, in ms: the local
    // step with the matrix and right-hand sides, the global solve, the step
    // selection (line search and its energies), and the write-back with the
    // distortion measure after each pass. For the benchmark; the solver
    // reads none of it.
    struct PhaseMs {
        double local = 0.0, solve = 0.0, step = 0.0, measure = 0.0;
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
        std::unique_ptr<LdltSolver> ldlt;
        bool ldltAnalyzed = false;
        bool useMultigrid = false;
        bool startProcessed = false;
        uint32_t badTriangleCount = 0;
        bool boundaryCrossing = false;
        bool mirrored = false;
        double mirrorAxisU = 0.0;
        bool positionsCurrent = false;
        int32_t acceptedIterations = 0;
        double passMu = 1.0;
        // The energy and flip count of `positions` as the last call's
        // accepted step left them, for the next call of the same pass
        // loop (IterateSpan clears it at its start and end: nothing else
        // moves the positions between its passes).
        bool carriedEnergyValid = false;
        int32_t carriedFlips = 0;
        double carriedEnergy = 0.0;
        PhaseMs phaseMs;  // this island's share (islands may run side by side)
        bool converged = false;
        std::vector<int32_t> diagPos, slotContribOffsets;
        std::vector<SlotContrib> slotContribs;
        std::vector<uint32_t> vertexTriOffsets;
        std::vector<TriRHSContrib> vertexTriContribs;
        Eigen::VectorXd rhsU, rhsV, solU, solV;
        std::vector<double> pinDiagU, pinDiagV, savedDiag;
        std::vector<Eigen::Vector2d> direction, trialPositions, writePositions;
        std::vector<double> jacobiWeightSum;
        std::vector<Eigen::Vector2d> jacobiWeightedSum;
        std::vector<uint8_t> axisLock;
        std::vector<int32_t> boundaryEdgeFlags;
        std::vector<double> vertexScratch[6];
        Eigen::MatrixX2d pcgX, pcgB, pcgR, pcgZ, pcgP, pcgQ;
        std::vector<double> pcgPairs;  // the matrix times both columns, row by row
        std::vector<double> factoredValues;
        bool ldltFactorValid = false;
        bool refactorRequested = false;
        // Steps left that refactor without a try on the last factor, and
        // how many the next failed try sets (staleFactorMostSkips).
        int32_t staleFactorSkips = 0;
        int32_t staleFactorNextSkips = 1;
        std::unique_ptr<SlimGalerkinMG> mgU, mgV;
        // The diagonal each hierarchy's levels were last summed from.
        std::vector<double> mgUDiagSeen, mgVDiagSeen;
        bool mgRebuildRequested = true;
        std::vector<Eigen::Vector2d> savedDirection;
        std::vector<uint8_t> repairMask;
        std::vector<int32_t> visitStamp;
        std::vector<std::vector<uint32_t>> workLists;
        int32_t visitStampCounter = 0;
        const UVConstraintManager* constraintsCachedFrom = nullptr;
        uint64_t constraintsCachedVersion = 0;
        std::vector<UVConstraintManager::ResolvedIslandConstraint> resolvedConstraints;
        std::vector<uint32_t> constrainedVertices;
        bool constraintsCacheValid = false;
        std::vector<Eigen::Vector2d> cleanBoundaryPositions;
        std::vector<uint32_t> boundaryVerticesSorted;
        double clearanceMargin = 0.0;
        bool boundaryCacheValid = false;
        GuardScratch guardScratch;
        // Triangles from `meshTriangles` on are the other cuts of quads a
        // host may cut along either diagonal (two a quad, sound in 3D under
        // both): a light term each while it runs counter-clockwise, so that
        // the relax never bends a convex quad, and none while it does not
        // (slim_other_cuts.cpp). Everything that treats the triangles as
        // the island's mesh reads those below `meshTriangles` only.
        size_t meshTriangles = 0;
        // The least rest area of the island's own triangles that a rest-area
        // floor may raise, and their mean, as the preparation found them
        // before any floor (RestAreaFloorRaisesNone).
        double leastFloorableRest = -1.0, meanRest = 0.0;
        std::vector<double> otherCutArea;  // per other-cut triangle: its rest area at full weight
        // Pins the preparation itself set (wedges welded to polygons outside
        // the selection); kept so that a reused preparation can rebuild
        // `pinned` from the mesh's current pins plus these.
        std::vector<bool> preparationPinned;
        // The last OptimizeIsland call ended at a stationary point (no move
        // left); the island's own `converged` flag is not set by that.
        bool stationary = false;

        Island();
        Island(Island&&) noexcept;
        Island& operator=(Island&&) noexcept;
        ~Island();
        Island(const Island&) = delete;
        Island& operator=(const Island&) = delete;
    };

    // Whole-selection state of tier 3: one system of canonical UV wedges
    // over every selected triangle, solved on the CPU with the multigrid.
    struct Tier3FineState {
        bool active = false;
        bool workingUVsCurrent = true;
        uint32_t wedgeCount = 0;
        uint32_t faceCount = 0;
        uint32_t islandCount = 0;
        // per wedge
        std::vector<uint32_t> wedgeVertex;
        std::vector<float> wedgeUf, wedgeVf;
        std::vector<double> wedgeUd, wedgeVd;
        std::vector<uint32_t> wedgeIsland;
        std::vector<uint8_t> wedgePinKind;    // 1 mesh pin, 2 held by a constraint
        std::vector<uint8_t> wedgeFixedAxes;  // 1 u, 2 v, 4 follows the mesh
        std::vector<float> wedgeTargetU, wedgeTargetV;
        // mirrored islands (solved as u' = 2 axis - u)
        std::vector<uint8_t> islandMirrored;
        std::vector<double> islandMirrorAxisU;
        bool anyIslandMirrored = false;
        // per face
        std::vector<uint32_t> faceWedge0, faceWedge1, faceWedge2, facePolygon;
        std::vector<float> faceRestInv0, faceRestInv1, faceRestInv2, faceRestInv3;
        std::vector<float> faceRestArea, faceRestAreaUnscaled;
        std::vector<double> faceRestInv0d, faceRestInv1d, faceRestInv2d, faceRestInv3d;
        std::vector<double> faceRestAreaD;
        std::vector<uint8_t> faceDegenerate;
        // mesh synchronisation
        std::vector<float> meshPrevU, meshPrevV, syncedU, syncedV;
        bool syncedUVsValid = false;
        std::vector<uint8_t> syncChanged;
        std::vector<uint8_t> faceInRepairPatch;
        // incidence and pattern
        std::vector<uint32_t> wedgeTriOffsets;
        std::vector<TriRHSContrib> wedgeTriEntries;
        // Position of the incidence's other two wedges from the start of the
        // wedge's row (-1: search the row). 32-bit: rows may be long.
        std::vector<int32_t> entryColLo, entryColHi;
        std::vector<uint32_t> islandWedgeOffsets, islandWedges;
        std::vector<uint32_t> islandFaceOffsets, islandFaces;
        std::vector<uint32_t> islandAnchor;
        std::vector<double> islandRestArea;
        std::vector<std::pair<double, double>> islandCentroid;
        std::vector<std::vector<std::pair<uint32_t, uint32_t>>> islandBoundaryEdges;
        // working storage of the CPU iteration
        std::vector<double> faceWeight, faceTarget0, faceTarget1, faceTarget2, faceTarget3;
        std::vector<int32_t> csrRowPtr, csrCols, csrDiag;
        std::vector<double> csrValues;
        std::vector<double> extraDiagU, extraDiagV, rhsU, rhsV, solU, solV, dirU, dirV;
        std::vector<double> mDiag, mDiagAux;
        std::vector<double> trialU, trialV;
        std::vector<uint8_t> subsetWedgeMask;
        std::vector<uint32_t> faceStamp;
        std::vector<uint32_t> islandPassScratch0, islandPassScratch1, islandPassScratch2,
            islandPassScratch3;
        uint32_t stampCounter = 0;
        // line-search working arrays (per wedge / per face)
        std::vector<double> stepBackupU, stepBackupV;
        std::vector<uint8_t> stepVertexState;
        std::vector<uint32_t> stepTriStamp;
        // solvers and flags
        std::unique_ptr<SlimGalerkinMG> mgU, mgV;
        bool csrPatternBuilt = false;
        bool rebuildMultigrid = true;
        int32_t iterationCount = 0;
        bool converged = false;

        Tier3FineState();
        Tier3FineState(Tier3FineState&&) noexcept;
        Tier3FineState& operator=(Tier3FineState&&) noexcept;
        ~Tier3FineState();
        Tier3FineState(const Tier3FineState&) = delete;
        Tier3FineState& operator=(const Tier3FineState&) = delete;
        void clear();
    };

    bool initialized = false;
    uint8_t tier = 1;
    uint64_t wedgeCount = 0;
    uint32_t repairedStartCount = 0;
    // The boundary guard's work since the optimizer was made: the steps it
    // took over from the line search, its correction solves and their
    // multigrid steps. On large islands a correction costs about as much
    // as the iteration's own solve, so these tell where a relax's time
    // went. The islands run side by side: the figures are added atomically
    // and, being sums, do not depend on the order.
    struct GuardFigures {
        uint64_t steps = 0, solves = 0, solveSteps = 0;
    };
    mutable GuardFigures guardFigures;
    // The multigrid steps of the passes' own global solves (the guard's
    // corrections are counted above), added as the guard's are.
    struct PassSolveFigures {
        uint64_t solves = 0, steps = 0;
    };
    mutable PassSolveFigures passSolveFigures;
    void CountPassSolve(int steps) const {
        std::atomic_ref<uint64_t>(passSolveFigures.solves).fetch_add(1, std::memory_order_relaxed);
        std::atomic_ref<uint64_t>(passSolveFigures.steps)
            .fetch_add(uint64_t(std::max(steps, 0)), std::memory_order_relaxed);
    }
    void CountGuardStep() const {
        std::atomic_ref<uint64_t>(guardFigures.steps).fetch_add(1, std::memory_order_relaxed);
    }
    void CountGuardSolve(int solveSteps) const {
        std::atomic_ref<uint64_t>(guardFigures.solves).fetch_add(1, std::memory_order_relaxed);
        std::atomic_ref<uint64_t>(guardFigures.solveSteps)
            .fetch_add(uint64_t(std::max(solveSteps, 0)), std::memory_order_relaxed);
    }
    mutable uint32_t lastFlippedCount = 0;  // written by the const distortion measure
    int32_t lastAcceptedSteps = 0;
    // Passes of the last relax that its large islands ran apart, each on
    // its own lane (slim_passes_apart.cpp).
    int32_t lastPassesApart = 0;
    double measureMs = 0.0;  // PhaseMs::measure of the per-island tiers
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
    void* boundDx12UVBuffer = nullptr;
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
    // `welded`: the caller's half-edge structure of the same polygons (built
    // without the UV split), used instead of a new one when the current UVs
    // split it nowhere.
    // `weldedIslands` (with `welded`): only those islands of it, `polys`
    // being their faces; the tables are then sized by those islands (the
    // wedge offsets alone by the structure), and each island comes out as
    // a preparation of the whole structure would lay it out; such a
    // preparation keeps no key for a later Initialize to reuse (its caller
    // lets it go after one relax).
    void Initialize(const SharedMesh& mesh, const std::vector<uint32_t>& polys,
                    const HalfEdgeMesh* welded = nullptr, std::span<const uint32_t> weldedIslands = {});
    // Initialize for an owner that relaxes once and lets the optimizer go:
    // the same preparation, but no key for a later Initialize to reuse (nor
    // the one of the preparation it replaced). The key's two fingerprints
    // walk the whole mesh's seams and corners, 11 ms at one thread on a
    // million-triangle mesh for each island the unwrap's checks relaxed.
    void InitializeForOneRelax(const SharedMesh& mesh, const std::vector<uint32_t>& polys,
                               const HalfEdgeMesh* welded = nullptr, std::span<const uint32_t> weldedIslands = {});
    // True where a rest-area floor of `floor` (SlimHyperparameters::
    // restAreaFloor) raises no triangle of any island prepared: each one's
    // rest area is at least that share of its island's mean already, and a
    // relax on that floor is the relax on any lower floor, to the bit. False
    // before a preparation, and on the whole-selection tier.
    bool RestAreaFloorRaisesNone(double floor) const;
    // Tier for a selection of T triangles (3 falls back to the per-island
    // tiers while the whole-selection tier cannot be prepared).
    uint8_t ChooseTier(uint64_t triangles) const;
    float Iterate(SharedMesh& mesh, int iterations, ProgressFn progress, SlimAxisMode axisMode,
                  bool liveMode);
    float IterateSpan(std::span<float> uvs, int iterations, ProgressFn progress,
                      SlimAxisMode axisMode, bool liveMode);
    void Invalidate();
    // Invalidates and gives back the memory of the preparation (islands,
    // whole-selection state, wedge tables), which Invalidate keeps for the
    // next one: for an owner whose solver state has no further use (a new
    // mesh, a job whose result replaced the layout), on a large mesh the
    // preparation holds hundreds of bytes a triangle.
    void ReleasePreparation();
    uint64_t GetActiveTriangleCount() const;
    static void FormatDistortionStatus(char* buffer, size_t size, float distortion,
                                       uint32_t flippedCount);

    // --- distortion ---
    float ComputeDistortion(const SharedMesh& mesh) const;
    DistortionMetrics ComputeDistortionMetrics(const SharedMesh& mesh) const;
    // The per-island tiers' phase times since Initialize, over all islands.
    PhaseMs PhaseTimes() const;

    // --- reuse ---
    void ComputeTopologyHashes(const SharedMesh& mesh, uint64_t& hashA, uint64_t& hashB) const;
    bool CanReuseTopology(const SharedMesh& mesh, const std::vector<uint32_t>& polys) const;
    bool RefreshUVsFromMeshIfCompatible(const SharedMesh& mesh);
    // Takes the UVs of edited polygons into the tier-3 state.
    bool SyncModifiedPolysFromMesh(const SharedMesh& mesh, const std::vector<uint32_t>& polys);

    // --- region relax (brush) ---
    float RelaxRegionROI(SharedMesh& mesh, float centreU, float centreV, float radius,
                         float strength, bool strict, int iterations,
                         std::span<const uint32_t> candidates,
                         std::span<const uint32_t> firstLoops) const;

    // --- per-island building blocks ---
    static void ComputeSVD2x2(const double J[2][2], double& s1, double& s2, double R[2][2],
                              double U[2][2], double V[2][2]);
    static void ComputeSVD2x2(const float J[2][2], float& s1, float& s2, float R[2][2],
                              float U[2][2], float V[2][2]);
    void BuildStaticLaplacianPattern(Island& island, bool parallel) const;
    void EnsureIslandConstraintsCached(Island& island, bool) const;
    void InjectIslandConstraints(Island& island, double absoluteWeight, double diagFloor,
                                 int& uCount, int& vCount, bool& anisotropic) const;
    int SolveIslandMG(Island& island, bool solveU, bool solveV, bool anisotropic,
                      int maxIterations, double tolerance, bool parallel,
                      double* relativeResidual, bool keepHierarchy, bool stopOnStall = false,
                      double rhsTolerance = 0.0) const;
    int SolveIslandFactorPCG(Island& island, bool solveU, bool solveV, int maxIterations,
                             double tolerance, double* relativeResidual) const;
    double ComputeIslandEnergy(const Island& island, const std::vector<Eigen::Vector2d>& positions,
                               double flipThreshold, int& flipped, bool parallel) const;
    void EnsureBijectiveInitialEmbedding(Island& island, const SharedMesh& mesh,
                                         std::span<const uint32_t> wedgeLoopOffsets,
                                         std::span<const uint32_t> wedgeLoops);
    // One more island whose start was mended; islands are prepared side by
    // side, so the count is added to atomically.
    void CountRepairedStart() { std::atomic_ref<uint32_t>(repairedStartCount).fetch_add(1, std::memory_order_relaxed); }
    bool TryPinnedTutteRecovery(Island& island, double absoluteWeight, double flipThreshold,
                                bool allowParallel, int& flips, double& energy) const;
    int OptimizeIsland(Island& island, int iterations, SlimAxisMode axisMode, bool allowParallel,
                       bool continuous, int firstIteration = 0, int totalIterations = 0) const;
    // The passes past the requested `iterations` (SlimHyperparameters::
    // tailPasses) of the islands `large[j]` whose triangles above `line[j]`
    // (`above[j]` of them before the last requested pass) keep falling;
    // the steps accepted.
    int RunTailPasses(const std::vector<size_t>& large, const std::vector<double>& line,
                      const std::vector<uint64_t>& above, int iterations, SlimAxisMode axisMode, bool allowParallel,
                      bool inLanes);
    // An island stopped by the energy test while its worst triangles may
    // still be falling: the line of its worst percent when it stopped (or
    // where it was drawn again), the count above it after its last pass,
    // its short passes in a row, whether it is let go; the lowest count a
    // pass left and that pass's layout.
    struct TailHold {
        double line = -1.0;
        uint64_t last = 0;
        int misses = 0;
        bool over = false;
        uint64_t bestCount = 0;
        std::vector<Eigen::Vector2d> best;
    };
    // After each requested pass: a large island `large[j]` that the pass
    // made converged (`wasConverged[j]` false), or one held already, goes on
    // for another pass, its converged flag cleared, while each pass takes
    // `tailFall` of its triangles off those above its line; let go, it
    // stops with its best pass's layout. Whether any goes on.
    bool HoldConvergedTails(const std::vector<size_t>& large, const std::vector<uint8_t>& wasConverged,
                            std::vector<TailHold>& hold, bool allowParallel);
    // The requested passes [done, last) of the large islands `large[live[j]]`,
    // each on a lane of its own (`widths`), every island running its passes
    // through while it knows the relax goes on (slim_passes_apart.cpp).
    struct PassesApart {
        int done = 0;          // passes every island has run
        int steps = 0;         // the steps the passes took, as the pass loop adds them
        int lastSteps = 0;     // the most steps an island took in the last pass
        bool held = false;     // an island the last pass left held on for its tail
        bool cancelled = false;
    };
    PassesApart RunLargePassesApart(const std::vector<size_t>& large, const std::vector<size_t>& live,
                                    const std::vector<int>& widths, int done, int last, int iterations,
                                    const vesk_uv::compute::WorkSpan& relaxSpan, double requestedShare,
                                    SlimAxisMode axisMode, bool allowParallel, std::vector<TailHold>& hold,
                                    std::vector<double>& laneCost);
    void InitializeTier3Hierarchical(const SharedMesh& mesh, const std::vector<uint32_t>& polys);
    float IterateTier3Span(std::span<float> uvs, int iterations, const ProgressFn& progress,
                           SlimAxisMode axisMode, bool liveMode);
    DistortionMetrics ComputeDistortionMetricsTier3() const;
    float ComputeDistortionTier3() const;
    // Reports its parts into the calling thread's span (on four million
    // triangles it takes seconds); with stopOnCancel it gives up, the pattern
    // not built, once the job is cancelled, and says false.
    bool BuildTier3CSRPattern(bool stopOnCancel);

    vesk_uv::compute::IUVComputeSession* AcquireExternalCudaSession();
    // Copies UVs the session holds but the mesh lacks into the mesh; true
    // when nothing was pending or the copy was made.
    bool SyncCudaUVsToMesh(SharedMesh& mesh);
    void UnbindDx12SharedUVBuffer();
    void UnbindGLSharedUVBuffer();
    // Renderer buffers the session writes the UVs into (one u, v float pair
    // per mesh loop), and the fence that orders those writes.
    bool BindDx12SharedUVBuffer(void* handle, uint64_t sizeBytes, uint32_t loopCount);
    bool BindGLSharedUVBuffer(uint32_t buffer, uint64_t sizeBytes, uint32_t loopCount);
    bool BindDx12SharedFence(void* fence);
    bool ScatterDx12UVs();
    bool ScatterGLUVs();
    bool ApplyIslandTransforms(const vesk_uv::compute::ComputeIslandTransform2D* transforms, uint32_t count);
    // Drops the renderer bindings and the upload state; keeps the session.
    void ResetCudaUploadState();
    // The same, then destroys the session.
    void DestroyCudaSession();
    // Measures the tier-3 system as the mesh now holds it (after a sync) and
    // optionally picks a repair patch around its flipped triangles; false
    // when the tier-3 state does not match the mesh.
    bool EvaluateSyncedTier3MeshAndExtractRepairPatch(const SharedMesh& mesh, vesk_uv::FoldoverRepairResult& result,
                                                      std::vector<uint32_t>* patchPolys,
                                                      std::vector<uint32_t>* ringLoops, bool rememberSeeds);

private:
    // Lets the record tests read the private state a move must carry.
    friend struct SlimOptimizerTestAccess;
    void ReleaseInterop();
    // GPU form of the tier-3 iteration; fellBack is set when a failed step
    // handed the call to the CPU.
    float IterateTier3Gpu(std::span<float> uvs, int iterations, const ProgressFn& progress, SlimAxisMode axisMode,
                          bool liveMode, bool& fellBack);
    void UploadTier3GpuConstraints();
    void ScatterTier3ToRenderer();
    bool ReadbackTier3Gpu(std::span<float> uvs);
    // GPU branch of the set-up's last phase, solving the starts `plan`
    // asks for; false sends it to the CPU set-up.
    bool InitializeTier3Gpu(const SharedMesh& mesh, slim_tier3::IslandStartPlan& plan);
    // Tier-3 set-up phase of the island starts; `forced` (one byte per
    // island) rebuilds the flagged islands whatever their layout. With
    // `gpu` on the GPU path, islands with a boundary get a start plan for
    // the session instead of a CPU start.
    void InitializeTier3IslandStarts(const SharedMesh& mesh, const std::vector<uint8_t>* forced = nullptr,
                                     slim_tier3::Tier3StartSetup* gpu = nullptr);
    // Patch repair of the islands whose start still holds a defective
    // triangle or a crossing boundary; given-up islands are rebuilt.
    // Islands flagged in `skip` (planned for the session) are left alone.
    void RepairTier3StartPatches(const SharedMesh& mesh, const std::vector<uint8_t>* skip = nullptr);
    // Rest shapes of every island (or of those flagged in `only`) scaled
    // to the area its start keeps: an LSCM-planned island its target area.
    void RescaleTier3RestToStart(const slim_tier3::IslandStartPlan* plan, const std::vector<uint8_t>* only);
    // Set once the set-up has rescaled the rest shapes: later island starts
    // measure the selection's UV-per-3D ratio on the unscaled areas.
    bool tier3RestRescaled_ = false;
    // Pinned-Tutte re-embedding of folded islands with a fixed convex
    // boundary, before the first CPU tier-3 iteration of a call.
    void RecoverTier3PinnedTutte(std::vector<double>& islandEnergy, std::vector<double>& islandArea,
                                 std::vector<uint32_t>& islandFlips, uint32_t& flips, double& sumEnergy,
                                 double& sumArea, double& energyRatio, std::FILE* debug);
    std::vector<uint32_t> scratchCounts_;
    bool ReuseTier3Preparation(const SharedMesh& mesh);
    bool RefreshTier3UVsFromMesh(const SharedMesh& mesh);
    DistortionMetrics MeasureIslands() const;
    // Reuse paths of Initialize: true when the preparation was kept.
    bool TryReusePreparation(const SharedMesh& mesh, const std::vector<uint32_t>& polys);
    // Linear UV-per-3D scale of the selection's usable islands, taken by a
    // collapsed island's planar start (0: none known).
    double meshUVTo3DScale_ = 0.0;
    // Set while a preparation of some islands of a structure prepares them:
    // the scale, formed on the first call (from the UVs the preparation
    // reads) and the same on every later one. Such a preparation is kept
    // for no reuse, and most hold no collapsed island, so a relax in
    // batches no longer measures the whole mesh once a batch for nothing.
    const std::function<double()>* meshUVTo3DScaleOnDemand_ = nullptr;
    // Cleared while InitializeForOneRelax prepares.
    bool keepReuseKey_ = true;
    double MeshUVTo3DScale() const {
        return meshUVTo3DScaleOnDemand_ != nullptr ? (*meshUVTo3DScaleOnDemand_)() : meshUVTo3DScale_;
    }
    void WriteIslandBack(const Island& island, std::span<float> uvs, bool parallel) const;
    uint64_t boundConstraintsVersion_ = 0;
};
