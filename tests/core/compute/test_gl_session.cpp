// The OpenGL compute session on the headless surfaceless display against
// CPU builds and CPU solvers, on small meshes (the software rasteriser is
// slow).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "core/compute/compute_backend_manager.h"
#include "core/compute/gl_compute_context.h"
#include "core/compute/opengl_compute_backend.h"
#include "core/compute/opengl_compute_session.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "tests/core/compute/cpu_test_compute.h"
#include "tests/support/compute_meshes.h"
#include "tests/support/mesh_builders.h"

using namespace vesk_uv::compute;
using namespace vesk_uv::compute::gl;

namespace {

using plyra::test::AddHexPatch;
using TestMesh = plyra::test::ComputeMesh;

// Runs the OpenGL compute session on small meshes and compares its buffers, solves and
// measurements with results built on the CPU. The session renumbers wedges into a solve order
// grouped by colour, so expected data is built in the caller's order and mapped through
// wedgeToSolve and solveToWedge. Tests upload a mesh first, then sync UVs or solve, and then read
// back, measure or scatter. GPU buffers are inspected as raw words through a helper that makes the
// shared context current for the read.
bool ContextUp() { return GLComputeContext::Instance().initialized; }

// GTEST_SKIP has to return from the test body itself, which a helper function could not do.
#define REQUIRE_GL()                                                   \
    if (!ContextUp()) GTEST_SKIP() << "no OpenGL compute context"; \
    static_assert(true)

// Reads the first words of a buffer. EXPECT is used because ASSERT cannot return from a function
// with a result; after a failed download the caller still gets a vector of the requested size.
std::vector<uint32_t> Download(const GlBuffer& b, size_t words) {
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    std::vector<uint32_t> out(words);
    EXPECT_TRUE(b.Download(ctx.procs, out.data(), uint64_t(words) * 4));
    return out;
}

// Boundary wedges (on an edge used once), in the caller's order.
std::vector<uint8_t> BoundaryFlags(const TestMesh& m) {
    // Sorting the two ends makes both directions of an edge share one key, so an edge between two
    // triangles counts 2 and a border edge 1. The flag 3 pins u and v together.
    std::map<std::pair<uint32_t, uint32_t>, int> count;
    for (uint32_t t = 0; t < m.T(); ++t) {
        const uint32_t c[3] = {m.t0[t], m.t1[t], m.t2[t]};
        for (int k = 0; k < 3; ++k) count[{std::min(c[k], c[(k + 1) % 3]), std::max(c[k], c[(k + 1) % 3])}]++;
    }
    std::vector<uint8_t> f(m.V(), 0);
    for (auto& [e, n] : count)
        if (n == 1) f[e.first] = f[e.second] = 3;
    return f;
}

// The larger side of the UV bounding box, used to scale tolerances. Both arrays must be non-empty,
// since the iterators are dereferenced.
double Extent(const std::vector<double>& u, const std::vector<double>& v) {
    const auto [u0, u1] = std::minmax_element(u.begin(), u.end());
    const auto [v0, v1] = std::minmax_element(v.begin(), v.end());
    return std::max(*u1 - *u0, *v1 - *v0);
}

}  // namespace

TEST(GlSession, BackendCreatesSessionsAndRefusesWorkBeforeUpload) {
    REQUIRE_GL();
    auto backend = CreateOpenGLComputeBackend();
    auto s = backend->CreateSession();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetBackendKind(), kComputeBackendOpenGL);
    // The outputs start non-zero to show that a refused ComputeDistortion still resets them to 0.
    float u[3] = {}, v[3] = {}, pct = 1.f;
    uint32_t flips = 1;
    ComputeSlimStepParams sp{};
    ComputeSlimStepResult sr{};
    EXPECT_FALSE(s->SyncUVsToGpu(u, v, 3));
    EXPECT_FALSE(s->ComputeDistortion(pct, flips));
    EXPECT_EQ(pct, 0.f);
    EXPECT_EQ(flips, 0u);
    EXPECT_FALSE(s->SolveSLIM(sp, sr));
    EXPECT_FALSE(s->ReadbackUVs(u, v, 3));
}

