#pragma once
// Generated meshes that the automatic pipeline once handed back broken: a
// fan of sheets on one edge, a closed slab of genus 6, many small closed
// components, a quad mesh with one non-manifold edge in three components,
// a long ribbon that wraps past a full turn (its conformal flattening runs
// over itself), a polygon with a hole bridged into it, and faces wound
// unalike. Header-only, for the tests and the benchmarks.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "tests/support/mesh_builders.h"

namespace plyra::test {

// `sheets` quad sheets of cells x cells around the z axis, all sharing the
// cells edges of the axis.
inline SharedMesh MakeNonManifoldFan(int sheets = 4, int cells = 6) {
    Builder b;
    std::vector<int32_t> axis;
    for (int k = 0; k <= cells; ++k) axis.push_back(b.AddVertex(0.0, 0.0, double(k) / cells));
    for (int s = 0; s < sheets; ++s) {
        const double a = 2.0 * M_PI * s / sheets + 0.3 * s * s / sheets;
        std::vector<int32_t> id((cells + 1) * (cells + 1));
        for (int r = 0; r <= cells; ++r)
            for (int k = 0; k <= cells; ++k) {
                const double rad = double(r) / cells;
                id[r * (cells + 1) + k] = r == 0 ? axis[k]
                                                 : b.AddVertex(rad * std::cos(a), rad * std::sin(a),
                                                               double(k) / cells + 0.1 * rad * rad);
            }
        for (int r = 0; r < cells; ++r)
            for (int k = 0; k < cells; ++k)
                b.polys.push_back({id[r * (cells + 1) + k], id[(r + 1) * (cells + 1) + k],
                                   id[(r + 1) * (cells + 1) + k + 1], id[r * (cells + 1) + k + 1]});
    }
    return Finish(b);
}

// The closed surface of a slab of nx x ny cells, `thick` cells thick, with
// the cells of `holes` left out (each a tunnel through the slab, so every
// hole adds one to the genus); the top is gently curved. Quads, facing out.
inline SharedMesh MakeVoxelSlab(int nx, int ny, int thick, const std::vector<std::pair<int, int>>& holes) {
    Builder b;
    auto solid = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= nx || y >= ny) return false;
        for (auto [hx, hy] : holes)
            if (hx == x && hy == y) return false;
        return true;
    };
    std::map<std::tuple<int, int, int>, int32_t> ids;
    auto v = [&](int x, int y, int z) {
        auto [it, fresh] = ids.try_emplace({x, y, z}, 0);
        if (fresh) {
            const double cx = double(x) / nx - 0.5, cy = double(y) / ny - 0.5;
            it->second = b.AddVertex(x, y, z + 1.5 * std::cos(2.0 * cx) * std::cos(1.5 * cy));
        }
        return it->second;
    };
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            if (!solid(x, y)) continue;
            b.polys.push_back({v(x, y, thick), v(x + 1, y, thick), v(x + 1, y + 1, thick), v(x, y + 1, thick)});
            b.polys.push_back({v(x, y, 0), v(x, y + 1, 0), v(x + 1, y + 1, 0), v(x + 1, y, 0)});
            for (int z = 0; z < thick; ++z) {
                if (!solid(x, y - 1)) b.polys.push_back({v(x, y, z), v(x + 1, y, z), v(x + 1, y, z + 1), v(x, y, z + 1)});
                if (!solid(x, y + 1))
                    b.polys.push_back({v(x + 1, y + 1, z), v(x, y + 1, z), v(x, y + 1, z + 1), v(x + 1, y + 1, z + 1)});
                if (!solid(x - 1, y)) b.polys.push_back({v(x, y + 1, z), v(x, y, z), v(x, y, z + 1), v(x, y + 1, z + 1)});
                if (!solid(x + 1, y))
                    b.polys.push_back({v(x + 1, y, z), v(x + 1, y + 1, z), v(x + 1, y + 1, z + 1), v(x + 1, y, z + 1)});
            }
        }
    return Finish(b);
}

// A slab with six tunnels: a closed quad surface of genus 6.
inline SharedMesh MakeGenusSixSlab() {
    return MakeVoxelSlab(20, 8, 2, {{3, 3}, {3, 4}, {6, 3}, {6, 4}, {9, 3}, {9, 4}, {12, 3}, {12, 4}, {15, 2}, {15, 3},
                                    {15, 5}});
}

// A UV sphere of `rings` x `sectors` (triangle caps, quads between).
inline void AddSphere(Builder& b, double cx, double cy, double cz, double r, int rings, int sectors) {
    const int32_t south = b.AddVertex(cx, cy, cz - r);
    std::vector<int32_t> ring;
    for (int i = 1; i < rings; ++i) {
        const double t = M_PI * i / rings;
        for (int j = 0; j < sectors; ++j) {
            const double p = 2.0 * M_PI * j / sectors;
            ring.push_back(b.AddVertex(cx + r * std::sin(t) * std::cos(p), cy + r * std::sin(t) * std::sin(p),
                                       cz - r * std::cos(t)));
        }
    }
    const int32_t north = b.AddVertex(cx, cy, cz + r);
    auto at = [&](int i, int j) { return ring[size_t((i - 1) * sectors + (j % sectors))]; };
    for (int j = 0; j < sectors; ++j) b.polys.push_back({south, at(1, j + 1), at(1, j)});
    for (int i = 1; i + 1 < rings; ++i)
        for (int j = 0; j < sectors; ++j) b.polys.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
    for (int j = 0; j < sectors; ++j) b.polys.push_back({at(rings - 1, j), at(rings - 1, j + 1), north});
}

