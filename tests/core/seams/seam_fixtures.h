#pragma once
// Generated meshes and helpers for the seam tests.

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/mesh/shared_mesh.h"
#include "core/seams/active_poly_mask.h"
#include "core/seams/legacy/legacy_seamer.h"
#include "core/selection/selection_state.h"
#include "tests/support/mesh_builders.h"

namespace seam_test {

using plyra::test::MakeMesh;
using plyra::test::PolyList;

// Positions and triangles of a mesh under construction.
struct TriangleSoup {
    std::vector<float> pos;
    PolyList tris;
};

// One level of midpoint subdivision in float, as a mesh tool writes it:
// triangle t's children are 4t .. 4t + 3. Each new vertex is raised by
// `lift` along z (0: the children stay coplanar, as a midpoint
// subdivision's; else they bend as a smooth one's).
inline TriangleSoup MidpointSubdivided(const TriangleSoup& in, float lift = 0.0f) {
    TriangleSoup out{in.pos, {}};
    std::map<std::pair<int32_t, int32_t>, int32_t> mid;
    auto at = [&](int32_t a, int32_t b) {
        const auto key = std::minmax(a, b);
        const auto it = mid.find(key);
        if (it != mid.end()) return it->second;
        for (int k = 0; k < 3; ++k)
            out.pos.push_back((in.pos[3 * size_t(a) + k] + in.pos[3 * size_t(b) + k]) * 0.5f + (k == 2 ? lift : 0.0f));
        const int32_t id = int32_t(out.pos.size() / 3 - 1);
        mid.emplace(key, id);
        return id;
    };
    for (const auto& t : in.tris) {
        const int32_t a = t[0], b = t[1], c = t[2];
        const int32_t ab = at(a, b), bc = at(b, c), ca = at(c, a);
        out.tris.push_back({a, ab, ca});
        out.tris.push_back({ab, b, bc});
        out.tris.push_back({ca, bc, c});
        out.tris.push_back({ab, bc, ca});
    }
    return out;
}
constexpr double kPi = 3.14159265358979323846;

inline int32_t EdgeOf(const SharedMesh& m, int32_t a, int32_t b) { return plyra::test::FindEdge(m, a, b); }

inline uint32_t CountSeams(const SharedMesh& m) {
    uint32_t n = 0;
    for (uint8_t s : m.seams) n += s != 0;
    return n;
}

// Unit cube of six outward quads.
inline SharedMesh Cube(float size = 1.0f, float offsetX = 0.0f) {
    return plyra::test::MakeCube(plyra::test::CubeUVs::None, offsetX, size);
}

// Vertex (i, j) of an nx x ny grid is j * (nx + 1) + i.
inline int32_t GridVertex(int nx, int i, int j) { return j * (nx + 1) + i; }

// nx x ny unit quads in the plane z = 0; `height(i, j)` lifts vertices. No
// UVs; edges in polygon order.
template <typename Height>
inline SharedMesh Grid(int nx, int ny, Height&& height) {
    plyra::test::GridOptions opt;
    opt.uvs = false;
    opt.edgesFirstSeen = true;
    opt.height = height;
    return plyra::test::MakeGrid(uint32_t(nx), uint32_t(ny), opt);
}
inline SharedMesh FlatGrid(int nx, int ny) {
    return Grid(nx, ny, [](int, int) { return 0.0; });
}

// Latitude-longitude sphere: nu vertices around, nv bands; triangle fans at
// the poles unless `openTop` leaves out the top fan (a dome with an opening
// of nu rim vertices). `keepBands` > 0 keeps only that many bands from the
// bottom (a cap: with nv / 2 a hemisphere).
inline SharedMesh Sphere(int nu, int nv, bool openTop = false, int keepBands = 0, float cx = 0.0f) {
    std::vector<float> pos;
    auto add = [&](double x, double y, double z) {
        pos.push_back(float(x) + cx);
        pos.push_back(float(y));
        pos.push_back(float(z));
        return int32_t(pos.size() / 3 - 1);
    };
    const int32_t south = add(0, 0, -1);
    std::vector<int32_t> ring;  // rings j = 1 .. nv - 1 from the south pole
    for (int j = 1; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            const double th = kPi * j / nv, ph = 2 * kPi * i / nu;
            ring.push_back(add(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), -std::cos(th)));
        }
    auto rv = [&](int j, int i) { return ring[size_t(j - 1) * nu + ((i + nu) % nu)]; };
    PolyList polys;
    const int bands = keepBands > 0 ? keepBands : nv;
    for (int i = 0; i < nu; ++i) polys.push_back({south, rv(1, i + 1), rv(1, i)});
    for (int j = 1; j + 1 < nv && j < bands; ++j)
        for (int i = 0; i < nu; ++i) polys.push_back({rv(j, i), rv(j, i + 1), rv(j + 1, i + 1), rv(j + 1, i)});
    if (!openTop && keepBands == 0) {
        const int32_t north = add(0, 0, 1);
        for (int i = 0; i < nu; ++i) polys.push_back({north, rv(nv - 1, i), rv(nv - 1, i + 1)});
    }
    return MakeMesh(pos, polys);
}

