#pragma once
// Two per-edge masks of what the imported mesh says beyond its geometry:
// edges where the imported per-corner normals are split (the artist shaded
// them hard), and the diagonals of triangle pairs that together form a quad.
// Each operation only reads the record and writes the mask it is given.

#include <cstdint>
#include <vector>

#include "core/seams/analysis/precomputed_high_mesh.h"

namespace vadura_didaru {

// hardEdges gets E entries, all zero when `enabled` is off, the mesh has no
// per-corner normals, or too few geometric creases are smooth-shaded to
// trust the split normals as intent.
void DetectImportedHardNormalEdges(const SharedMesh& mesh, const SelectionState& selection,
                                   const PrecomputedHighMesh& pre, bool enabled, std::vector<uint8_t>& hardEdges);

// Replaces quadDiagonals by E entries: 1 on the shared longest edge of two
// flat triangles that each chose the other across it.
void DetectVirtualQuadDiagonals(const SelectionState& selection, const PrecomputedHighMesh& pre,
                                std::vector<uint8_t>& quadDiagonals);

// The more tolerant pairing once exact normals are known: keeps the ones of
// a mask of E entries (a mask of another size starts from E zeros) and adds
// any strictly longest shared edge that is long enough or faces a near right
// angle.
void EnhanceVirtualQuadDiagonals(const SharedMesh& mesh, const SelectionState& selection,
                                 const PrecomputedHighMesh& pre, std::vector<uint8_t>& quadDiagonals);

}  // namespace vadura_didaru
