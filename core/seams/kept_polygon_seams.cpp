/*
 * Shields chosen polygons from a seam run by hiding them beforehand and repairing their edges
 * afterwards. HideKeptPolygonsFromSeamRun saves the seams and the hidden mask in `kept`;
 * RestoreKeptPolygonSeams must later get that same record. Both raise visibility_revision when
 * they change the mask.
 */
#include "core/seams/kept_polygon_seams.h"

#include <algorithm>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"

bool HideKeptPolygonsFromSeamRun(const SharedMesh& mesh, SelectionState& selection, const std::vector<uint8_t>& keep,
                                 KeptSeamPolygons& kept) {
    // Cleared first, so a false return leaves polys empty and a later restore does nothing.
    kept = {};
    const size_t P = std::min<size_t>(mesh.P, keep.size());
    if (std::find(keep.begin(), keep.begin() + std::ptrdiff_t(P), uint8_t(1)) == keep.begin() + std::ptrdiff_t(P))
        return false;
    kept.polys.assign(mesh.P, 0);
    for (size_t p = 0; p < P; ++p) kept.polys[p] = keep[p] != 0 ? 1 : 0;
    kept.seams_before = mesh.seams;
    kept.seams_before.resize(mesh.E, 0);
    kept.hidden_before = selection.poly_hidden;
    kept.hidden_count_before = selection.hidden_poly_count;

    selection.poly_hidden.resize(mesh.P, 0);
    uint32_t hidden = 0;
    for (uint32_t p = 0; p < mesh.P; ++p) {
        if (kept.polys[p]) selection.poly_hidden[p] = 1;
        // Recounted over the whole mask, since a kept polygon may have been hidden already and
        // must not count twice.
        hidden += selection.poly_hidden[p] != 0;
    }
    selection.hidden_poly_count = hidden;
    ++selection.visibility_revision;
    return true;
}

uint32_t RestoreKeptPolygonSeams(SharedMesh& mesh, SelectionState& selection, const KeptSeamPolygons& kept) {
    if (kept.polys.empty()) return 0;
    selection.poly_hidden = kept.hidden_before;
    selection.hidden_poly_count = kept.hidden_count_before;
    ++selection.visibility_revision;

    const uint32_t E = mesh.E;
    mesh.seams.resize(E, 0);
    // Per edge: 1 = a kept polygon lies on it, 2 = another polygon does.
    std::vector<uint8_t> sides(E, 0);
    const auto& offsets = selection.poly_loop_offsets;
    const auto& loopEdge = selection.loop_edge;
    // Offsets hold one more entry than there are polygons, and an empty array gives P = 0.
    const size_t P = std::min<size_t>({mesh.P, kept.polys.size(), offsets.size() > 0 ? offsets.size() - 1 : 0});
    for (size_t p = 0; p < P; ++p)
        for (uint32_t l = offsets[p]; l < offsets[p + 1] && l < loopEdge.size(); ++l) {
            const uint32_t e = loopEdge[l];
            // The bits add up over all polygons on the edge, so 1 means only kept ones and 3 means
            // a border.
            if (e < E) sides[e] |= kept.polys[p] ? 1 : 2;
        }
    uint32_t changed = 0;
    for (uint32_t e = 0; e < E; ++e) {
        // Edges touching no kept polygon keep the run's result. If the run added a seam, it is
        // undone inside (value 1) but stays on a border (value 3).
        if (!(sides[e] & 1)) continue;
        const uint8_t before = e < kept.seams_before.size() ? kept.seams_before[e] : 0;
        // Inside: as before. On the border: a seam may be added (the border
        // already parts the islands) but never taken away.
        const uint8_t now = sides[e] == 1 ? before : uint8_t(before || mesh.seams[e] ? 1 : 0);
        if (mesh.seams[e] != now) {
            mesh.seams[e] = now;
            ++changed;
        }
    }
    return changed;
}