TEST(GlSession, UploadBuildsTopologyInColourOrder) {
    REQUIRE_GL();
    TestMesh m;
    AddHexPatch(m, 3, 0.1, 0.0);
    AddHexPatch(m, 2, 0.0, 20.0);
    OpenGLComputeSession s;
    ASSERT_TRUE(s.UploadMesh(m.Desc()));
    const uint32_t V = m.V();
    ASSERT_EQ(s.wedgeCount, V);
    // Colour c owns the solve indices from colorOffsets[c] up to colorOffsets[c + 1], so there is
    // one more offset than colours and the last equals the wedge count.
    ASSERT_EQ(s.colorOffsets.size(), s.colorCount + 1);
    EXPECT_EQ(s.colorOffsets.back(), V);
    EXPECT_LE(s.colorCount, 7u);  // lattice degree 6

    // CPU build of the graph in the caller's order.
    std::vector<std::set<uint32_t>> nb(V);
    std::map<std::pair<uint32_t, uint32_t>, int> uses;
    for (uint32_t t = 0; t < m.T(); ++t) {
        const uint32_t c[3] = {m.t0[t], m.t1[t], m.t2[t]};
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = c[k], b = c[(k + 1) % 3];
            nb[a].insert(b), nb[b].insert(a);
            uses[{std::min(a, b), std::max(a, b)}]++;
        }
    }
    size_t nnz = 0;
    for (auto& row : nb) nnz += row.size();
    ASSERT_EQ(s.sysNnz, nnz);
    // One buffer holds V + 1 row offsets followed by the column indices, so entry e sits at word V
    // + 1 + e.
    const std::vector<uint32_t> sys = Download(s.SysCsr, V + 1 + nnz);
    std::vector<uint32_t> colorOf(V);
    for (uint32_t c = 0; c < s.colorCount; ++c)
        for (uint32_t i = s.colorOffsets[c]; i < s.colorOffsets[c + 1]; ++i) colorOf[i] = c;
    // Each row is checked in solve order and mapped back to the caller's wedges. Wedges of one
    // colour can be updated together only while no two of them are neighbours, which is why a
    // shared colour counts as an error.
    for (uint32_t si = 0; si < V; ++si) {
        const uint32_t w = s.solveToWedge[si];
        EXPECT_EQ(s.wedgeToSolve[w], si);
        std::set<uint32_t> got;
        for (uint32_t e = sys[si]; e < sys[si + 1]; ++e) {
            const uint32_t col = sys[V + 1 + e];
            if (e > sys[si]) {
                // Strictly less, so a repeated column would fail as well as an unsorted one.
                EXPECT_LT(sys[V + 1 + e - 1], col);  // ascending
            }
            EXPECT_NE(colorOf[col], colorOf[si]) << "neighbours share a colour";
            got.insert(s.solveToWedge[col]);
        }
        EXPECT_EQ(got, nb[w]);
    }
    size_t boundary = 0;
    for (auto& [e, n] : uses) boundary += n == 1;
    EXPECT_EQ(s.boundaryEdgeCount, boundary);

    // Incident corners, ascending (triangle << 2) | corner per wedge.
    const uint32_t T = m.T();
    const std::vector<uint32_t> vt = Download(s.VTriCsr, V + 1 + 3 * T);
    std::vector<std::vector<uint32_t>> corners(V);
    for (uint32_t t = 0; t < T; ++t) {
        const uint32_t c[3] = {m.t0[t], m.t1[t], m.t2[t]};
        // Triangle 5, corner 2 is stored as (5 << 2) | 2 = 22. Walking triangles and corners
        // upwards already yields ascending rows, so no sort is needed.
        for (uint32_t k = 0; k < 3; ++k) corners[s.wedgeToSolve[c[k]]].push_back((t << 2) | k);
    }
    for (uint32_t si = 0; si < V; ++si)
        EXPECT_EQ(std::vector<uint32_t>(vt.begin() + V + 1 + vt[si], vt.begin() + V + 1 + vt[si + 1]), corners[si]);
    // Boundary lists: (next << 1) at the start of each side, (previous << 1) | 1
    // at its end, and the directed sides in the triangles' winding.
    std::vector<std::vector<uint32_t>> ends(V);
    std::set<std::pair<uint32_t, uint32_t>> sides;
    for (uint32_t t = 0; t < T; ++t) {
        const uint32_t c[3] = {m.t0[t], m.t1[t], m.t2[t]};
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = c[k], b = c[(k + 1) % 3];
            // Sides shared by two triangles are interior and do not enter the boundary lists.
            if (uses[{std::min(a, b), std::max(a, b)}] != 1) continue;
            const uint32_t sa = s.wedgeToSolve[a], sb = s.wedgeToSolve[b];
            // A side from solve index 4 to 7 puts 14 in row 4 and 9 in row 7; the low bit tells
            // the end of a side from its start.
            ends[sa].push_back(sb << 1);
            ends[sb].push_back((sa << 1) | 1u);
            sides.insert({sa, sb});
        }
    }
    // Each boundary side leaves one entry at either end, hence the factor 2. After the offsets and
    // entries the same buffer carries one meta word per wedge.
    const uint32_t B = uint32_t(2 * boundary);
    const std::vector<uint32_t> bnd = Download(s.BndCsr, V + 1 + B + V);
    EXPECT_EQ(s.bndMetaWordBase, V + 1 + B);
    for (uint32_t si = 0; si < V; ++si) {
        // The expected entries were gathered in triangle order, while the stored rows must be
        // ascending.
        std::sort(ends[si].begin(), ends[si].end());
        EXPECT_EQ(std::vector<uint32_t>(bnd.begin() + V + 1 + bnd[si], bnd.begin() + V + 1 + bnd[si + 1]), ends[si]);
        // The tail repeats each wedge's lmask in solve order and has to agree with the host copy.
        EXPECT_EQ(bnd[s.bndMetaWordBase + si], s.solveWedgeMeta[si].lmask);
    }
    const std::vector<uint32_t> pairs = Download(s.BndEdge, 2 * boundary);
    // Compared as a set, so the order of the sides is left open but their direction is not.
    std::set<std::pair<uint32_t, uint32_t>> gotSides;
    for (size_t i = 0; i < boundary; ++i) gotSides.insert({pairs[2 * i], pairs[2 * i + 1]});
    EXPECT_EQ(gotSides, sides);

    // Islands: every wedge listed once under its own island.
    const std::vector<uint32_t> isl = Download(s.IslVertCsr, s.islandCount + 1 + V);
    for (uint32_t k = 0; k < s.islandCount; ++k)
        for (uint32_t i = isl[k]; i < isl[k + 1]; ++i) EXPECT_EQ(m.island[s.solveToWedge[isl[s.islandCount + 1 + i]]], k);
    EXPECT_EQ(isl[s.islandCount], V);
    // Anchors carry their bit.
    for (uint32_t a : m.anchor) EXPECT_TRUE(s.baseWedgeMeta[a].lmask & kIslandAnchor);
}

