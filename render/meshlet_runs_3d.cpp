// Meshlet runs of the 3D surface: the CPU cull and the merge of neighbours.
#include "render/meshlet_runs_3d.h"

#include <cmath>

namespace vesk_uv::render {

bool MeshletMayBeVisible(const float planes[6][4], const MeshletCullBounds& m) {
    if (m.index_count == 0) return false;
    const double c[3] = {m.cx, m.cy, m.cz};
    const double r = m.radius;
    for (int k = 0; k < 6; ++k) {
        double d = planes[k][3], scale = std::abs(double(planes[k][3])) + std::abs(r);
        for (int a = 0; a < 3; ++a) {
            d += double(planes[k][a]) * c[a];
            scale += std::abs(double(planes[k][a]) * c[a]);
        }
        // Not finite: keep it, as the shader's comparison might.
        if (!std::isfinite(d) || !std::isfinite(scale)) continue;
        if (d < -r - 1e-5 * scale) return false;
    }
    return true;
}

namespace {

// Whether meshlet b's indices and triangles start where a's end.
bool Follows(const MeshletCullBounds& a, const MeshletCullBounds& b) {
    return b.base_vertex_loc == a.base_vertex_loc && b.start_index_loc == a.start_index_loc + a.index_count &&
           a.index_count % 3 == 0 && b.start_tri_offset == a.start_tri_offset + a.index_count / 3;
}

}  // namespace

void BuildMeshletRuns(const float planes[6][4], const MeshletCullBounds* meshlets, uint64_t count,
                      uint32_t bridge, std::vector<DrawElementsCommand>& out) {
    out.clear();
    if (meshlets == nullptr) return;
    // The open run: its first and last kept meshlet.
    bool open = false;
    uint64_t first = 0, last = 0;
    auto close = [&] {
        if (!open) return;
        const MeshletCullBounds& a = meshlets[first];
        const MeshletCullBounds& b = meshlets[last];
        out.push_back({b.start_index_loc + b.index_count - a.start_index_loc, 1u, a.start_index_loc,
                       a.base_vertex_loc, uint32_t(first)});
        open = false;
    };
    for (uint64_t i = 0; i < count; ++i) {
        if (!MeshletMayBeVisible(planes, meshlets[i])) continue;
        bool extend = open && i - last - 1 <= bridge;
        for (uint64_t j = last; extend && j < i; ++j) extend = Follows(meshlets[j], meshlets[j + 1]);
        if (!extend) {
            close();
            open = true;
            first = i;
        }
        last = i;
    }
    close();
}

}  // namespace vesk_uv::render
