#pragma once
// Small generated meshes for the selection tests.

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/mesh/shared_mesh.h"

namespace fixtures {

struct Poly {
    std::vector<int32_t> verts;
};

// Builds a mesh from positions and polygons; the edges are the distinct
// undirected vertex pairs of the polygon sides, in first-seen order. UVs are
// per loop (2 floats each) or empty.
inline SharedMesh MakeMesh(const std::vector<float>& positions, const std::vector<Poly>& polys,
                           const std::vector<float>& uvs = {}) {
    auto t = std::make_shared<MeshTopology3D>();
    t->positions = positions;
    std::map<std::pair<int32_t, int32_t>, int32_t> edge_ids;
    for (const Poly& p : polys) {
        t->poly_sizes.push_back(static_cast<int32_t>(p.verts.size()));
        for (size_t k = 0; k < p.verts.size(); ++k) {
            t->loop_verts.push_back(p.verts[k]);
            int32_t a = p.verts[k], b = p.verts[(k + 1) % p.verts.size()];
            auto key = std::make_pair(std::min(a, b), std::max(a, b));
            if (!edge_ids.count(key)) {
                edge_ids[key] = static_cast<int32_t>(t->edges.size() / 2);
                t->edges.push_back(a);
                t->edges.push_back(b);
            }
        }
    }
    SharedMesh m;
    m.V = static_cast<uint32_t>(positions.size() / 3);
    m.L = static_cast<uint32_t>(t->loop_verts.size());
    m.P = static_cast<uint32_t>(t->poly_sizes.size());
    m.E = static_cast<uint32_t>(t->edges.size() / 2);
    m.SetTopology(t);
    m.uvs = uvs;
    m.seams.assign(m.E, 0);
    return m;
}

// Replaces the topology's tables directly (for damaged-table tests).
inline void SetRawTopology(SharedMesh& m, const MeshTopology3D& raw, uint32_t V, uint32_t L,
                           uint32_t P, uint32_t E) {
    m.SetTopology(std::make_shared<MeshTopology3D>(raw));
    m.V = V;
    m.L = L;
    m.P = P;
    m.E = E;
}

// nx by ny quads in the z = 0 plane, vertex (i, j) at (i, j, 0); welded UVs
// equal to (i / nx, j / ny) when with_uvs.
inline SharedMesh Grid(int nx, int ny, bool with_uvs = true) {
    std::vector<float> pos;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            pos.push_back(float(i));
            pos.push_back(float(j));
            pos.push_back(0.0f);
        }
    std::vector<Poly> polys;
    std::vector<float> uvs;
    auto vid = [&](int i, int j) { return j * (nx + 1) + i; };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            Poly p{{vid(i, j), vid(i + 1, j), vid(i + 1, j + 1), vid(i, j + 1)}};
            for (int v : p.verts) {
                const int vi = v % (nx + 1), vj = v / (nx + 1);
                uvs.push_back(float(vi) / float(nx));
                uvs.push_back(float(vj) / float(ny));
            }
            polys.push_back(p);
        }
    return MakeMesh(pos, polys, with_uvs ? uvs : std::vector<float>{});
}

// Faster grid for very large meshes: builds the tables directly.
inline SharedMesh BigGrid(int nx, int ny) {
    auto t = std::make_shared<MeshTopology3D>();
    const int64_t V = int64_t(nx + 1) * (ny + 1);
    t->positions.resize(V * 3);
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            const int64_t v = int64_t(j) * (nx + 1) + i;
            t->positions[v * 3] = float(i);
            t->positions[v * 3 + 1] = float(j);
            t->positions[v * 3 + 2] = 0.0f;
        }
    auto vid = [&](int i, int j) { return int32_t(j * (nx + 1) + i); };
    // Horizontal edges then vertical edges.
    auto hedge = [&](int i, int j) { return int64_t(j) * nx + i; };
    const int64_t H = int64_t(nx) * (ny + 1);
    auto vedge = [&](int i, int j) { return H + int64_t(j) * (nx + 1) + i; };
    const int64_t E = H + int64_t(nx + 1) * ny;
    t->edges.resize(E * 2);
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i < nx; ++i) {
            t->edges[hedge(i, j) * 2] = vid(i, j);
            t->edges[hedge(i, j) * 2 + 1] = vid(i + 1, j);
        }
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            t->edges[vedge(i, j) * 2] = vid(i, j);
            t->edges[vedge(i, j) * 2 + 1] = vid(i, j + 1);
        }
    const int64_t P = int64_t(nx) * ny;
    t->poly_sizes.assign(P, 4);
    t->loop_verts.resize(P * 4);
    std::vector<float> uvs(P * 8);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int64_t p = int64_t(j) * nx + i;
            const int32_t vs[4] = {vid(i, j), vid(i + 1, j), vid(i + 1, j + 1), vid(i, j + 1)};
            for (int k = 0; k < 4; ++k) {
                t->loop_verts[p * 4 + k] = vs[k];
                uvs[(p * 4 + k) * 2] = float(vs[k] % (nx + 1)) / float(nx);
                uvs[(p * 4 + k) * 2 + 1] = float(vs[k] / (nx + 1)) / float(ny);
            }
        }
    SharedMesh m;
    m.V = uint32_t(V);
    m.L = uint32_t(P * 4);
    m.P = uint32_t(P);
    m.E = uint32_t(E);
    m.SetTopology(t);
    m.uvs = std::move(uvs);
    m.seams.assign(m.E, 0);
    return m;
}

