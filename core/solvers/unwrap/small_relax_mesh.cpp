/*
 * Turns a triangle list into a standalone mesh and reads a layout back from it. UVs are held per
 * loop, three to a triangle in input order, so building copies a corner's pair to every loop
 * naming it, and reading back folds loops onto corners.
 */
#include "core/solvers/unwrap/small_relax_mesh.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace vesk_uv {

SharedMesh SmallRelaxMesh(uint32_t n, const std::vector<double>& points,
                          const std::vector<std::array<uint32_t, 3>>& tris, const std::vector<double>& u,
                          const std::vector<double>& v) {
    auto t = std::make_shared<MeshTopology3D>();
    t->positions.resize(3 * size_t(n));
    for (size_t k = 0; k < t->positions.size() && k < points.size(); ++k) t->positions[k] = float(points[k]);
    std::vector<std::pair<int32_t, int32_t>> edges;
    for (const auto& r : tris) {
        t->poly_sizes.push_back(3);
        for (int j = 0; j < 3; ++j) {
            const int32_t a = int32_t(r[size_t(j)]), b = int32_t(r[size_t((j + 1) % 3)]);
            t->loop_verts.push_back(a);
            // Smaller index first, so a side walked 2 to 5 in one triangle and 5 to 2 in its
            // neighbour gives (2, 5) twice and is stored once.
            edges.push_back({std::min(a, b), std::max(a, b)});
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    for (const auto& [a, b] : edges) {
        t->edges.push_back(a);
        t->edges.push_back(b);
    }
    SharedMesh m;
    m.V = n;
    m.L = uint32_t(t->loop_verts.size());
    m.P = uint32_t(t->poly_sizes.size());
    m.E = uint32_t(edges.size());
    // The counts are taken before this move, which leaves t null.
    m.SetTopology(std::move(t));
    m.SealTopology();
    m.seams.assign(m.E, 0);
    m.uvs.resize(2ull * m.L);
    const std::vector<int32_t>& lv = *m.loop_verts;
    for (uint32_t l = 0; l < m.L; ++l) {
        // Every index in tris must be below the sizes of u and v.
        m.uvs[2ull * l] = float(u[size_t(lv[l])]);
        m.uvs[2ull * l + 1] = float(v[size_t(lv[l])]);
    }
    m.has_uvs = 1;
    return m;
}

void SmallRelaxMeshLayout(const SharedMesh& m, uint32_t n, std::vector<double>& u, std::vector<double>& v) {
    u.assign(n, 0.0);
    v.assign(n, 0.0);
    const std::vector<int32_t>& lv = *m.loop_verts;
    for (uint32_t l = 0; l < m.L; ++l) {
        if (lv[l] < 0 || uint32_t(lv[l]) >= n) continue;
        // Where loops share a corner the last one wins; a corner in no triangle keeps 0.
        u[size_t(lv[l])] = m.uvs[2ull * l];
        v[size_t(lv[l])] = m.uvs[2ull * l + 1];
    }
}

}  // namespace vesk_uv
