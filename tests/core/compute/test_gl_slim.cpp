// The OpenGL session's SLIM step on small meshes: the energy falls and the
// flip count never rises, the result record is filled as the caller reads
// it, bad parameters are refused or clamped without touching the UVs, the
// repairs and the boundary check behave, and ten iterations reach the
// energy of the CPU solver.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "core/compute/compute_backend_manager.h"
#include "core/compute/gl_compute_context.h"
#include "core/compute/opengl_compute_session.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "tests/support/compute_meshes.h"
#include "tests/support/mesh_builders.h"

using namespace vesk_uv::compute;
using namespace vesk_uv::compute::gl;

namespace {

using plyra::test::AddHexPatch;
using TestMesh = plyra::test::ComputeMesh;

// Baseline settings that each test copies and then adjusts. Fields not set here keep what the
// empty initialiser gives them, so a test that needs the boundary guard or the pre-heal sets it on
// its own copy.
ComputeSlimStepParams Params(int32_t iterations) {
    ComputeSlimStepParams s{};
    s.max_iterations = iterations;
    s.axis_mode = 0;
    s.min_weight = 1.0;
    s.max_weight = 1e3;
    s.defect_weight = 1e3;
    s.prox_weight = 0.01;
    s.gauge_weight = 1e-3;
    s.pin_weight = 1e3;
    s.flip_safety_factor = 0.8;
    s.backtrack_factor = 0.5;
    s.max_line_search_trials = 12;
    s.min_det = 1e-12;
    s.fcg_max_iterations = 100;
    s.fcg_tolerance = 1e-6;
    s.rel_convergence_tol = 1e-6;
    s.abs_convergence_tol = 1e-9;
    s.schedule_flags = 1;  // every iteration runs, fixed cap
    s.step_cap = 1.0;
    return s;
}

// Symmetric Dirichlet energy per rest area (4 at isometry) and inverted
// triangles of a layout, measured on the host.
void Measure(const TestMesh& m, const std::vector<double>& u, const std::vector<double>& v, double& energy,
             uint32_t& flips) {
    // Per triangle the value is |J|² * (1 + 1/det²), weighted by rest area. The identity gives 2 *
    // (1 + 1) = 4; a stretch by 2 along one axis gives 5 * (1 + 1/4) = 6.25.
    double sd = 0.0, area = 0.0;
    flips = 0;
    for (uint32_t t = 0; t < m.T(); ++t) {
        const uint32_t a = m.t0[t], b = m.t1[t], c = m.t2[t];
        const double e1x = u[b] - u[a], e1y = v[b] - v[a], e2x = u[c] - u[a], e2y = v[c] - v[a];
        // J is the matrix of UV edge vectors times the stored 2x2 rest matrix. The edges start at
        // t0, so the ix values fit only the corner order they were made for.
        const double j00 = e1x * m.ix00[t] + e2x * m.ix10[t], j01 = e1x * m.ix01[t] + e2x * m.ix11[t];
        const double j10 = e1y * m.ix00[t] + e2y * m.ix10[t], j11 = e1y * m.ix01[t] + e2y * m.ix11[t];
        const double det = j00 * j11 - j01 * j10;
        // Flat triangles count as flips too. They are left out of both sums, since 1/det² has no
        // finite value there, so energies of two layouts compare fairly only when both have no
        // flips.
        if (det <= 0.0) {
            ++flips;
            continue;
        }
        const double f2 = j00 * j00 + j01 * j01 + j10 * j10 + j11 * j11;
        sd += m.area[t] * f2 * (1.0 + 1.0 / (det * det));
        area += m.area[t];
    }
    // With no positively oriented triangle the area is zero and the result is NaN, which fails the
    // ordered comparisons made on it.
    energy = sd / area;
}

// Asked first in each test, before a session is built, so a machine without the context reports a
// skip and not a failure.
bool Up() { return GLComputeContext::Instance().initialized; }

}  // namespace

