// Rectify's per-island steps: geometry, corner scores and choice, side
// labelling, the exact grid layout and the harmonic interior with its solver
// cascade.
#include <gtest/gtest.h>

#include <cmath>

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <tuple>

#include "core/solvers/rectify/rectify_island.h"
#include "tests/support/mesh_builders.h"

using namespace vesk_uv::rectify;
using namespace plyra::test;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Planned {
    SharedMesh mesh;
    ValidatedMeshPolys layout;
    RectifyTopology topo;
    IslandPlan plan;
    IslandSkip skip = IslandSkip::None;
};

Planned PlanFirstIsland(SharedMesh m) {
    Planned p;
    p.mesh = std::move(m);
    p.layout = BuildValidatedMeshPolys(p.mesh);
    const TopologyStatus st = BuildRectifyTopology(p.mesh, p.layout, AllPolys(p.mesh), p.topo);
    EXPECT_EQ(st, TopologyStatus::Ok);
    if (st != TopologyStatus::Ok) return p;
    std::vector<uint32_t> localOf;
    p.skip = PlanIsland(p.mesh, p.layout, p.topo, p.topo.islands[0], localOf, p.plan);
    for (uint32_t x : localOf) EXPECT_EQ(x, kNone) << "scratch is reset";
    return p;
}

// Local index of the wedge of a vertex (the first one found).
uint32_t LocalOfVertex(const Planned& p, uint32_t vertex) {
    const TopoIsland& is = p.topo.islands[0];
    for (uint32_t i = 0; i < is.wedges.size(); ++i) {
        if (p.topo.wedges[is.wedges[i]].vertex == vertex) return i;
    }
    return kNone;
}

double SignedArea(const IslandGeometry& g, const IslandLayout& l, const LocalTri& t) {
    const double au = l.targetU[t.corner1] - l.targetU[t.corner0], av = l.targetV[t.corner1] - l.targetV[t.corner0];
    const double bu = l.targetU[t.corner2] - l.targetU[t.corner0], bv = l.targetV[t.corner2] - l.targetV[t.corner0];
    (void)g;
    return 0.5 * (au * bv - av * bu);
}

double LayoutArea(const IslandGeometry& g, const IslandLayout& l) {
    double a = 0.0;
    for (const LocalTri& t : g.localTris) a += std::fabs(SignedArea(g, l, t));
    return a;
}

// The corner vertices of a plan, as 3D vertex ids in q0..q3 order.
std::array<uint32_t, 4> CornerVertices(const Planned& p) {
    std::array<uint32_t, 4> out{};
    for (int i = 0; i < 4; ++i) {
        const uint32_t local = p.plan.outerCycle[p.plan.corners.corners[i]];
        out[i] = p.topo.wedges[p.topo.islands[0].wedges[local]].vertex;
    }
    return out;
}

}  // namespace

TEST(RectifyGeometry, AnglesValenceAndCotangentsOfAQuadGrid) {
    Planned p = PlanFirstIsland(Finish(Grid({.nx = 2, .ny = 2})));
    ASSERT_EQ(p.skip, IslandSkip::None);
    const IslandGeometry& g = p.plan.geometry;
    EXPECT_TRUE(g.allQuads);
    EXPECT_EQ(g.quads.size(), 4u);
    EXPECT_EQ(g.localTris.size(), 8u);
    const uint32_t corner = LocalOfVertex(p, 0), edge = LocalOfVertex(p, 1), centre = LocalOfVertex(p, 4);
    EXPECT_NEAR(g.angleSum[corner], kPi / 2, 1e-12);
    EXPECT_NEAR(g.angleSum[edge], kPi, 1e-12);
    EXPECT_NEAR(g.angleSum[centre], 2 * kPi, 1e-12);
    EXPECT_EQ(g.valence[corner], 1);
    EXPECT_EQ(g.valence[centre], 4);
    EXPECT_EQ(g.minPolySize[corner], 4u);
    // Fan triangles of a unit square: a right angle (cot 0, clamped to 0.05)
    // and two 45 degree angles (cot 1).
    const LocalTri& t = g.localTris[0];
    EXPECT_NEAR(t.cot0, 1.0, 1e-12);
    EXPECT_NEAR(t.cot1, 0.05, 1e-12);
    EXPECT_NEAR(t.cot2, 1.0, 1e-12);
    EXPECT_NEAR(g.uvArea, 0.04, 1e-7);  // 2x2 at UV scale 0.1
    EXPECT_NEAR(g.centroidU, 0.1, 1e-7);
    EXPECT_NEAR(g.centroidV, 0.1, 1e-7);
}

