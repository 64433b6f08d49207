#pragma once
// Pieces of the whole-selection GPU path shared by its source files and
// reachable by tests: the read-back into a per-loop UV span, the start plan
// handed from the island starts to the GPU set-up, the GPU start solves and
// the virtual hole-fan mesh of the GPU Tutte start.

#include <cstdint>
#include <span>
#include <vector>

#include "core/compute/uv_compute.h"
#include "core/solvers/slim/slim_optimizer.h"

namespace slim_tier3 {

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

// Start decisions of the island starts for the GPU set-up. The CPU island
// starts of this build solve every start before the upload, so the plan they
// hand over asks for no GPU start; the GPU set-up still follows any plan.
struct IslandStartPlan {
    bool anyTutteStart = false, anyLscmStart = false, anyGpuStart = false, anyAcceptedWithFlips = false;
    std::vector<uint8_t> lscmStart, tutteStart, gpuStarted;     // per island
    std::vector<double> startTargetArea;                       // per island
    std::vector<std::pair<double, double>> startCenter;        // per island, default (0.5, 0.5)
    std::vector<uint8_t> startKind;                            // per wedge: 3 fixed, 0 free
    std::vector<double> startU, startV;                        // per wedge
    std::vector<VirtualHoleFan> holeFans;
};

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

// Centroid and nearest-to-centroid anchor wedge of every island (ties keep
// the earlier wedge), into s.islandCentroid and s.islandAnchor.
void ComputeTier3IslandAnchors(SlimOptimizer::Tier3FineState& s);

// The GPU start solves, settling and final read-back of the uploaded tier-3
// mesh under `plan` (the session holds the mesh already). Never falls back:
// a failing call leaves the layout at its last good state.
void RunTier3GpuStartSolves(vesk_uv::compute::IUVComputeSession& session, SlimOptimizer::Tier3FineState& s,
                            IslandStartPlan& plan, const SlimHyperparameters& p);

}  // namespace slim_tier3