TEST(GlSession, UploadRejectsBadIndices) {
    REQUIRE_GL();
    TestMesh m;
    AddHexPatch(m, 1, 0.0, 0.0);
    OpenGLComputeSession s;
    // V is the first index past the end, the smallest bad value.
    m.t1[0] = m.V();
    EXPECT_FALSE(s.UploadMesh(m.Desc()));
    EXPECT_FALSE(s.ready);
    // The corner is put back in range so that the second refusal tests the island index alone.
    m.t1[0] = 0;
    m.island[0] = 5;
    EXPECT_FALSE(s.UploadMesh(m.Desc()));
}

TEST(GlSession, UploadIsRepeatableAndRefusesGraphsBeyondTheColourClasses) {
    REQUIRE_GL();
    TestMesh m;
    AddHexPatch(m, 6, 0.1, 0.0);
    // Two separate sessions must agree word for word, in the colouring as well as in the buffers
    // derived from it.
    OpenGLComputeSession a, b;
    ASSERT_TRUE(a.UploadMesh(m.Desc()));
    ASSERT_TRUE(b.UploadMesh(m.Desc()));
    EXPECT_EQ(a.wedgeToSolve, b.wedgeToSolve);
    EXPECT_EQ(a.colorOffsets, b.colorOffsets);
    EXPECT_EQ(Download(a.SysCsr, a.wedgeCount + 1 + a.sysNnz), Download(b.SysCsr, b.wedgeCount + 1 + b.sysNnz));
    const size_t vtWords = a.wedgeCount + 1 + 3 * size_t(a.triCount);
    EXPECT_EQ(Download(a.VTriCsr, vtWords), Download(b.VTriCsr, vtWords));
    EXPECT_EQ(Download(a.IslVertCsr, a.islandCount + 1 + a.wedgeCount),
              Download(b.IslVertCsr, b.islandCount + 1 + b.wedgeCount));
    const size_t bndWords = a.bndMetaWordBase + a.wedgeCount;
    EXPECT_EQ(Download(a.BndCsr, bndWords), Download(b.BndCsr, bndWords));

    // 257 wedges joined pairwise (a triangle with a repeated corner gives
    // one side): every wedge needs its own class, one more than the
    // smoother sweeps.
    TestMesh k;
    k.islands = 1;
    const uint32_t n = 257;
    for (uint32_t i = 0; i < n; ++i) {
        k.pos.insert(k.pos.end(), {std::cos(0.1 * i), std::sin(0.1 * i), 0.01 * i});
        k.u.push_back(float(i)), k.v.push_back(0.f), k.island.push_back(0);
    }
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j) {
            // The triangle (i, j, j) has the sides i-j, j-j and j-i, which join just one pair of
            // distinct wedges. Looping over all pairs links each wedge to the 256 others.
            k.t0.push_back(i), k.t1.push_back(j), k.t2.push_back(j);
            k.ix00.push_back(1.f), k.ix01.push_back(0.f), k.ix10.push_back(0.f), k.ix11.push_back(1.f);
            k.area.push_back(0.f);
        }
    OpenGLComputeSession c;
    EXPECT_FALSE(c.UploadMesh(k.Desc()));
    EXPECT_FALSE(c.ready);
    // One wedge fewer fits exactly.
    TestMesh k2 = k;
    // Wedge 256 is removed together with its three coordinates. The triangles are rebuilt because
    // those that used it would now be out of range.
    k2.u.pop_back(), k2.v.pop_back(), k2.island.pop_back();
    k2.pos.resize(k2.pos.size() - 3);
    k2.t0.clear(), k2.t1.clear(), k2.t2.clear(), k2.ix00.clear(), k2.ix01.clear(), k2.ix10.clear(), k2.ix11.clear();
    k2.area.clear();
    for (uint32_t i = 0; i + 1 < n; ++i)
        for (uint32_t j = i + 1; j + 1 < n; ++j) {
            k2.t0.push_back(i), k2.t1.push_back(j), k2.t2.push_back(j);
            k2.ix00.push_back(1.f), k2.ix01.push_back(0.f), k2.ix10.push_back(0.f), k2.ix11.push_back(1.f);
            k2.area.push_back(0.f);
        }
    // The session that refused the larger graph is used again, so a failed upload must not stop a
    // later one from succeeding.
    ASSERT_TRUE(c.UploadMesh(k2.Desc()));
    EXPECT_EQ(c.colorCount, 256u);
}