TEST(GlSlim, EnergyFallsAndFlipsNeverRise) {
    if (!Up()) GTEST_SKIP() << "no OpenGL compute context";
    // A dome laid flat by projection: flip-free but stretched at the rim.
    TestMesh m;
    AddHexPatch(m, 6, 0.12, 0.0);
    AddHexPatch(m, 3, 0.3, 30.0);
    const uint32_t V = m.V();
    std::vector<double> u(m.u.begin(), m.u.end()), v(m.v.begin(), m.v.end());
    double e0;
    uint32_t f0;
    Measure(m, u, v, e0, f0);
    ASSERT_EQ(f0, 0u);
    ASSERT_GT(e0, 4.2);

    OpenGLComputeSession s;
    ASSERT_TRUE(s.UploadMesh(m.Desc()));
    // The doubles that e0 was measured on are sent as they are, so host and session start from the
    // same layout.
    ASSERT_TRUE(s.SyncUVsToGpuF64(u.data(), v.data(), V, 0));
    double last = e0;
    int32_t acceptedTotal = 0;
    // No call uploads the UVs again: each continues from the layout the previous one left, so
    // `last` chains the energies over 3 * 4 = 12 iterations.
    for (int call = 0; call < 3; ++call) {
        ComputeSlimStepResult r;
        // Filled with a byte pattern so that a checked field the solve forgot to write shows up as
        // a wrong value instead of a lucky zero.
        std::memset(&r, 0xAB, sizeof(r));
        // The later calls run with the boundary guard and the pre-heal.
        ComputeSlimStepParams prm = Params(4);
        prm.guard_boundary_crossings = call >= 1 ? 1 : 0;
        prm.pre_heal = call == 2 ? 1 : 0;
        ASSERT_TRUE(s.SolveSLIM(prm, r)) << call;
        EXPECT_EQ(r.success, 1);
        EXPECT_EQ(r.final_flip_count, 0u);
        EXPECT_EQ(r.stop_reason, 0);
        EXPECT_GE(r.total_ms, r.solve_ms);
        acceptedTotal += r.accepted_iterations;
        std::vector<double> gu(V), gv(V);
        ASSERT_TRUE(s.ReadbackUVsF64(gu.data(), gv.data(), V));
        double e;
        uint32_t f;
        // Flips and energy are measured again from the read-back UVs, independently of the counts
        // in the result record.
        Measure(m, gu, gv, e, f);
        EXPECT_EQ(f, 0u) << call;
        // The small slack absorbs rounding; a real rise between calls still fails.
        EXPECT_LE(e, last + 1e-9) << call;
        last = e;
    }
    // Without this the checks in the loop would also pass for a solver that never moved a vertex.
    // The last check halves the excess over 4: from e0 = 4.6 the end must lie below 4.3.
    EXPECT_GT(acceptedTotal, 0);
    // Twelve iterations take most of the excess away.
    EXPECT_LT(last - 4.0, 0.5 * (e0 - 4.0)) << e0 << " -> " << last;
}

