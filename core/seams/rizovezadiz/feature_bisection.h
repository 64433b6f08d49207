#pragma once
// Splits one too-distorted chart in two along a minimum cut of its face
// graph weighted by seam cost, so the new border follows creases. The two
// halves are the sides of a fold when the smoothed normals vary strongly
// along one direction, else the two ends of the chart's longest extent.

#include <cstdint>
#include <vector>

#include "core/seams/graph/dinic_min_cut.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

// On success the second half carries `newChartId` in `face_chart` and every
// edge of the chart between two different charts is a seam. Refused (false,
// nothing changed) when a half keeps at most one face or the border's mean
// seam cost per length exceeds `maxMeanSeamCost`.
bool BisectChartAlongFeatureMinCut(WorkingMesh& mesh, DinicMinCut& solver, const std::vector<uint32_t>& chartFaces,
                                   std::vector<uint8_t>& seamMask, int32_t newChartId, float maxMeanSeamCost);

}  // namespace vadura_didaru