TEST(RectifyCorners, SquareGridCornersAreTheGridCorners) {
    Planned p = PlanFirstIsland(Finish(Grid({.nx = 4, .ny = 4})));
    ASSERT_EQ(p.skip, IslandSkip::None);
    EXPECT_EQ(CornerVertices(p), (std::array<uint32_t, 4>{0, 4, 24, 20}));
    const CornerChoice& cc = p.plan.corners;
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(cc.sides[s].wedges.size(), 5u);
        EXPECT_NEAR(cc.sides[s].length, 4.0, 1e-9);
        EXPECT_DOUBLE_EQ(cc.sides[s].params.front(), 0.0);
        EXPECT_DOUBLE_EQ(cc.sides[s].params.back(), 1.0);
        EXPECT_NEAR(cc.sides[s].params[1], 0.25, 1e-12);
    }
    // A grid corner: surface term 1, 3D turn 1, UV turn 0.75, quad corner 1.6.
    const uint32_t q0 = cc.corners[0];
    EXPECT_NEAR(cc.score[q0], 1.15 + 0.75 + 0.75 + 1.6, 1e-9);
    EXPECT_FALSE(p.plan.elongated);
}

TEST(RectifyCorners, FourWedgeCycleTakesThoseFour) {
    Planned p = PlanFirstIsland(Finish(Grid({.nx = 1, .ny = 1})));
    ASSERT_EQ(p.skip, IslandSkip::None);
    ASSERT_EQ(p.plan.outerCycle.size(), 4u);
    std::array<uint32_t, 4> sorted = p.plan.corners.corners;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::array<uint32_t, 4>{0, 1, 2, 3}));
    EXPECT_EQ(CornerVertices(p)[0], 0u);
}

TEST(RectifyCorners, LabellingFollowsTheCurrentUVOrientation) {
    struct Case {
        double rotation;
        double bottomLength;  // 3D length of the side laid at the bottom
    };
    for (Case c : {Case{0.0, 3.0}, Case{kPi / 2, 5.0}, Case{kPi, 3.0}, Case{-kPi / 2, 5.0}}) {
        Planned p = PlanFirstIsland(Finish(Grid({.nx = 3, .ny = 5, .uvRotation = c.rotation})));
        ASSERT_EQ(p.skip, IslandSkip::None);
        const CornerChoice& cc = p.plan.corners;
        EXPECT_NEAR(cc.sides[0].length, c.bottomLength, 1e-6) << c.rotation;
        const IslandGeometry& g = p.plan.geometry;
        const uint32_t a = cc.sides[0].wedges.front(), b = cc.sides[0].wedges.back();
        EXPECT_GT(g.startU[b] - g.startU[a], 0.0) << "the bottom runs along +u";
        EXPECT_NEAR(g.startV[b] - g.startV[a], 0.0, 1e-6);
    }
}

TEST(RectifyCorners, ReflexCornerOfAnLShapeScoresLow) {
    // 2x2 grid without its top-right quad: vertex 4 is the reflex corner.
    Planned p = PlanFirstIsland(Finish(Grid({.nx = 2, .ny = 2, .skip = {3}})));
    ASSERT_EQ(p.skip, IslandSkip::None);
    const IslandGeometry& g = p.plan.geometry;
    const uint32_t reflex = LocalOfVertex(p, 4);
    EXPECT_NEAR(g.angleSum[reflex], 1.5 * kPi, 1e-12);
    const auto& cyc = p.plan.outerCycle;
    const size_t pos = std::find(cyc.begin(), cyc.end(), reflex) - cyc.begin();
    ASSERT_LT(pos, cyc.size());
    // Surface term clamped to -0.5, a right-angle 3D turn, a right turn in UV.
    EXPECT_NEAR(p.plan.corners.score[pos], 1.15 * -0.5 + 0.75 + 0.1875, 1e-9);
    // The convex corners score far higher.
    EXPECT_GT(p.plan.corners.score[p.plan.corners.corners[0]], 3.0);
}