// `count` small closed spheres of varied sizes on a grid.
inline SharedMesh MakeManyComponents(int count = 44) {
    Builder b;
    for (int k = 0; k < count; ++k)
        AddSphere(b, 3.0 * (k % 8), 3.0 * (k / 8), 0.2 * (k % 3), 0.6 + 0.05 * (k % 7), 6 + k % 3, 8 + k % 4);
    return Finish(b);
}

// A quad grid of nx x ny cells in the plane z = z0, offset in x.
inline void AddQuadPlate(Builder& b, int nx, int ny, double ox, double z0, std::vector<int32_t>* ids = nullptr) {
    std::vector<int32_t> id((nx + 1) * (ny + 1));
    for (int y = 0; y <= ny; ++y)
        for (int x = 0; x <= nx; ++x)
            id[y * (nx + 1) + x] = b.AddVertex(ox + x, y, z0 + 0.05 * std::sin(0.9 * x) * std::cos(0.7 * y));
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            b.polys.push_back({id[y * (nx + 1) + x], id[y * (nx + 1) + x + 1], id[(y + 1) * (nx + 1) + x + 1],
                               id[(y + 1) * (nx + 1) + x]});
    if (ids) *ids = id;
}

// Three quad components: a plate with a one-cell fin standing on one of its
// inner edges (that edge has three faces), a closed quad box, and a plate.
inline SharedMesh MakeQuadMeshWithNonManifoldEdge() {
    Builder b;
    std::vector<int32_t> plate;
    const int n = 8;
    AddQuadPlate(b, n, n, 0.0, 0.0, &plate);
    // The fin: one cell wide, four tall, on the edge from (3, 4) to (4, 4).
    int32_t below0 = plate[4 * (n + 1) + 3], below1 = plate[4 * (n + 1) + 4];
    for (int z = 1; z <= 4; ++z) {
        const int32_t up0 = b.AddVertex(3.0, 4.0 + 0.1 * z, 0.9 * z), up1 = b.AddVertex(4.0, 4.0 + 0.1 * z, 0.9 * z);
        b.polys.push_back({below0, below1, up1, up0});
        below0 = up0;
        below1 = up1;
    }
    // A closed box of 3 x 3 x 3 cells, away from the plate.
    const SharedMesh cube = MakeVoxelSlab(3, 3, 3, {});
    const int32_t off = int32_t(b.pos.size() / 3);
    for (size_t i = 0; i < cube.positions->size(); i += 3)
        b.AddVertex((*cube.positions)[i] + 12.0, (*cube.positions)[i + 1], (*cube.positions)[i + 2]);
    size_t loop = 0;
    for (uint32_t p = 0; p < cube.P; ++p) {
        std::vector<int32_t> poly;
        for (int32_t k = 0; k < (*cube.poly_sizes)[p]; ++k) poly.push_back((*cube.loop_verts)[loop++] + off);
        b.polys.push_back(poly);
    }
    AddQuadPlate(b, 6, 4, -10.0, 1.0);
    return Finish(b);
}

// A ribbon wound `turns` times around the z axis with a small rise: as a
// surface it is nearly a flat annulus sector of more than a full turn, so a
// conformal flattening lays its end over its start.
inline SharedMesh MakeSelfOverlappingLimb(double turns = 1.6, int along = 160, int across = 4) {
    Builder b;
    std::vector<int32_t> id((along + 1) * (across + 1));
    for (int i = 0; i <= along; ++i)
        for (int j = 0; j <= across; ++j) {
            const double a = 2.0 * M_PI * turns * i / along, r = 1.0 + 0.5 * j / across;
            id[i * (across + 1) + j] = b.AddVertex(r * std::cos(a), r * std::sin(a), 0.03 * a);
        }
    for (int i = 0; i < along; ++i)
        for (int j = 0; j < across; ++j)
            b.polys.push_back({id[i * (across + 1) + j], id[(i + 1) * (across + 1) + j],
                               id[(i + 1) * (across + 1) + j + 1], id[i * (across + 1) + j + 1]});
    return Finish(b);
}

// One polygon that is a square with a square hole: its corners run around
// the outside, in along a bridge, around the hole the other way and back
// out, so the bridge's two vertices come twice and the polygon meets itself
// along the bridge (an annulus in one face, as some modellers write holes).
inline SharedMesh MakeBridgedHolePolygon() {
    Builder b;
    const int32_t o0 = b.AddVertex(0, 0, 0), o1 = b.AddVertex(4, 0, 0), o2 = b.AddVertex(4, 4, 0),
                  o3 = b.AddVertex(0, 4, 0);
    const int32_t i0 = b.AddVertex(1, 1, 0), i1 = b.AddVertex(3, 1, 0), i2 = b.AddVertex(3, 3, 0),
                  i3 = b.AddVertex(1, 3, 0);
    b.polys.push_back({o0, o1, o2, o3, o0, i0, i3, i2, i1, i0});
    return Finish(b);
}

// A strip of quads in which every third quad is wound the other way: along
// its sides the two quads run the same way, so no layout can glue them.
inline SharedMesh MakeUnalikeFacesStrip(int cells = 12) {
    Builder b;
    std::vector<int32_t> id(2 * (cells + 1));
    for (int x = 0; x <= cells; ++x)
        for (int y = 0; y <= 1; ++y) id[2 * x + y] = b.AddVertex(x, y, 0.1 * std::sin(0.8 * x));
    for (int x = 0; x < cells; ++x) {
        std::vector<int32_t> q = {id[2 * x], id[2 * x + 2], id[2 * x + 3], id[2 * x + 1]};
        if (x % 3 == 1) std::reverse(q.begin(), q.end());
        b.polys.push_back(q);
    }
    return Finish(b);
}

}  // namespace plyra::test