TEST(GlSlim, RefusesBadCallsWithAZeroedResult) {
    if (!Up()) GTEST_SKIP() << "no OpenGL compute context";
    TestMesh m;
    AddHexPatch(m, 2, 0.1, 0.0);
    const uint32_t V = m.V();
    OpenGLComputeSession s;
    ComputeSlimStepResult r;
    std::memset(&r, 0xAB, sizeof(r));
    // Even with no mesh the refused call has to overwrite the patterned record, as the two checks
    // after it show.
    EXPECT_FALSE(s.SolveSLIM(Params(4), r));  // nothing uploaded
    EXPECT_EQ(r.success, 0);
    EXPECT_EQ(r.total_ms, 0.0);
    ASSERT_TRUE(s.UploadMesh(m.Desc()));
    // One array holds both channels, all u values first and the v values from index V on.
    std::vector<float> before(2 * V), after(2 * V);
    ASSERT_TRUE(s.ReadbackUVs(before.data(), before.data() + V, V));
    struct Case {
        const char* name;
        ComputeSlimStepParams params;
    };
    std::vector<Case> cases;
    cases.push_back({"zero iterations", Params(0)});
    cases.push_back({"negative iterations", Params(-3)});
    for (const Case& c : cases) {
        std::memset(&r, 0xAB, sizeof(r));
        EXPECT_FALSE(s.SolveSLIM(c.params, r)) << c.name;
        ComputeSlimStepResult zero{};
        // The comparison is bytewise, padding included, so a refusal must clear the whole record
        // and not just selected fields.
        EXPECT_EQ(std::memcmp(&r, &zero, sizeof(r)), 0) << c.name;
    }
    // Read once after both refusals and compared exactly: a refused call may not shift a UV even
    // by rounding.
    ASSERT_TRUE(s.ReadbackUVs(after.data(), after.data() + V, V));
    EXPECT_EQ(before, after);

    // Out-of-range working values are clamped, non-finite ones ignored.
    ComputeSlimStepParams wild = Params(2);
    wild.flip_safety_factor = 7.0;
    wild.backtrack_factor = 0.0;
    wild.max_line_search_trials = 1000;
    wild.step_cap = std::nan("");
    wild.prox_weight = INFINITY;
    wild.fcg_tolerance = std::nan("");
    ASSERT_TRUE(s.SolveSLIM(wild, r));
    EXPECT_EQ(r.success, 1);
    std::vector<double> gu(V), gv(V);
    ASSERT_TRUE(s.ReadbackUVsF64(gu.data(), gv.data(), V));
    // A NaN or infinity that slipped from the parameters into the step would spread into the
    // coordinates, so each one is tested.
    for (uint32_t i = 0; i < V; ++i) EXPECT_TRUE(std::isfinite(gu[i]) && std::isfinite(gv[i])) << i;
}

namespace {

// Uploads a step direction in the caller's wedge order.
void SetDirection(OpenGLComputeSession& s, const std::vector<double>& du, const std::vector<double>& dv) {
    GLComputeContext& ctx = GLComputeContext::Instance();
    // The upload below makes direct GL calls, which need the context current on this thread for as
    // long as the scope lives.
    GLComputeContext::ScopedCurrent scope(ctx);
    std::vector<double> d(2 * size_t(s.wedgeCount));
    for (uint32_t i = 0; i < s.wedgeCount; ++i) {
        // The buffer is interleaved and in solver order. A wedge 3 with solve index 7 puts its du
        // in d[14] and its dv in d[15].
        d[2 * s.wedgeToSolve[i]] = du[i];
        d[2 * s.wedgeToSolve[i] + 1] = dv[i];
    }
    ASSERT_TRUE(s.staging.UploadTo(ctx.procs, s.Duv, d.data(), uint64_t(d.size()) * 8));
}

}  // namespace

