// The GPU library against the program's CPU solvers on the same small
// fixtures (a jittered grid with stretched UVs, a cut cylinder unrolled
// with a shear, three islands at three sizes): ten SLIM steps of the library
// end within 2 % of the symmetric Dirichlet energy of ten CPU SLIM steps,
// and the library's distortion figure and flip count equal the CPU measure
// (`EvaluateMeshDistortionAndFlips`) of the same UVs. The library's steps
// are exact local/global steps: they follow a direct factorisation of the
// same system on those fixtures and a curved cone cap.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "core/selection/selection_state.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "tests/core/src/cuda/gpu_library_under_test.h"
#include "tests/core/src/cuda/gpu_reference_solve.h"
#include "tests/core/src/cuda/gpu_test_meshes.h"
#include "tests/support/mesh_builders.h"

using namespace plyra_gpu_test;
using vesk_uv::compute::ComputeMeshDesc;
using vesk_uv::compute::ComputeSlimStepParams;
using vesk_uv::compute::ComputeSlimStepResult;

namespace {

// One fixture in both forms: the library's upload record and a mesh of the
// same triangles (the rest positions, one UV per vertex).
struct Fixture {
    UploadMesh gpu;
    SharedMesh mesh;
};

Fixture WithMesh(UploadMesh gpu) {
    Fixture f;
    f.gpu = std::move(gpu);
    std::vector<float> positions;
    for (size_t i = 0; i < f.gpu.rest_x.size(); ++i)
        positions.insert(positions.end(), {float(f.gpu.rest_x[i]), float(f.gpu.rest_y[i]), float(f.gpu.rest_z[i])});
    plyra::test::PolyList polys;
    std::vector<float> uvs;
    for (uint32_t t = 0; t < f.gpu.nf(); ++t) {
        polys.push_back({int32_t(f.gpu.t0[t]), int32_t(f.gpu.t1[t]), int32_t(f.gpu.t2[t])});
        for (int32_t v : polys.back()) uvs.insert(uvs.end(), {f.gpu.u[size_t(v)], f.gpu.v[size_t(v)]});
    }
    f.mesh = plyra::test::MakeMesh(positions, polys, uvs);
    f.mesh.has_uvs = 1;
    return f;
}

// The jittered grid of the suite with UVs stretched by (su, sv) and bent by
// a sine.
Fixture StretchedGrid(uint32_t nx, uint32_t ny, double su, double sv, uint64_t seed) {
    return WithMesh(JitteredGrid(nx, ny, seed, 1, [su, sv](double x, double y, uint32_t, uint32_t, float& u, float& v) {
        u = float(su * x);
        v = float(sv * y + 0.2 * std::sin(0.5 * x));
    }));
}

// Per-vertex UVs written to every corner of the mesh.
void SetCornerUVs(SharedMesh& mesh, const std::vector<double>& u, const std::vector<double>& v) {
    for (uint32_t l = 0; l < mesh.L; ++l) {
        const int32_t vert = (*mesh.loop_verts)[l];
        mesh.uvs[2 * l] = float(u[size_t(vert)]);
        mesh.uvs[2 * l + 1] = float(v[size_t(vert)]);
    }
}

// Three stretched islands, island k at k + 1 times its size and moved apart.
Fixture ThreeIslandsAtThreeSizes() {
    UploadMesh m = JitteredGrid(9, 7, 21, 3, [](double x, double y, uint32_t, uint32_t, float& u, float& v) {
        u = float(1.5 * x);
        v = float(0.8 * y + 0.1 * x);
    });
    for (uint32_t i = 0; i < m.nw(); ++i) {
        const float g = float(m.isl[i] + 1);
        m.u[i] = m.u[i] * g + 40.0f * float(m.isl[i]);
        m.v[i] *= g;
    }
    return WithMesh(m);
}

// A cut cylinder unrolled with a shear.
Fixture ShearedCylinder() {
    return WithMesh(CutCylinder(17, 8, 1.0, 3.0, [](double x, double y, uint32_t, uint32_t, float& u, float& v) {
        u = float(x + 0.4 * y);
        v = float(0.7 * y);
    }));
}

// Area-weighted mean symmetric Dirichlet energy of the corner UVs (three
// per triangle, in the fixture's triangle order) against the rest metric:
// (s1^2 + s2^2 + 1/s1^2 + 1/s2^2), 4 at an isometry. Each island's UVs are
// first scaled to its rest area: the CPU SLIM keeps an island's UV area,
// the library's step works at the rest scale, and the shape is what both
// optimise.
double SymmetricDirichlet(const UploadMesh& m, const std::vector<float>& uvs) {
    std::vector<double> rest(m.islands, 0.0), uv(m.islands, 0.0);
    auto corner = [&](uint32_t t, int k, int c) { return double(uvs[6 * t + 2 * k + c]); };
    for (uint32_t t = 0; t < m.nf(); ++t) {
        const uint32_t I = m.isl[m.t0[t]];
        rest[I] += m.area[t];
        uv[I] += 0.5 * std::fabs((corner(t, 1, 0) - corner(t, 0, 0)) * (corner(t, 2, 1) - corner(t, 0, 1)) -
                                 (corner(t, 2, 0) - corner(t, 0, 0)) * (corner(t, 1, 1) - corner(t, 0, 1)));
    }
    double e = 0.0, area = 0.0;
    for (uint32_t t = 0; t < m.nf(); ++t) {
        const uint32_t I = m.isl[m.t0[t]];
        const double k = uv[I] > 0 ? std::sqrt(rest[I] / uv[I]) : 1.0;
        const double e1u = k * (corner(t, 1, 0) - corner(t, 0, 0)), e1v = k * (corner(t, 1, 1) - corner(t, 0, 1));
        const double e2u = k * (corner(t, 2, 0) - corner(t, 0, 0)), e2v = k * (corner(t, 2, 1) - corner(t, 0, 1));
        const double J00 = e1u * m.ix00[t] + e2u * m.ix10[t], J01 = e1u * m.ix01[t] + e2u * m.ix11[t];
        const double J10 = e1v * m.ix00[t] + e2v * m.ix10[t], J11 = e1v * m.ix01[t] + e2v * m.ix11[t];
        const double fro = J00 * J00 + J01 * J01 + J10 * J10 + J11 * J11, det = J00 * J11 - J01 * J10;
        if (!(det > 0)) return 1e30;
        e += m.area[t] * (fro + fro / (det * det));
        area += m.area[t];
    }
    return e / area;
}

// A cone cap of `rings` rings of `spokes` vertices around an apex, its rest
// triangles laid flat from 3D (first edge along x), its start UVs the
// cone's top view: the cap is curved, so no flat layout is free of
// distortion.
UploadMesh ConeCap(uint32_t spokes, uint32_t rings, double height) {
    UploadMesh m;
    std::vector<std::array<double, 3>> p{{0.0, 0.0, height}};
    for (uint32_t r = 1; r <= rings; ++r)
        for (uint32_t k = 0; k < spokes; ++k) {
            const double a = 2.0 * M_PI * (k + 0.5 * (r % 2)) / spokes, rad = double(r) / rings;
            p.push_back({rad * std::cos(a), rad * std::sin(a), height * (1.0 - rad)});
        }
    for (const auto& q : p) {
        m.u.push_back(float(q[0]));
        m.v.push_back(float(q[1]));
        m.isl.push_back(0);
    }
    auto tri = [&](uint32_t a, uint32_t b, uint32_t c) { m.AddTriangle3D(a, b, c, p[a].data(), p[b].data(), p[c].data()); };
    auto id = [&](uint32_t r, uint32_t k) { return r == 0 ? 0u : 1 + (r - 1) * spokes + k % spokes; };
    for (uint32_t k = 0; k < spokes; ++k) tri(0, id(1, k), id(1, k + 1));
    for (uint32_t r = 1; r < rings; ++r)
        for (uint32_t k = 0; k < spokes; ++k) {
            const uint32_t k1 = (r % 2) ? k + 1 : k;
            tri(id(r, k), id(r + 1, k1), id(r, k + 1));
            tri(id(r, k), id(r + 1, k1 + spokes - 1), id(r + 1, k1));
        }
    m.anchor.push_back(0);
    m.islands = 1;
    return m;
}

}  // namespace

