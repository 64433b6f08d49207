// Visible meshlets gathered into runs of consecutive index ranges.
#include "render/gl3d/meshlet_runs_3d.h"

namespace vesk_uv::render {

// The plane test is written as a negated >=, so a NaN in a plane or sphere makes the meshlet
// invisible.
bool MeshletVisible(const float planes[6][4], const MeshletCullBounds& m) {
    if (m.index_count == 0) return false;
    for (int k = 0; k < 6; ++k)
        if (!(planes[k][0] * m.cx + planes[k][1] * m.cy + planes[k][2] * m.cz + planes[k][3] >= -m.radius))
            return false;
    return true;
}

void BuildVisibleMeshletRuns(const float planes[6][4], const MeshletCullBounds* meshlets, uint64_t count,
                             std::vector<MeshletDrawCommand>& out) {
    BuildMeshletRunsInRange(planes, meshlets, 0, count, out);
}

void BuildMeshletRunsInRange(const float (*planes)[4], const MeshletCullBounds* meshlets, uint64_t first,
                             uint64_t last, std::vector<MeshletDrawCommand>& out) {
    out.clear();
    // Where the open run's indices and triangles end.
    uint64_t endIndex = 0, endTri = 0;
    bool open = false;
    for (uint64_t i = first; meshlets != nullptr && i < last; ++i) {
        const MeshletCullBounds& m = meshlets[i];
        if (planes != nullptr ? !MeshletVisible(planes, m) : m.index_count == 0) {
            // A skipped meshlet ends the run even if the indices after it happened to join.
            open = false;
            continue;
        }
        // Two meshlets of 192 indices at index 0 and 192, with first triangles 0 and 64, become
        // one command of 384 indices. The open flag also keeps out.back() from being read while
        // the list is empty.
        if (open && m.start_index_loc == endIndex && m.start_tri_offset == endTri &&
            m.base_vertex_loc == out.back().baseVertex) {
            out.back().count += m.index_count;
        } else {
            // The base instance is the meshlet's index in the whole array, not one counted from
            // `first`.
            out.push_back({m.index_count, 1, m.start_index_loc, m.base_vertex_loc, uint32_t(i)});
            open = true;
        }
        endIndex = uint64_t(m.start_index_loc) + m.index_count;
        endTri = uint64_t(m.start_tri_offset) + m.index_count / 3;
    }
}

}  // namespace vesk_uv::render
