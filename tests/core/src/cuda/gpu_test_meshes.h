#pragma once
// Small generated meshes in the GPU library's upload form: corners, the
// inverse rest matrices and rest areas from a flat rest layout, initial
// UVs, island ids and anchors.

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/compute/compute_records.h"

namespace plyra_gpu_test {

struct UploadMesh {
    std::vector<uint32_t> t0, t1, t2;
    // Rest position per vertex (kept by the jittered grids and the cut
    // cylinder, for the references that need a mesh of the same shape).
    std::vector<double> rest_x, rest_y, rest_z;
    std::vector<float> ix00, ix01, ix10, ix11, area;
    std::vector<float> u, v;
    std::vector<uint32_t> isl, anchor;
    uint32_t islands = 1;

    uint32_t nf() const { return uint32_t(t0.size()); }
    uint32_t nw() const { return uint32_t(u.size()); }

    vesk_uv::compute::ComputeMeshDesc Desc() const {
        vesk_uv::compute::ComputeMeshDesc d{};
        d.tri_count = nf();
        d.wedge_count = nw();
        d.island_count = islands;
        d.tri_v0 = t0.data();
        d.tri_v1 = t1.data();
        d.tri_v2 = t2.data();
        d.tri_ix00 = ix00.data();
        d.tri_ix01 = ix01.data();
        d.tri_ix10 = ix10.data();
        d.tri_ix11 = ix11.data();
        d.tri_area = area.data();
        d.wedge_u = u.data();
        d.wedge_v = v.data();
        d.wedge_island = isl.data();
        d.island_anchor = anchor.data();
        return d;
    }

    // Adds a triangle whose rest shape is the flat triangle (p0, p1, p2).
    void AddTriangle(uint32_t a, uint32_t b, uint32_t c, const double* pa, const double* pb, const double* pc) {
        t0.push_back(a);
        t1.push_back(b);
        t2.push_back(c);
        const double x00 = pb[0] - pa[0], x10 = pb[1] - pa[1], x01 = pc[0] - pa[0], x11 = pc[1] - pa[1];
        const double det = x00 * x11 - x01 * x10;
        const double inv = det != 0.0 ? 1.0 / det : 0.0;
        ix00.push_back(float(x11 * inv));
        ix01.push_back(float(-x01 * inv));
        ix10.push_back(float(-x10 * inv));
        ix11.push_back(float(x00 * inv));
        area.push_back(float(0.5 * std::fabs(det)));
    }

    // Adds a triangle whose rest shape is the 3D triangle (p0, p1, p2), laid
    // flat with its first edge along x.
    void AddTriangle3D(uint32_t a, uint32_t b, uint32_t c, const double* pa, const double* pb, const double* pc) {
        double e1[3], e2[3];
        for (int k = 0; k < 3; ++k) {
            e1[k] = pb[k] - pa[k];
            e2[k] = pc[k] - pa[k];
        }
        const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
        const double d = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / l1;
        const double cx = e1[1] * e2[2] - e1[2] * e2[1], cy = e1[2] * e2[0] - e1[0] * e2[2],
                     cz = e1[0] * e2[1] - e1[1] * e2[0];
        const double qa[2] = {0, 0}, qb[2] = {l1, 0}, qc[2] = {d, std::sqrt(cx * cx + cy * cy + cz * cz) / l1};
        AddTriangle(a, b, c, qa, qb, qc);
    }
};

// A grid of nx × ny vertices, spacing h, rest shape = the grid; UVs are the
// rest positions mapped through (u, v) = (su·x, sv·y).
inline UploadMesh GridMesh(uint32_t nx, uint32_t ny, double h = 1.0, double su = 1.0, double sv = 1.0,
                           uint32_t firstVertex = 0, uint32_t island = 0, UploadMesh* into = nullptr) {
    UploadMesh m = into ? *into : UploadMesh{};
    std::vector<double> pos;
    for (uint32_t j = 0; j < ny; ++j)
        for (uint32_t i = 0; i < nx; ++i) {
            pos.push_back(i * h);
            pos.push_back(j * h);
            m.u.push_back(float(su * i * h + island * 1000.0));
            m.v.push_back(float(sv * j * h));
            m.isl.push_back(island);
        }
    auto id = [&](uint32_t i, uint32_t j) { return j * nx + i; };
    for (uint32_t j = 0; j + 1 < ny; ++j)
        for (uint32_t i = 0; i + 1 < nx; ++i) {
            const uint32_t a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
            m.AddTriangle(firstVertex + a, firstVertex + b, firstVertex + c, &pos[2 * a], &pos[2 * b], &pos[2 * c]);
            m.AddTriangle(firstVertex + a, firstVertex + c, firstVertex + d, &pos[2 * a], &pos[2 * c], &pos[2 * d]);
        }
    m.anchor.push_back(firstVertex);
    m.islands = island + 1;
    return m;
}

// Several separate grid islands of nx × ny vertices each.
inline UploadMesh GridIslands(uint32_t count, uint32_t nx, uint32_t ny) {
    UploadMesh m;
    for (uint32_t k = 0; k < count; ++k) m = GridMesh(nx, ny, 1.0, 1.0, 1.0, k * nx * ny, k, &m);
    return m;
}

// A small deterministic generator for rest-shape jitter.
struct Lcg {
    uint64_t s;
    double Next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return double(s >> 11) / double(1ull << 53);
    }
};

