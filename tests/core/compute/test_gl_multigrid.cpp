// The OpenGL session's multigrid hierarchy and its preconditioned solve on a
// patch large enough for several levels: coarse operators equal the host
// Galerkin product, the solve agrees with a direct factorisation, the
// hierarchy lowers the iteration count, and the LSCM and Tutte solves on
// such a patch agree with the CPU test session.

#include <gtest/gtest.h>

#include <Eigen/Sparse>
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "core/compute/gl_compute_context.h"
#include "core/compute/opengl_compute_session.h"
#include "tests/core/compute/cpu_test_compute.h"
#include "tests/core/compute/mg_host_reference.h"
#include "tests/support/compute_meshes.h"

using namespace vesk_uv::compute;
using namespace vesk_uv::compute::gl;

namespace {

using plyra::test::AddHexPatch;
using TestMesh = plyra::test::ComputeMesh;

template <typename T>
std::vector<T> Fetch(const GlProcs& p, const GlBuffer& b, size_t count) {
    std::vector<T> out(count);
    EXPECT_TRUE(b.Download(p, out.data(), uint64_t(count) * sizeof(T)));
    return out;
}

// Wedges on an edge used by one triangle, with targets on a circle.
void CirclePins(const TestMesh& m, std::vector<uint8_t>& pins, std::vector<double>& u, std::vector<double>& v) {
    std::map<std::pair<uint32_t, uint32_t>, int> count;
    for (uint32_t t = 0; t < m.T(); ++t) {
        const uint32_t c[3] = {m.t0[t], m.t1[t], m.t2[t]};
        for (int k = 0; k < 3; ++k) count[{std::min(c[k], c[(k + 1) % 3]), std::max(c[k], c[(k + 1) % 3])}]++;
    }
    pins.assign(m.V(), 0);
    u.assign(m.V(), 0.0);
    v.assign(m.V(), 0.0);
    for (auto& [e, n] : count)
        if (n == 1) pins[e.first] = pins[e.second] = 3;
    for (uint32_t i = 0; i < m.V(); ++i)
        if (pins[i]) {
            const double a = std::atan2(m.v[i], m.u[i]);
            u[i] = 5.0 * std::cos(a), v[i] = 5.0 * std::sin(a);
        }
}

double Extent(const std::vector<double>& u, const std::vector<double>& v) {
    const auto [u0, u1] = std::minmax_element(u.begin(), u.end());
    const auto [v0, v1] = std::minmax_element(v.begin(), v.end());
    return std::max(*u1 - *u0, *v1 - *v0);
}

// A patch of 1,801 wedges: three levels or more.
constexpr int kPatch = 24;

}  // namespace

