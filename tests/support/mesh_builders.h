#pragma once
// Generated meshes for the tests and benchmarks: meshes from polygon lists,
// raw (also malformed) tables, a polygon-list builder for composite meshes,
// and one builder per shape (grid, cube, disc, tube, torus, triangle strip,
// fin), each with the options the tests use. Header-only and free of any test
// framework, so benchmarks may include it too.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/mesh/poly_first_loops.h"
#include "core/mesh/shared_mesh.h"

namespace plyra::test {

using PolyList = std::vector<std::vector<int32_t>>;



// ---------------------------------------------------------------------------
// Meshes from polygon lists and raw tables.

// Unique undirected edges of flat polygon tables, in order of first
// appearance, each with its ends as the first polygon side that has it.
inline std::vector<int32_t> UniqueEdges(const std::vector<int32_t>& poly_sizes,
                                        const std::vector<int32_t>& loop_verts) {
    std::unordered_map<uint64_t, int32_t> seen;
    std::vector<int32_t> edges;
    size_t loop = 0;
    for (const int32_t n : poly_sizes) {
        for (int32_t k = 0; k < n; ++k) {
            const int32_t a = loop_verts[loop + size_t(k)];
            const int32_t b = loop_verts[loop + size_t((k + 1) % n)];
            const uint64_t key = (uint64_t(uint32_t(std::min(a, b))) << 32) | uint32_t(std::max(a, b));
            if (seen.emplace(key, static_cast<int32_t>(edges.size() / 2)).second) {
                edges.push_back(a);
                edges.push_back(b);
            }
        }
        loop += size_t(n);
    }
    return edges;
}

inline std::vector<int32_t> UniqueEdges(const PolyList& polys) {
    std::vector<int32_t> sizes, loops;
    for (const auto& poly : polys) {
        sizes.push_back(static_cast<int32_t>(poly.size()));
        loops.insert(loops.end(), poly.begin(), poly.end());
    }
    return UniqueEdges(sizes, loops);
}

// Sealed mesh over the positions and polygon tables of `t`, its unique edges
// derived from the polygons, no seams and no UVs.
inline SharedMesh SealTables(std::shared_ptr<MeshTopology3D> t) {
    t->edges = UniqueEdges(t->poly_sizes, t->loop_verts);
    SharedMesh m;
    m.V = static_cast<uint32_t>(t->positions.size() / 3);
    m.L = static_cast<uint32_t>(t->loop_verts.size());
    m.P = static_cast<uint32_t>(t->poly_sizes.size());
    m.E = static_cast<uint32_t>(t->edges.size() / 2);
    m.SetTopology(std::move(t));
    m.SealTopology();
    m.has_uvs = 0;
    m.seams.assign(m.E, 0);
    return m;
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

// First loop of every polygon plus the total (P + 1 entries).
inline std::vector<uint32_t> PolyOffsets(const SharedMesh& mesh) {
    std::vector<uint32_t> scratch;
    const std::span<const uint32_t> first = vesk_uv::PolyFirstLoops(mesh, scratch);
    return std::vector<uint32_t>(first.begin(), first.end());
}

inline std::vector<uint32_t> AllPolys(const SharedMesh& m) {
    std::vector<uint32_t> out(m.P);
    for (uint32_t p = 0; p < m.P; ++p) out[p] = p;
    return out;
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
    // The flag count matches the polygon list, so sealing derives no flags.
    mesh.SealTopology();
    return mesh;
}

// Replaces the topology's tables directly and sets the counts as given (for
// damaged-table tests).
inline void SetRawTopology(SharedMesh& m, const MeshTopology3D& raw, uint32_t V, uint32_t L, uint32_t P,
                           uint32_t E) {
    m.SetTopology(std::make_shared<MeshTopology3D>(raw));
    m.V = V;
    m.L = L;
    m.P = P;
    m.E = E;
}

// ---------------------------------------------------------------------------
// Builder: a composite mesh put together from shapes and hand-made polygons.

struct Builder {
    std::vector<float> pos;                              // 3 per vertex
    PolyList polys;                                      // vertex indices
    std::vector<float> uvs;                              // 2 per loop, in polygon order
    std::vector<std::pair<int32_t, int32_t>> seams;      // vertex pairs

    int32_t AddVertex(double x, double y, double z) {
        pos.push_back(float(x));
        pos.push_back(float(y));
        pos.push_back(float(z));
        return int32_t(pos.size() / 3 - 1);
    }
    // Appends another builder, its vertex indices shifted.
    void Append(const Builder& other) {
        const int32_t off = int32_t(pos.size() / 3);
        pos.insert(pos.end(), other.pos.begin(), other.pos.end());
        for (std::vector<int32_t> poly : other.polys) {
            for (int32_t& v : poly) v += off;
            polys.push_back(std::move(poly));
        }
        uvs.insert(uvs.end(), other.uvs.begin(), other.uvs.end());
        for (auto [a, b] : other.seams) seams.emplace_back(a + off, b + off);
    }
};

// The builder's mesh: edges are the distinct undirected vertex pairs of the
// polygon sides, UVs are padded with zeros to 2 per loop, seams are set on
// the listed vertex pairs, and no corner is pinned.
inline SharedMesh Finish(const Builder& b) {
    SharedMesh m = MakeMesh(b.pos, b.polys, b.uvs);
    if (m.uvs.size() < 2ull * m.L) m.uvs.resize(2ull * m.L, 0.0f);
    for (auto [x, y] : b.seams) SetSeam(m, x, y);
    m.pins.assign(m.L, 0);
    return m;
}

// ---------------------------------------------------------------------------
// Grids.

struct GridOptions {
    bool uvs = true;        // per loop: u = x / nx, v = y / ny, or uvScale * (x, y)
    float uvScale = 0.0f;   // 0: normalised to the unit square
    bool seamLoop = false;  // a closed loop of seam edges around the middle
    bool edgesFirstSeen = false;  // edges in polygon order instead of rows, then columns
    uint32_t meshId = 0;
    bool defaultObject = false;   // one object over the whole mesh
    std::function<double(int, int)> height{};  // z of vertex (x, y); none: 0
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

// Index helpers of MakeGrid's numbering (rows-then-columns edges).
inline uint32_t GridVertex(uint32_t nx, uint32_t x, uint32_t y) { return y * (nx + 1) + x; }
inline uint32_t GridHEdge(uint32_t nx, uint32_t x, uint32_t y) { return y * nx + x; }
inline uint32_t GridVEdge(uint32_t nx, uint32_t ny, uint32_t x, uint32_t y) {
    return nx * (ny + 1) + y * (nx + 1) + x;
}
// Corner k (0: lower left, 1: lower right, 2: upper right, 3: upper left) of quad (x, y).
inline uint32_t GridCorner(uint32_t nx, uint32_t x, uint32_t y, uint32_t k) { return 4 * (y * nx + x) + k; }

// nx x ny quads on (nx + 1) x (ny + 1) vertices in z = 0, counter-clockwise;
// vertex (x, y) at (x, y, 0) is y * (nx + 1) + x and quad (x, y) is
// y * nx + x. Edges: first the nx * (ny + 1) horizontal ones (row by row),
// then the (nx + 1) * ny vertical ones, unless edgesFirstSeen. The seam loop
// needs nx, ny >= 3. Builds the tables directly, so it suits large grids.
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
            p[2] = opt.height ? static_cast<float>(opt.height(int(x), int(y))) : 0.0f;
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
                if (!opt.uvs) continue;
                float u, v;
                if (opt.uvScale != 0.0f) {
                    u = opt.uvScale * static_cast<float>(cx[k]);
                    v = opt.uvScale * static_cast<float>(cy[k]);
                } else {
                    u = static_cast<float>(cx[k]) / static_cast<float>(nx);
                    v = static_cast<float>(cy[k]) / static_cast<float>(ny);
                }
                mesh.uvs[8 * q + 2 * k] = u;
                mesh.uvs[8 * q + 2 * k + 1] = v;
            }
        }
    }
    const uint64_t hEdges = static_cast<uint64_t>(nx) * (ny + 1);
    uint64_t E = hEdges + static_cast<uint64_t>(vx) * ny;
    if (opt.edgesFirstSeen) {
        PolyList polys(P);
        for (uint64_t q = 0; q < P; ++q) polys[q].assign(t->loop_verts.begin() + 4 * q, t->loop_verts.begin() + 4 * q + 4);
        t->edges = UniqueEdges(polys);
        E = t->edges.size() / 2;
    } else {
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
    }
    mesh.V = static_cast<uint32_t>(V);
    mesh.L = static_cast<uint32_t>(4 * P);
    mesh.P = static_cast<uint32_t>(P);
    mesh.E = static_cast<uint32_t>(E);
    mesh.SealTopology();
    mesh.mesh_id = opt.meshId;
    mesh.seams.assign(E, 0);
    if (opt.seamLoop && nx >= 3 && ny >= 3) {
        const GridSeamLoop s = GridSeamLoopOf(nx, ny);
        // Straight from the edge numbering: a search per seam edge would make
        // the million-quad benchmark grid quadratic.
        auto seam = [&](uint32_t a, uint32_t b, uint64_t e) {
            if (opt.edgesFirstSeen) {
                SetSeam(mesh, int32_t(a), int32_t(b));
            } else {
                mesh.seams[e] = 1;
            }
        };
        for (uint32_t x = s.lo; x < s.hiX; ++x) {
            seam(GridVertex(nx, x, s.lo), GridVertex(nx, x + 1, s.lo), static_cast<uint64_t>(s.lo) * nx + x);
            seam(GridVertex(nx, x, s.hiY), GridVertex(nx, x + 1, s.hiY), static_cast<uint64_t>(s.hiY) * nx + x);
        }
        for (uint32_t y = s.lo; y < s.hiY; ++y) {
            seam(GridVertex(nx, s.lo, y), GridVertex(nx, s.lo, y + 1), hEdges + static_cast<uint64_t>(y) * vx + s.lo);
            seam(GridVertex(nx, s.hiX, y), GridVertex(nx, s.hiX, y + 1), hEdges + static_cast<uint64_t>(y) * vx + s.hiX);
        }
    }
    if (opt.defaultObject) mesh.EnsureDefaultObjectInitialized();
    return mesh;
}