TEST(RectifyCorners, DiscGetsFourCornersWithMatchingOppositeSides) {
    Planned p = PlanFirstIsland(Finish(Disc({.rings = 6, .sectors = 6, .growingRings = true})));
    ASSERT_EQ(p.skip, IslandSkip::None);
    const CornerChoice& cc = p.plan.corners;
    ASSERT_EQ(cc.score.size(), 36u);
    EXPECT_NEAR(cc.sides[0].length, cc.sides[2].length, 1e-6);
    EXPECT_NEAR(cc.sides[1].length, cc.sides[3].length, 1e-6);
    EXPECT_EQ(cc.sides[0].wedges.size(), cc.sides[2].wedges.size());
    EXPECT_EQ(cc.sides[1].wedges.size(), cc.sides[3].wedges.size());
    for (int s = 0; s < 4; ++s) EXPECT_GT(cc.sides[s].length, 0.1 * cc.perimeter);
}

TEST(RectifyCorners, ChooseRectangleCornersRules) {
    // Uniform boundary of 8, flat scores: every split with equal opposite
    // sides ties, and the first subset in order wins.
    std::vector<double> arc(9);
    for (int k = 0; k <= 8; ++k) arc[k] = k;
    std::vector<double> flat(8, 0.0);
    EXPECT_EQ(ChooseRectangleCorners(flat, arc, 8.0), (std::array<uint32_t, 4>{0, 1, 4, 5}));
    // Sides below 0.5 % of the perimeter are penalised, not forbidden: with
    // 400 positions, a 1-edge side (0.25 %) loses to a 2-edge one.
    std::vector<double> arc400(401);
    for (int k = 0; k <= 400; ++k) arc400[k] = k;
    std::vector<double> flat400(400, 0.0);
    const auto thin = ChooseRectangleCorners(flat400, arc400, 400.0);
    EXPECT_GE(thin[1] - thin[0], 2u);
    // Strong corners win over balance.
    std::vector<double> peaks = flat;
    peaks[1] = peaks[3] = peaks[5] = peaks[7] = 5.0;
    EXPECT_EQ(ChooseRectangleCorners(peaks, arc, 8.0), (std::array<uint32_t, 4>{1, 3, 5, 7}));
    // A boundary with zero length everywhere has no valid subset: the
    // evenly spaced fallback.
    std::vector<double> zero(11, 0.0);
    EXPECT_EQ(ChooseRectangleCorners(std::vector<double>(10, 0.0), zero, 1e-6),
              (std::array<uint32_t, 4>{0, 2, 5, 7}));
}

TEST(RectifyLayout, QuadGridIsLaidExactlyOnItsLattice) {
    // 3 x 5 quads, uneven row heights.
    const std::vector<double> ys{0, 1, 3, 3.5, 4.5, 6};
    Planned p = PlanFirstIsland(Finish(Grid({.nx = 3, .ny = 5, .ys = ys})));
    ASSERT_EQ(p.skip, IslandSkip::None);
    const IslandLayout& l = p.plan.layout;
    ASSERT_TRUE(l.grid);
    EXPECT_EQ(l.solver, InteriorSolver::None);
    const IslandGeometry& g = p.plan.geometry;
    EXPECT_NEAR(LayoutArea(g, l), g.uvArea, 1e-9) << "area kept";
    EXPECT_NEAR((l.umax - l.umin) * (l.vmax - l.vmin), g.uvArea, 1e-12);
    EXPECT_NEAR((l.umin + l.umax) / 2, g.centroidU, 1e-12);
    EXPECT_NEAR((l.vmin + l.vmax) / 2, g.centroidV, 1e-12);
    const double sx = (l.umax - l.umin) / 3.0, sy = (l.vmax - l.vmin) / 6.0;
    for (int j = 0; j <= 5; ++j) {
        for (int i = 0; i <= 3; ++i) {
            const uint32_t w = LocalOfVertex(p, j * 4 + i);
            EXPECT_NEAR(l.targetU[w], l.umin + sx * i, 1e-12);
            EXPECT_NEAR(l.targetV[w], l.vmin + sy * ys[j], 1e-12);
        }
    }
}

