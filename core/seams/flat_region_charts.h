#pragma once
// Polygons with no 3D area (a tip whose ring of corners all lie on one
// point, and every polygon a subdivision makes of it) have no normal for a
// chart to follow, so a seam algorithm shares them out among the charts that
// meet there and runs seams through them. Laid out, a seam between two of
// them is two border sides on one 3D point or line: the flattening cannot
// part them, they cross, and the unwrap's cuts chop the flat polygons into
// islands of their own until it gives up on the rest. Here the flat
// polygons of each such region all go to one chart (the one holding most of
// the 3D area around them), with no seam between two of them. Regions of
// needles alone (corners apart on one line) are left as they are: a needle
// lays out thin, its sides parted.

#include <cstdint>
#include <vector>

class SharedMesh;
class SelectionState;

namespace vadura_didaru {

// Works on the `active` polygons only, with the selection's topology (its
// islands as the mesh's seams make them). Sets and clears seam flags on the
// sides of the gathered polygons and returns how many it changed; the
// caller rebuilds the topology when that is not zero.
uint32_t GatherFlatRegionsIntoOneChart(SharedMesh& mesh, const SelectionState& sel, const std::vector<uint8_t>& active);

}  // namespace vadura_didaru