TEST(GlSlim, BoundaryCheckFindsACandidateThatCrossesItself) {
    if (!Up()) GTEST_SKIP() << "no OpenGL compute context";
    TestMesh m;
    AddHexPatch(m, 5, 0.0, 0.0);
    const uint32_t V = m.V();
    OpenGLComputeSession s;
    ASSERT_TRUE(s.UploadMesh(m.Desc()));
    ASSERT_GE(s.boundaryEdgeCount, 4u);
    // The corner at the far right moves across to the far left.
    uint32_t right = 0;
    // Only the row with v exactly 0 is searched, and the largest u on it wins.
    for (uint32_t i = 0; i < V; ++i)
        if (m.v[i] == 0.f && m.u[i] > m.u[right]) right = i;
    std::vector<double> du(V, 0.0), dv(V, 0.0);
    // Alpha scales this direction: 0.3 shifts the corner left by 3.6, and 1.0 by the full 12. All
    // other vertices stay put.
    du[right] = -12.0;
    SetDirection(s, du, dv);
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    const GlProcs& p = ctx.procs;
    struct Case {
        double alpha;
        uint32_t qf32;
        bool crossed;
    };
    // At 0.3 the corner is inside the patch (its edges cross the fan but no
    // boundary edge); past the centre it crosses the opposite boundary.
    const Case cases[] = {{0.0, 0, false}, {0.0, 2, false}, {0.3, 0, false}, {1.0, 0, true}, {1.0, 2, true}};
    // The alpha 0 cases also show that neighbouring boundary edges, which meet at a shared vertex,
    // are not reported as crossings. At 0 and at 1 both qf32 values must give the same answer.
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a check that leaves its output
        // untouched fails.
        bool crossed = !c.crossed;
        ASSERT_TRUE(s.CheckBoundaryCrossings(p, c.alpha, c.qf32, crossed));
        EXPECT_EQ(crossed, c.crossed) << c.alpha << " " << c.qf32;
    }
}

