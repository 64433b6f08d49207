#pragma once
// A compact, self-contained copy of what is selected: the element mode and
// the selected polygons, edges and vertices, each either as an ascending
// index list or as a copy of the byte mask, whichever form suits the whole
// snapshot. Corner and per-corner edge selections are derived again on
// restore. Holds no reference to the selection or the mesh.

#include <cstdint>
#include <vector>

#include "core/selection/selection_state.h"

class SharedMesh;

struct SelectionUndoSnapshot {
    int32_t mode = static_cast<int32_t>(SelectionElement::Edge);
    uint8_t uses_lists = 1;
    std::vector<uint32_t> poly_indices;
    std::vector<uint32_t> edge_indices;
    std::vector<uint32_t> vert_indices;
    std::vector<uint8_t> poly_mask;
    std::vector<uint8_t> edge_mask;
    std::vector<uint8_t> vert_mask;

    static SelectionUndoSnapshot Capture(const SelectionState& state);
    // Puts the recorded selection back; the element mode only with restore_mode.
    void Restore(SelectionState& state, const SharedMesh& mesh, bool restore_mode) const;

    // Equal in mode, form and content; one selection in two forms is unequal.
    bool operator==(const SelectionUndoSnapshot& other) const;
    // Whether Capture(state) would equal this snapshot, found without taking
    // the copy (a whole mesh's masks, at a million polygons a fresh block
    // of megabytes for a comparison).
    bool Matches(const SelectionState& state) const;
};