TEST(GlSession, TransfersRoundTripThroughTheSolveOrder) {
    REQUIRE_GL();
    TestMesh m;
    AddHexPatch(m, 2, 0.0, 0.0);
    AddHexPatch(m, 1, 0.0, 10.0);
    OpenGLComputeSession s;
    ASSERT_TRUE(s.UploadMesh(m.Desc()));
    const uint32_t V = m.V();
    std::vector<double> u(V), v(V), bu(V), bv(V);
    // The added 1e-9 is lost when 0.125 is rounded to float, so exact equality after the round
    // trip shows that full doubles are carried.
    for (uint32_t i = 0; i < V; ++i) u[i] = 0.125 * i + 1e-9, v[i] = -3.0 + i;
    EXPECT_FALSE(s.SyncUVsToGpuF64(u.data(), v.data(), V - 1, 0));
    ASSERT_TRUE(s.SyncUVsToGpuF64(u.data(), v.data(), V, 0));
    ASSERT_TRUE(s.ReadbackUVsF64(bu.data(), bv.data(), V));
    EXPECT_EQ(bu, u);
    EXPECT_EQ(bv, v);
    // Asking for two wedges must leave the third slot at its marker value 7.
    std::vector<float> fu(3, 7.f), fv(3, 7.f);
    ASSERT_TRUE(s.ReadbackUVs(fu.data(), fv.data(), 2));
    EXPECT_EQ(fu[1], float(u[1]));
    EXPECT_EQ(fu[2], 7.f);
    // A count of zero succeeds even with null pointers.
    EXPECT_TRUE(s.ReadbackUVs(nullptr, nullptr, 0));

    // Island 1 turns by 90 degrees about (10, 0) and moves by (1, 2); its
    // pin targets follow, island 0 stays.
    std::vector<uint8_t> pins(V, 0);
    std::vector<float> tu(V, 0.f), tv(V, 0.f);
    // The second patch was added last, so the last wedge stands for island 1 and wedge 0 for
    // island 0.
    const uint32_t w1 = V - 1, w0 = 0;
    // Flag 1 pins u only; the 99 in the unused v target is a marker that must survive the
    // transform.
    pins[w1] = 1, tu[w1] = 11.f, tv[w1] = 99.f;
    pins[w0] = 3, tu[w0] = 5.f, tv[w0] = 6.f;
    ComputeConstraintDesc cd{V, 0, pins.data(), tu.data(), tv.data()};
    ASSERT_TRUE(s.UpdateConstraints(cd));
    // The pivot (10, 0) lands on (1, 2): a point at (12, 3) is (2, 3) from the pivot, turns to
    // (-3, 2) and ends at (-2, 4). Island 0 gets the identity.
    ComputeIslandTransform2D xf[2] = {{1, 0, 0, 0, 0, 0}, {0, 1, 10, 0, 1, 2}};
    // The mesh has two islands, so a count of 0 is refused.
    EXPECT_FALSE(s.ApplyIslandTransforms(xf, 0));
    ASSERT_TRUE(s.ApplyIslandTransforms(xf, 2));
    ASSERT_TRUE(s.ReadbackUVsF64(bu.data(), bv.data(), V));
    for (uint32_t i = 0; i < V; ++i) {
        if (m.island[i] == 0) {
            EXPECT_EQ(bu[i], u[i]);
            continue;
        }
        EXPECT_NEAR(bu[i], 1.0 - v[i], 1e-6);
        EXPECT_NEAR(bv[i], 2.0 + (u[i] - 10.0), 1e-6);
    }
    std::vector<uint32_t> meta = Download(s.WedgeMetaBuf, size_t(V) * 4);
    // Each wedge has four meta words, the first two being the bits of its float targets. memcpy
    // reinterprets them without breaking aliasing rules.
    auto tg = [&](uint32_t w, int k) {
        float f;
        std::memcpy(&f, &meta[4 * s.wedgeToSolve[w] + k], 4);
        return f;
    };
    // u-only pin: target u from (11, v_old) rotated; its v target untouched.
    EXPECT_NEAR(tg(w1, 0), 1.0 - v[w1], 1e-4);
    EXPECT_EQ(tg(w1, 1), 99.f);
    EXPECT_EQ(tg(w0, 0), 5.f);

    // Without a pin array every pin goes, the anchors stay.
    ComputeConstraintDesc none{V, 0, nullptr, nullptr, nullptr};
    ASSERT_TRUE(s.UpdateConstraints(none));
    for (uint32_t i = 0; i < V; ++i)
        EXPECT_EQ(s.solveWedgeMeta[s.wedgeToSolve[i]].lmask, s.baseWedgeMeta[i].lmask & kIslandAnchor);
}

