/*
 * Records which polygons, edges and vertices are selected, then writes that selection back or
 * compares it with a live one. Capture picks one form for the whole snapshot through SuitsList:
 * index lists if all three kinds suit them, byte masks otherwise. Restore expands lists into
 * masks, since RestoreSelection is given masks in either case. Matches repeats Capture's choice of
 * form, so a change to that choice has to be made in both.
 */
#include "core/history/selection_undo_snapshot.h"

#include "core/mesh/shared_mesh.h"

namespace {

// A kind suits the list form when nothing is selected or when its list is
// smaller than its mask (a u32 per index against a byte per element).
bool SuitsList(uint64_t count, size_t mask_len) {
    // With a mask of 4000 bytes, 999 indices take 3996 bytes and suit a list; 1000 take 4000,
    // which is not smaller, and call for masks.
    return count == 0 || 4 * count < static_cast<uint64_t>(mask_len);
}

std::vector<uint8_t> MaskFromList(const std::vector<uint32_t>& list, uint32_t len) {
    std::vector<uint8_t> mask(len, 0);
    // An index at or past len is skipped, so a list that does not fit the mesh cannot write
    // outside the mask.
    for (uint32_t i : list)
        if (i < len) mask[i] = 1;
    return mask;
}

}  // namespace

SelectionUndoSnapshot SelectionUndoSnapshot::Capture(const SelectionState& state) {
    SelectionUndoSnapshot s;
    s.mode = static_cast<int32_t>(state.element_mode);
    s.uses_lists = 1;
    const uint64_t np = state.selected_poly_count;
    const uint64_t ne = state.selected_edge_count;
    const uint64_t nv = state.selected_vert_count;
    if (SuitsList(np, state.poly_selected.size()) && SuitsList(ne, state.edge_selected.size()) &&
        SuitsList(nv, state.vert_selected.size())) {
        if (np) s.poly_indices = state.GetSelectedPolyIndices();
        if (ne) s.edge_indices = state.GetSelectedEdgeIndices();
        if (nv) s.vert_indices = state.GetSelectedVertIndices();
        return s;
    }
    s.uses_lists = 0;
    // A kind with a count of zero keeps an empty mask even here, so Restore can hand
    // RestoreSelection empty and full-length masks together.
    if (np) s.poly_mask = state.poly_selected;
    if (ne) s.edge_mask = state.edge_selected;
    if (nv) s.vert_mask = state.vert_selected;
    return s;
}

void SelectionUndoSnapshot::Restore(SelectionState& state, const SharedMesh& mesh,
                                    bool restore_mode) const {
    if (restore_mode && mode != static_cast<int32_t>(state.element_mode))
        state.SetElementMode(static_cast<SelectionElement>(mode), false);
    if (!uses_lists) {
        state.RestoreSelection(poly_mask, edge_mask, vert_mask, mesh);
        return;
    }
    // With nothing selected, empty vectors spare building three masks as long as the mesh's
    // element counts.
    if (poly_indices.empty() && edge_indices.empty() && vert_indices.empty()) {
        const std::vector<uint8_t> none;
        state.RestoreSelection(none, none, none, mesh);
        return;
    }
    state.RestoreSelection(MaskFromList(poly_indices, mesh.P), MaskFromList(edge_indices, mesh.E),
                           MaskFromList(vert_indices, mesh.V), mesh);
}

bool SelectionUndoSnapshot::Matches(const SelectionState& state) const {
    if (mode != static_cast<int32_t>(state.element_mode)) return false;
    const uint64_t np = state.selected_poly_count;
    const uint64_t ne = state.selected_edge_count;
    const uint64_t nv = state.selected_vert_count;
    const bool lists = SuitsList(np, state.poly_selected.size()) && SuitsList(ne, state.edge_selected.size()) &&
                       SuitsList(nv, state.vert_selected.size());
    // The form is part of equality, so a selection that would now be captured in the other form
    // differs without its contents being read.
    if (uses_lists != (lists ? 1 : 0)) return false;
    // A kind with nothing selected is captured empty, whatever its table holds.
    const auto same = [](const auto& kept, uint64_t count, const auto& table) {
        return count ? kept == table : kept.empty();
    };
    if (lists)
        return same(poly_indices, np, state.GetSelectedPolyIndices()) &&
               same(edge_indices, ne, state.GetSelectedEdgeIndices()) &&
               same(vert_indices, nv, state.GetSelectedVertIndices());
    return same(poly_mask, np, state.poly_selected) && same(edge_mask, ne, state.edge_selected) &&
           same(vert_mask, nv, state.vert_selected);
}

bool SelectionUndoSnapshot::operator==(const SelectionUndoSnapshot& o) const {
    if (mode != o.mode || uses_lists != o.uses_lists) return false;
    if (uses_lists)
        return poly_indices == o.poly_indices && edge_indices == o.edge_indices &&
               vert_indices == o.vert_indices;
    return poly_mask == o.poly_mask && edge_mask == o.edge_mask && vert_mask == o.vert_mask;
}