TEST(GpuCpuReferences, SlimEnergyWithinTwoPercentOfTheCpuSlim) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    struct Case {
        const char* what;
        Fixture f;
    };
    Case cases[] = {
        {"stretched grid", StretchedGrid(16, 12, 1.7, 0.8, 11)},
        {"cut cylinder, unrolled and sheared", ShearedCylinder()},
        {"three islands at three sizes", ThreeIslandsAtThreeSizes()},
    };
    for (Case& c : cases) {
        Fixture& f = c.f;
        const double start = SymmetricDirichlet(f.gpu, f.mesh.uvs);
        ASSERT_GT(start, 4.3) << c.what;

        // The rest metric follows each island's UV area first, as the
        // solver backends do before SLIM steps.
        Session s;
        ComputeMeshDesc d = f.gpu.Desc();
        ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1) << c.what;
        const uint32_t n = f.gpu.nw();
        std::vector<double> u(f.gpu.u.begin(), f.gpu.u.end()), v(f.gpu.v.begin(), f.gpu.v.end());
        ASSERT_EQ(L.SlimCuda_SyncUVsToGpu_F64(s, u.data(), v.data(), n, 1), 1) << c.what;
        ComputeSlimStepParams p = SlimParams(10);
        ComputeSlimStepResult r{};
        ASSERT_EQ(L.SlimCuda_SolveSLIM(s, &p, &r), 1) << c.what;
        ASSERT_EQ(L.SlimCuda_ReadbackUVs_F64(s, u.data(), v.data(), n), 1);
        SharedMesh gpuMesh = f.mesh;
        SetCornerUVs(gpuMesh, u, v);
        const double gpuEnergy = SymmetricDirichlet(f.gpu, gpuMesh.uvs);

        SharedMesh cpuMesh = f.mesh;
        SlimOptimizer opt;
        opt.Initialize(cpuMesh, plyra::test::AllPolys(cpuMesh));
        opt.Iterate(cpuMesh, 10, nullptr, SlimAxisMode::Both, false);
        const double cpuEnergy = SymmetricDirichlet(f.gpu, cpuMesh.uvs);

        EXPECT_LT(gpuEnergy, start) << c.what;
        EXPECT_LT(cpuEnergy, start) << c.what;
        EXPECT_NEAR(gpuEnergy, cpuEnergy, 0.02 * cpuEnergy) << c.what << ": start " << start;
    }
}

