#pragma once
// The deterministic unrolling cutters of a multi-boundary chart: a straight
// axial seam that unrolls a cylindrical wall, and short straight bridges
// that join the holes of a nearly flat sheet to its border. Both break every
// tie by geometry, write only the caller's seam mask (0 to 1), count the
// bytes they set in `addedSeams` and return whether they cut.

#include <cstdint>
#include <vector>

#include "core/seams/stages/chart_topology.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

bool TryUnrollCylindricalWallDeterministic(const WorkingMesh& mesh, const std::vector<uint32_t>& chartFaces,
                                           const std::vector<uint8_t>& quadDiagonalEdges, bool symmetryDetected,
                                           uint8_t symmetryAxis, float symmetryPlaneOffset, bool enabled,
                                           IslandEvalScratch& scratch, uint32_t& addedSeams,
                                           std::vector<uint8_t>& seamMask);

bool TryRoutePlanarHoleBridgesDeterministic(const WorkingMesh& mesh, const std::vector<uint32_t>& chartFaces,
                                            const std::vector<uint8_t>& quadDiagonalEdges, IslandEvalScratch& scratch,
                                            uint32_t& addedSeams, std::vector<uint8_t>& seamMask);

}  // namespace vadura_didaru