TEST(RectifyLayout, SinglePinTranslatesTheGridTwoPinsLeaveIt) {
    for (uint32_t pinVertex : {0u, 5u}) {  // a corner, an interior vertex
        SharedMesh m = Finish(Grid({.nx = 3, .ny = 5}));
        for (uint32_t l = 0; l < m.L; ++l) {
            if ((*m.loop_verts)[l] == static_cast<int32_t>(pinVertex)) m.pins[l] = 1;
        }
        Planned p = PlanFirstIsland(std::move(m));
        ASSERT_EQ(p.skip, IslandSkip::None);
        const IslandLayout& l = p.plan.layout;
        EXPECT_TRUE(l.grid);
        const uint32_t w = LocalOfVertex(p, pinVertex);
        EXPECT_NEAR(l.targetU[w], p.plan.geometry.startU[w], 1e-12);
        EXPECT_NEAR(l.targetV[w], p.plan.geometry.startV[w], 1e-12);
    }
    SharedMesh m = Finish(Grid({.nx = 3, .ny = 5}));
    for (uint32_t l = 0; l < m.L; ++l) {
        const int32_t v = (*m.loop_verts)[l];
        if (v == 0 || v == 5) m.pins[l] = 1;
    }
    Planned p = PlanFirstIsland(std::move(m));
    ASSERT_EQ(p.skip, IslandSkip::None);
    EXPECT_FALSE(p.plan.layout.grid);
    EXPECT_EQ(p.plan.layout.solver, InteriorSolver::DirectLDLT);
}

TEST(RectifyLayout, TriangulatedGridTakesTheHarmonicPathAndReproducesIt) {
    Planned p = PlanFirstIsland(Finish(Grid({.nx = 4, .ny = 3, .triangulate = true})));
    ASSERT_EQ(p.skip, IslandSkip::None);
    const IslandLayout& l = p.plan.layout;
    EXPECT_FALSE(l.grid);
    EXPECT_EQ(l.solver, InteriorSolver::DirectLDLT);
    EXPECT_EQ(l.freeCount, 6u);
    // A planar grid whose rectangle has its own proportions: the harmonic map
    // is the scaled copy of the grid.
    const double s = (l.umax - l.umin) / 4.0;
    EXPECT_NEAR((l.vmax - l.vmin) / 3.0, s, 1e-12);
    for (int j = 0; j <= 3; ++j) {
        for (int i = 0; i <= 4; ++i) {
            const uint32_t w = LocalOfVertex(p, j * 5 + i);
            EXPECT_NEAR(l.targetU[w], l.umin + s * i, 1e-7);
            EXPECT_NEAR(l.targetV[w], l.vmin + s * j, 1e-7);
        }
    }
}

TEST(RectifyLayout, DiscInteriorIsFoldFreeInsideTheRectangle) {
    Planned p = PlanFirstIsland(Finish(Disc({.rings = 8, .sectors = 6, .growingRings = true})));
    ASSERT_EQ(p.skip, IslandSkip::None);
    const IslandLayout& l = p.plan.layout;
    EXPECT_EQ(l.solver, InteriorSolver::DirectLDLT);
    const IslandGeometry& g = p.plan.geometry;
    for (const LocalTri& t : g.localTris) EXPECT_GT(SignedArea(g, l, t), 0.0);
    for (size_t w = 0; w < l.targetU.size(); ++w) {
        EXPECT_GE(l.targetU[w], l.umin - 1e-12);
        EXPECT_LE(l.targetU[w], l.umax + 1e-12);
        EXPECT_GE(l.targetV[w], l.vmin - 1e-12);
        EXPECT_LE(l.targetV[w], l.vmax + 1e-12);
    }
    EXPECT_NEAR((l.umax - l.umin) * (l.vmax - l.vmin), g.uvArea, 1e-12);
}

