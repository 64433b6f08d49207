// The untangler's building blocks against references: the sparse solves
// against a direct factorisation, LSCM and Tutte layouts, the
// degenerate-circle test, the step bound against a direct root solve, the
// scaffold's flips and rings, the barrier loop's guarantees and the repair
// rung's decisions.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>

#include "core/compute/compute_cancel.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"
#include "core/solvers/untangle/untangle_internal.h"
#include "tests/core/solvers/untangle_judge.h"
#include "tests/support/untangle_corpus.h"

namespace {

namespace bu = BijectiveUntangler;
namespace bd = BijectiveUntangler::detail;
using plyra::testing::UntangleIsland;

// 2D Laplacian-like SPD matrix of n rows: a chain with a second band.
bd::SparseMatrix BandMatrix(int n, double nanAt = -1) {
    std::vector<Eigen::Triplet<double, int>> t;
    for (int i = 0; i < n; ++i) {
        t.emplace_back(i, i, 4.5);
        if (i + 1 < n) {
            t.emplace_back(i, i + 1, -1.0);
            t.emplace_back(i + 1, i, -1.0);
        }
        if (i + 7 < n) {
            t.emplace_back(i, i + 7, -1.0);
            t.emplace_back(i + 7, i, -1.0);
        }
    }
    if (nanAt >= 0) t.emplace_back(int(nanAt), int(nanAt), std::nan(""));
    bd::SparseMatrix A(n, n);
    A.setFromTriplets(t.begin(), t.end());
    A.makeCompressed();
    return A;
}

TEST(UntangleSolve, AgreesWithDirectFactorisationAroundEverySwitch) {
    for (int n : {511, 512, 12288, 12289}) {
        SCOPED_TRACE(n);
        const bd::SparseMatrix A = BandMatrix(n);
        bd::Vector b1(n), b2(n);
        for (int i = 0; i < n; ++i) {
            b1[i] = std::sin(0.01 * i);
            b2[i] = 1.0 + std::cos(0.003 * i);
        }
        bd::Ldlt ref(A);
        ASSERT_EQ(ref.info(), Eigen::Success);
        const bd::Vector r1 = ref.solve(b1), r2 = ref.solve(b2);
        for (bool forceIterative : {false, true}) {
            bd::Vector x1, x2;
            ASSERT_TRUE(bd::SolveLinearSPDMatrix(A, b1, b2, x1, x2, nullptr, nullptr, forceIterative,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
            EXPECT_LE((x1 - r1).norm(), 1e-6 * r1.norm());
            EXPECT_LE((x2 - r2).norm(), 1e-6 * r2.norm());
        }
    }
}

TEST(UntangleSolve, CachesAreReusedAndPatternChangeIsTakenOver) {
    const int n = 3000;
    const bd::SparseMatrix A = BandMatrix(n);
    bd::Vector b = bd::Vector::Ones(n), x1, x2;
    bd::Ldlt ldlt;
    bool analysed = false, built = false, changed = true;
    SlimGalerkinMG mg;
    ASSERT_TRUE(bd::SolveLinearSPDMatrix(A, b, b, x1, x2, nullptr, nullptr, false, &ldlt, &analysed,
                                         &mg, &built, &changed, nullptr));
    EXPECT_TRUE(analysed);
    ASSERT_TRUE(bd::SolveLinearSPDMatrix(A, b, b, x1, x2, &x1, &x2, true, &ldlt, &analysed, &mg,
                                         &built, &changed, nullptr));
    EXPECT_TRUE(built);
    EXPECT_FALSE(changed);
    changed = true;
    ASSERT_TRUE(bd::SolveLinearSPDMatrix(A, b, b, x1, x2, &x1, &x2, true, &ldlt, &analysed, &mg,
                                         &built, &changed, nullptr));
    EXPECT_FALSE(changed);
}

TEST(UntangleSolve, APatternFactorizedAgainGivesThePlainFactorsBits) {
    // One pattern with new values each time, as the barrier's steps give
    // it, and then a new pattern: every solution the bits of a plain LDLT.
    // A step whose first pivot is zero fails as the plain one does, and the
    // steps after it keep the plain bits. The same where the factor is
    // told its matrices store both triangles of a symmetric pattern (as the
    // band matrix does): it then orders and maps the pattern itself.
    using Plain = Eigen::SimplicialLDLT<bd::SparseMatrix, Eigen::Lower, Eigen::AMDOrdering<int>>;
    for (const bool symmetric : {false, true}) {
        SCOPED_TRACE(symmetric);
        bd::Ldlt ldlt;
        ldlt.SetSymmetricPattern(symmetric);
        for (int n : {300, 301}) {
            SCOPED_TRACE(n);
            bd::SparseMatrix A = BandMatrix(n);
            ldlt.analyzePattern(A);
            bd::Vector b(n);
            for (int i = 0; i < n; ++i) b[i] = std::sin(0.37 * i) + 0.1 * i;
            for (int step = 0; step < 6; ++step) {
                SCOPED_TRACE(step);
                if (step == 3) {
                    bd::SparseMatrix Z = A;
                    for (Eigen::Index k = 0; k < Z.nonZeros(); ++k) Z.valuePtr()[k] = 0.0;
                    ldlt.factorize(Z);
                    EXPECT_NE(ldlt.info(), Eigen::Success);
                    EXPECT_NE(Plain(Z).info(), Eigen::Success);
                }
                for (Eigen::Index k = 0; k < A.nonZeros(); ++k)
                    A.valuePtr()[k] *= 1.0 + 0.01 * double((k * 7 + step) % 13);
                ldlt.factorize(A);
                ASSERT_EQ(ldlt.info(), Eigen::Success);
                const Plain plain(A);
                const bd::Vector x = ldlt.solve(b), y = plain.solve(b);
                ASSERT_EQ(x.size(), y.size());
                for (int i = 0; i < n; ++i) ASSERT_EQ(x[i], y[i]) << i;
                // Both systems at once give each one's plain bits, also
                // where a right-hand side is zero in places.
                bd::Vector b2(n), both1, both2;
                for (int i = 0; i < n; ++i) b2[i] = i % 3 == 0 ? 0.0 : std::cos(0.11 * i);
                ldlt.SolveBoth(b, b2, both1, both2);
                const bd::Vector y2 = plain.solve(b2);
                ASSERT_EQ(both1.size(), n);
                ASSERT_EQ(both2.size(), n);
                for (int i = 0; i < n; ++i) {
                    ASSERT_EQ(both1[i], y[i]) << i;
                    ASSERT_EQ(both2[i], y2[i]) << i;
                }
            }
        }
    }
}

TEST(UntangleSolve, NonFiniteSystemsFail) {
    for (int n : {100, 600}) {
        SCOPED_TRACE(n);
        const bd::SparseMatrix A = BandMatrix(n, 5);
        bd::Vector b = bd::Vector::Ones(n), x1, x2;
        for (bool force : {false, true})
            EXPECT_FALSE(bd::SolveLinearSPDMatrix(A, b, b, x1, x2, nullptr, nullptr, force, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr));
        const bd::SparseMatrix B = BandMatrix(n);
        bd::Vector bad = b;
        bad[3] = INFINITY;
        EXPECT_FALSE(bd::SolveLinearSPDMatrix(B, bad, b, x1, x2, nullptr, nullptr, true, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr));
    }
    // A zero right-hand side from a zero start stays zero and succeeds.
    const bd::SparseMatrix A = BandMatrix(50);
    bd::Vector z = bd::Vector::Zero(50), x1, x2;
    EXPECT_TRUE(bd::SolveLinearSPDMatrix(A, z, z, x1, x2, nullptr, nullptr, true, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(x1.norm(), 0.0);
}

UntangleIsland FlatRectangle() {
    UntangleIsland m = plyra::testing::MakeGrid("rect", 8, 4, false, [](double s, double t) {
        return Eigen::Vector3d(2 * s, t, 5.0);
    });
    for (auto& p : m.uv) p = Eigen::Vector2d(NAN, NAN);
    return m;
}

TEST(UntangleLayouts, LscmAndPlanarLayAFlatRectangleAtTrueScale) {
    const UntangleIsland m = FlatRectangle();
    bu::Layout lscm = m.uv, planar = m.uv;
    ASSERT_TRUE(bu::ComputeFreeBoundaryLSCM(m.n, m.positions, m.i0, m.i1, m.i2, m.boundary, lscm,
                                            false, false));
    ASSERT_TRUE(bu::ComputeBestFitPlanarProjection(m.n, m.positions, m.i0, m.i1, m.i2, planar,
                                                   false, false));
    for (const bu::Layout* L : {&lscm, &planar}) {
        const bu::TriangleAnalysis a = bu::AnalyzeTriangles(*L, m.i0, m.i1, m.i2);
        EXPECT_NEAR(a.absArea, 2.0, 1e-6);
        EXPECT_NEAR(a.signedArea, 2.0, 1e-6);
        Eigen::Vector2d c = Eigen::Vector2d::Zero();
        for (const auto& p : *L) c += p;
        c /= double(m.n);
        EXPECT_NEAR(c.x(), 0.5, 1e-9);
        EXPECT_NEAR(c.y(), 0.5, 1e-9);
        for (size_t t = 0; t < m.i0.size(); ++t)  // every edge keeps its 3D length
            EXPECT_NEAR(((*L)[m.i1[t]] - (*L)[m.i0[t]]).norm(),
                        (m.positions[m.i1[t]] - m.positions[m.i0[t]]).norm(), 1e-6);
    }
}

TEST(UntangleLayouts, NormalizeIgnoresNonFinitePoints) {
    const UntangleIsland m = plyra::testing::Disc(60);
    bu::Layout uv = m.uv;
    uv.push_back(Eigen::Vector2d(NAN, 1.0));  // a point no triangle uses
    bd::NormalizeUVLayout(uint32_t(uv.size()), uv, m.i0, m.i1, m.i2, 3.0, {2.0, 2.0}, true);
    for (const auto& p : uv) EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
    EXPECT_NEAR(bu::AnalyzeTriangles(uv, m.i0, m.i1, m.i2).absArea, 3.0, 1e-9);
    EXPECT_EQ(uv.back(), Eigen::Vector2d(2.0, 2.0));
}

TEST(UntangleLayouts, TutteOnADiscWithHolesIsFoldFree) {
    UntangleIsland m = plyra::testing::Annulus(600);
    for (auto& p : m.uv) p = Eigen::Vector2d::Zero();  // unusable input: 3D sizes it
    bu::TutteBuildInfo info;
    bu::Layout uv = m.uv;
    ASSERT_TRUE(bu::ComputeConvexTutteEmbedding(m.n, m.positions, m.i0, m.i1, m.i2, m.boundary, uv, &info));
    EXPECT_EQ(info.holeLoops.size(), 1u);
    EXPECT_EQ(info.holeCenters.size(), 1u);
    EXPECT_FALSE(info.usedInputLayout);
    const auto v = plyra::testing::JudgeLayout(uv, m.i0, m.i1, m.i2, m.boundary);
    EXPECT_EQ(v.nonPositive, 0u);
    EXPECT_EQ(v.crossings, 0u);
    // Every outer vertex on the circle.
    for (uint32_t o : info.boundaryLoop) EXPECT_NEAR((uv[o] - info.center).norm(), info.radius, 1e-9);
}

// Nodes that no triangle or hole joins to the outer loop are held at the
// centre; everything joined to it is laid out as without them (no hole:
// a hole's ties are weighted by the mean over all triangles).
TEST(UntangleLayouts, TuttePartsApartFromTheOuterLoopStayAtTheCentre) {
    UntangleIsland alone = plyra::testing::Disc(400);
    // A usable start (its plane's layout) sizes and turns the circle; the
    // mean edge the weights scale by is kept by a regular tetrahedron of
    // that edge, laid at the start's centroid with no area.
    Eigen::Vector2d c = Eigen::Vector2d::Zero();
    for (uint32_t v = 0; v < alone.n; ++v) {
        alone.uv[v] = alone.positions[v].head<2>();
        c += alone.uv[v];
    }
    c /= double(alone.n);
    double edges = 0.0;
    for (size_t t = 0; t < alone.i0.size(); ++t) edges += (alone.positions[alone.i1[t]] - alone.positions[alone.i0[t]]).norm();
    const double e = edges / double(alone.i0.size());
    UntangleIsland m = alone;
    // A closed tetrahedron beside the disc: no border, no path to it.
    const uint32_t b = m.n;
    const Eigen::Vector3d o(3.0, 0.0, 0.0);
    m.positions.push_back(o + e * Eigen::Vector3d(1, 1, 1) / std::sqrt(8.0));
    m.positions.push_back(o + e * Eigen::Vector3d(1, -1, -1) / std::sqrt(8.0));
    m.positions.push_back(o + e * Eigen::Vector3d(-1, 1, -1) / std::sqrt(8.0));
    m.positions.push_back(o + e * Eigen::Vector3d(-1, -1, 1) / std::sqrt(8.0));
    for (int k = 0; k < 4; ++k) m.uv.push_back(c);
    m.n += 4;
    plyra::testing::AddTri(m, b, b + 2, b + 1);
    plyra::testing::AddTri(m, b, b + 1, b + 3);
    plyra::testing::AddTri(m, b + 1, b + 2, b + 3);
    plyra::testing::AddTri(m, b, b + 3, b + 2);
    bu::TutteBuildInfo infoAlone, info;
    bu::Layout uvAlone = alone.uv, uv = m.uv;
    ASSERT_TRUE(bu::ComputeConvexTutteEmbedding(alone.n, alone.positions, alone.i0, alone.i1, alone.i2, alone.boundary,
                                                uvAlone, &infoAlone));
    ASSERT_TRUE(bu::ComputeConvexTutteEmbedding(m.n, m.positions, m.i0, m.i1, m.i2, m.boundary, uv, &info));
    EXPECT_TRUE(info.usedInputLayout);
    EXPECT_NEAR(info.radius, infoAlone.radius, 1e-12 * infoAlone.radius);
    for (uint32_t v = 0; v < alone.n; ++v) ASSERT_NEAR((uvAlone[v] - uv[v]).norm(), 0.0, 1e-9 * info.radius) << v;
    for (uint32_t v = b; v < m.n; ++v) EXPECT_NEAR((uv[v] - info.center).norm(), 0.0, 1e-12 * info.radius) << v;
}

TEST(UntangleLayouts, DegenerateCircleCases) {
    // Four boundary points: a 2 x 1 rectangle is no circle, a square is.
    struct Case {
        Eigen::Vector2d half;
        bool expected;
    };
    for (const Case& c : {Case{{1.0, 0.5}, false}, Case{{1.0, 1.0}, true}}) {
        bu::Layout uv;
        std::vector<Eigen::Vector3d> pos;
        const double sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
        for (int k = 0; k < 4; ++k) {
            uv.push_back({sx[k] * c.half.x(), sy[k] * c.half.y()});
            pos.push_back({4.0 * sx[k], sy[k], 0.0});  // a long 3D rectangle
        }
        EXPECT_EQ(bu::IsDegenerateTutteCircle(4, uv, pos, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}), c.expected);
    }
    // A circular UV boundary: degenerate on a long strip, not on a disc.
    for (const bool strip : {true, false}) {
        UntangleIsland m = strip ? plyra::testing::Strip(400) : plyra::testing::Disc(400);
        bu::Layout uv = m.uv;
        ASSERT_TRUE(bu::ComputeConvexTutteEmbedding(m.n, m.positions, m.i0, m.i1, m.i2, m.boundary,
                                                    uv, nullptr));
        EXPECT_EQ(bu::IsDegenerateTutteCircle(m.n, uv, m.positions, m.boundary), strip);
    }
}

TEST(UntangleSteps, MaxStepToFlipMatchesADirectRootSolve) {
    EXPECT_EQ(bd::MaxStepToFlip({0, 0}, {1, 0}, {0, 1}, {0, 0}, {0, 0}, {0, -2}), 0.5);
    EXPECT_EQ(bd::MaxStepToFlip({0, 0}, {1, 0}, {0, 1}, {1, 1}, {1, 1}, {1, 1}), 1.0);
    EXPECT_EQ(bd::MaxStepToFlip({0, 0}, {0, 1}, {1, 0}, {0, 0}, {0, 0}, {0, 0}), 0.0);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int k = 0; k < 2000; ++k) {
        Eigen::Vector2d p[3] = {{0, 0}, {1, 0}, {0.3, 1}}, d[3];
        for (auto& x : d) x = Eigen::Vector2d(u(rng), u(rng)) * 2.0;
        auto area = [&](double t) {
            const Eigen::Vector2d a = p[0] + t * d[0], b = p[1] + t * d[1], c = p[2] + t * d[2];
            return (b - a).x() * (c - a).y() - (b - a).y() * (c - a).x();
        };
        // Direct: the first sign change on a fine scan, refined by bisection.
        double ref = 1.0;
        for (int s = 1; s <= 4000; ++s) {
            const double t = s / 4000.0;
            if (area(t) <= 0.0) {
                double lo = (s - 1) / 4000.0, hi = t;
                for (int it = 0; it < 60; ++it) {
                    const double mid = 0.5 * (lo + hi);
                    (area(mid) > 0.0 ? lo : hi) = mid;
                }
                ref = hi;
                break;
            }
        }
        EXPECT_NEAR(bd::MaxStepToFlip(p[0], p[1], p[2], d[0], d[1], d[2]), ref, 1e-7) << k;
    }
}

TEST(UntangleScaffold, LinksAndLawsonFlips) {
    std::vector<bd::ScaffoldTri> tris(2);
    tris[0].verts = {0, 1, 2};
    tris[1].verts = {2, 1, 3};
    bd::LinkScaffoldAdjacency(tris, {});
    EXPECT_EQ(tris[0].adj[1], 1u);
    EXPECT_EQ(tris[0].adjEdge[1], 0);
    EXPECT_EQ(tris[1].adj[0], 0u);
    EXPECT_EQ(tris[1].adjEdge[0], 1);
    bd::LinkScaffoldAdjacency(tris, {bd::EdgeKey(1, 2)});
    EXPECT_EQ(tris[0].adj[1], bd::kNone);

    // Unit square: cot sum 0, no flip.
    std::vector<bd::ScaffoldTri> sq(2);
    sq[0].verts = {0, 1, 3};
    sq[1].verts = {1, 2, 3};
    bd::LinkScaffoldAdjacency(sq, {});
    EXPECT_FALSE(bd::LawsonFlipScaffold(sq, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}, 1.0));

    // Flat pair across edge 0-1: cot sum -4.8, flips.
    std::vector<bd::ScaffoldTri> fl(2);
    fl[0].verts = {0, 1, 2};
    fl[1].verts = {1, 0, 3};
    bd::LinkScaffoldAdjacency(fl, {});
    const bu::Layout uv = {{0, 0}, {2, 0}, {1, 0.2}, {1, -0.2}};
    ASSERT_TRUE(bd::LawsonFlipScaffold(fl, uv, {}, 1.0));
    EXPECT_EQ(fl[0].verts, (std::array<uint32_t, 3>{3, 1, 2}));
    EXPECT_EQ(fl[1].verts, (std::array<uint32_t, 3>{2, 0, 3}));
    // A protected vertex with three triangles keeps them.
    std::vector<bd::ScaffoldTri> pr(2);
    pr[0].verts = {0, 1, 2};
    pr[1].verts = {1, 0, 3};
    bd::LinkScaffoldAdjacency(pr, {});
    EXPECT_FALSE(bd::LawsonFlipScaffold(pr, uv, {1, 1, 0, 0}, 1.0));
}

TEST(UntangleScaffold, RingSizesRadiusAndOrientation) {
    struct Case {
        size_t loop, ring;
        double diagonal, radius;
    };
    for (const Case& c : {Case{10, 24, 2.0, 10.0}, Case{50, 50, 5.0, 15.0}, Case{200, 96, 2.0, 10.0}}) {
        SCOPED_TRACE(c.loop);
        bu::TutteBuildInfo info;
        bu::Layout island;
        for (size_t k = 0; k < c.loop; ++k) {
            const double a = 6.283185307179586 * double(k) / double(c.loop);
            island.push_back({std::cos(a), std::sin(a)});
            info.boundaryLoop.push_back(uint32_t(k));
            info.boundaryParams.push_back(double(k) / double(c.loop));
        }
        bd::ScaffoldBuild sb;
        bd::BuildScaffold(uint32_t(c.loop), island, info, c.diagonal, 10.0, c.loop, sb);
        EXPECT_EQ(sb.combined.size(), c.loop + c.ring);
        EXPECT_NEAR(sb.combined.back().norm(), c.radius, 1e-12);
        for (const auto& t : sb.tris) {
            const auto &a = sb.combined[t.verts[0]], &b = sb.combined[t.verts[1]], &d = sb.combined[t.verts[2]];
            EXPECT_GT(bd::Cross2(b - a, d - a), 0.0);
        }
        if (c.loop == c.ring) {
            EXPECT_EQ(sb.tris.size(), 2 * c.ring);
        }
    }
}

bd::ScaledRestData RestOf(const UntangleIsland& m) {
    bd::ScaledRestData rest;
    bd::BuildScaledRestData(m.n, m.positions, m.i0, m.i1, m.i2, nullptr, nullptr, nullptr, nullptr,
                            nullptr, m.uv, bu::UntangleConfig{}, rest);
    return rest;
}

TEST(UntangleBarrier, NeverFlipsAndConvergesNoEarlierThanTheNinthStep) {
    UntangleIsland m = plyra::testing::Disc(300);
    for (auto& p : m.uv) p = Eigen::Vector2d(p.x() * 1.8, p.y() * 0.6 + 0.2 * p.x() * p.x());
    const bd::ScaledRestData rest = RestOf(m);
    bu::SanitizeBoundaryEdges(m.boundary);
    bu::Layout uv = m.uv;
    std::vector<bd::ScaffoldTri> none;
    bd::BarrierTrace trace;
    const int s = bd::RunBarrierSlimLoop(m.n, m.i0, m.i1, m.i2, rest, m.boundary, none, {}, {}, uv,
                                         60, 60, 0.0025, true, &trace);
    EXPECT_GT(s, 0);
    const auto v = plyra::testing::JudgeLayout(uv, m.i0, m.i1, m.i2, m.boundary);
    EXPECT_TRUE(v.Valid());
    ASSERT_GT(trace.acceptedAtConvergence, 0);
    EXPECT_GE(trace.acceptedAtConvergence, 9);
}

// Each step's singular values come from the energy of the step before
// where the barrier was on: they must be the ones its layout gives, through
// a stretch where the barrier is on and where it is off.
TEST(UntangleBarrier, EveryStepStartsFromTheSingularValuesOfItsOwnLayout) {
    UntangleIsland m = plyra::testing::Disc(300);
    // The disc squeezed to a twentieth across: its triangles start below
    // the barrier's threshold and the relax lifts them past it.
    for (auto& p : m.uv) p.y() *= 0.05;
    const bd::ScaledRestData rest = RestOf(m);
    bu::SanitizeBoundaryEdges(m.boundary);
    bu::Layout uv = m.uv;
    std::vector<bd::ScaffoldTri> none;
    bd::BarrierTrace trace;
    ASSERT_GT(bd::RunBarrierSlimLoop(m.n, m.i0, m.i1, m.i2, rest, m.boundary, none, {}, {}, uv, 40, 40,
                                     0.0025, true, &trace),
              0);
    ASSERT_EQ(trace.starts.size(), trace.smallestSingular.size());
    ASSERT_GE(trace.starts.size(), 3u);
    bool barrierOn = false, barrierOff = false;
    for (size_t k = 0; k < trace.starts.size(); ++k) {
        const bu::Layout& L = trace.starts[k];
        double sigma = 1.0;
        for (size_t t = 0; t < m.i0.size(); ++t) {
            const double s2 = bd::SignedSvdOf(bd::TriJacobian(rest, t, L[m.i0[t]], L[m.i1[t]], L[m.i2[t]])).s2;
            if (s2 < sigma) sigma = s2;
        }
        EXPECT_EQ(sigma, trace.smallestSingular[k]) << "step " << k;
        (sigma < 0.07 ? barrierOn : barrierOff) = true;
    }
    EXPECT_TRUE(barrierOn);
    EXPECT_TRUE(barrierOff);
}

TEST(UntangleBarrier, RejectedStepsRaiseTheDampingUntilTheBlockEnds) {
    UntangleIsland m = plyra::testing::Disc(200);
    for (auto& p : m.uv) p *= 1.3;
    const bd::ScaledRestData rest = RestOf(m);
    // A boundary list whose first two edges cross: with the guard asked for,
    // every trial is rejected.
    uint32_t lo = 0, hi = 0, bottom = 0, top = 0;
    for (uint32_t v = 0; v < m.n; ++v) {
        if (m.uv[v].x() < m.uv[lo].x()) lo = v;
        if (m.uv[v].x() > m.uv[hi].x()) hi = v;
        if (m.uv[v].y() < m.uv[bottom].y()) bottom = v;
        if (m.uv[v].y() > m.uv[top].y()) top = v;
    }
    const bd::Edges crossing = {{lo, hi}, {bottom, top}, {m.i0[0], m.i1[0]}};
    ASSERT_TRUE(bu::HasBoundarySelfIntersections(m.uv, crossing, true));
    bu::Layout uv = m.uv;
    std::vector<bd::ScaffoldTri> none;
    bd::BarrierTrace trace;
    EXPECT_EQ(bd::RunBarrierSlimLoop(m.n, m.i0, m.i1, m.i2, rest, crossing, none, {}, {}, uv, 10, 10,
                                     0.0025, true, &trace),
              0);
    EXPECT_EQ(trace.dampingAfterReject, (std::vector<double>{8, 64, 512, 4096, 4096}));
    EXPECT_TRUE(plyra::testing::SameBits(uv, m.uv));
}

TEST(UntangleBarrier, AllFixedOrNoBudgetLeavesTheLayout) {
    UntangleIsland m = plyra::testing::Disc(100);
    const bd::ScaledRestData rest = RestOf(m);
    bu::Layout uv = m.uv;
    std::vector<bd::ScaffoldTri> none;
    EXPECT_EQ(bd::RunBarrierSlimLoop(m.n, m.i0, m.i1, m.i2, rest, m.boundary, none,
                                     std::vector<uint8_t>(m.n, 1), {}, uv, 10, 3, 0.0025, true),
              0);
    EXPECT_EQ(bd::RunBarrierSlimLoop(m.n, m.i0, m.i1, m.i2, rest, m.boundary, none, {}, {}, uv, 0, 3,
                                     0.0025, true),
              0);
    EXPECT_TRUE(plyra::testing::SameBits(uv, m.uv));
}

// A job's cancel, raised as the thread's scope, ends the iterative solves
// at their next step: the solve fails at once instead of running to its
// tolerance (and then on into the conjugate-gradient fallback), and the
// relaxation loops built on them take no step and leave the layout as it
// was. A large island's untangle spent tens of seconds in these loops
// after an Esc. Unraised, the same calls succeed.
TEST(UntangleSolve, ARaisedCancelEndsTheIterativeSolvesAtTheirNextStep) {
    struct Case {
        int n;
        bool forceIterative;  // 40000 rows: the multigrid; 400 forced: Jacobi CG
    } cases[] = {{40000, false}, {400, true}};
    for (const Case& c : cases)
        for (const bool raised : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.n << (raised ? " raised" : " unraised"));
            const bd::SparseMatrix A = BandMatrix(c.n);
            bd::Vector b1(c.n), b2(c.n);
            for (int i = 0; i < c.n; ++i) {
                b1[i] = std::sin(0.01 * i);
                b2[i] = 1.0 + std::cos(0.003 * i);
            }
            std::atomic<bool> flag{raised};
            const vesk_uv::compute::ScopedComputeCancel scope(&flag);
            bd::Vector x1, x2;
            EXPECT_EQ(bd::SolveLinearSPDMatrix(A, b1, b2, x1, x2, nullptr, nullptr, c.forceIterative, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr),
                      !raised);
        }
    for (const bool raised : {false, true}) {
        SCOPED_TRACE(raised ? "relax raised" : "relax unraised");
        UntangleIsland m = plyra::testing::Disc(400);
        plyra::testing::InjectPockets(m, 2);
        const bd::ScaledRestData rest = RestOf(plyra::testing::Disc(400));
        std::atomic<bool> flag{raised};
        const vesk_uv::compute::ScopedComputeCancel scope(&flag);
        bu::Layout relaxed = m.uv;
        EXPECT_EQ(bd::RelaxMixedOrientationLoop(m.n, m.i0, m.i1, m.i2, rest, relaxed, 12), !raised);
        EXPECT_EQ(plyra::testing::SameBits(relaxed, m.uv), raised);
    }
}

TEST(UntangleRepairs, PocketHealingAndMixedRelaxOnlyImprove) {
    UntangleIsland m = plyra::testing::Disc(400);
    plyra::testing::InjectPockets(m, 2);
    bu::SanitizeBoundaryEdges(m.boundary);
    const uint32_t before = uint32_t(bu::AnalyzeTriangles(m.uv, m.i0, m.i1, m.i2).negativeCount);
    ASSERT_GT(before, 0u);
    bu::Layout healed = m.uv;
    ASSERT_TRUE(bu::PreHealLocalizedPockets(m.n, m.i0, m.i1, m.i2, m.boundary, healed, 2, 24));
    EXPECT_LT(uint32_t(bu::AnalyzeTriangles(healed, m.i0, m.i1, m.i2).negativeCount), before);
    bu::Layout relaxed = m.uv;
    const bd::ScaledRestData rest = RestOf(plyra::testing::Disc(400));
    ASSERT_TRUE(bd::RelaxMixedOrientationLoop(m.n, m.i0, m.i1, m.i2, rest, relaxed, 12));
    const bu::TriangleAnalysis a = bu::AnalyzeTriangles(relaxed, m.i0, m.i1, m.i2);
    EXPECT_LE(uint32_t(a.negativeCount + a.degenerateCount), before);
    // Nothing to heal: false and untouched.
    const UntangleIsland clean = plyra::testing::Disc(100);
    bu::Layout same = clean.uv;
    EXPECT_FALSE(bu::PreHealLocalizedPockets(clean.n, clean.i0, clean.i1, clean.i2, clean.boundary,
                                             same, 2, 24));
    EXPECT_TRUE(plyra::testing::SameBits(same, clean.uv));
}

TEST(UntangleLadder, RepairRungEligibility) {
    auto analysis = [](int32_t neg, double signedArea, double absArea) {
        bu::TriangleAnalysis a;
        a.negativeCount = neg;
        a.positiveCount = 100 - neg;
        a.signedArea = signedArea;
        a.absArea = absArea;
        return a;
    };
    bu::UntangleConfig cfg{24, 3, 0.0025, 10.0, false, true, true, false, true, true};
    EXPECT_TRUE(bd::RepairRungEligible(analysis(10, 0.8, 1.0), 100, false, cfg));
    EXPECT_FALSE(bd::RepairRungEligible(analysis(11, 0.8, 1.0), 100, false, cfg));
    EXPECT_FALSE(bd::RepairRungEligible(analysis(0, 1.0, 1.0), 100, true, cfg));   // a crossing
    EXPECT_FALSE(bd::RepairRungEligible(analysis(5, 0.5, 1.0), 100, false, cfg));  // mostly mirrored
    EXPECT_FALSE(bd::RepairRungEligible(analysis(0, 1e-13, 1e-13), 100, false, cfg));
    cfg.startFromPlanarProjection = true;
    EXPECT_FALSE(bd::RepairRungEligible(analysis(0, 1.0, 1.0), 100, false, cfg));
    // One triangle folding in single precision: taken from 10000 triangles on.
    EXPECT_TRUE(bd::RepairRungToleratesFloatFlips(10000, 1, 6, 8.0));
    EXPECT_FALSE(bd::RepairRungToleratesFloatFlips(9999, 1, 6, 8.0));
    EXPECT_FALSE(bd::RepairRungToleratesFloatFlips(10000, 1, 5, 8.0));
    EXPECT_FALSE(bd::RepairRungToleratesFloatFlips(10000, 1, 6, 8.5));
}

// The layout with every triangle clockwise (mirrored when it is not), so the
// repair rung is not eligible and, without the planar start, the ladder goes
// on to LSCM and the Tutte layout.
UntangleIsland Mirrored(UntangleIsland m) {
    if (bu::AnalyzeTriangles(m.uv, m.i0, m.i1, m.i2).signedArea > 0.0)
        for (auto& p : m.uv) p.x() = -p.x();
    const bu::TriangleAnalysis a = bu::AnalyzeTriangles(m.uv, m.i0, m.i1, m.i2);
    EXPECT_EQ(a.positiveCount, 0);
    return m;
}

const bu::UntangleConfig kWholeSelection{24, 3, 0.0025, 10.0, false, true, true, false, true, true};

TEST(UntangleLadder, HolesKeepTheRescaledTutteLayoutAroundTheScaffold) {
    // An annulus without 3D positions: no planar or LSCM candidate, so the
    // scaffold phase is reached, and its Tutte layout has a hole.
    UntangleIsland m = Mirrored(plyra::testing::Annulus(400));
    m.positions.clear();
    bu::Layout uv = m.uv;
    bd::LadderTrace trace;
    const bool ok = bd::RunUntangleLadder(m.n, m.positions, m.i0, m.i1, m.i2, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, m.boundary, uv, kWholeSelection, &trace);
    EXPECT_FALSE(trace.lscmTried);
    ASSERT_TRUE(trace.tutteClean);
    EXPECT_TRUE(trace.tutteHasHoles);
    EXPECT_FALSE(trace.tutteBarrierRun);
    EXPECT_TRUE(trace.arapGood);  // a clean ARAP result exists, and is still not taken
    EXPECT_FALSE(trace.scaffoldStartIsArap);
    ASSERT_TRUE(trace.scaffoldRun);
    EXPECT_TRUE(trace.refinementRun);

    // The scaffold's inner layout is the Tutte layout rescaled to the target
    // area about the Tutte centre, bit for bit.
    bd::Edges boundary = m.boundary;
    bu::SanitizeBoundaryEdges(boundary);
    bd::ScaledRestData rest;
    bd::BuildScaledRestData(m.n, m.positions, m.i0, m.i1, m.i2, nullptr, nullptr, nullptr, nullptr,
                            nullptr, m.uv, kWholeSelection, rest);
    bu::Layout tutte = m.uv;
    bu::TutteBuildInfo info;
    ASSERT_TRUE(bu::ComputeConvexTutteEmbedding(m.n, m.positions, m.i0, m.i1, m.i2, boundary, tutte, &info));
    const double area = bu::AnalyzeTriangles(tutte, m.i0, m.i1, m.i2).absArea;
    const double s = std::sqrt(std::max(rest.targetArea, 1e-18) / std::max(area, 1e-18));
    ASSERT_GT(std::abs(s - 1.0), 1e-4);  // the rescale really happens
    for (auto& p : tutte) p = info.center + s * (p - info.center);
    EXPECT_TRUE(plyra::testing::SameBits(trace.scaffoldStart, tutte));

    if (ok) EXPECT_TRUE(plyra::testing::JudgeLayout(uv, m.i0, m.i1, m.i2, m.boundary).Valid());
    else EXPECT_TRUE(plyra::testing::SameBits(uv, m.uv));
}

TEST(UntangleLadder, AnEmptyBoundarySkipsLscmAndTheScaffoldRefinement) {
    const UntangleIsland m = Mirrored(plyra::testing::Disc(200));
    {
        // With its boundary the mirrored disc is rebuilt by the LSCM rung.
        bu::Layout uv = m.uv;
        bd::LadderTrace trace;
        ASSERT_TRUE(bd::RunUntangleLadder(m.n, m.positions, m.i0, m.i1, m.i2, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, m.boundary, uv, kWholeSelection, &trace));
        EXPECT_TRUE(trace.lscmTried);
        EXPECT_TRUE(plyra::testing::JudgeLayout(uv, m.i0, m.i1, m.i2, m.boundary).Valid());
    }
    for (const bu::UntangleConfig& cfg :
         {kWholeSelection, bu::UntangleConfig{30, 3, 0.0025, 10.0, false, false, false, true, true, false}}) {
        bu::Layout uv = m.uv;
        bd::LadderTrace trace;
        const bool ok = bd::RunUntangleLadder(m.n, m.positions, m.i0, m.i1, m.i2, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, {}, uv, cfg, &trace);
        EXPECT_FALSE(trace.lscmTried);
        EXPECT_FALSE(trace.tutteClean);  // no loop to put on a circle
        EXPECT_FALSE(trace.scaffoldRun);
        EXPECT_FALSE(trace.refinementRun);
        if (ok) EXPECT_TRUE(plyra::testing::JudgeLayout(uv, m.i0, m.i1, m.i2, {}).Valid());
        else EXPECT_TRUE(plyra::testing::SameBits(uv, m.uv));
    }
}

TEST(UntangleLadder, ClosedIslandsAndFoldedPiecesFailUntouched) {
    // A closed octahedron: no boundary, so no LSCM and no Tutte layout; the
    // folded input is not improved and the call gives up.
    UntangleIsland m;
    m.positions = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    m.n = 6;
    const uint32_t f[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                              {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    for (const auto& t : f) plyra::testing::AddTri(m, t[0], t[1], t[2]);
    for (uint32_t v = 0; v < m.n; ++v) m.uv.push_back(m.positions[v].head<2>());
    for (const bu::UntangleConfig& cfg :
         {bu::UntangleConfig{30, 3, 0.0025, 10.0, false, false, false, true, true, false},
          bu::UntangleConfig{24, 3, 0.0025, 10.0, false, true, true, false, false, true}}) {
        bu::Layout uv = m.uv;
        if (!bu::UntangleAndRelaxScaffold(m.n, m.positions, m.i0, m.i1, m.i2, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, {}, uv, cfg)) {
            EXPECT_TRUE(plyra::testing::SameBits(uv, m.uv));
        } else {
            EXPECT_TRUE(plyra::testing::JudgeLayout(uv, m.i0, m.i1, m.i2, {}).Valid());
        }
    }
}

TEST(UntangleLadder, FloatCheckRoundsToSinglePrecision) {
    // A sliver that is counter-clockwise in double but collapses in float.
    const bu::Layout uv = {{0, 0}, {1, 0}, {0.5, 1e-9}};
    bu::Layout rounded;
    uint32_t bad = 0;
    bool boundaryBad = false;
    bd::EvaluateFloat32Layout(3, uv, {0}, {1}, {2}, {{0, 1}, {1, 2}, {2, 0}}, rounded, bad, boundaryBad);
    EXPECT_EQ(bad, 0u);  // 1e-9 survives in float
    const bu::Layout thin = {{1000, 0}, {1001, 0}, {1000.5, 1e-6}};
    bd::EvaluateFloat32Layout(3, thin, {0}, {1}, {2}, {{0, 1}, {1, 2}, {2, 0}}, rounded, bad, boundaryBad);
    EXPECT_EQ(bad, 0u);
    const bu::Layout flat = {{1000, 0}, {1000.00001, 1e-12}, {1000.00002, 3e-12}};
    bd::EvaluateFloat32Layout(3, flat, {0}, {1}, {2}, {{0, 1}, {1, 2}, {2, 0}}, rounded, bad, boundaryBad);
    EXPECT_EQ(bad, 1u);
    EXPECT_EQ(rounded[1].x(), double(float(1000.00001)));
}

}  // namespace

namespace {

// Random segment soups (every segment with its own two points, so no
// hairpins): the early-exit scan, the collecting scan and a brute-force pair
// test agree whichever path (sweep, grid, long segments, crowded fallback)
// the scan takes.
TEST(UntangleScan, SweepGridAndLongSegmentPathsAgree) {
    struct Case {
        int shortSegs, longSegs;
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (const Case& c : {Case{200, 0}, Case{400, 0}, Case{400, 1}, Case{400, 70}}) {
        for (int trial = 0; trial < 12; ++trial) {
            SCOPED_TRACE(std::to_string(c.shortSegs) + "/" + std::to_string(c.longSegs) + " #" +
                         std::to_string(trial));
            bu::Layout uv;
            bd::Edges edges;
            const double len = 0.004 + 0.002 * trial;
            for (int k = 0; k < c.shortSegs + c.longSegs; ++k) {
                const Eigen::Vector2d a(u(rng), u(rng));
                const double ang = 6.283185307179586 * u(rng);
                const double l = k < c.shortSegs ? len : 0.7;
                uv.push_back(a);
                uv.push_back(a + l * Eigen::Vector2d(std::cos(ang), std::sin(ang)));
                edges.push_back({uint32_t(2 * k), uint32_t(2 * k + 1)});
            }
            const auto ref = plyra::testing::JudgeLayout(uv, {}, {}, {}, edges);
            EXPECT_EQ(bu::HasBoundarySelfIntersections(uv, edges, true), ref.crossings > 0);
            std::vector<uint32_t> verts;
            EXPECT_EQ(bu::FindBoundarySelfIntersectionVertices(uv, edges, verts, -0.99999999, 0.0,
                                                               nullptr, true),
                      ref.crossings > 0);
            EXPECT_EQ(verts.empty(), ref.crossings == 0);
        }
    }
}

TEST(UntangleScan, WrappersAndLoops) {
    const bu::Layout square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const bd::Edges loop = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    double span = -1.0;
    EXPECT_FALSE(bu::HasBoundarySelfIntersectionsWithSpan(square, loop, -0.99999999, 0.0, span, true));
    EXPECT_EQ(span, 1.0);
    EXPECT_FALSE(bu::HasAdjacentBoundaryHairpins(square, loop, -0.99999999, true));
    // A spike: 1 -> 2 -> 1 turns straight back.
    const bu::Layout spike = {{0, 0}, {1, 0}, {2, 0}, {1, 1}};
    EXPECT_TRUE(bu::HasAdjacentBoundaryHairpins(spike, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {1, 3}}, 0.0, true));
    // Touching only at an end point: a defect only with a margin.
    const bu::Layout touch = {{0, 0}, {2, 0}, {1, 0}, {1, 1}, {5, 5}, {6, 5}};
    const bd::Edges te = {{0, 1}, {2, 3}, {4, 5}};
    EXPECT_FALSE(bu::HasBoundarySelfIntersectionsWithMargin(touch, te, -0.99999999, 0.0, true));
    EXPECT_TRUE(bu::HasBoundarySelfIntersectionsWithMargin(touch, te, -0.99999999, 0.01, true));
    // Bow-tie: the crossing edges' end points and three chaining links.
    const bu::Layout bow = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
    std::vector<uint32_t> verts;
    bd::Edges links;
    EXPECT_TRUE(bu::FindBoundarySelfIntersectionVertices(bow, loop, verts, -0.99999999, 0.0, &links, true));
    EXPECT_EQ(verts, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(links.size(), 3u);

    std::vector<std::vector<uint32_t>> loops;
    EXPECT_TRUE(bu::ExtractSimpleBoundaryLoops(3, {{0, 1}, {1, 2}, {2, 0}}, loops));
    EXPECT_EQ(loops, (std::vector<std::vector<uint32_t>>{{0, 1, 2}}));
    EXPECT_FALSE(bu::ExtractSimpleBoundaryLoops(2, {{0, 1}, {1, 2}, {2, 0}}, loops));
    EXPECT_TRUE(loops.empty());
    EXPECT_TRUE(bu::ExtractSimpleBoundaryLoops(5, {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {3, 4}, {4, 0}}, loops));
    EXPECT_EQ(loops, (std::vector<std::vector<uint32_t>>{{0, 1, 2}, {0, 3, 4}}));
    EXPECT_FALSE(bu::ExtractSimpleBoundaryLoops(4, {{0, 1}, {1, 2}, {2, 3}}, loops));
    EXPECT_TRUE(bu::ExtractSimpleBoundaryLoops(4, {{0, 1}, {1, 2}, {2, 0}, {2, 9}}, loops));
    EXPECT_EQ(loops.size(), 1u);
}

}  // namespace
