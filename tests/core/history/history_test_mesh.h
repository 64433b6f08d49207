#pragma once
// Small procedural meshes for the history and constraint tests.

#include <cstdint>
#include <vector>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"

namespace history_test {

// w x h quads in the plane, counter-clockwise, vertex (x, y) = y * (w + 1) + x.
// Edges: the horizontal ones row by row (edge y * w + x joins (x, y) and
// (x + 1, y)), then the vertical ones (w * (h + 1) + y * (w + 1) + x joins (x, y)
// and (x, y + 1)). UVs are the positions scaled by `uv_scale`.
inline void BuildGrid(SharedMesh& m, uint32_t w, uint32_t h, float uv_scale = 0.1f,
                      uint32_t mesh_id = 1000) {
    const uint32_t vw = w + 1;
    MeshTopology3D* t = m.EditTopology();
    t->positions.clear();
    for (uint32_t y = 0; y <= h; ++y)
        for (uint32_t x = 0; x <= w; ++x) {
            t->positions.push_back(static_cast<float>(x));
            t->positions.push_back(static_cast<float>(y));
            t->positions.push_back(0.0f);
        }
    t->poly_sizes.assign(static_cast<size_t>(w) * h, 4);
    t->loop_verts.clear();
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const int32_t v0 = static_cast<int32_t>(y * vw + x);
            t->loop_verts.insert(t->loop_verts.end(),
                                 {v0, v0 + 1, v0 + 1 + static_cast<int32_t>(vw),
                                  v0 + static_cast<int32_t>(vw)});
        }
    t->edges.clear();
    for (uint32_t y = 0; y <= h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            t->edges.insert(t->edges.end(), {static_cast<int32_t>(y * vw + x),
                                             static_cast<int32_t>(y * vw + x + 1)});
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x <= w; ++x)
            t->edges.insert(t->edges.end(), {static_cast<int32_t>(y * vw + x),
                                             static_cast<int32_t>((y + 1) * vw + x)});
    t->quad_split.clear();
    m.V = vw * (h + 1);
    m.P = w * h;
    m.L = 4 * w * h;
    m.E = static_cast<uint32_t>(t->edges.size() / 2);
    m.SealTopology();
    m.mesh_id = mesh_id;
    m.uvs.resize(2ull * m.L);
    for (uint32_t l = 0; l < m.L; ++l) {
        const int32_t v = (*m.loop_verts)[l];
        m.uvs[2 * l] = uv_scale * static_cast<float>(v % static_cast<int32_t>(vw));
        m.uvs[2 * l + 1] = uv_scale * static_cast<float>(v / static_cast<int32_t>(vw));
    }
    m.seams.assign(m.E, 0);
    m.pins.clear();
    m.objects.clear();
    m.uv_channels.clear();
    m.EnsureDefaultObjectInitialized();
}

inline uint32_t HEdge(uint32_t w, uint32_t x, uint32_t y) { return y * w + x; }
inline uint32_t VEdge(uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
    return w * (h + 1) + y * (w + 1) + x;
}
inline uint32_t Vert(uint32_t w, uint32_t x, uint32_t y) { return y * (w + 1) + x; }
// Corner k (0: lower left, 1: lower right, 2: upper right, 3: upper left) of quad (x, y).
inline uint32_t Corner(uint32_t w, uint32_t x, uint32_t y, uint32_t k) {
    return 4 * (y * w + x) + k;
}

}  // namespace history_test
