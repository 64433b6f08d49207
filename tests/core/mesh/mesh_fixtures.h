#pragma once
// Small generated meshes for tests (and the half-edge benchmark): grids with
// an optional closed seam loop, a closed cube, meshes from polygon lists, and
// raw meshes with arbitrary (also malformed) arrays. Header-only and free of
// any test framework, so benchmarks may include it too.

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/mesh/shared_mesh.h"

namespace plyra::test {

using PolyList = std::vector<std::vector<int32_t>>;

// Unique undirected edges of a polygon list, in order of first appearance.
inline std::vector<int32_t> UniqueEdges(const PolyList& polys) {
    std::map<std::pair<int32_t, int32_t>, int32_t> seen;
    std::vector<int32_t> edges;
    for (const auto& poly : polys) {
        for (size_t k = 0; k < poly.size(); ++k) {
            int32_t a = poly[k];
            int32_t b = poly[(k + 1) % poly.size()];
            auto key = std::minmax(a, b);
            if (seen.emplace(key, static_cast<int32_t>(edges.size() / 2)).second) {
                edges.push_back(a);
                edges.push_back(b);
            }
        }
    }
    return edges;
}

// Sealed mesh over `polys`, one vertex per position triple, its unique edges
// (unless `edges` is given), no seams, and UVs when `uvs` holds 2 per loop.
inline SharedMesh MakeMesh(const std::vector<float>& positions, const PolyList& polys,
                           const std::vector<float>& uvs = {}, const std::vector<int32_t>* edges = nullptr) {
    SharedMesh mesh;
    MeshTopology3D* t = mesh.EditTopology();
    t->positions = positions;
    for (const auto& poly : polys) {
        t->poly_sizes.push_back(static_cast<int32_t>(poly.size()));
        t->loop_verts.insert(t->loop_verts.end(), poly.begin(), poly.end());
    }
    t->edges = edges ? *edges : UniqueEdges(polys);
    mesh.V = static_cast<uint32_t>(positions.size() / 3);
    mesh.L = static_cast<uint32_t>(t->loop_verts.size());
    mesh.P = static_cast<uint32_t>(t->poly_sizes.size());
    mesh.E = static_cast<uint32_t>(t->edges.size() / 2);
    mesh.SealTopology();
    mesh.uvs = uvs;
    mesh.seams.assign(mesh.E, 0);
    return mesh;
}

// Positions for `count` vertices on a line, for tests where only the
// connectivity matters.
inline std::vector<float> LinePositions(uint32_t count) {
    std::vector<float> p;
    for (uint32_t i = 0; i < count; ++i) {
        p.insert(p.end(), {static_cast<float>(i), static_cast<float>(i % 3), 0.0f});
    }
    return p;
}

inline SharedMesh MakeMeshFromPolys(const PolyList& polys, const std::vector<float>& uvs = {}) {
    int32_t maxVertex = -1;
    for (const auto& poly : polys)
        for (int32_t v : poly) maxVertex = std::max(maxVertex, v);
    return MakeMesh(LinePositions(static_cast<uint32_t>(maxVertex + 1)), polys, uvs);
}

// Index of the edge between a and b in the mesh's edge list, or -1.
inline int32_t FindEdge(const SharedMesh& mesh, int32_t a, int32_t b) {
    const std::vector<int32_t>& e = *mesh.edges;
    for (size_t i = 0; i + 1 < e.size(); i += 2) {
        if ((e[i] == a && e[i + 1] == b) || (e[i] == b && e[i + 1] == a)) return static_cast<int32_t>(i / 2);
    }
    return -1;
}

inline void SetSeam(SharedMesh& mesh, int32_t a, int32_t b, uint8_t flag = 1) {
    const int32_t e = FindEdge(mesh, a, b);
    if (e >= 0) {
        if (mesh.seams.size() < mesh.E) mesh.seams.resize(mesh.E, 0);
        mesh.seams[static_cast<size_t>(e)] = flag;
    }
}

// First loop of every polygon plus the total: P + 1 running sums of the
// polygon sizes (sizes below 1 count as 0).
inline std::vector<uint32_t> PolyOffsets(const SharedMesh& mesh) {
    std::vector<uint32_t> offsets(mesh.P + 1u, 0);
    uint64_t run = 0;
    for (uint32_t i = 0; i < mesh.P; ++i) {
        offsets[i] = static_cast<uint32_t>(run);
        const int32_t s = (*mesh.poly_sizes)[i];
        if (s > 0) run += static_cast<uint64_t>(s);
    }
    offsets[mesh.P] = static_cast<uint32_t>(run);
    return offsets;
}

struct GridOptions {
    bool uvs = true;       // u = x / nx, v = y / ny per loop
    bool seamLoop = false; // a closed loop of seam edges around the middle
};

// The closed seam loop of an nx x ny grid: the border of the vertex
// rectangle [lo, hiX] x [lo, hiY].
struct GridSeamLoop {
    uint32_t lo = 0, hiX = 0, hiY = 0;
};
inline GridSeamLoop GridSeamLoopOf(uint32_t nx, uint32_t ny) {
    GridSeamLoop s;
    s.lo = std::max(1u, std::min(nx, ny) / 4);
    s.hiX = std::max(s.lo + 1, nx - nx / 4 - 1);
    s.hiY = std::max(s.lo + 1, ny - ny / 4 - 1);
    return s;
}

// nx x ny quads on (nx + 1) x (ny + 1) vertices, counter-clockwise; vertex
// (x, y) is y * (nx + 1) + x and quad (x, y) is y * nx + x. Edges: first the
// nx * (ny + 1) horizontal ones (row by row), then the (nx + 1) * ny
// vertical ones. The seam loop needs nx, ny >= 3.
inline SharedMesh MakeGrid(uint32_t nx, uint32_t ny, const GridOptions& opt = {}) {
    const uint32_t vx = nx + 1;
    SharedMesh mesh;
    MeshTopology3D* t = mesh.EditTopology();
    const uint64_t V = static_cast<uint64_t>(vx) * (ny + 1);
    const uint64_t P = static_cast<uint64_t>(nx) * ny;
    t->positions.resize(3 * V);
    for (uint32_t y = 0; y <= ny; ++y) {
        for (uint32_t x = 0; x <= nx; ++x) {
            float* p = &t->positions[3 * (static_cast<uint64_t>(y) * vx + x)];
            p[0] = static_cast<float>(x);
            p[1] = static_cast<float>(y);
            p[2] = 0.0f;
        }
    }
    t->poly_sizes.assign(P, 4);
    t->loop_verts.resize(4 * P);
    if (opt.uvs) mesh.uvs.resize(8 * P);
    for (uint32_t y = 0; y < ny; ++y) {
        for (uint32_t x = 0; x < nx; ++x) {
            const uint64_t q = static_cast<uint64_t>(y) * nx + x;
            const int32_t v0 = static_cast<int32_t>(static_cast<uint64_t>(y) * vx + x);
            const int32_t corners[4] = {v0, v0 + 1, v0 + 1 + static_cast<int32_t>(vx), v0 + static_cast<int32_t>(vx)};
            const uint32_t cx[4] = {x, x + 1, x + 1, x};
            const uint32_t cy[4] = {y, y, y + 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                t->loop_verts[4 * q + k] = corners[k];
                if (opt.uvs) {
                    mesh.uvs[8 * q + 2 * k] = static_cast<float>(cx[k]) / static_cast<float>(nx);
                    mesh.uvs[8 * q + 2 * k + 1] = static_cast<float>(cy[k]) / static_cast<float>(ny);
                }
            }
        }
    }
    const uint64_t hEdges = static_cast<uint64_t>(nx) * (ny + 1);
    const uint64_t E = hEdges + static_cast<uint64_t>(vx) * ny;
    t->edges.resize(2 * E);
    for (uint32_t y = 0; y <= ny; ++y) {
        for (uint32_t x = 0; x < nx; ++x) {
            const uint64_t e = static_cast<uint64_t>(y) * nx + x;
            t->edges[2 * e] = static_cast<int32_t>(static_cast<uint64_t>(y) * vx + x);
            t->edges[2 * e + 1] = t->edges[2 * e] + 1;
        }
    }
    for (uint32_t y = 0; y < ny; ++y) {
        for (uint32_t x = 0; x <= nx; ++x) {
            const uint64_t e = hEdges + static_cast<uint64_t>(y) * vx + x;
            t->edges[2 * e] = static_cast<int32_t>(static_cast<uint64_t>(y) * vx + x);
            t->edges[2 * e + 1] = t->edges[2 * e] + static_cast<int32_t>(vx);
        }
    }
    mesh.V = static_cast<uint32_t>(V);
    mesh.L = static_cast<uint32_t>(4 * P);
    mesh.P = static_cast<uint32_t>(P);
    mesh.E = static_cast<uint32_t>(E);
    mesh.SealTopology();
    mesh.seams.assign(E, 0);
    if (opt.seamLoop && nx >= 3 && ny >= 3) {
        const GridSeamLoop s = GridSeamLoopOf(nx, ny);
        for (uint32_t x = s.lo; x < s.hiX; ++x) {
            mesh.seams[static_cast<uint64_t>(s.lo) * nx + x] = 1;
            mesh.seams[static_cast<uint64_t>(s.hiY) * nx + x] = 1;
        }
        for (uint32_t y = s.lo; y < s.hiY; ++y) {
            mesh.seams[hEdges + static_cast<uint64_t>(y) * vx + s.lo] = 1;
            mesh.seams[hEdges + static_cast<uint64_t>(y) * vx + s.hiX] = 1;
        }
    }
    return mesh;
}

// Unit cube, 8 vertices, 6 quads wound outward (closed, manifold).
inline SharedMesh MakeCube(bool withUVs = false) {
    std::vector<float> p;
    for (int i = 0; i < 8; ++i) {
        p.push_back(static_cast<float>(i & 1));
        p.push_back(static_cast<float>((i >> 1) & 1));
        p.push_back(static_cast<float>((i >> 2) & 1));
    }
    const PolyList polys = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::vector<float> uvs;
    if (withUVs) {
        // Per-vertex UVs: continuous everywhere.
        for (const auto& poly : polys) {
            for (int32_t v : poly) {
                uvs.push_back(0.25f * static_cast<float>(v & 3));
                uvs.push_back(0.5f * static_cast<float>(v >> 2));
            }
        }
    }
    return MakeMesh(p, polys, uvs);
}

// A raw mesh whose arrays and counts are taken as given (also when they do
// not match); not sealed, so nothing is derived from the arrays.
struct RawMesh {
    std::vector<int32_t> loop_verts;
    std::vector<int32_t> poly_sizes;
    std::vector<int32_t> edges;
    uint32_t V = 0, L = 0, P = 0, E = 0;
    std::vector<float> uvs;
    std::vector<uint8_t> seams;
};
inline SharedMesh MakeRawMesh(const RawMesh& raw) {
    SharedMesh mesh;
    MeshTopology3D* t = mesh.EditTopology();
    t->loop_verts = raw.loop_verts;
    t->poly_sizes = raw.poly_sizes;
    t->edges = raw.edges;
    t->positions.assign(3 * static_cast<size_t>(std::min<uint32_t>(raw.V, 1u << 20)), 0.0f);
    t->quad_split.assign(raw.poly_sizes.size(), 0);
    mesh.V = raw.V;
    mesh.L = raw.L;
    mesh.P = raw.P;
    mesh.E = raw.E;
    mesh.uvs = raw.uvs;
    mesh.seams = raw.seams;
    // The flag count matches the polygon list, so sealing derives nothing.
    mesh.SealTopology();
    return mesh;
}

}  // namespace plyra::test
