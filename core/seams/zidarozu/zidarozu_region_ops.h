#pragma once
// Whole-mesh region operations of ZidarOZU: the greedy merge over the region
// adjacency graph (cheapest shared border first, honouring a target island
// count) and the erosion of tiny, thin or enclosed regions with the
// reassignment of their faces to the best-fitting neighbours.

#include <vector>

#include "core/seams/zidarozu/zidarozu_state.h"

namespace vadura_didaru {

// How the labels stand when a region operation starts: as any pass left
// them, numbered into pieces over the same normals (RelabelPieces,
// regionNormals its own), which the operation then need not do again, or
// numbered into pieces as RelabelPieces numbers them with normals of
// another pass (as MergeRegions leaves them).
enum class LabelPieces { Any, Numbered, NumberedOtherNormals };

// Adds its time to `s.mergeMs` and one per merge to `s.dissolvedCount`.
// Labels numbered into pieces stay so (each merged pair meets across an
// ordinary edge; the regions are numbered as a scan of the faces meets
// them), with normals of its own.
void MergeRegions(ZidarState& s, const std::vector<Vec3f>& faceNormals, const std::vector<float>& edgeWeight,
                  LabelPieces labels = LabelPieces::Any);

// Up to four rounds; counts dissolved regions in `s.dissolvedCount` or `s.sliverCount`.
// Leaves the labels numbered into pieces over `faceNormals`.
void ErodeRegions(ZidarState& s, const std::vector<Vec3f>& faceNormals, const std::vector<float>& edgeWeight,
                  LabelPieces labels = LabelPieces::Any);

}  // namespace vadura_didaru
