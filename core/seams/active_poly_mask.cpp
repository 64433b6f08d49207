/*
 * Builds the byte mask of the polygons a seam run may cut. Protection is gathered first, from the
 * object slices and then from hidden polygons, and a selection mask may then narrow what is left,
 * so a protected polygon stays out even when it is selected. The count is summed from the finished
 * mask. The mesh and selection are only read, and the three outputs are overwritten on each call.
 */
#include "core/seams/active_poly_mask.h"

#include <algorithm>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {

void BuildActiveAndProtectedPolyMask(const SharedMesh& mesh, const SelectionState& selection, bool selectedOnly,
                                     const std::vector<uint8_t>* savedSelection, std::vector<uint8_t>& active,
                                     uint32_t& activeCount, bool& anyProtected) {
    const uint32_t P = mesh.P;
    active.assign(P, 1);
    activeCount = P;
    anyProtected = false;
    if (P == 0) {
        activeCount = 0;
        return;
    }
    std::vector<uint8_t> prot(P, 0);

    // Hidden or locked objects protect their whole polygon range.
    for (const MeshObjectSlice& o : mesh.objects) {
        if (o.visible != 0 && o.locked == 0) continue;
        // Both ends are clamped to P, and the sum is taken in 64 bits so that it cannot wrap: with
        // P = 10, first 8 and count 5 protect polygons 8 and 9.
        const uint64_t first = std::min<uint64_t>(o.poly_first, P);
        const uint64_t end = std::min<uint64_t>(uint64_t(o.poly_first) + o.poly_count, P);
        if (end <= first) continue;
        std::fill(prot.begin() + first, prot.begin() + end, uint8_t(1));
        anyProtected = true;
    }

    // Hidden polygons, by the polygon mask, the object mask or the owner.
    if (selection.hidden_poly_count != 0 || selection.any_object_hidden != 0) {
        const bool ownerCheck = mesh.all_objects_visible == 0 && !mesh.objects.empty();
        for (uint32_t p = 0; p < P; ++p) {
            bool hidden = false;
            if (p < selection.poly_hidden.size() && selection.poly_hidden[p] != 0)
                hidden = true;
            else if (p < selection.poly_object_hidden.size() && selection.poly_object_hidden[p] != 0)
                hidden = true;
            else if (ownerCheck && !mesh.IsPolyVisible(p))
                hidden = true;
            if (hidden) {
                prot[p] = 1;
                anyProtected = true;
            }
        }
    }

    const std::vector<uint8_t>* mask = nullptr;
    // A non-empty saved selection shuts out the live one, even when none of its polygons turns out
    // usable.
    if (savedSelection && !savedSelection->empty()) {
        if (selectedOnly) mask = savedSelection;
    } else if (selectedOnly && !selection.poly_selected.empty()) {
        mask = &selection.poly_selected;
    }
    if (mask) {
        const uint32_t n = uint32_t(std::min<uint64_t>(P, mask->size()));
        bool anyUsable = false;
        for (uint32_t j = 0; j < n && !anyUsable; ++j) anyUsable = (*mask)[j] != 0 && prot[j] == 0;
        if (!anyUsable) mask = nullptr;
    }
    uint32_t count = 0;
    for (uint32_t k = 0; k < P; ++k) {
        uint8_t a = prot[k] == 0 ? 1 : 0;
        // Polygons past the end of a shorter mask count as not selected.
        if (a && mask) a = (k < mask->size() && (*mask)[k] != 0) ? 1 : 0;
        active[k] = a;
        count += a;
    }
    activeCount = count;
}

}  // namespace vadura_didaru