// A grid patch for a Builder: nx by ny quads with column and row positions
// `xs` and `ys` (nx + 1 and ny + 1 entries; default 0, 1, 2, ...) scaled by
// `cell` and moved to (ox, oy, z), optionally bent in z. UVs are the stored
// planar positions times uvScale plus the offset, rotated by uvRotation
// radians. Quads in `skip` (index j * nx + i) are left out; with
// `triangulate` every quad becomes two triangles.
struct GridPatch {
    int nx = 3, ny = 5;
    std::vector<double> xs = {}, ys = {};
    double ox = 0.0, oy = 0.0, z = 0.0, cell = 1.0;
    double bend = 0.0;
    double uvScale = double(0.1f);
    double uvOffU = 0.0, uvOffV = 0.0;
    double uvRotation = 0.0;
    bool triangulate = false;
    std::vector<int> skip = {};
};

inline void AddGrid(Builder& b, GridPatch g) {
    if (g.xs.empty())
        for (int i = 0; i <= g.nx; ++i) g.xs.push_back(i);
    if (g.ys.empty())
        for (int j = 0; j <= g.ny; ++j) g.ys.push_back(j);
    const double c = std::cos(g.uvRotation), sn = std::sin(g.uvRotation);
    std::vector<int32_t> ids;
    std::vector<std::pair<float, float>> vuv;
    for (int j = 0; j <= g.ny; ++j)
        for (int i = 0; i <= g.nx; ++i) {
            const double bz = g.bend * std::sin(0.7 * i) * std::cos(0.5 * j);
            const int32_t v = b.AddVertex(g.ox + g.xs[i] * g.cell, g.oy + g.ys[j] * g.cell, g.z + bz * g.cell);
            ids.push_back(v);
            const double u = b.pos[3 * size_t(v)] * g.uvScale + g.uvOffU;
            const double w = b.pos[3 * size_t(v) + 1] * g.uvScale + g.uvOffV;
            vuv.emplace_back(float(c * u - sn * w), float(sn * u + c * w));
        }
    auto local = [&](int i, int j) { return size_t(j) * (g.nx + 1) + i; };
    auto add = [&](std::initializer_list<size_t> corners) {
        std::vector<int32_t> poly;
        for (size_t k : corners) {
            poly.push_back(ids[k]);
            b.uvs.push_back(vuv[k].first);
            b.uvs.push_back(vuv[k].second);
        }
        b.polys.push_back(std::move(poly));
    };
    for (int j = 0; j < g.ny; ++j)
        for (int i = 0; i < g.nx; ++i) {
            if (std::find(g.skip.begin(), g.skip.end(), j * g.nx + i) != g.skip.end()) continue;
            const size_t a = local(i, j), d = local(i + 1, j), e = local(i + 1, j + 1), f = local(i, j + 1);
            if (g.triangulate) {
                add({a, d, e});
                add({a, e, f});
            } else {
                add({a, d, e, f});
            }
        }
}

