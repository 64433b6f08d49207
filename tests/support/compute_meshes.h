#pragma once
// Triangle meshes in the form the compute sessions take (one wedge per
// vertex, inverse rest-frame matrices from the 3D corners), for the compute
// tests and benchmarks. Header-only.

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/compute/compute_records.h"

namespace plyra::test {

using vesk_uv::compute::ComputeMeshDesc;

// A triangle mesh with one wedge per vertex and the rest data the session
// takes (inverse rest-frame matrices from the 3D corners).
struct ComputeMesh {
    std::vector<double> pos;  // 3 per wedge
    std::vector<uint32_t> t0, t1, t2;
    std::vector<float> ix00, ix01, ix10, ix11, area;
    std::vector<float> u, v;
    std::vector<uint32_t> island;
    std::vector<uint32_t> anchor;
    uint32_t islands = 0;

    uint32_t V() const { return uint32_t(u.size()); }
    uint32_t T() const { return uint32_t(t0.size()); }

    void AddTri(uint32_t a, uint32_t b, uint32_t c) {
        t0.push_back(a), t1.push_back(b), t2.push_back(c);
        auto P = [&](uint32_t w, int k) { return pos[3 * w + k]; };
        double e1[3], e2[3];
        for (int k = 0; k < 3; ++k) e1[k] = P(b, k) - P(a, k), e2[k] = P(c, k) - P(a, k);
        const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
        const double d = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / l1;
        const double cx = e1[1] * e2[2] - e1[2] * e2[1], cy = e1[2] * e2[0] - e1[0] * e2[2],
                     cz = e1[0] * e2[1] - e1[1] * e2[0];
        const double h = std::sqrt(cx * cx + cy * cy + cz * cz) / l1;
        // Rest edge matrix [[l1, d], [0, h]] and its inverse.
        const double det = l1 * h;
        ix00.push_back(float(h / det)), ix01.push_back(float(-d / det));
        ix10.push_back(0.f), ix11.push_back(float(l1 / det));
        area.push_back(float(0.5 * det));
    }

    ComputeMeshDesc Desc() const {
        ComputeMeshDesc d{};
        d.tri_count = T(), d.wedge_count = V(), d.island_count = islands;
        d.tri_v0 = t0.data(), d.tri_v1 = t1.data(), d.tri_v2 = t2.data();
        d.tri_ix00 = ix00.data(), d.tri_ix01 = ix01.data(), d.tri_ix10 = ix10.data(), d.tri_ix11 = ix11.data();
        d.tri_area = area.data(), d.wedge_u = u.data(), d.wedge_v = v.data(), d.wedge_island = island.data();
        d.island_anchor = anchor.empty() ? nullptr : anchor.data();
        return d;
    }
};

// Hexagonal patch of side k on the equilateral lattice, lifted onto a
// paraboloid of curvature `bend`, UVs the planar positions; appended as a
// new island offset by `ox`.
inline void AddHexPatch(ComputeMesh& m, int k, double bend, double ox) {
    std::map<std::pair<int, int>, uint32_t> id;
    const uint32_t isl = m.islands++;
    bool first = true;
    for (int r = -k; r <= k; ++r)
        for (int q = -k; q <= k; ++q) {
            if (std::abs(q + r) > k) continue;
            const double x = q + 0.5 * r, y = r * std::sqrt(3.0) / 2.0;
            id[{q, r}] = m.V();
            m.pos.insert(m.pos.end(), {x + ox, y, bend * (x * x + y * y)});
            m.u.push_back(float(x + ox)), m.v.push_back(float(y));
            m.island.push_back(isl);
            if (first) m.anchor.push_back(m.V() - 1), first = false;
        }
    auto has = [&](int q, int r) { return id.count({q, r}) != 0; };
    for (int r = -k; r <= k; ++r)
        for (int q = -k; q <= k; ++q) {
            if (has(q, r) && has(q + 1, r) && has(q, r + 1)) m.AddTri(id[{q, r}], id[{q + 1, r}], id[{q, r + 1}]);
            if (has(q + 1, r) && has(q + 1, r + 1) && has(q, r + 1))
                m.AddTri(id[{q + 1, r}], id[{q + 1, r + 1}], id[{q, r + 1}]);
        }
}

}  // namespace plyra::test