// Both linear solves of the session against the CPU session with the same
// pins: Tutte with the boundary pinned to a circle, LSCM with the two ends of
// the middle row pinned.
TEST(GlSession, LinearSolvesMatchTheCpuSolveWithTheSamePins) {
    REQUIRE_GL();
    struct Case {
        const char* name;
        bool lscm;
        double bend;
        int iterations;
    };
    // The jittered patch has obtuse triangles: the conformal energy keeps
    // their negative cotangent weights, so both sides minimise the same
    // energy and a flat patch stays flat.
    for (const Case& c : {Case{"tutte", false, 0.0, 400}, Case{"lscm", true, 0.08, 600},
                          Case{"lscm obtuse", true, -1.0, 600}}) {
        SCOPED_TRACE(c.name);
        TestMesh m;
        // A negative bend only selects the jittered case, so it is clamped to give a flat patch
        // here.
        AddHexPatch(m, 4, std::max(c.bend, 0.0), 0.0);
        if (c.bend < 0.0) {
            TestMesh j = m;
            // The copy keeps wedges, UVs and islands but drops the per-triangle data, which
            // describes the positions before the jitter.
            j.t0.clear(), j.t1.clear(), j.t2.clear(), j.ix00.clear(), j.ix01.clear(), j.ix10.clear(), j.ix11.clear();
            j.area.clear();
            for (uint32_t i = 0; i < j.V(); ++i) {
                // Only x and y move, so the patch stays in its plane.
                j.pos[3 * i] += 0.2 * std::sin(2.7 * i);
                j.pos[3 * i + 1] += 0.2 * std::cos(1.9 * i);
            }
            // The corner indices come from m, since those in j were just cleared. The triangles
            // are added after the positions have their final values.
            for (uint32_t t = 0; t < m.T(); ++t) j.AddTri(m.t0[t], m.t1[t], m.t2[t]);
            m = j;
        }
        const uint32_t V = m.V();
        std::vector<uint8_t> pins(V, 0);
        std::vector<double> u(V, 0.0), v(V, 0.0);
        uint32_t a = 0, b = 0;
        if (c.lscm) {
            for (uint32_t i = 0; i < V; ++i) {
                // Picks the outermost wedges of the row v = 0. Two pinned points fix the shift,
                // rotation and scale that the conformal energy leaves open.
                if (m.v[i] == 0.f && m.u[i] < m.u[a]) a = i;
                if (m.v[i] == 0.f && m.u[i] > m.u[b]) b = i;
            }
            pins[a] = pins[b] = 3;
            u[a] = -1.0, v[a] = 0.5, u[b] = 2.0, v[b] = 1.5;
        } else {
            pins = BoundaryFlags(m);
            for (uint32_t i = 0; i < V; ++i)
                if (pins[i]) {
                    // The angle of the original UV keeps the boundary in its order around a circle
                    // of radius 3 centred on (1, -2). With positive weights a convex boundary
                    // gives a layout without flips, which is checked at the end.
                    const double t = std::atan2(m.v[i], m.u[i]);
                    u[i] = 3.0 * std::cos(t) + 1.0, v[i] = 3.0 * std::sin(t) - 2.0;
                }
        }
        // A generic lambda, so both session types receive identical pins, values, tolerance and
        // iteration limit.
        auto solve = [&](auto& session) {
            return c.lscm ? session.SolveLSCM(pins.data(), u.data(), v.data(), 1e-12, c.iterations)
                          : session.SolveMvcTutte(pins.data(), u.data(), v.data(), 1e-12, c.iterations);
        };
        OpenGLComputeSession s;
        ASSERT_TRUE(s.UploadMesh(m.Desc()));
        ASSERT_TRUE(solve(s));
        std::vector<double> gu(V), gv(V);
        ASSERT_TRUE(s.ReadbackUVsF64(gu.data(), gv.data(), V));
        if (c.lscm) {
            // Pinned values must come back exactly, not just within the solver's tolerance.
            EXPECT_EQ(gu[a], -1.0);
            EXPECT_EQ(gv[b], 1.5);
        }

        // Declared before the session that takes their addresses, so they are destroyed after it.
        plyra::testing::CpuComputeFaults faults;
        plyra::testing::CpuComputeCounters counters;
        plyra::testing::CpuTestComputeSession cpu(&faults, &counters);
        ASSERT_TRUE(cpu.UploadMesh(m.Desc()));
        ASSERT_TRUE(solve(cpu));
        std::vector<double> cu(V), cv(V);
        ASSERT_TRUE(cpu.ReadbackUVsF64(cu.data(), cv.data(), V));
        const double ext = Extent(cu, cv);
        for (uint32_t i = 0; i < V; ++i) {
            // The tolerance is relative to the layout's size, as the solved UVs have no fixed
            // scale.
            EXPECT_NEAR(gu[i], cu[i], 1e-5 * ext) << i;
            EXPECT_NEAR(gv[i], cv[i], 1e-5 * ext) << i;
        }
        if (!c.lscm) {
            // The flip-free result measures as such.
            float pct = 0.f;
            uint32_t flips = 1;
            ASSERT_TRUE(s.ComputeDistortion(pct, flips));
            EXPECT_EQ(flips, 0u);
        }
    }
}