// The structure built on the GPU: member lists and maps that agree, coarse
// graphs that are the contraction of the finer ones, proper colourings,
// the first step's aggregates equal to the host reference's, and the same
// buffers on a rebuild.
TEST(GlMultigrid, HierarchyBuiltOnTheGpuMatchesTheHostAggregation) {
    if (!GLComputeContext::Instance().initialized) GTEST_SKIP() << "no OpenGL compute context";
    TestMesh m;
    AddHexPatch(m, kPatch, 0.02, 0.0);
    OpenGLComputeSession s;
    ASSERT_TRUE(s.UploadMesh(m.Desc()));
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    ASSERT_TRUE(scope.ok());
    const GlProcs& p = ctx.procs;
    ASSERT_TRUE(s.BuildMGHierarchy(p, 0, true));
    ASSERT_GE(s.mgLevels.size(), 3u);
    // Two pairing passes per step: each step at least halves the graph
    // (a matching that rarely pairs would run out of steps long before
    // the coarsest size on a large mesh).
    for (size_t L = 1; L < s.mgLevels.size(); ++L)
        EXPECT_LE(2 * s.mgLevels[L].n, s.mgLevels[L - 1].n) << L;
    EXPECT_LE(s.mgLevels.back().n, 128u);

    const uint32_t V = s.wedgeCount;
    const std::vector<uint32_t> sys = Fetch<uint32_t>(p, s.SysCsr, V + 1 + s.sysNnz);
    MgGraph g;
    g.n = V;
    g.off.assign(sys.begin(), sys.begin() + V + 1);
    g.col.assign(sys.begin() + V + 1, sys.end());
    std::vector<std::vector<uint32_t>> snapshot;
    for (size_t L = 0; L + 1 < s.mgLevels.size(); ++L) {
        SCOPED_TRACE(L);
        const MGLevel& f = s.mgLevels[L];
        const MGLevel& c = s.mgLevels[L + 1];
        EXPECT_LT(c.n, f.n);
        const std::vector<uint32_t> agg = Fetch<uint32_t>(p, f.agg, f.n);
        const std::vector<uint32_t> off = Fetch<uint32_t>(p, f.cnodesOff, c.n + 1);
        const std::vector<uint32_t> idx = Fetch<uint32_t>(p, f.cnodesIdx, f.n);
        snapshot.push_back(agg);
        snapshot.push_back(idx);
        // Every fine node listed once, ascending, under its own coarse node;
        // pairwise passes give at most four members.
        ASSERT_EQ(off[c.n], f.n);
        std::vector<int> seen(f.n, 0);
        for (uint32_t k = 0; k < c.n; ++k) {
            EXPECT_GE(off[k + 1] - off[k], 1u);
            EXPECT_LE(off[k + 1] - off[k], 4u);
            for (uint32_t e = off[k]; e < off[k + 1]; ++e) {
                EXPECT_EQ(agg[idx[e]], k);
                if (e > off[k]) {
                    EXPECT_LT(idx[e - 1], idx[e]);
                }
                ++seen[idx[e]];
            }
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), std::ptrdiff_t(f.n));
        // The coarse graph is the contraction of the fine one, in a proper
        // colouring of its own.
        const std::vector<uint32_t> ccsr = Fetch<uint32_t>(p, c.csr, c.n + 1 + std::max(c.nnz, 1u));
        MgGraph cg;
        cg.n = c.n;
        cg.off.assign(ccsr.begin(), ccsr.begin() + c.n + 1);
        cg.col.assign(ccsr.begin() + c.n + 1, ccsr.begin() + c.n + 1 + c.nnz);
        const MgGraph want = ContractGraph(g, agg, c.n);
        EXPECT_EQ(cg.off, want.off);
        EXPECT_EQ(cg.col, want.col);
        ASSERT_EQ(c.colorOffsets.size(), c.numColors + 1);
        EXPECT_EQ(c.colorOffsets.back(), c.n);
        std::vector<uint32_t> colourOf(c.n);
        for (uint32_t k = 0; k < c.numColors; ++k)
            for (uint32_t i = c.colorOffsets[k]; i < c.colorOffsets[k + 1]; ++i) colourOf[i] = k;
        for (uint32_t i = 0; i < c.n; ++i)
            for (uint32_t e = cg.off[i]; e < cg.off[i + 1]; ++e) EXPECT_NE(colourOf[cg.col[e]], colourOf[i]);
        if (L == 0) {
            // The first step partitions the wedges as the host reference does.
            const std::vector<MgLevelStructure> host = BuildMgStructure(g, s.colorOffsets, kMaxColorClasses);
            ASSERT_GE(host.size(), 2u);
            auto groups = [](const std::vector<uint32_t>& map) {
                std::map<uint32_t, std::vector<uint32_t>> by;
                for (uint32_t i = 0; i < map.size(); ++i) by[map[i]].push_back(i);
                std::vector<std::vector<uint32_t>> out;
                for (auto& [k, list] : by) out.push_back(list);
                std::sort(out.begin(), out.end());
                return out;
            };
            EXPECT_EQ(groups(agg), groups(host[0].agg));
        }
        g = cg;
    }
    // A rebuild gives the same levels.
    ASSERT_TRUE(s.BuildMGHierarchy(p, 0, true));
    size_t k = 0;
    for (size_t L = 0; L + 1 < s.mgLevels.size(); ++L) {
        EXPECT_EQ(Fetch<uint32_t>(p, s.mgLevels[L].agg, s.mgLevels[L].n), snapshot[k++]);
        EXPECT_EQ(Fetch<uint32_t>(p, s.mgLevels[L].cnodesIdx, s.mgLevels[L].n), snapshot[k++]);
    }
}

