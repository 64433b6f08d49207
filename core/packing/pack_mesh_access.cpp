/*
 * Decides which polygons, loops and UVs of a mesh a pack may read. BuildPackPolygonFilter merges
 * hidden polygons and invisible objects into one table, and PolyLoopRange gives a polygon's loops;
 * both UV checks pass each polygon through these two first, so a broken UV on a hidden polygon
 * does not count against its island.
 */
#include "core/packing/pack_mesh_access.h"


#include <algorithm>

#include "core/base/chunk_gather.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"

namespace vesk_uv::packing {

PackPolygonFilter BuildPackPolygonFilter(const SharedMesh& mesh, const SelectionState& selection) {
    PackPolygonFilter f;
    f.polyCount = mesh.P;
    const uint32_t P = mesh.P;
    const bool anyHidden = (selection.hidden_poly_count != 0 && !selection.poly_hidden.empty()) ||
                           mesh.all_objects_visible == 0;
    // The table is left empty here, which Usable reads as nothing hidden.
    if (!anyHidden || P == 0) return f;
    f.hidden.assign(P, 0);
    // The selection's list may be shorter than the mesh; polygons past its end stay visible.
    const size_t n = std::min<size_t>(selection.poly_hidden.size(), P);
    for (size_t p = 0; p < n; ++p) f.hidden[p] = selection.poly_hidden[p] ? 1 : 0;
    if (mesh.all_objects_visible == 0)
        for (const MeshObjectSlice& o : mesh.objects) {
            if (o.visible) continue;
            // Summed in 64 bits so that first plus count cannot wrap, then cut to the mesh's
            // polygons.
            const uint64_t end = std::min<uint64_t>(uint64_t(o.poly_first) + o.poly_count, P);
            for (uint64_t p = o.poly_first; p < end; ++p) f.hidden[p] = 1;
        }
    return f;
}

bool PolyLoopRange(const SelectionState& selection, uint32_t loopCount, uint32_t p, uint32_t* first,
                   uint32_t* end) {
    const std::vector<uint32_t>& offs = selection.poly_loop_offsets;
    // Both offs[p] and offs[p + 1] are read below. The outputs are written even if the range
    // proves empty: offsets 10 and 14 give [10, 12) with 12 loops, but false with 10.
    if (size_t(p) + 1 >= offs.size()) return false;
    *first = offs[p];
    *end = std::min<uint32_t>(offs[p + 1], loopCount);
    return *first < *end;
}

bool IslandInLockedObject(const SharedMesh& mesh, const std::vector<uint32_t>& polys) {
    if (mesh.objects.empty() || polys.empty() || polys.front() >= mesh.P) return false;
    const uint32_t o = mesh.GetObjectForPoly(polys.front());
    return o < mesh.objects.size() && mesh.objects[o].locked != 0;
}

bool IslandUvsPackable(const SharedMesh& mesh, const SelectionState& selection,
                       const PackPolygonFilter& filter, const std::vector<uint32_t>& polys) {
    // Only loops with a whole UV pair count: 7 floats serve 3 loops.
    const uint32_t L = uint32_t(std::min<size_t>(mesh.L, mesh.uvs.size() / 2));
    for (uint32_t p : polys) {
        uint32_t b, e;
        if (!filter.Usable(p) || !PolyLoopRange(selection, L, p, &b, &e)) continue;
        for (uint32_t l = b; l < e; ++l)
            if (!IsPackableUv(mesh.uvs[2ull * l], mesh.uvs[2ull * l + 1])) return false;
    }
    return true;
}

std::vector<uint8_t> IslandsWithUnpackableUvs(const SharedMesh& mesh, const SelectionState& selection,
                                              const PackPolygonFilter& filter) {
    const size_t n = selection.island_polys.size();
    const uint32_t L = uint32_t(std::min<size_t>(mesh.L, mesh.uvs.size() / 2));
    const std::vector<ListPiece> pieces =
        ListPieces(n, 8192, [&](size_t i) { return selection.island_polys[i].size(); });
    // One flag per piece rather than per island, so that pieces of one island running side by side
    // do not write the same byte.
    std::vector<uint8_t> bad(pieces.size(), 0);
    EachChunk(pieces.size(), [&](size_t k) {
        const ListPiece& pc = pieces[k];
        const std::vector<uint32_t>& polys = selection.island_polys[pc.list];
        for (size_t at = pc.from; at < pc.to && !bad[k]; ++at) {
            uint32_t b, e;
            if (!filter.Usable(polys[at]) || !PolyLoopRange(selection, L, polys[at], &b, &e)) continue;
            for (uint32_t l = b; l < e; ++l)
                if (!IsPackableUv(mesh.uvs[2ull * l], mesh.uvs[2ull * l + 1])) bad[k] = 1;
        }
    });
    std::vector<uint8_t> out(n, 0);
    // An island is bad when one of its pieces is: flags 0, 1, 0 give 1. An island without pieces
    // stays 0.
    for (size_t k = 0; k < pieces.size(); ++k) out[pieces[k].list] |= bad[k];
    return out;
}

}  // namespace vesk_uv::packing