// The common case in one line: an evenly spaced grid at (ox, oy).
inline void AddGrid(Builder& b, int nx, int ny, double ox, double oy, double cell, double uvScale, double uvOffU,
                    double uvOffV, double bend = 0.0) {
    AddGrid(b, GridPatch{.nx = nx, .ny = ny, .ox = ox, .oy = oy, .cell = cell, .bend = bend, .uvScale = uvScale,
                         .uvOffU = uvOffU, .uvOffV = uvOffV});
}

inline Builder Grid(const GridPatch& g) {
    Builder b;
    AddGrid(b, g);
    return b;
}

// ---------------------------------------------------------------------------
// Cube.

enum class CubeUVs {
    None,       // no UVs
    PerVertex,  // every corner of a vertex the same UV on a 4 x 2 lattice (one island)
    Projected,  // every corner of a vertex the same UV, projected from its position (one island)
    PerFace,    // every face its own square, side by side (six islands)
};

// Unit cube, 8 vertices (vertex v at (v & 1, (v >> 1) & 1, (v >> 2) & 1),
// scaled by `size` and shifted by offsetX), 6 quads wound outward (closed,
// manifold).
inline const PolyList& CubePolys() {
    static const PolyList polys = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    return polys;
}

inline SharedMesh MakeCube(CubeUVs mode = CubeUVs::None, float offsetX = 0.0f, float size = 1.0f) {
    std::vector<float> p;
    for (int v = 0; v < 8; ++v) {
        p.push_back(size * float(v & 1) + offsetX);
        p.push_back(size * float((v >> 1) & 1));
        p.push_back(size * float((v >> 2) & 1));
    }
    const PolyList& polys = CubePolys();
    std::vector<float> uvs;
    const float sq[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (size_t f = 0; f < polys.size() && mode != CubeUVs::None; ++f) {
        for (int k = 0; k < 4; ++k) {
            const int v = polys[f][k];
            switch (mode) {
                case CubeUVs::PerVertex:
                    uvs.push_back(0.25f * float(v & 3));
                    uvs.push_back(0.5f * float(v >> 2));
                    break;
                case CubeUVs::Projected:
                    uvs.push_back(p[v * 3] * 0.3f + p[v * 3 + 2] * 0.11f);
                    uvs.push_back(p[v * 3 + 1] * 0.3f + p[v * 3 + 2] * 0.07f);
                    break;
                default:
                    uvs.push_back(0.2f * sq[k][0] + 0.25f * float(f));
                    uvs.push_back(0.2f * sq[k][1]);
                    break;
            }
        }
    }
    return MakeMesh(p, polys, uvs);
}

// The same cube for a Builder, every UV at (0, 0): one island without boundary.
inline Builder CubeBuilder() {
    Builder b;
    for (int v = 0; v < 8; ++v) b.AddVertex(v & 1, (v >> 1) & 1, (v >> 2) & 1);
    b.polys = CubePolys();
    b.uvs.assign(2 * 4 * b.polys.size(), 0.0f);
    return b;
}

// ---------------------------------------------------------------------------
// Discs.

struct DiscPatch {
    int rings = 4, sectors = 8;
    double radius = 1.0;
    double bend = 0.0;       // z = bend * (x^2 - y^2 / 2)
    // Rings of sectors * r vertices (even triangles, UVs 0.3 * position) in
    // place of rings of `sectors` slightly jittered vertices (UVs 0).
    bool growingRings = false;
    int holeRings = 0;       // growing rings only: the innermost rings left out
};

inline void AddDisc(Builder& b, const DiscPatch& d) {
    const int32_t base = int32_t(b.pos.size() / 3);
    auto tri = [&](int32_t a, int32_t c, int32_t e, bool uvFromPosition) {
        b.polys.push_back({a, c, e});
        for (int32_t v : {a, c, e}) {
            b.uvs.push_back(uvFromPosition ? 0.3f * b.pos[3 * size_t(v)] : 0.0f);
            b.uvs.push_back(uvFromPosition ? 0.3f * b.pos[3 * size_t(v) + 1] : 0.0f);
        }
    };
    if (d.growingRings) {
        std::vector<std::vector<int32_t>> ringIds;
        ringIds.push_back({b.AddVertex(0, 0, 0)});
        for (int r = 1; r <= d.rings; ++r) {
            std::vector<int32_t> ids;
            const int count = d.sectors * r;
            for (int k = 0; k < count; ++k) {
                const double a = 2.0 * std::numbers::pi * k / count;
                const double x = float(std::cos(a) * r / d.rings) * d.radius, y = float(std::sin(a) * r / d.rings) * d.radius;
                ids.push_back(b.AddVertex(x, y, d.bend * (x * x - 0.5 * y * y)));
            }
            ringIds.push_back(ids);
        }
        for (int r = std::max(1, d.holeRings + 1); r <= d.rings; ++r) {
            const auto& inner = ringIds[r - 1];
            const auto& outer = ringIds[r];
            if (r == 1) {
                for (int k = 0; k < d.sectors; ++k) tri(ringIds[0][0], outer[k], outer[(k + 1) % d.sectors], true);
                continue;
            }
            // Walk both rings by angle, emitting triangles between them.
            const int ni = int(inner.size()), no = int(outer.size());
            int i = 0, o = 0;
            while (i < ni || o < no) {
                const double ai = double(i + 1) / ni, ao = double(o + 1) / no;
                if (o < no && (i >= ni || ao <= ai)) {
                    tri(inner[i % ni], outer[o], outer[(o + 1) % no], true);
                    ++o;
                } else {
                    tri(inner[i % ni], outer[o % no], inner[(i + 1) % ni], true);
                    ++i;
                }
            }
        }
        return;
    }
    b.AddVertex(0, 0, 0);
    for (int r = 1; r <= d.rings; ++r)
        for (int s = 0; s < d.sectors; ++s) {
            const double a = 2.0 * std::numbers::pi * (s + 0.3 * std::sin(2.3 * r + s)) / d.sectors;
            const double rad = d.radius * (r + 0.15 * std::cos(1.3 * s + r)) / d.rings;
            const double x = rad * std::cos(a), y = rad * std::sin(a);
            b.AddVertex(x, y, d.bend * (x * x - 0.5 * y * y));
        }
    auto idx = [&](int r, int s) {
        return r == 0 ? base : base + int32_t(1 + (r - 1) * d.sectors + ((s % d.sectors) + d.sectors) % d.sectors);
    };
    for (int s = 0; s < d.sectors; ++s) tri(idx(0, 0), idx(1, s), idx(1, s + 1), false);
    for (int r = 1; r < d.rings; ++r)
        for (int s = 0; s < d.sectors; ++s) {
            tri(idx(r, s), idx(r + 1, s), idx(r + 1, s + 1), false);
            tri(idx(r, s), idx(r + 1, s + 1), idx(r, s + 1), false);
        }
}

inline void AddDisc(Builder& b, int rings, int sectors, double radius, double bend = 0.0) {
    AddDisc(b, DiscPatch{.rings = rings, .sectors = sectors, .radius = radius, .bend = bend});
}

inline Builder Disc(const DiscPatch& d) {
    Builder b;
    AddDisc(b, d);
    return b;
}

// ---------------------------------------------------------------------------
// Tube, torus, triangle strip, fin.

// An open tube of `around` quads around and `rows` quads high, radius 1,
// axis along z, height `height`. With `unrolled` its UVs are the unrolled
// strip (0.1 per unit) and a seam runs along the column of vertex 0, so the
// seam's two sides carry different UVs; otherwise every UV is 0.
struct TubePatch {
    int around = 8, rows = 3;
    double height = 1.0;
    bool unrolled = false;
};

inline Builder Tube(const TubePatch& t) {
    Builder b;
    for (int j = 0; j <= t.rows; ++j)
        for (int i = 0; i < t.around; ++i) {
            const double a = 2.0 * std::numbers::pi * i / t.around;
            b.AddVertex(std::cos(a), std::sin(a), t.height * j / t.rows);
        }
    auto id = [&](int i, int j) { return j * t.around + (i % t.around); };
    for (int j = 0; j < t.rows; ++j)
        for (int i = 0; i < t.around; ++i) {
            b.polys.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
            const float u0 = t.unrolled ? float(2.0 * std::numbers::pi * i / t.around * 0.1) : 0.0f;
            const float u1 = t.unrolled ? float(2.0 * std::numbers::pi * (i + 1) / t.around * 0.1) : 0.0f;
            const float v0 = t.unrolled ? float(t.height * j / t.rows * 0.1) : 0.0f;
            const float v1 = t.unrolled ? float(t.height * (j + 1) / t.rows * 0.1) : 0.0f;
            b.uvs.insert(b.uvs.end(), {u0, v0, u1, v0, u1, v1, u0, v1});
        }
    if (t.unrolled)
        for (int j = 0; j < t.rows; ++j) b.seams.emplace_back(id(0, j), id(0, j + 1));
    return b;
}

// A sock: a tube of `around` x `along` quads, `length` long and `radius`
// wide, closed at one end by a quarter ring of quads and a fan to its tip,
// open at the other; no UVs. A disc whose conformal map crushes the closed
// end more the longer the tube.
inline SharedMesh MakeSock(int around, int along, double length, double radius) {
    Builder b;
    std::vector<int32_t> ids;
    const int cap = around / 4, rings = along + cap;
    for (int r = 0; r < rings; ++r) {
        double z = length * r / along, rad = radius;
        if (r >= along) {
            const double t = (r - along + 1) / double(cap + 1) * 0.5 * std::numbers::pi;
            z = length + radius * std::sin(t);
            rad = radius * std::cos(t);
        }
        for (int k = 0; k < around; ++k) {
            const double a = 2.0 * std::numbers::pi * k / around;
            ids.push_back(b.AddVertex(rad * std::cos(a), rad * std::sin(a), z));
        }
    }
    const int32_t tip = b.AddVertex(0, 0, length + radius);
    auto id = [&](int r, int k) { return ids[size_t(r) * size_t(around) + size_t(k % around)]; };
    for (int r = 0; r + 1 < rings; ++r)
        for (int k = 0; k < around; ++k) b.polys.push_back({id(r, k), id(r, k + 1), id(r + 1, k + 1), id(r + 1, k)});
    for (int k = 0; k < around; ++k) b.polys.push_back({id(rings - 1, k), id(rings - 1, k + 1), tip});
    return Finish(b);
}

// Closed quad torus with nu x nv quads, no UVs.
inline SharedMesh MakeTorus(int nu, int nv) {
    std::vector<float> pos;
    const float R = 3.0f, r = 1.0f;
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            const float a = 2.0f * float(std::numbers::pi) * i / nu, b = 2.0f * float(std::numbers::pi) * j / nv;
            pos.push_back((R + r * std::cos(b)) * std::cos(a));
            pos.push_back((R + r * std::cos(b)) * std::sin(a));
            pos.push_back(r * std::sin(b));
        }
    PolyList polys;
    auto vid = [&](int i, int j) { return ((j + nv) % nv) * nu + ((i + nu) % nu); };
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) polys.push_back({vid(i, j), vid(i + 1, j), vid(i + 1, j + 1), vid(i, j + 1)});
    return MakeMesh(pos, polys);
}