TEST(GlSession, DistortionMatchesTheCpuMeasure) {
    REQUIRE_GL();
    TestMesh m;
    AddHexPatch(m, 3, 0.15, 0.0);
    AddHexPatch(m, 2, 0.3, 20.0);
    const uint32_t V = m.V();
    // The CPU measure reads the same mesh with UVs per corner.
    plyra::test::PolyList polys;
    std::vector<float> pos, uvs;
    for (double x : m.pos) pos.push_back(float(x));
    for (uint32_t t = 0; t < m.T(); ++t) {
        polys.push_back({int32_t(m.t0[t]), int32_t(m.t1[t]), int32_t(m.t2[t])});
        // v is halved here and again for the session below, so both measure the same uneven
        // stretch instead of an almost undistorted layout.
        for (uint32_t w : {m.t0[t], m.t1[t], m.t2[t]}) uvs.push_back(m.u[w]), uvs.push_back(0.5f * m.v[w]);
    }
    SharedMesh mesh = plyra::test::MakeMesh(pos, polys, uvs);
    const auto ref = vesk_uv::EvaluateMeshDistortionAndFlips(mesh, nullptr);

    OpenGLComputeSession s;
    ASSERT_TRUE(s.UploadMesh(m.Desc()));
    std::vector<float> u = m.u, v = m.v;
    for (float& x : v) x *= 0.5f;
    ASSERT_TRUE(s.SyncUVsToGpu(u.data(), v.data(), V));
    float pct = 0.f;
    uint32_t flips = 9;
    ASSERT_TRUE(s.ComputeDistortion(pct, flips));
    EXPECT_EQ(flips, ref.flips_after);
    EXPECT_NEAR(pct, ref.distortion_pct, 1e-3);
    // Guards against a match in which both sides report next to nothing.
    EXPECT_GT(pct, 1.0f);

    // Every triangle flipped: 100 (1 - 1/sqrt(51)).
    for (float& x : v) x = -x;
    ASSERT_TRUE(s.SyncUVsToGpu(u.data(), v.data(), V));
    ASSERT_TRUE(s.ComputeDistortion(pct, flips));
    EXPECT_EQ(flips, m.T());
    EXPECT_NEAR(pct, 85.997, 1e-3);

    // An island at half size measures as isometric.
    TestMesh flat;
    AddHexPatch(flat, 2, 0.0, 0.0);
    // The same session takes a second mesh, which replaces the first along with its sizes.
    ASSERT_TRUE(s.UploadMesh(flat.Desc()));
    std::vector<float> hu = flat.u, hv = flat.v;
    // Both axes shrink equally, so only the scale of the island changes, and the measure must
    // factor that out.
    for (float& x : hu) x *= 0.5f;
    for (float& x : hv) x *= 0.5f;
    ASSERT_TRUE(s.SyncUVsToGpu(hu.data(), hv.data(), flat.V()));
    ASSERT_TRUE(s.ComputeDistortion(pct, flips));
    EXPECT_NEAR(pct, 0.0, 1e-4);
    EXPECT_EQ(flips, 0u);
}