TEST(GlMultigrid, CoarseOperatorsAreTheGalerkinProductAndTheSolveMatchesLdlt) {
    if (!GLComputeContext::Instance().initialized) GTEST_SKIP() << "no OpenGL compute context";
    TestMesh m;
    AddHexPatch(m, kPatch, 0.02, 0.0);
    const uint32_t V = m.V();
    std::vector<uint8_t> pins;
    std::vector<double> u, v;
    CirclePins(m, pins, u, v);
    OpenGLComputeSession s;
    ASSERT_TRUE(s.UploadMesh(m.Desc()));
    ASSERT_TRUE(s.SyncUVsToGpuF64(u.data(), v.data(), V, 0));
    ComputeConstraintDesc cons{V, 0, pins.data(), nullptr, nullptr};
    ASSERT_TRUE(s.UpdateConstraints(cons));

    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    ASSERT_TRUE(scope.ok());
    const GlProcs& p = ctx.procs;
    ASSERT_TRUE(s.AssembleSystem(p, 2));
    ASSERT_TRUE(s.ComputeIslandStats(p));
    ASSERT_TRUE(s.BuildMGHierarchy(p, 0, true));
    EXPECT_FALSE(s.mgStale);
    ASSERT_GE(s.mgLevels.size(), 3u);
    for (size_t L = 1; L < s.mgLevels.size(); ++L) EXPECT_LT(s.mgLevels[L].n, s.mgLevels[L - 1].n);
    ASSERT_TRUE(s.PrepareLinearSystemForAxis(p, 0, true, 0.0, 0.0, 1e6));
    ASSERT_TRUE(s.RefreshMGOperators(p));

    // Host Galerkin product of the first two steps.
    const uint32_t nnz = s.sysNnz;
    const std::vector<uint32_t> sys = Fetch<uint32_t>(p, s.SysCsr, V + 1 + nnz);
    const std::vector<double> diag = Fetch<double>(p, s.DiagSolve, V);
    const std::vector<double> off = Fetch<double>(p, s.ASolve, nnz);
    const std::vector<double> rhs = Fetch<double>(p, s.RhsSolve, V);
    std::vector<std::map<uint32_t, double>> fineRows(V);
    for (uint32_t i = 0; i < V; ++i) {
        fineRows[i][i] += diag[i];
        for (uint32_t e = sys[i]; e < sys[i + 1]; ++e) fineRows[i][sys[V + 1 + e]] += off[e];
    }
    std::vector<std::map<uint32_t, double>> rows = fineRows;
    for (size_t L = 0; L + 1 < s.mgLevels.size(); ++L) {
        const MGLevel& f = s.mgLevels[L];
        const MGLevel& c = s.mgLevels[L + 1];
        const std::vector<uint32_t> agg = Fetch<uint32_t>(p, f.agg, f.n);
        std::vector<std::map<uint32_t, double>> coarse(c.n);
        for (uint32_t i = 0; i < f.n; ++i)
            for (auto& [j, a] : rows[i]) coarse[agg[i]][agg[j]] += a;
        const std::vector<uint32_t> ccsr = Fetch<uint32_t>(p, c.csr, c.n + 1 + std::max(c.nnz, 1u));
        const std::vector<float> cval = Fetch<float>(p, c.diagA, std::max(c.nnz, 1u) + c.n);
        double scale = 0.0;
        for (uint32_t k = 0; k < c.n; ++k) scale = std::max(scale, std::abs(coarse[k][k]));
        for (uint32_t k = 0; k < c.n; ++k) {
            EXPECT_NEAR(cval[std::max(c.nnz, 1u) + k], std::max(coarse[k][k], 1e-12), 2e-5 * scale) << L << " " << k;
            size_t entries = 0;
            for (uint32_t e = ccsr[k]; e < ccsr[k + 1]; ++e) {
                const uint32_t j = ccsr[c.n + 1 + e];
                EXPECT_NEAR(cval[e], coarse[k].count(j) ? coarse[k][j] : 0.0, 2e-5 * scale) << L << " " << k;
                ++entries;
            }
            EXPECT_EQ(entries + 1, coarse[k].size() + (coarse[k].count(k) ? 0 : 1)) << L << " " << k;
        }
        rows = std::move(coarse);
    }

    // The prepared system solved directly.
    std::vector<Eigen::Triplet<double>> trip;
    for (uint32_t i = 0; i < V; ++i)
        for (auto& [j, a] : fineRows[i]) trip.emplace_back(int(i), int(j), a);
    Eigen::SparseMatrix<double> A(V, V);
    A.setFromTriplets(trip.begin(), trip.end());
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(A);
    ASSERT_EQ(ldlt.info(), Eigen::Success);
    const Eigen::VectorXd want = ldlt.solve(Eigen::Map<const Eigen::VectorXd>(rhs.data(), V));

    int32_t itersMg = 0;
    double rel = 1.0;
    ASSERT_TRUE(s.SolveMGFCG_Scalar(p, 0, 300, 1e-12, &itersMg, &rel));
    const std::vector<double> x0 = Fetch<double>(p, s.XCur, V);
    const std::vector<double> dx = Fetch<double>(p, s.dx[0], V);
    double err = 0.0, norm = 0.0;
    for (uint32_t i = 0; i < V; ++i) {
        err += (x0[i] + dx[i] - want[i]) * (x0[i] + dx[i] - want[i]);
        norm += want[i] * want[i];
    }
    EXPECT_LE(std::sqrt(err / norm), 1e-6);
    EXPECT_LE(rel, 1e-12);

    // Without the coarse levels the same solve needs clearly more
    // fine-level sweeps: a pass of the cycle sweeps the fine level twice,
    // a pass without coarse levels four times.
    s.ClearMGLevels(p);
    int32_t itersFlat = 0;
    ASSERT_TRUE(s.SolveMGFCG_Scalar(p, 0, 300, 1e-12, &itersFlat, &rel));
    EXPECT_LT(3 * (2 * itersMg), 4 * itersFlat) << itersMg << " vs " << itersFlat;
}