// Unit cube, outward-facing quads. With per_face_uvs every face has its own
// UV square laid out side by side (6 islands); otherwise every corner of a
// vertex carries the same UV (one island; UVs from the position).
inline SharedMesh Cube(bool per_face_uvs = false, float offset_x = 0.0f) {
    std::vector<float> pos;
    for (int v = 0; v < 8; ++v) {
        pos.push_back(float(v & 1) + offset_x);
        pos.push_back(float((v >> 1) & 1));
        pos.push_back(float((v >> 2) & 1));
    }
    std::vector<Poly> polys = {
        {{0, 2, 3, 1}},  // z = 0 (normal -z)
        {{4, 5, 7, 6}},  // z = 1
        {{0, 1, 5, 4}},  // y = 0
        {{2, 6, 7, 3}},  // y = 1
        {{0, 4, 6, 2}},  // x = 0
        {{1, 3, 7, 5}},  // x = 1
    };
    std::vector<float> uvs;
    for (size_t f = 0; f < polys.size(); ++f) {
        const float sq[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 4; ++k) {
            const int v = polys[f].verts[k];
            if (per_face_uvs) {
                uvs.push_back(0.2f * sq[k][0] + 0.25f * float(f));
                uvs.push_back(0.2f * sq[k][1]);
            } else {
                uvs.push_back(pos[v * 3] * 0.3f + pos[v * 3 + 2] * 0.11f);
                uvs.push_back(pos[v * 3 + 1] * 0.3f + pos[v * 3 + 2] * 0.07f);
            }
        }
    }
    return MakeMesh(pos, polys, uvs);
}

// Closed quad torus with nu x nv quads, welded UVs absent (no UVs).
inline SharedMesh Torus(int nu, int nv) {
    std::vector<float> pos;
    const float R = 3.0f, r = 1.0f;
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            const float a = 2.0f * float(M_PI) * i / nu, b = 2.0f * float(M_PI) * j / nv;
            pos.push_back((R + r * std::cos(b)) * std::cos(a));
            pos.push_back((R + r * std::cos(b)) * std::sin(a));
            pos.push_back(r * std::sin(b));
        }
    std::vector<Poly> polys;
    auto vid = [&](int i, int j) { return ((j + nv) % nv) * nu + ((i + nu) % nu); };
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i)
            polys.push_back({{vid(i, j), vid(i + 1, j), vid(i + 1, j + 1), vid(i, j + 1)}});
    return MakeMesh(pos, polys);
}

// Open cylinder (a tube) with n quads around and h rows, axis along z.
inline SharedMesh Cylinder(int n, int h, float dz = 0.5f) {
    std::vector<float> pos;
    for (int j = 0; j <= h; ++j)
        for (int i = 0; i < n; ++i) {
            const float a = 2.0f * float(M_PI) * i / n;
            pos.push_back(std::cos(a));
            pos.push_back(std::sin(a));
            pos.push_back(float(j) * dz);
        }
    std::vector<Poly> polys;
    auto vid = [&](int i, int j) { return j * n + ((i + n) % n); };
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < n; ++i)
            polys.push_back({{vid(i, j), vid(i + 1, j), vid(i + 1, j + 1), vid(i, j + 1)}});
    return MakeMesh(pos, polys);
}

// A strip of n quads along x, each split into two triangles along the
// diagonal (i, 0)-(i+1, 1).
inline SharedMesh TriStrip(int n) {
    std::vector<float> pos;
    for (int i = 0; i <= n; ++i) {
        pos.insert(pos.end(), {float(i), 0.0f, 0.0f});
        pos.insert(pos.end(), {float(i), 1.0f, 0.0f});
    }
    std::vector<Poly> polys;
    for (int i = 0; i < n; ++i) {
        const int a = 2 * i, b = 2 * i + 1, c = 2 * i + 2, d = 2 * i + 3;
        polys.push_back({{a, c, d}});
        polys.push_back({{a, d, b}});
    }
    return MakeMesh(pos, polys);
}

// Three triangles sharing the edge (0, 1).
inline SharedMesh Fin() {
    std::vector<float> pos = {0, 0, 0, 1, 0, 0, 0.5f, 1, 0, 0.5f, -1, 0, 0.5f, 0, 1};
    std::vector<Poly> polys = {{{0, 1, 2}}, {{1, 0, 3}}, {{0, 1, 4}}};
    return MakeMesh(pos, polys);
}

}  // namespace fixtures