// A strip of n quads along x, each split into two triangles along the
// diagonal (i, 0)-(i+1, 1); no UVs.
inline SharedMesh MakeTriStrip(int n) {
    std::vector<float> pos;
    for (int i = 0; i <= n; ++i) {
        pos.insert(pos.end(), {float(i), 0.0f, 0.0f});
        pos.insert(pos.end(), {float(i), 1.0f, 0.0f});
    }
    PolyList polys;
    for (int i = 0; i < n; ++i) {
        const int a = 2 * i, b = 2 * i + 1, c = 2 * i + 2, d = 2 * i + 3;
        polys.push_back({a, c, d});
        polys.push_back({a, d, b});
    }
    return MakeMesh(pos, polys);
}

// Three triangles sharing the edge (0, 1); no UVs.
inline SharedMesh MakeFin() {
    const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 0.5f, 1, 0, 0.5f, -1, 0, 0.5f, 0, 1};
    return MakeMesh(pos, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
}

// One object per polygon range (first, count), each with its loop range.
inline void SetObjects(SharedMesh& m, const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
    m.objects.clear();
    const std::vector<uint32_t> first = PolyOffsets(m);
    for (size_t i = 0; i < ranges.size(); ++i) {
        MeshObjectSlice o;
        o.id = uint32_t(i);
        o.poly_first = ranges[i].first;
        o.poly_count = ranges[i].second;
        o.loop_first = first[o.poly_first];
        o.loop_count = first[o.poly_first + o.poly_count] - o.loop_first;
        o.vert_first = 0;
        o.vert_count = m.V;
        m.objects.push_back(o);
    }
    m.RefreshObjectCache();
}

}  // namespace plyra::test