TEST(GlSlim, DefectRingsAndFloatSnapRepair) {
    if (!Up()) GTEST_SKIP() << "no OpenGL compute context";
    TestMesh m;
    AddHexPatch(m, 4, 0.0, 0.0);
    const uint32_t V = m.V(), T = m.T();
    std::vector<double> u(m.u.begin(), m.u.end()), v(m.v.begin(), m.v.end());
    // Fold the centre vertex over its neighbours: its fan inverts.
    uint32_t centre = 0;
    for (uint32_t i = 0; i < V; ++i)
        if (m.u[i] == 0.f && m.v[i] == 0.f) centre = i;
    u[centre] = 1.6, v[centre] = 0.1;
    OpenGLComputeSession s;
    ASSERT_TRUE(s.UploadMesh(m.Desc()));
    ASSERT_TRUE(s.SyncUVsToGpuF64(u.data(), v.data(), V, 0));
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    const GlProcs& p = ctx.procs;
    double sd, uf, area;
    uint32_t flips = 0;
    // Has to run before the ring upgrades: the defect flags examined below are read from TriWork
    // as this step leaves them.
    ASSERT_TRUE(s.RunLocalStep(p, 1.0, 1e3, 1e3, 1e-12, false, sd, uf, area, flips));
    ASSERT_GT(flips, 0u);
    auto defects = [&] {
        struct W {
            // Mirrors one TriWork record: five doubles make 40 bytes and two 32-bit words 8 more,
            // which gives the stride of 48 used in the download.
            double r[5];
            uint32_t defect, pad;
        };
        std::vector<W> w(T);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
        // has to return the flags.
        EXPECT_TRUE(s.TriWork.Download(p, w.data(), uint64_t(T) * 48));
        std::vector<uint32_t> d(T);
        for (uint32_t t = 0; t < T; ++t) d[t] = w[t].defect;
        return d;
    };
    const std::vector<uint32_t> d0 = defects();
    // Marks the corners of the defective triangles, so the ring is defined by shared vertices: a
    // triangle that touches a defect at a single corner belongs to it as well.
    std::vector<uint8_t> near(V, 0);
    for (uint32_t t = 0; t < T; ++t)
        if (d0[t] == 1) near[m.t0[t]] = near[m.t1[t]] = near[m.t2[t]] = 1;
    ASSERT_TRUE(s.UpgradeDefectOneRing(p, false));
    const std::vector<uint32_t> d1 = defects();
    for (uint32_t t = 0; t < T; ++t) {
        const bool touches = near[m.t0[t]] || near[m.t1[t]] || near[m.t2[t]];
        // The upgrade must leave defects at 1, raise their neighbours to 2 and keep the rest at 0.
        EXPECT_EQ(d1[t], d0[t] == 1 ? 1u : (touches ? 2u : 0u)) << t;
    }
    // Runs on top of the first ring's flags, so the set marked 2 has to grow outwards.
    ASSERT_TRUE(s.UpgradeDefectOneRing(p, true));
    const std::vector<uint32_t> d2 = defects();
    size_t ring1 = 0, ring2 = 0;
    for (uint32_t t = 0; t < T; ++t) ring1 += d1[t] == 2, ring2 += d2[t] == 2;
    EXPECT_GT(ring2, ring1);

    // No snapped triangle on a clean layout: one marking pass, count 0.
    std::vector<double> cu(m.u.begin(), m.u.end()), cv(m.v.begin(), m.v.end());
    ASSERT_TRUE(s.SyncUVsToGpuF64(cu.data(), cv.data(), V, 0));
    // A nonzero start value shows that the repair really writes the count.
    uint32_t snapped = 7;
    ASSERT_TRUE(s.RepairF32SnappedTris(p, 0, snapped));
    EXPECT_EQ(snapped, 0u);
    // An offset patch whose centre sits a hair below its upper row: that
    // triangle is positive in double but flat in float.
    std::vector<double> fu(V), fv(V);
    uint32_t upper = centre;
    for (uint32_t i = 0; i < V; ++i) {
        // Near 1000 neighbouring floats are about 6e-5 apart, while doubles are about 1e-13 apart.
        // An offset of 1e-9 therefore survives in double and vanishes in float.
        fu[i] = 1000.0 + 0.01 * m.u[i], fv[i] = 1000.0 + 0.01 * m.v[i];
        if (m.v[i] > 0.8f && m.v[i] < 0.9f) upper = i;
    }
    ASSERT_NE(upper, centre);
    // Set after the loop, which would otherwise overwrite it. Only the height of `upper` matters,
    // so any vertex of that row serves.
    fv[centre] = fv[upper] - 1e-9;
    ASSERT_TRUE(s.SyncUVsToGpuF64(fu.data(), fv.data(), V, 0));
    ASSERT_TRUE(s.RepairF32SnappedTris(p, 0, snapped));
    // The second call overwrites the first one's count; it has to find the layout already
    // repaired.
    ASSERT_TRUE(s.RepairF32SnappedTris(p, 0, snapped));
    EXPECT_EQ(snapped, 0u);  // nothing left to repair
    std::vector<double> gu(V), gv(V);
    ASSERT_TRUE(s.ReadbackUVsF64(gu.data(), gv.data(), V));
    // A corner of the snapped triangle moved (which one depends on the
    // colour classes the repair sweeps).
    size_t moved = 0;
    // Compared exactly, so the smallest nudge counts. The upper bound of three is the number of
    // corners of one triangle.
    for (uint32_t i = 0; i < V; ++i) moved += gu[i] != fu[i] || gv[i] != fv[i];
    EXPECT_GE(moved, 1u);
    EXPECT_LE(moved, 3u);
    // Every triangle stays positive in double after the repair.
    for (uint32_t t = 0; t < T; ++t) {
        const uint32_t a = m.t0[t], b = m.t1[t], c = m.t2[t];
        // Twice the signed area, from the double coordinates.
        const double d = (gu[b] - gu[a]) * (gv[c] - gv[a]) - (gv[b] - gv[a]) * (gu[c] - gu[a]);
        EXPECT_GT(d, 0.0) << t;
    }
}