TEST(RectifyLayout, PinnedInteriorWedgeHoldsWithoutMovingTheRectangle) {
    SharedMesh unpinned = Finish(Disc({.rings = 5, .sectors = 6, .growingRings = true}));
    Planned a = PlanFirstIsland(unpinned);
    SharedMesh m = unpinned;
    m.pins[0] = 1;  // a corner of the disc centre
    Planned b = PlanFirstIsland(std::move(m));
    ASSERT_EQ(b.skip, IslandSkip::None);
    EXPECT_DOUBLE_EQ(a.plan.layout.umin, b.plan.layout.umin);
    EXPECT_DOUBLE_EQ(a.plan.layout.vmax, b.plan.layout.vmax);
    const uint32_t w = LocalOfVertex(b, 0);
    EXPECT_EQ(b.plan.layout.fixed[w], 1);
    EXPECT_DOUBLE_EQ(b.plan.layout.targetU[w], b.plan.geometry.startU[w]);
    EXPECT_DOUBLE_EQ(b.plan.layout.targetV[w], b.plan.geometry.startV[w]);
}

TEST(RectifyLayout, HoledIslandsGetAFoldFreeInterior) {
    // Annuli whose inner hole is far above 8 % of the outer perimeter: the
    // interior is a harmonic map with the holes closed, and no triangle of
    // it is flipped.
    for (auto [rings, sectors, hole] : {std::tuple{8, 6, 3}, {12, 7, 5}, {10, 5, 2}, {16, 6, 9}}) {
        SCOPED_TRACE(testing::Message() << rings << " rings, hole " << hole);
        Planned big = PlanFirstIsland(Finish(Disc({.rings = rings, .sectors = sectors, .growingRings = true, .holeRings = hole})));
        ASSERT_EQ(big.skip, IslandSkip::None);
        ASSERT_EQ(big.plan.cycles.size(), 2u);
        const IslandLayout& l = big.plan.layout;
        EXPECT_TRUE(l.holed);
        EXPECT_EQ(l.solver, InteriorSolver::DirectLDLT);
        size_t pos = 0, neg = 0;
        for (const auto& t : big.plan.geometry.localTris) {
            const double c = (l.targetU[t.corner1] - l.targetU[t.corner0]) * (l.targetV[t.corner2] - l.targetV[t.corner0]) -
                             (l.targetV[t.corner1] - l.targetV[t.corner0]) * (l.targetU[t.corner2] - l.targetU[t.corner0]);
            (c > 0.0 ? pos : neg) += 1;
        }
        EXPECT_EQ(std::min(pos, neg), 0u) << pos << " positive, " << neg << " negative triangles";
        for (size_t w = 0; w < l.targetU.size(); ++w) {
            EXPECT_GE(l.targetU[w], l.umin - 1e-9);
            EXPECT_LE(l.targetU[w], l.umax + 1e-9);
            EXPECT_GE(l.targetV[w], l.vmin - 1e-9);
            EXPECT_LE(l.targetV[w], l.vmax + 1e-9);
        }
    }
    // A hole of 1/16 of the radius (6 % of the perimeter) is solved as before.
    Planned small = PlanFirstIsland(Finish(Disc({.rings = 16, .sectors = 6, .growingRings = true, .holeRings = 1})));
    ASSERT_EQ(small.skip, IslandSkip::None);
    ASSERT_EQ(small.plan.cycles.size(), 2u);
    EXPECT_FALSE(small.plan.layout.holed);
    EXPECT_EQ(small.plan.layout.solver, InteriorSolver::DirectLDLT);
}

TEST(RectifyLayout, ZeroAreaIslandGetsAreaOneQuarter) {
    Builder s = Grid({.nx = 2, .ny = 2, .triangulate = true});
    for (float& x : s.uvs) x = 0.5f;
    Planned p = PlanFirstIsland(Finish(s));
    // Every corner of a vertex shares a wedge and the UVs carry no direction,
    // but the boundary is still a cycle in 3D terms.
    ASSERT_EQ(p.skip, IslandSkip::None);
    const IslandLayout& l = p.plan.layout;
    EXPECT_NEAR((l.umax - l.umin) * (l.vmax - l.vmin), 0.25, 1e-12);
    EXPECT_NEAR((l.umin + l.umax) / 2, 0.5, 1e-7);
}