TEST(GpuCpuReferences, DistortionAndFlipsAsTheCpuMeasure) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    struct Case {
        const char* what;
        Fixture f;
        int flipRow;  // -1: none; else the UVs of this grid row's vertices are folded over
    };
    Case cases[] = {
        {"isometry", StretchedGrid(12, 10, 1.0, 1.0, 5), -1},
        {"stretched", StretchedGrid(12, 10, 1.7, 0.8, 5), -1},
        {"uniformly scaled (scale is normalised away)", StretchedGrid(12, 10, 3.0, 3.0, 5), -1},
        {"folded row", StretchedGrid(12, 10, 1.2, 1.0, 5), 4},
        {"cut cylinder, unrolled and sheared", ShearedCylinder(), -1},
        {"three islands at three sizes", ThreeIslandsAtThreeSizes(), -1},
    };
    for (Case& c : cases) {
        Fixture& f = c.f;
        if (c.flipRow >= 0)
            for (uint32_t i = 0; i < 12; ++i) f.gpu.v[size_t(c.flipRow) * 12 + i] += 1.6f;
        std::vector<double> u(f.gpu.u.begin(), f.gpu.u.end()), v(f.gpu.v.begin(), f.gpu.v.end());
        SetCornerUVs(f.mesh, u, v);
        Session s;
        ComputeMeshDesc d = f.gpu.Desc();
        ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1) << c.what;
        float pct = -1;
        uint32_t flips = 0;
        ASSERT_EQ(L.SlimCuda_ComputeDistortion(s, &pct, &flips), 1) << c.what;
        const vesk_uv::FoldoverRepairResult cpu = vesk_uv::EvaluateMeshDistortionAndFlips(f.mesh, nullptr);
        EXPECT_NEAR(pct, cpu.distortion_pct, 1e-3) << c.what;
        EXPECT_EQ(flips, cpu.flips_after) << c.what;
        if (c.flipRow >= 0) {
            EXPECT_GT(flips, 0u) << c.what;
        }
    }
}

TEST(GpuCpuReferences, SlimStepsAreExactLocalGlobalSteps) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    struct Case {
        const char* what;
        UploadMesh mesh;
        bool rescale;  // the islands' rest metric follows their UV area first
    };
    Case cases[] = {
        {"stretched grid", StretchedGrid(16, 12, 1.7, 0.8, 11).gpu, false},
        {"three islands at three sizes, rest rescaled", ThreeIslandsAtThreeSizes().gpu, true},
        {"cone cap", ConeCap(14, 6, 0.8), true},
        {"cut cylinder, unrolled and sheared", ShearedCylinder().gpu, true},
    };
    for (Case& c : cases) {
        const uint32_t n = c.mesh.nw();
        Session s;
        ComputeMeshDesc d = c.mesh.Desc();
        ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1) << c.what;
        std::vector<double> u(c.mesh.u.begin(), c.mesh.u.end()), v(c.mesh.v.begin(), c.mesh.v.end());
        if (c.rescale) {
            ASSERT_EQ(L.SlimCuda_SyncUVsToGpu_F64(s, u.data(), v.data(), n, 1), 1) << c.what;
            RescaleRestToUvArea(c.mesh, u, v);
        }
        ComputeSlimStepParams p = SlimParams(10);
        ComputeSlimStepResult r{};
        ASSERT_EQ(L.SlimCuda_SolveSLIM(s, &p, &r), 1) << c.what;
        ASSERT_EQ(r.accepted_iterations, 10) << c.what;
        std::vector<double> gu(n), gv(n);
        ASSERT_EQ(L.SlimCuda_ReadbackUVs_F64(s, gu.data(), gv.data(), n), 1);
        ASSERT_TRUE(ReferenceArapSteps(c.mesh, u, v, 10, p.prox_weight, p.gauge_weight)) << c.what;
        const double ext = Extent(u, v);
        // Ten steps at the solver's tolerance: the shape of every island
        // agrees (a barely anchored island may sit slightly moved or turned).
        const double worst = RigidMismatch(c.mesh, u, v, gu, gv);
        EXPECT_LT(worst, 1e-4 * ext) << c.what << ": worst " << worst << " of extent " << ext;
    }
}