TEST(GlSession, ScatterWritesEveryRenderLoopOfEachWedge) {
    REQUIRE_GL();
    TestMesh m;
    AddHexPatch(m, 1, 0.0, 0.0);
    OpenGLComputeSession s;
    ASSERT_TRUE(s.UploadMesh(m.Desc()));
    const uint32_t V = m.V();
    // Wedge w owns loops 2w and 2w + 1; one index points past the buffer.
    std::vector<uint32_t> off(V + 1), idx;
    for (uint32_t w = 0; w < V; ++w) {
        off[w] = uint32_t(idx.size());
        idx.push_back(2 * w);
        idx.push_back(w == 0 ? 1000u : 2 * w + 1);
    }
    off[V] = uint32_t(idx.size());
    const uint32_t loops = 2 * V;
    GLComputeContext& ctx = GLComputeContext::Instance();
    GlBuffer target;
    {
        // Direct buffer calls need the context current. The scope is closed again before the
        // session is called.
        GLComputeContext::ScopedCurrent scope(ctx);
        ASSERT_TRUE(target.Resize(ctx.procs, uint64_t(loops) * 8));
        // Zeroes mark loops that the scatter does not write.
        target.ClearU32(ctx.procs, 0);
    }
    EXPECT_FALSE(s.ScatterGLUVs());
    // Each loop takes two floats, 8 bytes, so a size one byte short is refused.
    EXPECT_FALSE(s.BindGLSharedUV(target.id, uint64_t(loops) * 8 - 1, loops, off.data(), idx.data()));
    ASSERT_TRUE(s.BindGLSharedUV(target.id, uint64_t(loops) * 8, loops, off.data(), idx.data()));
    ASSERT_TRUE(s.ScatterGLUVs());
    std::vector<float> got(size_t(loops) * 2);
    {
        GLComputeContext::ScopedCurrent scope(ctx);
        ASSERT_TRUE(target.Download(ctx.procs, got.data(), got.size() * 4));
    }
    for (uint32_t w = 0; w < V; ++w) {
        // Wedge 3 owns loops 6 and 7, whose floats are 12 to 15: the first pair starts at 4w and
        // the second at 4w + 2.
        EXPECT_EQ(got[4 * w], m.u[w]);
        EXPECT_EQ(got[4 * w + 1], m.v[w]);
        if (w > 0) {
            EXPECT_EQ(got[4 * w + 2], m.u[w]);
        }
    }
    // Index 1000 is skipped and not redirected, so loop 1 keeps its cleared value.
    EXPECT_EQ(got[2], 0.f);  // wedge 0's second loop was out of range
    s.UnbindGLSharedUV();
    EXPECT_FALSE(s.ScatterGLUVs());
    // Release also needs a current context, so this scope lasts to the end of the test. The target
    // belongs to the test, which frees it after the session has let go of it.
    GLComputeContext::ScopedCurrent scope(ctx);
    target.Release(ctx.procs);
}
