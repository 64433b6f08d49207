#pragma once
// Pieces of the whole-selection GPU path shared by its source files and
// reachable by tests: the read-back into a per-loop UV span, the start plan
// handed from the island starts to the GPU set-up, the GPU start solves and
// the virtual hole-fan mesh of the GPU Tutte start.

#include <cstdint>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "core/compute/uv_compute.h"
#include "core/solvers/slim/slim_optimizer.h"

namespace slim_tier3 {

// The session's SLIM step record with the solver's weights, line search,
// linear-solve and convergence settings filled from the hyperparameters;
// each caller sets what its call adds (iterations, axes, pre-heal,
// schedule, step cap).
vesk_uv::compute::ComputeSlimStepParams SlimStepParamsFrom(const SlimHyperparameters& p);

// Reads the session's first n UVs into u, v and writes them (mirrored
// islands reflected back) into every loop of each wedge that lies inside
// `uvs`. A wedge whose read-back is not finite keeps its previous u, v (0
// when those are not finite either), is left out of `uvs`, and the kept
// arrays are uploaded again so that the session drops the bad values; the
// count of such wedges goes to nonFiniteCount. False when the read-back
// fails (u, v and uvs unchanged).
bool ReadbackAndScatterCudaUVs(vesk_uv::compute::IUVComputeSession& session, uint32_t n, std::vector<float>& u,
                               std::vector<float>& v, const std::vector<uint32_t>& wedgeLoopOffsets,
                               const std::vector<uint32_t>& wedgeLoops, std::span<float> uvs, bool mirror,
                               const std::vector<uint32_t>* wedgeIsland, const std::vector<uint8_t>* islandMirrored,
                               const std::vector<double>* islandMirrorAxisU, uint32_t parallelMin,
                               uint32_t* nonFiniteCount);

// One hole of a Tutte-started island, closed for the GPU Tutte start.
struct VirtualHoleFan {
    uint32_t island = 0;
    float centerU = 0.5f, centerV = 0.5f;
    float meanEdgeLength = 1.0f;
    std::vector<uint32_t> holeLoop;
};

// Start decisions of the island starts for the GPU set-up: islands whose
// start the session solves (a free-boundary LSCM between two pins, or a
// Tutte map with the outer boundary on a circle and fans over the holes),
// and islands whose start must be checked once it has settled.
struct IslandStartPlan {
    bool anyTutteStart = false, anyLscmStart = false, anyGpuStart = false, anyAcceptedWithFlips = false;
    bool anyGenusCut = false;
    std::vector<uint8_t> lscmStart, tutteStart, gpuStarted;     // per island
    std::vector<double> startTargetArea;                       // per island
    std::vector<std::pair<double, double>> startCenter;        // per island, default (0.5, 0.5)
    std::vector<uint8_t> startKind;                            // per wedge: 3 fixed, 0 free
    std::vector<double> startU, startV;                        // per wedge
    std::vector<VirtualHoleFan> holeFans;
};

// What the island starts need from the set-up to plan GPU starts and to cut
// islands open: the plan being filled and the set-up's loop tables (a cut
// moves corners to new wedges).
struct Tier3StartSetup {
    IslandStartPlan plan;
    bool gpuPath = false;
    std::vector<int32_t>* loopWedge = nullptr;
    const std::vector<uint32_t>* loopStart = nullptr;
    const std::vector<uint32_t>* triStart = nullptr;
};

// One examined island in island-local numbering, as the island starts build
// it: 3D positions, UVs, triangles, the tier-3 wedge and face of each local
// vertex and triangle, and its cleaned boundary.
struct IslandSystem {
    uint32_t island = 0, nv = 0;
    std::vector<Eigen::Vector3d> X;
    std::vector<Eigen::Vector2d> uv;
    std::vector<uint32_t> i0, i1, i2;
    std::vector<uint32_t> wedge, face;
    std::vector<std::pair<uint32_t, uint32_t>> boundary;
    uint32_t edgeCount = 0;
    bool nonManifold = false;
    bool keepScale = false;
    double absArea = 0.0;
    uint32_t flipped = 0;
};

// The per-wedge start arrays of the plan, created once: every wedge fixed
// at its current UV.
void EnsureStartArrays(const SlimOptimizer::Tier3FineState& s, IslandStartPlan& plan);

// GPU start plan of one island with a boundary (cutting its handles open
// first). True when the island got a plan; false sends it to the
// untangler, with `sys` grown by whatever a cut appended.
bool PlanGpuIslandStart(const SharedMesh& mesh, SlimOptimizer::Tier3FineState& s, Tier3StartSetup& setup,
                        const SlimHyperparameters& p, IslandSystem& sys, double globalAreaRatio,
                        uint32_t& rebuiltCount);

// The augmented mesh of the hole-fan Tutte start: the tier-3 wedges and
// triangles, then per hole rings of virtual wedges halving towards a centre
// wedge closed by a fan.
struct HoleFanMesh {
    std::vector<uint32_t> t0, t1, t2;
    std::vector<float> r00, r01, r10, r11, area;
    std::vector<float> u, v;
    std::vector<uint32_t> island;
    std::vector<uint8_t> pinKind;
    std::vector<double> startU, startV;
    uint32_t virtualWedges = 0, virtualTriangles = 0;
};
// Virtual wedges and triangles one hole of n boundary wedges adds.
void CountHoleFan(uint32_t n, uint32_t& wedges, uint32_t& triangles);
HoleFanMesh BuildHoleFanMesh(const SlimOptimizer::Tier3FineState& s, const IslandStartPlan& plan);

// Genus cuts of one manifold island (local vertices 0..nv-1, triangles
// i0, i1, i2): up to `genus` closed edge loops that leave the triangles
// connected, none touching the boundary or running along an edge listed in
// innerEdgeKeys (undirected keys min << 32 | max of edges inside a
// polygon). Each loop's vertices are duplicated (copies appended from nv
// on, copyOf[k] the original of copy nv + k), the triangles on one side of
// the loop move to the copies, and both sides of the loop join
// boundaryEdges. Nothing changes when no loop is found or the island is
// not manifold.
struct GenusCutResult {
    std::vector<std::vector<uint32_t>> loops;
    std::vector<uint32_t> copyOf;
    std::vector<uint32_t> movedTriangles;
    uint32_t vertexCount = 0;
};
GenusCutResult CutIslandGenus(uint32_t nv, std::vector<uint32_t>& i0, std::vector<uint32_t>& i1,
                              std::vector<uint32_t>& i2, uint32_t genus, const std::vector<uint64_t>& innerEdgeKeys,
                              std::vector<std::pair<uint32_t, uint32_t>>& boundaryEdges);

// Centroid and nearest-to-centroid anchor wedge of every island (ties keep
// the earlier wedge), into s.islandCentroid and s.islandAnchor.
void ComputeTier3IslandAnchors(SlimOptimizer::Tier3FineState& s);

// The GPU start solves, settling, start checks and final read-back of the
// uploaded tier-3 mesh under `plan` (the session holds the mesh already).
// Never falls back: a failing call leaves the layout at its last good
// state. `positions` (three floats per mesh vertex, may be null) feed the
// restarts and the patch repair.
void RunTier3GpuStartSolves(vesk_uv::compute::IUVComputeSession& session, SlimOptimizer::Tier3FineState& s,
                            IslandStartPlan& plan, const SlimHyperparameters& p, const float* positions = nullptr,
                            uint32_t positionCount = 0);

// Tutte-started islands whose layout gu, gv is a degenerate circle get a
// free-boundary LSCM of their 3D shape at the same area and centre, and are
// queued for the checks. True when some island restarted.
bool RestartDegenerateTutteIslands(SlimOptimizer::Tier3FineState& s, IslandStartPlan& plan, std::vector<double>& gu,
                                   std::vector<double>& gv, const float* positions, uint32_t positionCount);
// Per island: the queued island holds a triangle whose doubled area is not
// finite or at most max(1e-14 x squared box side, 2e-14), or a boundary
// that crosses itself.
std::vector<uint8_t> VerifyGpuStartIslands(const SlimOptimizer::Tier3FineState& s, const IslandStartPlan& plan,
                                           const std::vector<double>& gu, const std::vector<double>& gv);
// Patch repair of the failing islands, a local Tutte rescue of what stays
// flipped (accepted per island only when it lowers the island's flips) and
// one fall-back step; the session follows gu, gv. False when the last
// read-back failed (gu, gv then no longer match the session).
bool RepairGpuStartIslands(vesk_uv::compute::IUVComputeSession& session, SlimOptimizer::Tier3FineState& s,
                           const std::vector<uint8_t>& needsRepair, std::vector<double>& gu, std::vector<double>& gv,
                           const float* positions, uint32_t positionCount,
                           const vesk_uv::compute::ComputeSlimStepParams& fallbackStep, bool debugPrint);

}  // namespace slim_tier3
