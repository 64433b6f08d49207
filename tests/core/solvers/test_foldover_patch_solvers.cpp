/*
 * Builds small folded triangle layouts and checks that the patch solvers remove or at least do not
 * add flips. GridPatch turns a grid mesh into the arrays the solvers take, optionally after a
 * callback has folded its UVs, and the other tests build fans of triangles by hand. The solvers
 * change the layout in place, so a test keeps a copy of the start and compares flips and
 * distortion, or exact coordinates where nothing may move. Deadlines are passed in explicitly, one
 * far ahead and one already over, so that time limits can be tested without waiting.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "core/solvers/foldover/foldover_patch_solvers.h"
#include "core/solvers/foldover/foldover_tiers.h"
#include "tests/support/foldover_fixtures.h"

using namespace vesk_uv::foldover;
using namespace foldover_fixtures;
using Layout = std::vector<Eigen::Vector2d>;

namespace {

// Fixed once when the program starts and shared by the tests, whereas Past() reads the clock at
// each call.
const Deadline kFar = SteadyClock::now() + std::chrono::hours(1);
Deadline Past() { return SteadyClock::now() - std::chrono::seconds(1); }

// A whole-island patch of one triangle grid; the grid's border is fixed,
// like the outer ring of a repair patch.
struct Patch {
    std::vector<PatchTri> tris;
    // Built from tris and the layout size, so it has to be rebuilt if either changes.
    VertTris vt;
    Layout uv;
    // These arrays run parallel to uv: entry i belongs to local wedge i, the same numbering the
    // corners in tris use.
    std::vector<uint8_t> fixed, onb;
    std::vector<Eigen::Vector3d> pos;
    std::vector<uint32_t> wedgeVertex;
};

// The graph is built twice, before and after the fold. The i-th wedge of the first is matched with
// the i-th of the second, so a fold may move UVs but must not split or merge wedges.
Patch GridPatch(int nx, int ny, double uvScale, const std::function<void(SharedMesh&)>& fold = {},
                bool fixBorder = true) {
    Builder b;
    const int32_t first = AddTriGrid(b, nx, ny, 1.0, 1.0, 0.0, uvScale);
    SharedMesh m = plyra::test::Finish(b);
    // Measure the rest scale on the unfolded layout.
    MeshUVGraph g0;
    EXPECT_TRUE(BuildMeshUVGraph(m, nullptr, nullptr, g0, true));
    if (fold) fold(m);
    MeshUVGraph g;
    EXPECT_TRUE(BuildMeshUVGraph(m, nullptr, nullptr, g, true));
    Patch p;
    IslandNumbering num;
    // Maps a wedge of the graph to its place in the component, which becomes its index in the
    // patch.
    for (uint32_t i = 0; i < g.component_wedges[0].size(); ++i) num[g.component_wedges[0][i]] = i;
    Layout uv0(g0.component_wedges[0].size());
    for (uint32_t i = 0; i < uv0.size(); ++i) uv0[i] = g0.wedge_uv[g0.component_wedges[0][i]];
    EXPECT_TRUE(BuildWholeIslandPatchTris(g, g.component_tris[0], num, uv0, p.tris));
    for (uint32_t w : g.component_wedges[0]) {
        p.uv.push_back(g.wedge_uv[w]);
        const uint32_t v = g.wedge_vertex[w];
        p.wedgeVertex.push_back(v);
        p.pos.emplace_back((*m.positions)[3 * v], (*m.positions)[3 * v + 1], (*m.positions)[3 * v + 2]);
        // Recovers the grid column and row from the vertex number, with nx + 1 vertices to a row.
        // For nx = 6, offset 24 gives i = 24 % 7 = 3 and j = 24 / 7 = 3.
        const int i = int(v - first) % (nx + 1), j = int(v - first) / (nx + 1);
        p.fixed.push_back(fixBorder && (i == 0 || j == 0 || i == nx || j == ny));
    }
    p.onb.assign(p.uv.size(), 0);
    p.vt = BuildVertTris(p.tris, p.uv.size());
    return p;
}

uint32_t LocalOf(const Patch& p, int32_t vertex) {
    for (uint32_t i = 0; i < p.wedgeVertex.size(); ++i)
        if (p.wedgeVertex[i] == uint32_t(vertex)) return i;
    return 0;
}

// A vertex of a 6x6 grid dragged across its ring.
Patch DraggedVertex() {
    // The ring of (3, 3) reaches only to u = 4, so a target of u = 4.6 lies outside it and turns
    // some of its triangles over. The vertex is off the border and therefore free to move back.
    return GridPatch(6, 6, 1.0, [](SharedMesh& m) { SetVertexUV(m, GridVertex(0, 6, 3, 3), 4.6, 3.3); });
}

// Flips are compared first: a layout with fewer flips passes even if its distortion rose. Only at
// equal flips does the distortion count, with 1e-9 of slack for rounding.
bool NoWorse(const PatchMetrics& after, const PatchMetrics& before) {
    return after.valid && (after.flips < before.flips ||
                           (after.flips == before.flips && after.mean_distortion <= before.mean_distortion + 1e-9));
}

}  // namespace

TEST(PatchMetrics, WorkedValuesAndEdgeCases) {
    // UVs at half the 3D size with rest scale 2: J = I on every triangle.
    Patch p = GridPatch(4, 3, 0.5);
    const PatchMetrics m = EvalPatchMetrics(p.tris, p.uv);
    EXPECT_EQ(m.flips, 0u);
    EXPECT_NEAR(m.mean_distortion, 0.0, 1e-12);
    EXPECT_NEAR(m.min_det, 1.0, 1e-12);
    // Starts at a value that is not the answer, so the check for 0 proves the call wrote it.
    uint32_t invalid = 7;
    EXPECT_NEAR(EvalPatchSymDirichletEnergy(p.tris, p.uv, invalid), 4.0, 1e-12);
    EXPECT_EQ(invalid, 0u);

    // det J = 1e-13: not flipped, but the energy is not admissible.
    std::vector<PatchTri> one(1);
    one[0].v[0] = 0; one[0].v[1] = 1; one[0].v[2] = 2;
    // Gradients of the unit right triangle: the columns of J are uv1 - uv0 and uv2 - uv0. For the
    // flat layout that is diag(1, 1e-13).
    one[0].gx[0] = -1; one[0].gx[1] = 1; one[0].gx[2] = 0;
    one[0].gy[0] = -1; one[0].gy[1] = 0; one[0].gy[2] = 1;
    one[0].weight = 1.0;
    Layout flat = {{0, 0}, {1, 0}, {0, 1e-13}};
    EXPECT_EQ(EvalPatchMetrics(one, flat).flips, 0u);
    EXPECT_TRUE(std::isinf(EvalPatchSymDirichletEnergy(one, flat, invalid)));
    EXPECT_EQ(invalid, 1u);
    // Positive in double, collapsed as floats: a flip.
    Layout hair = {{1.0, 1.0}, {1.0 + 1e-10, 1.0}, {1.0, 1.0 + 1e-10}};
    // Floats near 1 are about 1.2e-7 apart, so 1 + 1e-10 rounds to 1 and the three corners
    // coincide.
    EXPECT_EQ(EvalPatchMetrics(one, hair).flips, 1u);
    // A degenerate triangle with reversed UVs changes neither figure.
    std::vector<PatchTri> two = p.tris;
    PatchTri deg = one[0];
    deg.degenerate = 1;
    two.push_back(deg);
    Layout uv2 = p.uv;
    EXPECT_EQ(EvalPatchMetrics(two, uv2).flips, 0u);
    // A NaN on an unused vertex: invalid, every triangle a flip; energy ignores it.
    uv2.push_back({std::nan(""), 0.0});
    const PatchMetrics bad = EvalPatchMetrics(p.tris, uv2);
    EXPECT_EQ(bad.valid, 0);
    EXPECT_EQ(bad.flips, p.tris.size());
    EXPECT_NEAR(EvalPatchSymDirichletEnergy(p.tris, uv2, invalid), 4.0, 1e-12);
}

TEST(GaranzhaUntangle, WorkedEnergiesAndStartEpsilon) {
    struct Case { double a, b, c, d, eps, f, tol; };
    // The values fit (|J|^2 + det^2 + 1) / chi with chi = (det + sqrt(det^2 + eps^2)) / 2. For det
    // = -1 and eps = 0.1, chi is about 0.002494 and 4 / chi about 1604. For J = 0, chi = 0.05 and
    // the result is 1 / 0.05 = 20. The energy thus stays finite on flipped triangles but grows
    // steeply as eps shrinks.
    const Case cases[] = {
        {1, 0, 0, 1, 0.1, 3.99005, 5e-6},       {1, 0, 0, 1, 1e-5, 3.9999999999, 1e-9},
        {-1, 0, 0, 1, 0.1, 1604.0, 0.5},        {-1, 0, 0, 1, 1e-3, 1.6e7, 0.01e7},
        {0, 0, 0, 0, 0.1, 20.0, 1e-12},
    };
    for (const Case& c : cases) {
        double f = 0.0;
        ASSERT_TRUE(GaranzhaTriEnergy(c.a, c.b, c.c, c.d, c.eps, &f));
        EXPECT_NEAR(f, c.f, c.tol) << c.a << " eps " << c.eps;
    }
    struct Eps { double min_det, floor, init, expect; };
    // With init = -1 a negative determinant gives half its size, capped at 0.1: -0.1 gives 0.05,
    // and -5 would give 2.5 but gives 0.1. A positive one gives 0.001. In the last row the floor
    // of 0.5 wins over an init of 0.3.
    const Eps eps[] = {{-0.1, 1e-5, -1.0, 0.05}, {-5.0, 1e-5, -1.0, 0.1}, {0.2, 1e-5, -1.0, 0.001},
                       {-0.1, 0.5, 0.3, 0.5}};
    for (const Eps& e : eps) EXPECT_DOUBLE_EQ(GaranzhaStartEps(e.min_det, e.floor, e.init), e.expect);
}

TEST(KernelMoves, StarShapedRingFixedInOneMoveNonStarLeftAlone) {
    Patch p = DraggedVertex();
    const uint32_t v = LocalOf(p, GridVertex(0, 6, 3, 3));
    ASSERT_GT(EvalPatchMetrics(p.tris, p.uv).flips, 0u);
    Layout a, b;
    ASSERT_TRUE(TryMoveVertexTo1RingKernel(v, p.tris, p.vt, p.fixed, p.onb, p.uv, a, b));
    EXPECT_EQ(EvalPatchMetrics(p.tris, p.uv).flips, 0u);
    // A vertex whose triangles are all positive is never moved.
    const Layout before = p.uv;
    // Runs on the layout just repaired, and the exact comparison below rules out even a tiny
    // shift.
    EXPECT_FALSE(TryMoveVertexTo1RingKernel(LocalOf(p, GridVertex(0, 6, 2, 2)), p.tris, p.vt, p.fixed, p.onb, p.uv,
                                            a, b));
    EXPECT_EQ(p.uv, before);

    // A U-shaped ring around one centre vertex has an empty kernel.
    const Layout ring = {{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
    std::vector<PatchTri> tris;
    Layout uv = ring;
    // The ring runs counter-clockwise, so the centre must lie to the left of every edge. The edge
    // going down at u = 2 asks for u > 2 and the one going up at u = 1 for u < 1, which no point
    // meets. From here those two triangles are the flipped ones.
    uv.push_back({1.5, 0.5});  // below the notch: the notch sides face away
    const uint32_t c = uint32_t(ring.size());
    for (uint32_t k = 0; k < ring.size(); ++k) {
        PatchTri t;
        // The modulo closes the ring: the last triangle joins corner 7 to corner 0.
        t.v[0] = c; t.v[1] = k; t.v[2] = (k + 1) % uint32_t(ring.size());
        t.gx[0] = -1; t.gx[1] = 1; t.gx[2] = 0;
        t.gy[0] = -1; t.gy[1] = 0; t.gy[2] = 1;
        t.weight = 1.0 / double(ring.size());
        tris.push_back(t);
    }
    std::vector<uint8_t> fixed(uv.size(), 1), onb(uv.size(), 0);
    // Only the centre may move, so the ring itself cannot open up to make room.
    fixed[c] = 0;
    const VertTris vt = BuildVertTris(tris, uv.size());
    ASSERT_GT(EvalPatchMetrics(tris, uv).flips, 0u);
    const Layout start = uv;
    EXPECT_FALSE(TryMoveVertexTo1RingKernel(c, tris, vt, fixed, onb, uv, a, b));
    EXPECT_EQ(uv, start);
    // Rings of more than 32 triangles use the spill buffer alike.
    Layout big;
    std::vector<PatchTri> fan;
    const int n = 40;
    for (int k = 0; k < n; ++k) big.push_back({std::cos(2 * M_PI * k / n), std::sin(2 * M_PI * k / n)});
    // Outside the unit circle, so the fan starts with flips. The ring is convex, so every point
    // inside it is a valid target.
    big.push_back({1.4, 0.1});
    for (int k = 0; k < n; ++k) {
        PatchTri t = tris[0];
        t.v[0] = n; t.v[1] = uint32_t(k); t.v[2] = uint32_t((k + 1) % n);
        t.weight = 1.0 / n;
        fan.push_back(t);
    }
    std::vector<uint8_t> ffix(big.size(), 1), fonb(big.size(), 0);
    ffix[n] = 0;
    ASSERT_TRUE(TryMoveVertexTo1RingKernel(n, fan, BuildVertTris(fan, big.size()), ffix, fonb, big, a, b));
    EXPECT_EQ(EvalPatchMetrics(fan, big).flips, 0u);
}

TEST(PatchSlimPolish, AllFixedUnchangedAndSolverLimit) {
    Patch p = GridPatch(5, 5, 1.3, [](SharedMesh& m) { SetVertexUV(m, GridVertex(0, 5, 2, 2), 2.9, 2.4); });
    std::vector<uint8_t> all(p.uv.size(), 1);
    const Layout before = p.uv;
    EXPECT_FALSE(RunPatchSLIMPolish(p.tris, all, p.uv, 12, kFar));
    EXPECT_FALSE(RunClusterLocalSLIMPolish(p.tris, p.vt, all, p.uv, 5, kFar));
    EXPECT_EQ(p.uv, before);
    EXPECT_EQ(PatchPolishSolverFor(12000), PatchLinearSolver::DirectLDLT);
    EXPECT_EQ(PatchPolishSolverFor(12001), PatchLinearSolver::ConjugateGradient);
    // Both solvers run on either side of the limit (111 x 111 vertices with
    // 321 or 320 fixed) and lower the distortion of a stretched layout.
    Patch big = GridPatch(110, 110, 1.0, [](SharedMesh& m) {
        // The rest scale was measured before this stretch, so the factor 1.5 in u shows up as
        // distortion instead of being scaled away.
        for (size_t i = 0; i < m.uvs.size(); i += 2) m.uvs[i] *= 1.5f;
    }, false);
    for (uint32_t fixedCount : {321u, 320u}) {
        std::vector<uint8_t> fixed(big.uv.size(), 0);
        // The grid has 111 * 111 = 12321 wedges: 321 fixed leave 12000 free, the last count for
        // the direct solver, and 320 leave 12001.
        for (uint32_t i = 0; i < fixedCount; ++i) fixed[i] = 1;
        size_t freeCount = 0;
        for (uint8_t f : fixed) freeCount += f == 0;
        EXPECT_EQ(PatchPolishSolverFor(freeCount),
                  fixedCount == 321u ? PatchLinearSolver::DirectLDLT : PatchLinearSolver::ConjugateGradient);
        Layout uv = big.uv;
        const PatchMetrics m0 = EvalPatchMetrics(big.tris, uv);
        EXPECT_TRUE(RunPatchSLIMPolish(big.tris, fixed, uv, 1, kFar));
        const PatchMetrics m1 = EvalPatchMetrics(big.tris, uv);
        EXPECT_EQ(m1.flips, 0u);
        EXPECT_LT(m1.mean_distortion, m0.mean_distortion);
    }
}

TEST(PatchSolvers, NeverWorseThanStartAndStopAtPassedDeadline) {
    using Solver = std::function<void(Patch&, Deadline)>;
    struct Case { const char* name; Solver run; };
    // The order matters: the last loop of this test picks garanzha, newton and inflation by their
    // indices 3, 4 and 5.
    const Case cases[] = {
        {"kernel", [](Patch& p, Deadline d) { Run1RingKernelSweeps(p.tris, p.vt, p.fixed, p.onb, p.uv, 2, d); }},
        {"polish", [](Patch& p, Deadline d) { RunPatchSLIMPolish(p.tris, p.fixed, p.uv, 12, d); }},
        {"local polish", [](Patch& p, Deadline d) { RunClusterLocalSLIMPolish(p.tris, p.vt, p.fixed, p.uv, 5, d); }},
        {"garanzha", [](Patch& p, Deadline d) { RunGaranzhaUntangle(p.tris, p.fixed, p.uv, 40, 1e-5, d, 3, nullptr, -1); }},
        {"newton", [](Patch& p, Deadline d) {
             RunClusterNewtonGaranzhaUntangle(p.tris, p.vt, p.fixed, p.onb, p.uv, 25, 1e-4, 3, d);
         }},
        {"inflation", [](Patch& p, Deadline d) {
             uint64_t s1 = 0, s2 = 0;
             RunClusterMetricFreeInflation(p.tris, p.vt, p.pos, p.fixed, p.onb, p.uv, 3, d, &s1, &s2);
         }},
    };
    // A dragged vertex, and a cluster of vertices turned half a turn.
    const std::function<Patch()> folds[] = {
        DraggedVertex,
        [] {
            return GridPatch(10, 10, 1.0, [](SharedMesh& m) {
                for (int j = 3; j <= 7; ++j)
                    for (int i = 3; i <= 7; ++i) {
                        // Keeps the 13 vertices within distance 2 of (5, 5). Each goes to the
                        // opposite point, (7, 5) to (3, 5) for instance. A half turn keeps
                        // orientation, so the flips arise between the disc and its unmoved
                        // neighbours, not inside it.
                        if ((i - 5) * (i - 5) + (j - 5) * (j - 5) > 4) continue;
                        SetVertexUV(m, GridVertex(0, 10, i, j), 10.0 - i, 10.0 - j);
                    }
            });
        },
    };
    for (const auto& fold : folds)
        for (const Case& c : cases) {
            Patch p = fold();
            const PatchMetrics before = EvalPatchMetrics(p.tris, p.uv);
            ASSERT_GT(before.flips, 0u);
            Patch late = p;
            // The late run works on a copy and comes first, while p still holds the start to
            // compare with.
            c.run(late, Past());
            EXPECT_EQ(late.uv, p.uv) << c.name;
            c.run(p, kFar);
            EXPECT_TRUE(NoWorse(EvalPatchMetrics(p.tris, p.uv), before)) << c.name;
        }
    // The untanglers and the inflation clear the dragged vertex.
    for (int k : {3, 4, 5}) {
        Patch p = DraggedVertex();
        cases[k].run(p, kFar);
        EXPECT_EQ(EvalPatchMetrics(p.tris, p.uv).flips, 0u) << cases[k].name;
    }
}

TEST(GaranzhaUntangle, EnergySumDoesNotDependOnThreadCount) {
    Patch p = GridPatch(71, 71, 1.0, [](SharedMesh& m) {
        // The shift depends on the vertex number alone, so all loops of a vertex move together and
        // no seam opens. At most 0.05 on unit cells, it is too small to flip a triangle.
        for (uint32_t l = 0; l < m.L; ++l) m.uvs[2 * l] += 0.05f * std::sin(float((*m.loop_verts)[l]));
    });
    // Below this size the thread count might play no part, and equal sums would prove nothing.
    ASSERT_GE(p.tris.size(), kGaranzhaParallelTris);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    const double e1 = EvalGaranzhaEnergyAndGrad(p.tris, p.uv, p.fixed, 1e-3, nullptr, nullptr);
    omp_set_num_threads(4);
    const double e4 = EvalGaranzhaEnergyAndGrad(p.tris, p.uv, p.fixed, 1e-3, nullptr, nullptr);
    std::vector<Eigen::Vector2d> grad(p.uv.size());
    std::vector<double> diag(p.uv.size());
    const double eg = EvalGaranzhaEnergyAndGrad(p.tris, p.uv, p.fixed, 1e-3, &grad, &diag);
    // Restores the setting before the checks, so that later tests run with the usual thread count.
    omp_set_num_threads(saved);
    EXPECT_TRUE(std::isfinite(e1));
    // Compares bits, not values within a tolerance: floating-point sums depend on the order of
    // adding, so equality requires an order that does not vary with the number of threads.
    EXPECT_EQ(std::memcmp(&e1, &e4, sizeof e1), 0);
    // Asking for the gradient and diagonal as well must not change the sum.
    EXPECT_EQ(std::memcmp(&e1, &eg, sizeof e1), 0);
    // An inadmissible triangle anywhere gives +infinity in both.
    Layout bad = p.uv;
    bad[bad.size() / 2].x() = std::numeric_limits<double>::infinity();
    // A NaN would fail here, since isinf is false for it.
    EXPECT_TRUE(std::isinf(EvalGaranzhaEnergyAndGrad(p.tris, bad, p.fixed, 1e-3, nullptr, nullptr)));
}
