// The GPU library against the program's CPU solvers on the same fixture: a
// jittered grid whose UVs start stretched. Ten SLIM steps of the library end
// within 2 % of the symmetric Dirichlet energy of ten CPU SLIM steps, and the
// library's distortion figure and flip count equal the CPU measure
// (`EvaluateMeshDistortionAndFlips`) of the same UVs.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "core/selection/selection_state.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "tests/core/src/cuda/gpu_library_under_test.h"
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

Fixture StretchedGrid(uint32_t nx, uint32_t ny, double su, double sv, uint64_t seed) {
    Fixture f;
    uint64_t state = seed;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) / double(1ull << 53);
    };
    std::vector<float> positions;
    for (uint32_t j = 0; j < ny; ++j)
        for (uint32_t i = 0; i < nx; ++i) {
            const bool edge = i == 0 || j == 0 || i + 1 == nx || j + 1 == ny;
            const double x = i + (edge ? 0.0 : 0.3 * (next() - 0.5)), y = j + (edge ? 0.0 : 0.3 * (next() - 0.5));
            f.restX.push_back(x);
            f.restY.push_back(y);
            positions.insert(positions.end(), {float(x), float(y), 0.0f});
            f.gpu.u.push_back(float(su * x));
            f.gpu.v.push_back(float(sv * y + 0.2 * std::sin(0.5 * x)));
            f.gpu.isl.push_back(0);
        }
    plyra::test::PolyList polys;
    for (uint32_t j = 0; j + 1 < ny; ++j)
        for (uint32_t i = 0; i + 1 < nx; ++i) {
            const uint32_t a = j * nx + i, b = a + 1, c = a + nx + 1, d = a + nx;
            for (const auto& t : {std::array<uint32_t, 3>{a, b, c}, std::array<uint32_t, 3>{a, c, d}}) {
                const double pa[2] = {f.restX[t[0]], f.restY[t[0]]}, pb[2] = {f.restX[t[1]], f.restY[t[1]]},
                             pc[2] = {f.restX[t[2]], f.restY[t[2]]};
                f.gpu.AddTriangle(t[0], t[1], t[2], pa, pb, pc);
                polys.push_back({int32_t(t[0]), int32_t(t[1]), int32_t(t[2])});
            }
        }
    f.gpu.anchor.push_back(0);
    f.gpu.islands = 1;
    std::vector<float> uvs;
    for (const auto& p : polys)
        for (int32_t v : p) uvs.insert(uvs.end(), {f.gpu.u[size_t(v)], f.gpu.v[size_t(v)]});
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

ComputeSlimStepParams SlimParams(int iterations) {
    ComputeSlimStepParams p{};
    p.max_iterations = iterations;
    p.prox_weight = 1e-4;
    p.gauge_weight = 1e-4;
    p.pin_weight = 1e5;
    p.step_cap = 1.0;
    return p;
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
