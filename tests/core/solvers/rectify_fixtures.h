#pragma once
// Small generated meshes for the Rectify tests: quad grids (optionally
// triangulated, with uneven spacing or holes punched out), a cylinder strip
// cut by one seam, a triangulated disc and a closed cube.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/mesh/shared_mesh.h"

namespace rectify_test {

struct MeshDesc {
    std::vector<float> positions;                 // 3 per vertex
    std::vector<std::vector<int32_t>> polys;      // vertex indices
    std::vector<std::vector<std::pair<float, float>>> uvs;  // per polygon corner
    std::vector<std::pair<int32_t, int32_t>> seams;          // vertex pairs
};

inline SharedMesh Build(const MeshDesc& s) {
    SharedMesh m;
    MeshTopology3D* t = m.EditTopology();
    t->positions = s.positions;
    t->loop_verts.clear();
    t->poly_sizes.clear();
    std::map<std::pair<int32_t, int32_t>, int32_t> edgeIds;
    t->edges.clear();
    std::vector<float> uvs;
    for (size_t p = 0; p < s.polys.size(); ++p) {
        const auto& poly = s.polys[p];
        t->poly_sizes.push_back(static_cast<int32_t>(poly.size()));
        for (size_t k = 0; k < poly.size(); ++k) {
            t->loop_verts.push_back(poly[k]);
            uvs.push_back(s.uvs[p][k].first);
            uvs.push_back(s.uvs[p][k].second);
            int32_t a = poly[k], b = poly[(k + 1) % poly.size()];
            auto key = std::make_pair(std::min(a, b), std::max(a, b));
            if (!edgeIds.count(key)) {
                edgeIds[key] = static_cast<int32_t>(t->edges.size() / 2);
                t->edges.push_back(key.first);
                t->edges.push_back(key.second);
            }
        }
    }
    t->quad_split.clear();
    m.V = static_cast<uint32_t>(s.positions.size() / 3);
    m.L = static_cast<uint32_t>(t->loop_verts.size());
    m.P = static_cast<uint32_t>(s.polys.size());
    m.E = static_cast<uint32_t>(t->edges.size() / 2);
    m.SealTopology();
    m.uvs = uvs;
    m.seams.assign(m.E, 0);
    for (auto [a, b] : s.seams) {
        auto it = edgeIds.find({std::min(a, b), std::max(a, b)});
        if (it != edgeIds.end()) m.seams[it->second] = 1;
    }
    m.pins.assign(m.L, 0);
    return m;
}

// A grid of nx by ny quads in the z = 0 plane with column widths `xs` and row
// heights `ys` (cumulative positions, nx+1 and ny+1 entries). UVs are the
// positions scaled by `uvScale` and rotated by `uvRotation` radians. Quads
// listed in `skip` (index j*nx+i) are left out; with `triangulate` every quad
// becomes two triangles.
struct GridDesc {
    int nx = 3, ny = 5;
    std::vector<double> xs = {}, ys = {};
    float uvScale = 0.1f;
    double uvRotation = 0.0;
    bool triangulate = false;
    std::vector<int> skip = {};
    double z = 0.0;
};

inline MeshDesc Grid(GridDesc g) {
    if (g.xs.empty()) for (int i = 0; i <= g.nx; ++i) g.xs.push_back(i);
    if (g.ys.empty()) for (int j = 0; j <= g.ny; ++j) g.ys.push_back(j);
    MeshDesc s;
    const double c = std::cos(g.uvRotation), sn = std::sin(g.uvRotation);
    std::vector<std::pair<float, float>> vuv;
    for (int j = 0; j <= g.ny; ++j) {
        for (int i = 0; i <= g.nx; ++i) {
            s.positions.push_back(static_cast<float>(g.xs[i]));
            s.positions.push_back(static_cast<float>(g.ys[j]));
            s.positions.push_back(static_cast<float>(g.z));
            const double u = g.xs[i] * g.uvScale, v = g.ys[j] * g.uvScale;
            vuv.emplace_back(static_cast<float>(c * u - sn * v), static_cast<float>(sn * u + c * v));
        }
    }
    auto id = [&](int i, int j) { return j * (g.nx + 1) + i; };
    for (int j = 0; j < g.ny; ++j) {
        for (int i = 0; i < g.nx; ++i) {
            if (std::find(g.skip.begin(), g.skip.end(), j * g.nx + i) != g.skip.end()) continue;
            const int a = id(i, j), b = id(i + 1, j), cc = id(i + 1, j + 1), d = id(i, j + 1);
            if (g.triangulate) {
                s.polys.push_back({a, b, cc});
                s.uvs.push_back({vuv[a], vuv[b], vuv[cc]});
                s.polys.push_back({a, cc, d});
                s.uvs.push_back({vuv[a], vuv[cc], vuv[d]});
            } else {
                s.polys.push_back({a, b, cc, d});
                s.uvs.push_back({vuv[a], vuv[b], vuv[cc], vuv[d]});
            }
        }
    }
    return s;
}

// A tube of `around` quads around and `rows` quads high, radius 1, cut by a
// seam along the column of vertex 0; its UVs are the unrolled strip, so the
// seam's two sides carry different UVs.
inline MeshDesc CylinderStrip(int around, int rows, double height = 1.0) {
    MeshDesc s;
    const double pi = 3.14159265358979323846;
    for (int j = 0; j <= rows; ++j) {
        for (int i = 0; i < around; ++i) {
            const double a = 2.0 * pi * i / around;
            s.positions.push_back(static_cast<float>(std::cos(a)));
            s.positions.push_back(static_cast<float>(std::sin(a)));
            s.positions.push_back(static_cast<float>(height * j / rows));
        }
    }
    auto id = [&](int i, int j) { return j * around + (i % around); };
    const double circ = 2.0 * pi;
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < around; ++i) {
            const float u0 = static_cast<float>(circ * i / around * 0.1);
            const float u1 = static_cast<float>(circ * (i + 1) / around * 0.1);
            const float v0 = static_cast<float>(height * j / rows * 0.1);
            const float v1 = static_cast<float>(height * (j + 1) / rows * 0.1);
            s.polys.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
            s.uvs.push_back({{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}});
        }
    }
    for (int j = 0; j < rows; ++j) s.seams.emplace_back(id(0, j), id(0, j + 1));
    return s;
}

