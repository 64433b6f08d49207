#pragma once
// Generated island layouts for the packer tests: every island is a set of
// unit cells with its own vertices, so each one is a separate UV island.

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/selection/selection_state.h"
#include "tests/support/mesh_builders.h"

namespace pack_test {

using plyra::test::Builder;

struct IslandShape {
    std::vector<std::pair<int, int>> cells;  // unit cells (i, j)
    double uvScale = 0.1;                    // UV units per 3D unit
    double u = 0.0, v = 0.0;                 // UV offset
};

inline IslandShape Rect(int nx, int ny, double scale, double u, double v) {
    IslandShape s;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) s.cells.push_back({i, j});
    s.uvScale = scale;
    s.u = u;
    s.v = v;
    return s;
}

// An L of three cells: (0,0), (1,0), (0,1).
inline IslandShape LShape(double scale, double u, double v) {
    IslandShape s;
    s.cells = {{0, 0}, {1, 0}, {0, 1}};
    s.uvScale = scale;
    s.u = u;
    s.v = v;
    return s;
}

struct Scene {
    SharedMesh mesh;
    SelectionState sel;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // polygon range per island
};

inline Scene Build(const std::vector<IslandShape>& islands) {
    Builder b;
    Scene s;
    double ox = 0.0;
    for (const IslandShape& is : islands) {
        const uint32_t first = uint32_t(b.polys.size());
        std::vector<std::pair<std::pair<int, int>, int32_t>> ids;
        auto vid = [&](int i, int j) {
            for (auto& e : ids)
                if (e.first == std::make_pair(i, j)) return e.second;
            const int32_t id = b.AddVertex(ox + i, j, 0.0);
            ids.push_back({{i, j}, id});
            return id;
        };
        for (auto [i, j] : is.cells) {
            const std::vector<int32_t> p = {vid(i, j), vid(i + 1, j), vid(i + 1, j + 1), vid(i, j + 1)};
            for (int32_t v : p) {
                b.uvs.push_back(float((b.pos[3 * v] - ox) * is.uvScale + is.u));
                b.uvs.push_back(float(b.pos[3 * v + 1] * is.uvScale + is.v));
            }
            b.polys.push_back(p);
        }
        s.ranges.push_back({first, uint32_t(b.polys.size()) - first});
        ox += 100.0;
    }
    s.mesh = plyra::test::Finish(b);
    plyra::test::SetObjects(s.mesh, s.ranges);
    s.sel.BuildTopology(s.mesh, false);
    return s;
}

struct Bounds {
    float minU = 1e30f, minV = 1e30f, maxU = -1e30f, maxV = -1e30f;
    float W() const { return maxU - minU; }
    float H() const { return maxV - minV; }
};

inline Bounds RangeBounds(const SharedMesh& m, std::pair<uint32_t, uint32_t> r) {
    Bounds b;
    const auto off = plyra::test::PolyOffsets(m);
    for (uint32_t p = r.first; p < r.first + r.second; ++p)
        for (uint32_t l = off[p]; l < off[p + 1]; ++l) {
            b.minU = std::min(b.minU, m.uvs[2 * l]);
            b.maxU = std::max(b.maxU, m.uvs[2 * l]);
            b.minV = std::min(b.minV, m.uvs[2 * l + 1]);
            b.maxV = std::max(b.maxV, m.uvs[2 * l + 1]);
        }
    return b;
}

inline std::vector<float> RangeUVs(const SharedMesh& m, std::pair<uint32_t, uint32_t> r) {
    const auto off = plyra::test::PolyOffsets(m);
    return std::vector<float>(m.uvs.begin() + 2 * off[r.first], m.uvs.begin() + 2 * off[r.first + r.second]);
}

inline bool Apart(const Bounds& a, const Bounds& b, float gap) {
    return a.maxU + gap <= b.minU + 1e-5f || b.maxU + gap <= a.minU + 1e-5f || a.maxV + gap <= b.minV + 1e-5f ||
           b.maxV + gap <= a.minV + 1e-5f;
}

inline uint32_t IslandOf(const Scene& s, size_t k) { return s.sel.poly_island[s.ranges[k].first]; }

}  // namespace pack_test