TEST(GlSlim, TenIterationsReachTheCpuSolversEnergy) {
    if (!Up()) GTEST_SKIP() << "no OpenGL compute context";
    TestMesh m;
    AddHexPatch(m, 8, 0.06, 0.0);
    const uint32_t V = m.V();
    // Start: the session's Tutte layout with the boundary on a circle; the
    // solve scales the rest shapes to the layout's area.
    std::vector<uint8_t> pins(V, 0);
    std::vector<double> u(V, 0.0), v(V, 0.0);
    {
        // Edges are keyed with the smaller index first, so both directions of a shared edge meet
        // in one entry. A count of 1 marks a boundary edge.
        std::map<std::pair<uint32_t, uint32_t>, int> uses;
        for (uint32_t t = 0; t < m.T(); ++t) {
            const uint32_t c[3] = {m.t0[t], m.t1[t], m.t2[t]};
            for (int k = 0; k < 3; ++k) uses[{std::min(c[k], c[(k + 1) % 3]), std::max(c[k], c[(k + 1) % 3])}]++;
        }
        for (auto& [e, n] : uses)
            if (n == 1) pins[e.first] = pins[e.second] = 3;
        for (uint32_t i = 0; i < V; ++i)
            if (pins[i]) {
                const double a = std::atan2(m.v[i], m.u[i]);
                // The angle is kept and only the radius changes, so the boundary vertices keep
                // their order around the convex outline that a Tutte layout needs.
                u[i] = 8.0 * std::cos(a), v[i] = 8.0 * std::sin(a);
            }
    }
    OpenGLComputeSession s;
    ASSERT_TRUE(s.UploadMesh(m.Desc()));
    std::vector<double> su(V), sv(V);
    ASSERT_TRUE(s.SolveMvcTutte(pins.data(), u.data(), v.data(), 1e-10, 200));
    ASSERT_TRUE(s.ReadbackUVsF64(su.data(), sv.data(), V));
    // An empty constraint set goes up before SLIM: the circle pins are meant for the start layout
    // alone.
    ComputeConstraintDesc none{V, 0, nullptr, nullptr, nullptr};
    ASSERT_TRUE(s.UpdateConstraints(none));
    // The rescaled rest data, as the energy of both runs is measured on it.
    TestMesh rest = m;
    {
        GLComputeContext& ctx = GLComputeContext::Instance();
        GLComputeContext::ScopedCurrent scope(ctx);
        std::vector<TriRest> tr(s.triCount);
        // Downloaded after the Tutte solve, since that solve rescales the rest shapes; data taken
        // earlier would measure against the wrong size.
        ASSERT_TRUE(s.TriRestBuf.Download(ctx.procs, tr.data(), uint64_t(tr.size()) * sizeof(TriRest)));
        for (uint32_t t = 0; t < m.T(); ++t) {
            // The records hold solver indices. Corners are translated to wedges and copied
            // together with their rest matrix, so that both keep the same corner order.
            rest.t0[t] = s.solveToWedge[tr[t].v0], rest.t1[t] = s.solveToWedge[tr[t].v1];
            rest.t2[t] = s.solveToWedge[tr[t].v2];
            rest.ix00[t] = tr[t].ix00, rest.ix01[t] = tr[t].ix01, rest.ix10[t] = tr[t].ix10;
            rest.ix11[t] = tr[t].ix11, rest.area[t] = tr[t].area;
        }
    }
    double e0;
    uint32_t f0;
    Measure(rest, su, sv, e0, f0);
    ComputeSlimStepParams prm = Params(10);
    // The proximity term is switched off for the comparison with the CPU solver.
    prm.prox_weight = 0.0;
    ComputeSlimStepResult r;
    ASSERT_TRUE(s.SolveSLIM(prm, r));
    EXPECT_EQ(r.accepted_iterations, 10);
    std::vector<double> gu(V), gv(V);
    ASSERT_TRUE(s.ReadbackUVsF64(gu.data(), gv.data(), V));
    double eg;
    uint32_t fg;
    Measure(rest, gu, gv, eg, fg);

    // The CPU solver from the same start, its GPU branch switched off.
    plyra::test::PolyList polys;
    std::vector<float> pos(m.pos.begin(), m.pos.end()), uvs;
    for (uint32_t t = 0; t < m.T(); ++t) {
        polys.push_back({int32_t(m.t0[t]), int32_t(m.t1[t]), int32_t(m.t2[t])});
        // Written per triangle corner, six floats per triangle. The CPU run thus starts from the
        // same layout, up to rounding to float.
        for (uint32_t w : {m.t0[t], m.t1[t], m.t2[t]}) uvs.push_back(float(su[w])), uvs.push_back(float(sv[w]));
    }
    SharedMesh mesh = plyra::test::MakeMesh(pos, polys, uvs);
    ComputeBackendManager& manager = ComputeBackendManager::Instance();
    // The manager is shared by the whole process, so its mode is kept and put back once the CPU
    // run is done.
    const ComputeBackendMode mode = manager.GetMode();
    manager.SetMode(kComputeBackendModeCuda);
    SlimOptimizer opt;
    opt.Initialize(mesh, {});
    ASSERT_TRUE(opt.initialized);
    opt.Iterate(mesh, 10, nullptr, SlimAxisMode::Both, false);
    manager.SetMode(mode);
    std::vector<double> cu(V), cv(V);
    for (uint32_t t = 0; t < m.T(); ++t) {
        const uint32_t c[3] = {m.t0[t], m.t1[t], m.t2[t]};
        // Triangle 2, corner 1 is read from uvs[14] and uvs[15]. A vertex shared by several
        // triangles is written repeatedly, and the last corner stands.
        for (int k = 0; k < 3; ++k) cu[c[k]] = mesh.uvs[6 * t + 2 * k], cv[c[k]] = mesh.uvs[6 * t + 2 * k + 1];
    }
    double ec;
    uint32_t fc;
    Measure(rest, cu, cv, ec, fc);
    EXPECT_EQ(fg, 0u);
    EXPECT_EQ(fc, 0u);
    EXPECT_LT(eg, e0);
    // One-sided: the session may end lower than the CPU, but at most 2 percent higher. A CPU
    // energy of 4.50 allows up to 4.59.
    EXPECT_LE(eg, 1.02 * ec) << e0 << " gl " << eg << " cpu " << ec;
}

