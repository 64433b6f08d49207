#pragma once
// One new seam through the inside of a chart: the cheapest, straightest edge
// path from a set of start vertices to any goal vertex. The search runs on
// directed edges, so each step pays the next edge's seam cost plus a turn
// penalty measured in the tangent plane of the vertex it turns at. Changes
// nothing; callers add the path to their seam mask.

#include <cstdint>
#include <vector>

#include "core/seams/auto_seam_config.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

// Usable edges: not blocked, none of flag bits 0 to 3, both faces valid and
// in `chartFaceMask`. `quadDiagonalEdges` may be shorter than the edge count.
// On success `outPath` holds the edges from a source vertex to a goal vertex.
bool RouteChartDirectedGeodesicCut(const WorkingMesh& mesh, const std::vector<uint8_t>& chartFaceMask,
                                   const std::vector<uint8_t>& blockedEdges,
                                   const std::vector<uint8_t>& quadDiagonalEdges,
                                   const std::vector<uint32_t>& sourceVertices,
                                   const std::vector<uint8_t>& targetVertexMask, const AutoSeamConfig& config,
                                   std::vector<uint32_t>& outPath);

}  // namespace vadura_didaru