// Start UV of a vertex from its rest position (x, y) and grid index (i, j).
using StartUv = std::function<void(double x, double y, uint32_t i, uint32_t j, float& u, float& v)>;

// The start most solves are checked from: u = 0.7 i, v = 1.3 j.
inline void ScaledIndexUv(double, double, uint32_t i, uint32_t j, float& u, float& v) {
    u = float(0.7 * i);
    v = float(1.3 * j);
}

// `islands` grids of nx × ny vertices whose interior rest positions are
// jittered by up to ±0.15 (the boundary stays straight), so the solves have
// work to do; the start UVs come from `start`.
inline UploadMesh JitteredGrid(uint32_t nx, uint32_t ny, uint64_t seed, uint32_t islands = 1,
                               const StartUv& start = ScaledIndexUv) {
    UploadMesh m;
    Lcg rng{seed};
    for (uint32_t k = 0; k < islands; ++k) {
        const uint32_t base = uint32_t(m.u.size());
        for (uint32_t j = 0; j < ny; ++j)
            for (uint32_t i = 0; i < nx; ++i) {
                const bool edge = i == 0 || j == 0 || i + 1 == nx || j + 1 == ny;
                const double x = i + (edge ? 0.0 : 0.3 * (rng.Next() - 0.5));
                const double y = j + (edge ? 0.0 : 0.3 * (rng.Next() - 0.5));
                float u = 0.0f, v = 0.0f;
                start(x, y, i, j, u, v);
                m.rest_x.push_back(x);
                m.rest_y.push_back(y);
                m.rest_z.push_back(0.0);
                m.u.push_back(u);
                m.v.push_back(v);
                m.isl.push_back(k);
            }
        for (uint32_t j = 0; j + 1 < ny; ++j)
            for (uint32_t i = 0; i + 1 < nx; ++i) {
                const uint32_t a = base + j * nx + i, b = a + 1, c = a + nx + 1, d = a + nx;
                const double pa[2] = {m.rest_x[a], m.rest_y[a]}, pb[2] = {m.rest_x[b], m.rest_y[b]},
                             pc[2] = {m.rest_x[c], m.rest_y[c]}, pd[2] = {m.rest_x[d], m.rest_y[d]};
                m.AddTriangle(a, b, c, pa, pb, pc);
                m.AddTriangle(a, c, d, pa, pc, pd);
            }
        m.anchor.push_back(base);
    }
    m.islands = islands;
    return m;
}

// A cylinder of radius r and height h cut open along one line: nx columns
// round it (the first and the last on the cut, at the same 3D points) and
// ny rows up it, its rest triangles from 3D; start UVs from `start` with
// (x, y) = (arc length, height).
inline UploadMesh CutCylinder(uint32_t nx, uint32_t ny, double r, double h, const StartUv& start = ScaledIndexUv) {
    UploadMesh m;
    std::vector<double> p;
    for (uint32_t j = 0; j < ny; ++j)
        for (uint32_t i = 0; i < nx; ++i) {
            const double a = 2.0 * M_PI * double(i) / double(nx - 1), z = h * double(j) / double(ny - 1);
            p.insert(p.end(), {r * std::cos(a), r * std::sin(a), z});
            m.rest_x.push_back(p[p.size() - 3]);
            m.rest_y.push_back(p[p.size() - 2]);
            m.rest_z.push_back(z);
            float u = 0.0f, v = 0.0f;
            start(r * a, z, i, j, u, v);
            m.u.push_back(u);
            m.v.push_back(v);
            m.isl.push_back(0);
        }
    for (uint32_t j = 0; j + 1 < ny; ++j)
        for (uint32_t i = 0; i + 1 < nx; ++i) {
            const uint32_t a = j * nx + i, b = a + 1, c = a + nx + 1, d = a + nx;
            m.AddTriangle3D(a, b, c, &p[3 * a], &p[3 * b], &p[3 * c]);
            m.AddTriangle3D(a, c, d, &p[3 * a], &p[3 * c], &p[3 * d]);
        }
    m.anchor.push_back(0);
    return m;
}

// The SLIM step parameters the suite runs with: small proximal and gauge
// weights, the minimum soft-pin weight, full steps.
inline vesk_uv::compute::ComputeSlimStepParams SlimParams(int iterations) {
    vesk_uv::compute::ComputeSlimStepParams p{};
    p.max_iterations = iterations;
    p.prox_weight = 1e-4;
    p.gauge_weight = 1e-4;
    p.pin_weight = 1e5;
    p.step_cap = 1.0;
    return p;
}

}  // namespace plyra_gpu_test
