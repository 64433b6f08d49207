// Hidden-polygon and hidden-corner masks: the one definition of "hidden"
// that every picker, shape selection and overlay uses.

#include <algorithm>
#include <cstring>

#include "core/mesh/shared_mesh.h"
#include "core/selection/pick_caches.h"
#include "core/selection/selection_state.h"

// False comes with an empty mask and means nothing is hidden, so callers may skip lookups. True
// comes with P bytes, though they may all be zero, for instance when the invisible objects hold no
// polygons.
bool BuildHiddenPolyMask(const SharedMesh& mesh, const SelectionState* state, std::vector<uint8_t>& out) {
    const uint32_t P = mesh.P;
    // The state's mask counts only while its hidden count says something is hidden.
    const bool stateHides = state && state->hidden_poly_count != 0 && !state->poly_hidden.empty();
    if (P == 0 || (!stateHides && mesh.all_objects_visible)) {
        out.clear();
        return false;
    }
    out.assign(P, 0);
    if (stateHides) {
        // The state's mask may be shorter than the mesh; polygons past its end count as shown.
        const size_t n = std::min<size_t>(P, state->poly_hidden.size());
        std::memcpy(out.data(), state->poly_hidden.data(), n);
    }
    if (mesh.all_objects_visible) return true;
    for (const MeshObjectSlice& obj : mesh.objects) {
        if (obj.visible || obj.poly_count == 0) continue;
        // Slices are cut to P so that an object range reaching past the mesh cannot write outside
        // the mask.
        const uint32_t start = std::min(obj.poly_first, P);
        const uint32_t n = std::min(obj.poly_count, P - start);
        if (n > 0) std::memset(out.data() + start, 1, n);
    }
    return true;
}

// Gives the answer for one polygon without building a mask; its rules have to stay in step with
// BuildHiddenPolyMask.
bool IsPolyShown(const SharedMesh& mesh, const SelectionState* state, uint32_t poly) {
    if (state && state->hidden_poly_count != 0 && poly < state->poly_hidden.size() && state->poly_hidden[poly])
        return false;
    return mesh.all_objects_visible || mesh.IsPolyVisible(poly);
}

// Reads the counts, not the masks, so whoever edits a selection mask has to keep its count
// current.
bool HasSelection(const SelectionState* state) {
    return state && (state->selected_poly_count != 0 || state->selected_vert_count != 0 ||
                     state->selected_edge_count != 0);
}

namespace plyra_selection_detail {

// Spreads each hidden polygon's byte over its corners: with sizes 3 and 4 and the second polygon
// hidden, bytes 3 to 6 become 1.
bool BuildHiddenLoopMaskLocal(const SharedMesh& mesh, const SelectionState* state,
                              const std::vector<uint32_t>& polyFirstLoop, std::vector<uint8_t>& out) {
    std::vector<uint8_t> polyMask;
    const uint32_t L = mesh.L;
    if (!BuildHiddenPolyMask(mesh, state, polyMask) || L == 0) {
        out.clear();
        return false;
    }
    out.assign(L, 0);
    const size_t n = std::min<size_t>(polyMask.size(), mesh.P);
    // Stands in for a missing size table; the loops then find no sizes and mark no corners.
    static const std::vector<int32_t> kNoSizes;
    const std::vector<int32_t>& sizes = mesh.poly_sizes ? *mesh.poly_sizes : kNoSizes;
    // The table is used only if it covers all the polygons; a shorter one falls through to the
    // walk.
    if (polyFirstLoop.size() >= n) {
        for (size_t p = 0; p < n; ++p) {
            if (!polyMask[p] || p >= sizes.size() || sizes[p] <= 0) continue;
            const uint64_t s = polyFirstLoop[p];
            if (s < L) std::memset(out.data() + s, 1, std::min<uint64_t>(uint64_t(sizes[p]), L - s));
        }
        return true;
    }
    // No table from the cache: walk the sizes; empty polygons take no corners.
    uint64_t o = 0;
    const size_t walk = std::min(n, sizes.size());
    for (size_t p = 0; p < walk; ++p) {
        const int32_t c = sizes[p];
        if (c <= 0) continue;
        if (polyMask[p] && o < L) std::memset(out.data() + o, 1, std::min<uint64_t>(uint64_t(c), L - o));
        // Shown polygons advance the offset too, or later hidden ones would mark the wrong
        // corners.
        o += uint64_t(c);
    }
    return true;
}

}  // namespace plyra_selection_detail