TEST(GlMultigrid, LscmAndTutteOnSeveralLevelsMatchTheCpuSession) {
    if (!GLComputeContext::Instance().initialized) GTEST_SKIP() << "no OpenGL compute context";
    // The CPU session's Tutte weights are the tangent-half-angle ones and
    // the GPU's the regularised symmetric ones: they agree on the flat
    // equilateral lattice.
    TestMesh flat, bent;
    AddHexPatch(flat, kPatch, 0.0, 0.0);
    AddHexPatch(bent, kPatch, 0.005, 0.0);
    const TestMesh& m = flat;
    const uint32_t V = m.V();
    std::vector<uint8_t> circle;
    std::vector<double> cu, cvv;
    CirclePins(m, circle, cu, cvv);
    // LSCM with two pins at the ends of the middle row.
    std::vector<uint8_t> two(V, 0);
    std::vector<double> tu(V, 0.0), tv(V, 0.0);
    uint32_t a = 0, b = 0;
    for (uint32_t i = 0; i < V; ++i) {
        if (m.v[i] == 0.f && m.u[i] < m.u[a]) a = i;
        if (m.v[i] == 0.f && m.u[i] > m.u[b]) b = i;
    }
    two[a] = two[b] = 3;
    tu[a] = -1.0, tv[a] = 0.5, tu[b] = 2.0, tv[b] = 1.5;
    struct Case {
        const char* name;
        const TestMesh* mesh;
        bool tutte;
        const std::vector<uint8_t>* pins;
        const std::vector<double>* u;
        const std::vector<double>* v;
        double tolerance;  // of the island extent
    };
    const Case cases[] = {
        {"tutte", &flat, true, &circle, &cu, &cvv, 1e-5},
        {"lscm boundary", &flat, false, &circle, &cu, &cvv, 1e-5},
        {"lscm two pins", &bent, false, &two, &tu, &tv, 1e-5},
    };
    for (const Case& c : cases) {
        OpenGLComputeSession s;
        ASSERT_TRUE(s.UploadMesh(c.mesh->Desc()));
        plyra::testing::CpuComputeFaults faults;
        plyra::testing::CpuComputeCounters counters;
        plyra::testing::CpuTestComputeSession cpu(&faults, &counters);
        ASSERT_TRUE(cpu.UploadMesh(c.mesh->Desc()));
        if (c.tutte) {
            ASSERT_TRUE(s.SolveMvcTutte(c.pins->data(), c.u->data(), c.v->data(), 1e-10, 600)) << c.name;
            ASSERT_TRUE(cpu.SolveMvcTutte(c.pins->data(), c.u->data(), c.v->data(), 1e-10, 600)) << c.name;
        } else {
            ASSERT_TRUE(s.SolveLSCM(c.pins->data(), c.u->data(), c.v->data(), 1e-10, 600)) << c.name;
            ASSERT_TRUE(cpu.SolveLSCM(c.pins->data(), c.u->data(), c.v->data(), 1e-10, 600)) << c.name;
        }
        EXPECT_TRUE(s.mgLevels.empty()) << c.name;  // dropped after the solve
        std::vector<double> gu(V), gv(V), ru(V), rv(V);
        ASSERT_TRUE(s.ReadbackUVsF64(gu.data(), gv.data(), V));
        ASSERT_TRUE(cpu.ReadbackUVsF64(ru.data(), rv.data(), V));
        const double ext = Extent(ru, rv);
        double worst = 0.0;
        for (uint32_t i = 0; i < V; ++i) worst = std::max({worst, std::abs(gu[i] - ru[i]), std::abs(gv[i] - rv[i])});
        EXPECT_LE(worst, c.tolerance * ext) << c.name;
    }
}