TEST(GlSlim, AFoldedLayoutUnfoldsWithoutNewFlips) {
    if (!Up()) GTEST_SKIP() << "no OpenGL compute context";
    TestMesh m;
    AddHexPatch(m, 5, 0.05, 0.0);
    const uint32_t V = m.V();
    std::vector<double> u(m.u.begin(), m.u.end()), v(m.v.begin(), m.v.end());
    uint32_t centre = 0;
    for (uint32_t i = 0; i < V; ++i)
        if (m.u[i] == 0.f && m.v[i] == 0.f) centre = i;
    u[centre] = 1.7, v[centre] = 0.2;  // over its right-hand neighbours
    double e0;
    uint32_t f0;
    // Only the flip count is used from here on; the energy of a folded layout leaves out its
    // inverted triangles.
    Measure(m, u, v, e0, f0);
    ASSERT_GT(f0, 0u);
    OpenGLComputeSession s;
    ASSERT_TRUE(s.UploadMesh(m.Desc()));
    ASSERT_TRUE(s.SyncUVsToGpuF64(u.data(), v.data(), V, 0));
    ComputeSlimStepResult r;
    ASSERT_TRUE(s.SolveSLIM(Params(12), r));
    // Session and host must agree on which triangles count as flipped, or the later counts could
    // not be compared.
    EXPECT_EQ(r.initial_flip_count, f0);
    EXPECT_LE(r.final_flip_count, r.initial_flip_count);
    std::vector<double> gu(V), gv(V);
    ASSERT_TRUE(s.ReadbackUVsF64(gu.data(), gv.data(), V));
    double e;
    uint32_t f;
    Measure(m, gu, gv, e, f);
    // Stronger than not rising: the fold must be gone, both in the host's measurement and in the
    // session's record.
    EXPECT_EQ(f, 0u);
    EXPECT_EQ(r.final_flip_count, 0u);
}
