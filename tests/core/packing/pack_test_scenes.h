#pragma once
// Generated island layouts for the packer tests: every island is a set of
// unit cells with its own vertices, so each one is a separate UV island.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// Boxes at least `gap` apart as the padding measures it: the final pack grows
// every footprint by a disk, so two boxes side by side on a diagonal may be
// nearer than the padding along each axis and still keep it.
inline bool ApartAsDisks(const Bounds& a, const Bounds& b, float gap) {
    const double du = std::max({0.0, double(b.minU) - a.maxU, double(a.minU) - b.maxU});
    const double dv = std::max({0.0, double(b.minV) - a.maxV, double(a.minV) - b.maxV});
    return std::hypot(du, dv) + 1e-5 >= double(gap);
}

inline uint32_t IslandOf(const Scene& s, size_t k) { return s.sel.poly_island[s.ranges[k].first]; }

// Texels per centimetre of a polygon range at `texels` texels across the tile
// (a 3D unit is a metre), as the texel-density badges measure it.
inline double RangeTexelDensity(const SharedMesh& m, std::pair<uint32_t, uint32_t> r, double texels) {
    const auto off = plyra::test::PolyOffsets(m);
    double uv = 0.0, surface = 0.0;
    for (uint32_t p = r.first; p < r.first + r.second; ++p)
        for (uint32_t k = off[p] + 1; k + 1 < off[p + 1]; ++k) {
            const uint32_t c[3] = {off[p], k, k + 1};
            const double bu = m.uvs[2 * c[1]] - m.uvs[2 * c[0]], bv = m.uvs[2 * c[1] + 1] - m.uvs[2 * c[0] + 1];
            const double cu = m.uvs[2 * c[2]] - m.uvs[2 * c[0]], cv = m.uvs[2 * c[2] + 1] - m.uvs[2 * c[0] + 1];
            uv += 0.5 * std::fabs(bu * cv - bv * cu);
            double e[2][3];
            for (int j = 0; j < 2; ++j)
                for (int a = 0; a < 3; ++a)
                    e[j][a] = (*m.positions)[3 * size_t((*m.loop_verts)[c[j + 1]]) + a] -
                              (*m.positions)[3 * size_t((*m.loop_verts)[c[0]]) + a];
            const double x = e[0][1] * e[1][2] - e[0][2] * e[1][1], y = e[0][2] * e[1][0] - e[0][0] * e[1][2],
                         z = e[0][0] * e[1][1] - e[0][1] * e[1][0];
            surface += 0.5 * std::sqrt(x * x + y * y + z * z);
        }
    return surface > 0.0 ? texels / 100.0 * std::sqrt(uv / surface) : 0.0;
}

// What a pack's status line says of texel density: the common density of
// every island that was not enlarged, in the badges' unit, and the islands
// enlarged beyond it. `packed` is the scene after the pack.
inline void ExpectDensityReported(const Scene& packed, const std::string& message, float reported, double texels,
                                  bool enlargementAllowed) {
    std::vector<double> d;
    for (const auto& r : packed.ranges) d.push_back(RangeTexelDensity(packed.mesh, r, texels));
    const double common = *std::min_element(d.begin(), d.end());
    EXPECT_NEAR(reported, common, 0.01 * common) << message;
    char td[64];
    std::snprintf(td, sizeof td, "TD: %.2f tx/cm", reported);
    EXPECT_NE(message.find(td), std::string::npos) << message;
    EXPECT_EQ(message.find("px/cm"), std::string::npos) << message;
    size_t enlarged = 0;
    double most = common;
    for (double x : d)
        if (x > 1.005 * common) {
            ++enlarged;
            most = std::max(most, x);
        }
    if (!enlargementAllowed) {
        EXPECT_EQ(enlarged, 0u) << message;
    } else {
        EXPECT_GT(enlarged, 0u) << "the scene leaves room to enlarge an island";
    }
    if (enlarged == 0) {
        EXPECT_EQ(message.find("enlarged"), std::string::npos) << message;
        return;
    }
    const std::string note = std::to_string(enlarged) + " island(s) enlarged up to +";
    const size_t at = message.find(note);
    ASSERT_NE(at, std::string::npos) << message;
    EXPECT_NEAR(std::atof(message.c_str() + at + note.size()), 100.0 * (most / common - 1.0), 1.0) << message;
}

}  // namespace pack_test
