#pragma once
// Meshes for the UV editor's tests and benchmark: a row-major layout of
// separate square islands, each an n x n grid of quads with its own vertices,
// its UVs a square of side `size` placed on a grid of cells of `pitch` in UV.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/mesh/shared_mesh.h"

namespace plyra::test {

struct IslandGridOptions {
    uint32_t islands_x = 2;
    uint32_t islands_y = 1;
    uint32_t cells = 2;       // quads per island side
    float pitch = 0.5f;       // UV distance between island origins
    float size = 0.4f;        // UV side of an island
    uint32_t mesh_id = 1;
};

// Quad (x, y) of island k is polygon k * cells^2 + y * cells + x; its corner
// j is loop 4 * polygon + j, counter-clockwise from the lower left.
inline SharedMesh MakeIslandGrid(const IslandGridOptions& o) {
    const uint32_t n = o.cells, vx = n + 1;
    const uint32_t K = o.islands_x * o.islands_y;
    SharedMesh mesh;
    MeshTopology3D* t = mesh.EditTopology();
    const uint64_t vPer = uint64_t(vx) * vx, pPer = uint64_t(n) * n;
    t->positions.resize(3 * vPer * K);
    t->poly_sizes.assign(pPer * K, 4);
    t->loop_verts.resize(4 * pPer * K);
    mesh.uvs.resize(8 * pPer * K);
    // Edges per island: n * (n + 1) horizontal, then (n + 1) * n vertical.
    t->edges.reserve(2ull * K * 2 * n * (n + 1));
    for (uint32_t k = 0; k < K; ++k) {
        const uint32_t ix = k % o.islands_x, iy = k / o.islands_x;
        const uint64_t v0 = vPer * k;
        for (uint32_t y = 0; y <= n; ++y)
            for (uint32_t x = 0; x <= n; ++x) {
                float* p = &t->positions[3 * (v0 + uint64_t(y) * vx + x)];
                p[0] = float(ix * (n + 2) + x);
                p[1] = float(iy * (n + 2) + y);
                p[2] = 0.0f;
            }
        const float u0 = o.pitch * float(ix), w0 = o.pitch * float(iy), step = o.size / float(n);
        for (uint32_t y = 0; y < n; ++y)
            for (uint32_t x = 0; x < n; ++x) {
                const uint64_t q = pPer * k + uint64_t(y) * n + x;
                const uint32_t cx[4] = {x, x + 1, x + 1, x}, cy[4] = {y, y, y + 1, y + 1};
                for (int j = 0; j < 4; ++j) {
                    t->loop_verts[4 * q + j] = int32_t(v0 + uint64_t(cy[j]) * vx + cx[j]);
                    mesh.uvs[2 * (4 * q + j)] = u0 + step * float(cx[j]);
                    mesh.uvs[2 * (4 * q + j) + 1] = w0 + step * float(cy[j]);
                }
            }
        for (uint32_t y = 0; y <= n; ++y)
            for (uint32_t x = 0; x < n; ++x)
                t->edges.insert(t->edges.end(), {int32_t(v0 + y * vx + x), int32_t(v0 + y * vx + x + 1)});
        for (uint32_t y = 0; y < n; ++y)
            for (uint32_t x = 0; x <= n; ++x)
                t->edges.insert(t->edges.end(), {int32_t(v0 + y * vx + x), int32_t(v0 + (y + 1) * vx + x)});
    }
    mesh.V = uint32_t(vPer * K);
    mesh.P = uint32_t(pPer * K);
    mesh.L = uint32_t(4 * pPer * K);
    mesh.E = uint32_t(t->edges.size() / 2);
    mesh.SealTopology();
    mesh.seams.assign(mesh.E, 0);
    mesh.mesh_id = o.mesh_id;
    return mesh;
}

inline std::shared_ptr<SharedMesh> MakeIslandGridPtr(const IslandGridOptions& o) {
    return std::make_shared<SharedMesh>(MakeIslandGrid(o));
}

}  // namespace plyra::test
