// The GPU library against the program's CPU solvers on the same fixture: a
// jittered grid whose UVs start stretched. Ten SLIM steps of the library end
// within 2 % of the symmetric Dirichlet energy of ten CPU SLIM steps, and the
// library's distortion figure and flip count equal the CPU measure
// (`EvaluateMeshDistortionAndFlips`) of the same UVs. The library's steps
// are exact local/global steps: they follow a direct factorisation of the
// same system on grids, rescaled islands and a curved cone cap.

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
// same triangles (flat rest positions, one UV per vertex).
struct Fixture {
    UploadMesh gpu;
    SharedMesh mesh;
    std::vector<double> restX, restY;
};

// The jittered grid of the suite with UVs stretched by (su, sv) and bent by
// a sine, and the same triangles as a mesh.
Fixture StretchedGrid(uint32_t nx, uint32_t ny, double su, double sv, uint64_t seed) {
    Fixture f;
    f.gpu = JitteredGrid(nx, ny, seed, 1, [su, sv](double x, double y, uint32_t, uint32_t, float& u, float& v) {
        u = float(su * x);
        v = float(sv * y + 0.2 * std::sin(0.5 * x));
    });
    f.restX = f.gpu.rest_x;
    f.restY = f.gpu.rest_y;
    std::vector<float> positions;
    for (size_t i = 0; i < f.restX.size(); ++i) positions.insert(positions.end(), {float(f.restX[i]), float(f.restY[i]), 0.0f});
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

// Per-vertex UVs written to every corner of the mesh.
void SetCornerUVs(SharedMesh& mesh, const std::vector<double>& u, const std::vector<double>& v) {
    for (uint32_t l = 0; l < mesh.L; ++l) {
        const int32_t vert = (*mesh.loop_verts)[l];
        mesh.uvs[2 * l] = float(u[size_t(vert)]);
        mesh.uvs[2 * l + 1] = float(v[size_t(vert)]);
    }
}

// Area-weighted mean symmetric Dirichlet energy of the corner UVs against
// the flat rest triangles: (s1^2 + s2^2 + 1/s1^2 + 1/s2^2), 4 at an isometry.
// The UVs are first scaled to the rest area: the CPU SLIM keeps an island's
// UV area, the library's step works at the rest scale, and the shape is what
// both optimise.
double SymmetricDirichlet(const Fixture& f, const std::vector<float>& uvs) {
    double restArea = 0.0, uvArea = 0.0;
    for (uint32_t t = 0; t < f.mesh.P; ++t) {
        const int32_t* c = f.mesh.loop_verts->data() + 3 * t;
        restArea += 0.5 * std::fabs((f.restX[size_t(c[1])] - f.restX[size_t(c[0])]) * (f.restY[size_t(c[2])] - f.restY[size_t(c[0])]) -
                                    (f.restX[size_t(c[2])] - f.restX[size_t(c[0])]) * (f.restY[size_t(c[1])] - f.restY[size_t(c[0])]));
        const float* w = uvs.data() + 6 * t;
        uvArea += 0.5 * std::fabs((double(w[2]) - w[0]) * (double(w[5]) - w[1]) - (double(w[4]) - w[0]) * (double(w[3]) - w[1]));
    }
    const double k = uvArea > 0 ? std::sqrt(restArea / uvArea) : 1.0;
    double e = 0.0, area = 0.0;
    for (uint32_t t = 0; t < f.mesh.P; ++t) {
        const int32_t* c = f.mesh.loop_verts->data() + 3 * t;
        const double X[2][2] = {{f.restX[size_t(c[1])] - f.restX[size_t(c[0])], f.restX[size_t(c[2])] - f.restX[size_t(c[0])]},
                                {f.restY[size_t(c[1])] - f.restY[size_t(c[0])], f.restY[size_t(c[2])] - f.restY[size_t(c[0])]}};
        const float* w = uvs.data() + 6 * t;
        const double U[2][2] = {{k * (double(w[2]) - w[0]), k * (double(w[4]) - w[0])},
                                {k * (double(w[3]) - w[1]), k * (double(w[5]) - w[1])}};
        const double detX = X[0][0] * X[1][1] - X[0][1] * X[1][0];
        const double inv[2][2] = {{X[1][1] / detX, -X[0][1] / detX}, {-X[1][0] / detX, X[0][0] / detX}};
        double J[2][2];
        for (int r = 0; r < 2; ++r)
            for (int k = 0; k < 2; ++k) J[r][k] = U[r][0] * inv[0][k] + U[r][1] * inv[1][k];
        const double fro = J[0][0] * J[0][0] + J[0][1] * J[0][1] + J[1][0] * J[1][0] + J[1][1] * J[1][1];
        const double det = J[0][0] * J[1][1] - J[0][1] * J[1][0];
        if (!(det > 0)) return 1e30;
        const double a = 0.5 * std::fabs(detX);
        e += a * (fro + fro / (det * det));
        area += a;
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
    auto tri = [&](uint32_t a, uint32_t b, uint32_t c) {
        double e1[3], e2[3];
        for (int k = 0; k < 3; ++k) {
            e1[k] = p[b][k] - p[a][k];
            e2[k] = p[c][k] - p[a][k];
        }
        const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
        const double d = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / l1;
        const double cx = e1[1] * e2[2] - e1[2] * e2[1], cy = e1[2] * e2[0] - e1[0] * e2[2],
                     cz = e1[0] * e2[1] - e1[1] * e2[0];
        const double pa[2] = {0, 0}, pb[2] = {l1, 0}, pc[2] = {d, std::sqrt(cx * cx + cy * cy + cz * cz) / l1};
        m.AddTriangle(a, b, c, pa, pb, pc);
    };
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
    Fixture f = StretchedGrid(16, 12, 1.7, 0.8, 11);
    const double start = SymmetricDirichlet(f, f.mesh.uvs);
    ASSERT_GT(start, 4.5);

    Session s;
    ComputeMeshDesc d = f.gpu.Desc();
    ASSERT_EQ(L.SlimCuda_UploadMesh(s, &d), 1);
    ComputeSlimStepParams p = SlimParams(10);
    ComputeSlimStepResult r{};
    ASSERT_EQ(L.SlimCuda_SolveSLIM(s, &p, &r), 1);
    const uint32_t n = f.gpu.nw();
    std::vector<double> u(n), v(n);
    ASSERT_EQ(L.SlimCuda_ReadbackUVs_F64(s, u.data(), v.data(), n), 1);
    SharedMesh gpuMesh = f.mesh;
    SetCornerUVs(gpuMesh, u, v);
    const double gpuEnergy = SymmetricDirichlet(f, gpuMesh.uvs);

    SharedMesh cpuMesh = f.mesh;
    SlimOptimizer opt;
    opt.Initialize(cpuMesh, plyra::test::AllPolys(cpuMesh));
    opt.Iterate(cpuMesh, 10, nullptr, SlimAxisMode::Both, false);
    const double cpuEnergy = SymmetricDirichlet(f, cpuMesh.uvs);

    EXPECT_LT(gpuEnergy, start);
    EXPECT_LT(cpuEnergy, start);
    EXPECT_NEAR(gpuEnergy, cpuEnergy, 0.02 * cpuEnergy) << "start " << start;
    RecordProperty("start_energy", std::to_string(start));
    RecordProperty("gpu_energy", std::to_string(gpuEnergy));
    RecordProperty("cpu_energy", std::to_string(cpuEnergy));
}

TEST(GpuCpuReferences, DistortionAndFlipsAsTheCpuMeasure) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    struct Case {
        const char* what;
        double su, sv;
        int flipRow;  // -1: none; else the UVs of this row's vertices are folded over
    };
    const Case cases[] = {
        {"isometry", 1.0, 1.0, -1},
        {"stretched", 1.7, 0.8, -1},
        {"uniformly scaled (scale is normalised away)", 3.0, 3.0, -1},
        {"folded row", 1.2, 1.0, 4},
    };
    for (const Case& c : cases) {
        Fixture f = StretchedGrid(12, 10, c.su, c.sv, 5);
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
    UploadMesh islands = JitteredGrid(9, 7, 21, 3, [](double x, double y, uint32_t, uint32_t, float& u, float& v) {
        u = float(1.3 * x);
        v = float(0.9 * y + 0.1 * x);
    });
    // Island k at k + 1 times its size, moved apart.
    for (uint32_t i = 0; i < islands.nw(); ++i) {
        const float f = float(islands.isl[i] + 1);
        islands.u[i] = islands.u[i] * f + 40.0f * float(islands.isl[i]);
        islands.v[i] *= f;
    }
    Case cases[] = {
        {"stretched grid", StretchedGrid(16, 12, 1.7, 0.8, 11).gpu, false},
        {"three islands at three sizes, rest rescaled", islands, true},
        {"cone cap", ConeCap(14, 6, 0.8), true},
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