TEST(RectifyLayout, SolverSwitchesAboveTheDirectLimit) {
    // A 92 x 92 triangulated grid has 91 x 91 = 8281 interior wedges; pinning
    // some leaves exactly 8192 or 8193 free.
    for (uint32_t freeWanted : {8192u, 8193u}) {
        SharedMesh m = Finish(Grid({.nx = 92, .ny = 92, .triangulate = true}));
        uint32_t toPin = 91 * 91 - freeWanted;
        for (int j = 1; j <= 91 && toPin > 0; j += 2) {
            for (int i = 1; i <= 91 && toPin > 0; i += 2) {
                const int32_t v = j * 93 + i;
                for (uint32_t l = 0; l < m.L; ++l) {
                    if ((*m.loop_verts)[l] == v) m.pins[l] = 1;
                }
                --toPin;
            }
        }
        Planned p = PlanFirstIsland(std::move(m));
        ASSERT_EQ(p.skip, IslandSkip::None);
        EXPECT_EQ(p.plan.layout.freeCount, freeWanted);
        if (freeWanted <= kDirectSolveMaxFree) {
            EXPECT_EQ(p.plan.layout.solver, InteriorSolver::DirectLDLT);
        } else {
            EXPECT_EQ(p.plan.layout.solver, InteriorSolver::Multigrid);
        }
        for (size_t w = 0; w < p.plan.layout.targetU.size(); ++w) {
            ASSERT_TRUE(std::isfinite(p.plan.layout.targetU[w]));
        }
    }
}

TEST(RectifyIsland, SkipReasons) {
    // Closed cube: one island, no boundary.
    Planned cube = PlanFirstIsland(Finish(CubeBuilder()));
    EXPECT_EQ(cube.skip, IslandSkip::NoCycle);
    // Every wedge pinned.
    SharedMesh m = Finish(Grid({.nx = 1, .ny = 1}));
    m.pins.assign(m.L, 1);
    EXPECT_EQ(PlanFirstIsland(std::move(m)).skip, IslandSkip::AllPinned);
    // Zero 3D perimeter: every vertex at the origin.
    Builder s = Grid({.nx = 2, .ny = 1});
    for (float& x : s.pos) x = 0.0f;
    EXPECT_EQ(PlanFirstIsland(Finish(s)).skip, IslandSkip::NoOuterCycle);
    // A square UV layout near the float limit on a 16:1 quad strip: the
    // rectangle, four times as wide as the old layout, would round to
    // infinity. (At most two corners share a wedge, so their mean stays finite.)
    Builder huge = Grid({.nx = 16, .ny = 1});
    for (size_t i = 0; i + 1 < huge.uvs.size(); i += 2) {
        huge.uvs[i] = huge.uvs[i] / 1.6f * 1.6e38f;
        huge.uvs[i + 1] = huge.uvs[i + 1] / 0.1f * 1.6e38f;
    }
    EXPECT_EQ(PlanFirstIsland(Finish(huge)).skip, IslandSkip::NonFiniteLayout);
}

TEST(RectifyIsland, ElongatedStrip) {
    Planned p = PlanFirstIsland(Finish(Grid({.nx = 8, .ny = 2})));
    ASSERT_EQ(p.skip, IslandSkip::None);
    EXPECT_TRUE(p.plan.elongated);
    EXPECT_TRUE(p.plan.layout.grid);
    Planned c = PlanFirstIsland(Finish(Tube({.around = 12, .rows = 4, .height = 2.0, .unrolled = true})));
    ASSERT_EQ(c.skip, IslandSkip::None);
    EXPECT_TRUE(c.plan.layout.grid) << "the unrolled tube wall is a quad grid";
    EXPECT_NEAR(c.plan.corners.sides[0].length, 12 * 2 * std::sin(kPi / 12), 1e-5);
}

