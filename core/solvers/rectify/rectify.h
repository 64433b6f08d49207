#pragma once
// Rectify: lays every selected UV island (or open polygon patch) on an
// axis-aligned rectangle. Four corners are found on the island's outer
// boundary, the four sides go onto the rectangle's edges (the rectangle keeps
// the island's UV area and centre), the interior is filled by an exact grid
// layout or a harmonic map, and the result is relaxed with SLIM under corner
// pins and side slides. Keeps no state between calls.

#include <cstdint>

class SharedMesh;
class SelectionState;
class UVConstraintManager;

class UVRectifier {
public:
    // Returns the number of islands rectified; 0 leaves the mesh unchanged.
    // Writes the target polygons' UVs and the objects' active UV sets (or the
    // active mesh-wide channel); with keepConstraints also the corner pins and
    // side slides into `constraints`, which is otherwise left as it was.
    static uint32_t Rectify(SharedMesh& mesh, const SelectionState& sel, UVConstraintManager& constraints,
                            int slimIterations, bool keepConstraints);

    // The same with an optional constraint set (null: a private one that is
    // discarded). True when at least one island was rectified.
    static bool Rectify(SharedMesh& mesh, const SelectionState& sel, int slimIterations,
                        UVConstraintManager* constraints, bool keepConstraints);
};
