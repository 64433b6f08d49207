#pragma once
// Generated meshes for the picking tests and benchmarks: large meshes built
// straight into the topology arrays (no per-polygon containers), with UV
// islands, mixed polygon sizes and, on request, the damage that picking must
// survive. Header-only and free of any test framework.

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "core/mesh/shared_mesh.h"

namespace plyra::test {

struct PickMeshOptions {
    uint32_t seed = 1;
    // Cells per island side: each island is a block of cells x cells.
    uint32_t island_cells = 16;
    // Mixed sizes: quads, split triangles and pentagons; else only quads.
    bool mixed = true;
    // A few corners with invalid vertices, NaN UVs, empty polygons and
    // one- and two-corner polygons.
    bool damaged = false;
    // Islands placed at random in the unit square, so that they overlap.
    bool overlapping = true;
    // Put one small island far away from the others (an outlier).
    bool outlier = true;
    // Shape of the 3D surface: 0 height field grid, 1 sphere.
    int shape = 0;
};

// About `target_polys` polygons on a square grid of cells. Cells share
// vertices; corners inside one island share UVs.
inline SharedMesh MakePickMesh(uint32_t target_polys, const PickMeshOptions& opt = {}) {
    std::mt19937 rng(opt.seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const uint32_t cellsWanted = opt.mixed ? std::max(1u, uint32_t(target_polys / 1.3)) : std::max(1u, target_polys);
    const uint32_t n = std::max(1u, uint32_t(std::ceil(std::sqrt(double(cellsWanted)))));
    auto t = std::make_shared<MeshTopology3D>();
    const uint32_t gridVerts = (n + 1) * (n + 1);
    t->positions.resize(size_t(gridVerts) * 3);
    for (uint32_t y = 0; y <= n; ++y) {
        for (uint32_t x = 0; x <= n; ++x) {
            const float fx = float(x) / float(n), fy = float(y) / float(n);
            float* p = &t->positions[(size_t(y) * (n + 1) + x) * 3];
            if (opt.shape == 1) {
                const float th = fx * 2.0f * std::numbers::pi_v<float>;
                const float ph = 0.05f + fy * (std::numbers::pi_v<float> - 0.1f);
                // Theta runs clockwise seen from +z, so the cells wind
                // counter-clockwise seen from outside: front faces face out.
                p[0] = std::sin(ph) * std::cos(th);
                p[1] = -std::sin(ph) * std::sin(th);
                p[2] = std::cos(ph);
            } else {
                p[0] = fx * 2.0f - 1.0f;
                p[1] = fy * 2.0f - 1.0f;
                p[2] = 0.05f * std::sin(fx * 17.0f) * std::cos(fy * 13.0f) + 0.01f * unit(rng);
            }
        }
    }
    const uint32_t islandsPerSide = std::max(1u, (n + opt.island_cells - 1) / opt.island_cells);
    std::vector<float> offU(size_t(islandsPerSide) * islandsPerSide), offV(offU.size());
    const float islandSize = 1.0f / float(islandsPerSide);
    for (uint32_t i = 0; i < offU.size(); ++i) {
        if (opt.overlapping) {
            offU[i] = unit(rng) * (1.0f - islandSize);
            offV[i] = unit(rng) * (1.0f - islandSize);
        } else {
            offU[i] = float(i % islandsPerSide) * islandSize;
            offV[i] = float(i / islandsPerSide) * islandSize;
        }
    }
    if (opt.outlier && offU.size() > 200) {
        offU[7] = 25.0f;
        offV[7] = -13.0f;
    }
    std::vector<float> uvs;
    auto vert = [&](uint32_t x, uint32_t y) { return int32_t(y * (n + 1) + x); };
    auto addCorner = [&](int32_t v, uint32_t island, float gx, float gy) {
        t->loop_verts.push_back(v);
        const uint32_t ix = island % islandsPerSide, iy = island / islandsPerSide;
        const float lu = (gx - float(ix * opt.island_cells)) / float(opt.island_cells);
        const float lv = (gy - float(iy * opt.island_cells)) / float(opt.island_cells);
        uvs.push_back(offU[island] + lu * islandSize * 0.98f);
        uvs.push_back(offV[island] + lv * islandSize * 0.98f);
    };
    for (uint32_t y = 0; y < n; ++y) {
        for (uint32_t x = 0; x < n; ++x) {
            const uint32_t island = (y / opt.island_cells) * islandsPerSide + (x / opt.island_cells);
            const float r = unit(rng);
            const float X = float(x), Y = float(y);
            if (!opt.mixed || r < 0.55f) {
                addCorner(vert(x, y), island, X, Y);
                addCorner(vert(x + 1, y), island, X + 1, Y);
                addCorner(vert(x + 1, y + 1), island, X + 1, Y + 1);
                addCorner(vert(x, y + 1), island, X, Y + 1);
                t->poly_sizes.push_back(4);
            } else if (r < 0.85f) {
                addCorner(vert(x, y), island, X, Y);
                addCorner(vert(x + 1, y), island, X + 1, Y);
                addCorner(vert(x + 1, y + 1), island, X + 1, Y + 1);
                addCorner(vert(x, y), island, X, Y);
                addCorner(vert(x + 1, y + 1), island, X + 1, Y + 1);
                addCorner(vert(x, y + 1), island, X, Y + 1);
                t->poly_sizes.push_back(3);
                t->poly_sizes.push_back(3);
            } else {
                // Pentagon with an own vertex in the middle of the bottom side.
                const int32_t mid = int32_t(t->positions.size() / 3);
                const float* a = &t->positions[size_t(vert(x, y)) * 3];
                const float* b = &t->positions[size_t(vert(x + 1, y)) * 3];
                t->positions.insert(t->positions.end(), {(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f,
                                                         (a[2] + b[2]) * 0.5f + 0.002f});
                addCorner(vert(x, y), island, X, Y);
                addCorner(mid, island, X + 0.5f, Y + 0.1f);
                addCorner(vert(x + 1, y), island, X + 1, Y);
                addCorner(vert(x + 1, y + 1), island, X + 1, Y + 1);
                addCorner(vert(x, y + 1), island, X, Y + 1);
                t->poly_sizes.push_back(5);
            }
        }
    }
    if (opt.damaged) {
        const uint32_t L = uint32_t(t->loop_verts.size());
        const int32_t V = int32_t(t->positions.size() / 3);
        for (uint32_t i = 0; i < std::max(1u, L / 500); ++i) {
            const uint32_t l = uint32_t(rng() % L);
            t->loop_verts[l] = (i % 2) ? -1 : V + 5;
        }
        for (uint32_t i = 0; i < std::max(1u, L / 700); ++i) {
            const uint32_t l = uint32_t(rng() % L);
            uvs[size_t(l) * 2 + (i % 2)] = std::numeric_limits<float>::quiet_NaN();
        }
        // Empty polygons and one- and two-corner polygons at the end.
        for (int k = 0; k < 5; ++k) t->poly_sizes.push_back(0);
        t->poly_sizes.push_back(-3);
        t->poly_sizes.push_back(1);
        t->loop_verts.push_back(0);
        uvs.insert(uvs.end(), {0.5f, 0.5f});
        t->poly_sizes.push_back(2);
        t->loop_verts.insert(t->loop_verts.end(), {0, 1});
        uvs.insert(uvs.end(), {0.25f, 0.25f, 0.75f, 0.75f});
    }
    SharedMesh mesh;
    mesh.V = uint32_t(t->positions.size() / 3);
    mesh.L = uint32_t(t->loop_verts.size());
    mesh.P = uint32_t(t->poly_sizes.size());
    mesh.E = 0;
    static uint32_t s_nextId = 1000;
    mesh.mesh_id = s_nextId++;
    mesh.SetTopology(std::move(t));
    mesh.uvs = std::move(uvs);
    return mesh;
}

}  // namespace plyra::test
