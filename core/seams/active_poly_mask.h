#pragma once
// Which polygons a seam run may cut. Polygons of hidden or locked objects and
// hidden polygons are protected; of the rest, a selected-only run takes the
// selected ones (or the selection saved when the run began).

#include <cstdint>
#include <vector>

class SharedMesh;
class SelectionState;

namespace vadura_didaru {

// Fills `active` with P bytes (1 = the polygon takes part), `activeCount`
// with their number and `anyProtected` with whether some polygon was
// excluded as hidden or locked. A selection that holds no unprotected
// polygon is ignored (everything unprotected is active).
void BuildActiveAndProtectedPolyMask(const SharedMesh& mesh, const SelectionState& selection, bool selectedOnly,
                                     const std::vector<uint8_t>* savedSelection, std::vector<uint8_t>& active,
                                     uint32_t& activeCount, bool& anyProtected);

}  // namespace vadura_didaru
