#pragma once
// How much a chart would stretch when flattened, without flattening it: one
// linearised step of discrete Yamabe flow solves for the log conformal scale
// u that makes the chart flat with its boundary held at u = 0, and the
// estimate reports statistics of |u|. It also says how coherent the face
// normals are and whether they lie near a great circle (a cylinder or cone).
// Nearly flat disks skip the solve. All buffers live in a reusable scratch.

#include <cstdint>
#include <vector>

#include "core/seams/stages/chart_topology.h"
#include "core/seams/working_mesh/working_mesh.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"

namespace vadura_didaru {

struct YamabeChartEstimate {
    ChartTopology topology;
    float distortionP98 = 0.0f;
    float distortionMax = 0.0f;
    float normalCoherence = 1.0f;
    float area = 0.0f;
    uint32_t worstWedge = kNone;
    uint32_t worstVertex = kNone;
    uint8_t cylinderLike = 0;
};

inline bool IsDisk(const YamabeChartEstimate& r) { return IsDisk(r.topology); }

struct YamabeScratch {
    SlimGalerkinMG solver;
    std::vector<int32_t> rootWedge;      // per chart corner
    std::vector<uint32_t> cornerWedge;   // per chart corner
    std::vector<uint32_t> wedgeVertex;
    std::vector<uint8_t> wedgeBoundary;
    std::vector<int32_t> wedgeVariable;
    std::vector<double> wedgeArea;
    std::vector<double> wedgeCurvature;
    std::vector<double> wedgeLogScale;
    std::vector<double> wedgeDistortion;
    struct Triplet {
        int32_t row, col;
        double value;
    };
    std::vector<Triplet> triplets, sortedTriplets;
    std::vector<int32_t> rowFill;
    std::vector<double> diagonal, rhs, solution;
    std::vector<int32_t> rowStart, columns, diagonalPos;
    std::vector<double> values;
    std::vector<double> distortionList;
    std::vector<double> jacobiNext;  // second buffer of the fallback sweeps
};

// `cutMask` has one byte per working edge (non-zero = seam); `islands` must
// be initialised for this mesh. Reads positions, face normals and areas.
YamabeChartEstimate SolveChartYamabe(const WorkingMesh& mesh, const std::vector<uint32_t>& chartFaces,
                                     const std::vector<uint8_t>& cutMask, IslandEvalScratch& islands,
                                     YamabeScratch& scratch);

}  // namespace vadura_didaru
