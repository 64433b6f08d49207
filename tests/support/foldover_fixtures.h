#pragma once
// Generated layouts with seeded folds for the foldover repair tests: flat
// triangle grids whose UVs are their positions, folded by moving free
// vertices only.

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/mesh/shared_mesh.h"
#include "tests/support/mesh_builders.h"

namespace foldover_fixtures {

using plyra::test::Builder;

// nx x ny cells of size dx x dy, two triangles per cell, starting at vertex
// id `first`; UVs = (x, y) * uvScale + (offU, 0). Returns the first vertex id.
inline int32_t AddTriGrid(Builder& b, int nx, int ny, double dx, double dy, double ox, double uvScale = 1.0,
                          double offU = 0.0) {
    const int32_t first = int32_t(b.pos.size() / 3);
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) b.AddVertex(ox + i * dx, j * dy, 0.0);
    auto id = [&](int i, int j) { return first + j * (nx + 1) + i; };
    auto add = [&](int32_t a, int32_t c, int32_t d) {
        b.polys.push_back({a, c, d});
        for (int32_t v : {a, c, d}) {
            b.uvs.push_back(float(b.pos[3 * v] * uvScale + offU));
            b.uvs.push_back(float(b.pos[3 * v + 1] * uvScale));
        }
    };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            add(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            add(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    return first;
}

inline int32_t GridVertex(int32_t first, int nx, int i, int j) { return first + j * (nx + 1) + i; }

// Sets the UV of every corner of vertex v.
inline void SetVertexUV(SharedMesh& m, int32_t v, double u, double w) {
    for (uint32_t l = 0; l < m.L; ++l)
        if ((*m.loop_verts)[l] == v) {
            m.uvs[2 * l] = float(u);
            m.uvs[2 * l + 1] = float(w);
        }
}

inline void GetVertexUV(const SharedMesh& m, int32_t v, double* u, double* w) {
    for (uint32_t l = 0; l < m.L; ++l)
        if ((*m.loop_verts)[l] == v) {
            *u = m.uvs[2 * l];
            *w = m.uvs[2 * l + 1];
            return;
        }
}

inline std::vector<uint32_t> LoopsOf(const SharedMesh& m, int32_t v) {
    std::vector<uint32_t> out;
    for (uint32_t l = 0; l < m.L; ++l)
        if ((*m.loop_verts)[l] == v) out.push_back(l);
    return out;
}

inline void PinVertex(SharedMesh& m, int32_t v) {
    if (m.pins.size() < m.L) m.pins.resize(m.L, 0);
    for (uint32_t l : LoopsOf(m, v)) m.pins[l] = 1;
}

}  // namespace foldover_fixtures