// Boundary of an nx x ny slab of unit voxels one voxel thick, without the
// cells listed in `holes` (each hole must be surrounded by voxels): a closed
// quad surface of genus holes.size(). Lattice point (x, y, z) is vertex
// z * (nx + 1) * (ny + 1) + y * (nx + 1) + x.
inline SharedMesh HoledSlab(int nx, int ny, const std::vector<std::pair<int, int>>& holes) {
    auto present = [&](int i, int j) {
        if (i < 0 || j < 0 || i >= nx || j >= ny) return false;
        for (const auto& h : holes)
            if (h.first == i && h.second == j) return false;
        return true;
    };
    auto vid = [&](int x, int y, int z) { return int32_t(z * (nx + 1) * (ny + 1) + y * (nx + 1) + x); };
    std::vector<float> pos;
    for (int z = 0; z <= 1; ++z)
        for (int y = 0; y <= ny; ++y)
            for (int x = 0; x <= nx; ++x) pos.insert(pos.end(), {float(x), float(y), float(z)});
    PolyList polys;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            if (!present(i, j)) continue;
            polys.push_back({vid(i, j, 1), vid(i + 1, j, 1), vid(i + 1, j + 1, 1), vid(i, j + 1, 1)});
            polys.push_back({vid(i, j, 0), vid(i, j + 1, 0), vid(i + 1, j + 1, 0), vid(i + 1, j, 0)});
            if (!present(i + 1, j))
                polys.push_back({vid(i + 1, j, 0), vid(i + 1, j + 1, 0), vid(i + 1, j + 1, 1), vid(i + 1, j, 1)});
            if (!present(i - 1, j)) polys.push_back({vid(i, j, 0), vid(i, j, 1), vid(i, j + 1, 1), vid(i, j + 1, 0)});
            if (!present(i, j + 1))
                polys.push_back({vid(i, j + 1, 0), vid(i, j + 1, 1), vid(i + 1, j + 1, 1), vid(i + 1, j + 1, 0)});
            if (!present(i, j - 1)) polys.push_back({vid(i, j, 0), vid(i + 1, j, 0), vid(i + 1, j, 1), vid(i, j, 1)});
        }
    return MakeMesh(pos, polys);
}

// Open tube of n quads around and h rows; vertex (i, j) is j * n + i.
inline SharedMesh Tube(int n, int h, float dz = 0.5f) {
    std::vector<float> pos;
    for (int j = 0; j <= h; ++j)
        for (int i = 0; i < n; ++i) {
            const double a = 2 * kPi * i / n;
            pos.push_back(float(std::cos(a)));
            pos.push_back(float(std::sin(a)));
            pos.push_back(float(j) * dz);
        }
    PolyList polys;
    auto vid = [&](int i, int j) { return int32_t(j * n + ((i + n) % n)); };
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < n; ++i) polys.push_back({vid(i, j), vid(i + 1, j), vid(i + 1, j + 1), vid(i, j + 1)});
    return MakeMesh(pos, polys);
}

// Flat disc of `rings` rings of k vertices around a centre (vertex 0);
// ring r (1-based) vertex i is 1 + (r - 1) * k + i. Triangles to the centre,
// quads between rings.
inline SharedMesh Disc(int k, int rings) {
    std::vector<float> pos = {0, 0, 0};
    for (int r = 1; r <= rings; ++r)
        for (int i = 0; i < k; ++i) {
            const double a = 2 * kPi * i / k;
            pos.push_back(float(r * std::cos(a)));
            pos.push_back(float(r * std::sin(a)));
            pos.push_back(0.0f);
        }
    auto rv = [&](int r, int i) { return int32_t(1 + (r - 1) * k + ((i + k) % k)); };
    PolyList polys;
    for (int i = 0; i < k; ++i) polys.push_back({0, rv(1, i), rv(1, i + 1)});
    for (int r = 1; r < rings; ++r)
        for (int i = 0; i < k; ++i) polys.push_back({rv(r, i), rv(r + 1, i), rv(r + 1, i + 1), rv(r, i + 1)});
    return MakeMesh(pos, polys);
}

// Closed triangulated tetrahedron; the apex offset lets two share an edge.
inline void AddTetra(std::vector<float>& pos, PolyList& polys, int32_t a, int32_t b, float cx, float cz) {
    const int32_t base = int32_t(pos.size() / 3);
    pos.insert(pos.end(), {cx, 0.5f, cz, cx + 0.3f, 0.2f, cz + 0.8f});
    const int32_t c = base, d = base + 1;
    polys.push_back({a, b, c});
    polys.push_back({b, a, d});
    polys.push_back({a, c, d});
    polys.push_back({b, d, c});
}

// The working state of the legacy seamer up to its edge features, for
// tests of the later stages. Call Prepare() once the mesh is final.
struct LegacyStage {
    SharedMesh mesh;
    SelectionState sel;
    AutoSeamConfig cfg;
    legacy_seamer::LegacyRun run;

    explicit LegacyStage(SharedMesh m) : mesh(std::move(m)), run(mesh, sel, cfg) {}

    void Prepare() {
        run.V = mesh.V;
        run.L = mesh.L;
        run.P = mesh.P;
        run.E = mesh.E;
        sel.BuildTopology(mesh, true);
        vadura_didaru::BuildActiveAndProtectedPolyMask(mesh, sel, cfg.selectedOnly, nullptr, run.polyActive,
                                                       run.activeCount, run.anyProtected);
        legacy_seamer::MeasureGeometryAndFeatures(run);
        run.edgeSeam.assign(mesh.E, 0);
    }
    void Seam(int32_t a, int32_t b) {
        const int32_t e = EdgeOf(mesh, a, b);
        if (e >= 0) run.edgeSeam[size_t(e)] = 1;
    }
    bool IsSeam(int32_t a, int32_t b) const {
        const int32_t e = EdgeOf(mesh, a, b);
        return e >= 0 && run.edgeSeam[size_t(e)] != 0;
    }
    uint32_t SeamCount() const {
        uint32_t n = 0;
        for (uint8_t s : run.edgeSeam) n += s != 0;
        return n;
    }
};

}  // namespace seam_test