namespace {

// 5-point Laplacian of an m x m interior grid with Dirichlet values folded
// into the right-hand sides, plus the 1e-8 regulariser the layout adds.
SparseMatrixD GridLaplacian(int m) {
    std::vector<Eigen::Triplet<double, int32_t>> t;
    auto id = [m](int i, int j) { return j * m + i; };
    for (int j = 0; j < m; ++j) {
        for (int i = 0; i < m; ++i) {
            t.emplace_back(id(i, j), id(i, j), 4.0 + 1e-8);
            if (i > 0) t.emplace_back(id(i, j), id(i - 1, j), -1.0);
            if (i + 1 < m) t.emplace_back(id(i, j), id(i + 1, j), -1.0);
            if (j > 0) t.emplace_back(id(i, j), id(i, j - 1), -1.0);
            if (j + 1 < m) t.emplace_back(id(i, j), id(i, j + 1), -1.0);
        }
    }
    SparseMatrixD A(m * m, m * m);
    A.setFromTriplets(t.begin(), t.end());
    A.makeCompressed();
    return A;
}

}  // namespace

TEST(RectifySolve, MultigridAgreesWithTheDirectSolve) {
    const SparseMatrixD A = GridLaplacian(96);  // 9216 unknowns
    const int n = static_cast<int>(A.rows());
    Eigen::VectorXd bu(n), bv(n);
    for (int i = 0; i < n; ++i) {
        bu[i] = (i % 96 == 0) ? 1.0 : 0.0;          // u = 1 on the left edge
        bv[i] = (i / 96 == 95) ? 2.0 : 0.0;         // v = 2 on the top edge
    }
    Eigen::VectorXd xu, xv;
    ASSERT_EQ(SolveDirichletSystem(A, bu, bv, xu, xv), InteriorSolver::Multigrid);
    Eigen::SimplicialLDLT<SparseMatrixD, Eigen::Lower, Eigen::AMDOrdering<int32_t>> ldlt(A);
    ASSERT_EQ(ldlt.info(), Eigen::Success);
    const Eigen::VectorXd ru = ldlt.solve(bu), rv = ldlt.solve(bv);
    EXPECT_LT((xu - ru).norm() / ru.norm(), 1e-4);
    EXPECT_LT((xv - rv).norm() / rv.norm(), 1e-4);

    // Every column has its diagonal.
    std::vector<int32_t> diag;
    ASSERT_TRUE(FindDiagonalPositions(A, diag));
    for (int i = 0; i < n; ++i) EXPECT_EQ(A.innerIndexPtr()[diag[i]], i);
}

TEST(RectifySolve, MissingDiagonalFallsBackToConjugateGradients) {
    // Above the direct limit, a matrix whose first two columns lack their
    // diagonal entries skips the multigrid solver and goes to CG.
    std::vector<Eigen::Triplet<double, int32_t>> t;
    const int n = 9000;
    for (int i = 0; i < n; ++i) {
        if (i >= 2) t.emplace_back(i, i, 2.0);
    }
    t.emplace_back(0, 1, 1.0);
    t.emplace_back(1, 0, 1.0);
    SparseMatrixD A(n, n);
    A.setFromTriplets(t.begin(), t.end());
    A.makeCompressed();
    std::vector<int32_t> diag;
    EXPECT_FALSE(FindDiagonalPositions(A, diag));
    Eigen::VectorXd b = Eigen::VectorXd::Ones(n), xu, xv;
    EXPECT_EQ(SolveDirichletSystem(A, b, b, xu, xv), InteriorSolver::ConjugateGradient);
}

TEST(RectifySolve, LargeDiscTakesTheMultigridPathFoldFree) {
    Planned p = PlanFirstIsland(Finish(Disc({.rings = 60, .sectors = 6, .growingRings = true})));
    ASSERT_EQ(p.skip, IslandSkip::None);
    const IslandLayout& l = p.plan.layout;
    ASSERT_GT(l.freeCount, kDirectSolveMaxFree);
    EXPECT_EQ(l.solver, InteriorSolver::Multigrid);
    const IslandGeometry& g = p.plan.geometry;
    for (const LocalTri& t : g.localTris) ASSERT_GT(SignedArea(g, l, t), 0.0);
}
