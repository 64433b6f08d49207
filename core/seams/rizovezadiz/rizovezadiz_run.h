#pragma once
// The state one RizovezAdiz run shares between its chart-level steps: the
// working mesh, the scratch records, the masks the cutters receive, the
// thresholds derived from the settings, and the counters it reports. Owned
// by the driver for one run; nothing of it survives the run.

#include <atomic>
#include <cstdint>
#include <queue>
#include <vector>

#include "core/seams/auto_seam_config.h"
#include "core/seams/stages/chart_topology.h"
#include "core/seams/graph/dinic_min_cut.h"
#include "core/seams/rizovezadiz/yamabe_estimate.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

struct ChartWorkItem {
    float priority = 0.0f;
    int32_t chartId = -1;
    uint32_t component = 0;
    YamabeChartEstimate estimate;
    std::vector<uint32_t> faces;
};

struct ChartWorkOrder {
    bool operator()(const ChartWorkItem& a, const ChartWorkItem& b) const { return a.priority < b.priority; }
};

// Mirror symmetry of the model as the cutters use it.
struct RunSymmetry {
    uint8_t detected = 0;
    uint8_t axis = 0;
    float planeOffset = 0.0f;
    float matchRatio = 0.0f;
};

// Thresholds from the stretch tolerance, the minimum island size and the
// minimum area fraction; `totalArea` is the working mesh's.
struct RizovezAdizThresholds {
    float distortionLimit = 0.0f;
    float coherenceFloor = 0.0f;
    uint32_t minCutFaces = 12;
    double minCutArea = 0.0;
};
RizovezAdizThresholds ComputeRizovezAdizThresholds(const AutoSeamConfig& config, double totalArea);

// Whether a run of `activeTriangles` works on a decimated proxy, given the
// summed triangle tallies of the hard-surface prepass.
bool RizovezAdizWantsProxy(uint64_t activeTriangles, uint64_t prepassTriangles);

struct RizovezAdizRun {
    WorkingMesh& mesh;
    const AutoSeamConfig& config;
    const std::atomic<bool>* cancel = nullptr;
    IslandEvalScratch islands;
    YamabeScratch flow;
    DinicMinCut dinic;
    RizovezAdizThresholds limits;
    RunSymmetry symmetry;
    // Prepass flags per face component (a component outside counts unflagged).
    std::vector<uint8_t> componentFlagA, componentFlagB;
    std::vector<uint8_t> quadDiagonalEdges;
    std::vector<uint8_t> mandatorySeams;
    std::vector<uint32_t> componentAttempts;
    std::vector<uint8_t> cutOrigins;
    uint32_t addedSeamEdges = 0;
    uint32_t genusCutEdges = 0;
    uint32_t refinementRounds = 0;
    uint32_t collapseAndMergeCount = 0;
    int32_t chartCount = 0;
    std::priority_queue<ChartWorkItem, std::vector<ChartWorkItem>, ChartWorkOrder> queue;

    RizovezAdizRun(WorkingMesh& m, const AutoSeamConfig& c) : mesh(m), config(c) {}
    bool Cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
    bool FlagA(uint32_t c) const { return c < componentFlagA.size() && componentFlagA[c]; }
    bool FlagB(uint32_t c) const { return c < componentFlagB.size() && componentFlagB[c]; }
    uint32_t ComponentOf(uint32_t face) const;

    // Dense chart ids flooded across non-seam, unflagged edges; the count.
    int RelabelCharts();
    // Multi-boundary cutters in their order; seam bytes set.
    uint32_t UnrollChart(const std::vector<uint32_t>& faces);
    // Accepts the chart or queues it for cutting.
    void JudgeChart(int32_t chartId, std::vector<uint32_t>&& faces);
    // Cuts the worst queued chart first until none is left, 40 cuts were
    // accepted or the run is cancelled.
    void RunRefinementQueue();
    // After the ribbon collapse and the seam rebuild: every chart it grew
    // that is no longer a disk, or flattens worse than both the distortion
    // limit and its largest former chart, goes back to the charts of
    // `chartsBefore` (seams `seamsBefore`); in-chart `slits` stay. Returns
    // the number of grown charts given back.
    uint32_t RevertHarmfulRibbonMoves(const std::vector<int32_t>& chartsBefore, const std::vector<uint8_t>& seamsBefore,
                                      const std::vector<uint8_t>& slits);
    // Joins neighbouring charts whose union stays a low-distortion disk.
    void RunMergingPasses();
};

// The charts of the working mesh in chart-id order, faces ascending.
std::vector<std::vector<uint32_t>> GatherCharts(const WorkingMesh& mesh);

}  // namespace vadura_didaru