// A triangulated disc of radius 1 with `rings` rings of `sectors`*ring
// vertices, UVs = 0.3 * position. Optional hole: the innermost `holeRings`
// rings are left out.
inline MeshDesc Disc(int rings, int sectors, int holeRings = 0) {
    MeshDesc s;
    const double pi = 3.14159265358979323846;
    std::vector<std::vector<int>> ringIds;
    s.positions = {0, 0, 0};
    ringIds.push_back({0});
    for (int r = 1; r <= rings; ++r) {
        std::vector<int> ids;
        const int count = sectors * r;
        for (int k = 0; k < count; ++k) {
            const double a = 2.0 * pi * k / count;
            ids.push_back(static_cast<int>(s.positions.size() / 3));
            s.positions.push_back(static_cast<float>(std::cos(a) * r / rings));
            s.positions.push_back(static_cast<float>(std::sin(a) * r / rings));
            s.positions.push_back(0.0f);
        }
        ringIds.push_back(ids);
    }
    auto uvOf = [&](int v) {
        return std::make_pair(0.3f * s.positions[3 * v], 0.3f * s.positions[3 * v + 1]);
    };
    auto tri = [&](int a, int b, int c) {
        s.polys.push_back({a, b, c});
        s.uvs.push_back({uvOf(a), uvOf(b), uvOf(c)});
    };
    for (int r = std::max(1, holeRings + 1); r <= rings; ++r) {
        const auto& inner = ringIds[r - 1];
        const auto& outer = ringIds[r];
        if (r == 1) {
            for (int k = 0; k < sectors; ++k) tri(0, outer[k], outer[(k + 1) % sectors]);
            continue;
        }
        // Walk both rings by angle, emitting triangles between them.
        const int ni = static_cast<int>(inner.size()), no = static_cast<int>(outer.size());
        int i = 0, o = 0;
        while (i < ni || o < no) {
            const double ai = static_cast<double>(i + 1) / ni, ao = static_cast<double>(o + 1) / no;
            if (o < no && (i >= ni || ao <= ai)) {
                tri(inner[i % ni], outer[o], outer[(o + 1) % no]);
                ++o;
            } else {
                tri(inner[i % ni], outer[o % no], inner[(i + 1) % ni]);
                ++i;
            }
        }
    }
    return s;
}

// A closed cube with every UV at (0, 0): one island without boundary.
inline MeshDesc ClosedCube() {
    MeshDesc s;
    s.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    s.polys = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    for (size_t p = 0; p < s.polys.size(); ++p) s.uvs.push_back({{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    return s;
}

inline std::vector<uint32_t> AllPolys(const SharedMesh& m) {
    std::vector<uint32_t> out(m.P);
    for (uint32_t p = 0; p < m.P; ++p) out[p] = p;
    return out;
}

}  // namespace rectify_test
