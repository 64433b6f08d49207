// The per-island SLIM solver end to end and its building blocks.

#include <gtest/gtest.h>
#include <omp.h>

#include <Eigen/LU>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>
#include <numbers>
#include <optional>
#include <vector>

#include "bench/slim_shapes.h"
#include "core/compute/compute_backend_manager.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/history/uv_constraint_manager.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/base/width_thread.h"
#include "core/solvers/chunk_team.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/unwrap/relax_in_turn.h"
#include "core/solvers/untangle/bijective_untangler.h"
#include "tests/core/compute/cpu_test_compute.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;
using slim_shapes::Faces;
using slim_shapes::Shape;
using Vec2 = Eigen::Vector2d;

namespace {

// A shape with its uniform Tutte start (flip-free, distorted).
SharedMesh ShapeMesh(Shape s, Faces f, uint64_t tris) {
    const slim_shapes::Surface surf = slim_shapes::MakeSurface(s, f, tris);
    return slim_shapes::ToMesh(surf, slim_shapes::TutteStart(surf));
}

// Island positions as the mesh stores them (float, through the first loop).
std::vector<Vec2> StoredLayout(const SlimOptimizer& o, const SlimOptimizer::Island& is, const SharedMesh& m) {
    std::vector<Vec2> x(is.vertexWedges.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const uint32_t l = o.wedgeLoops[o.wedgeLoopOffsets[is.vertexWedges[i]]];
        x[i] = Vec2(m.uvs[2 * l], m.uvs[2 * l + 1]);
    }
    return x;
}

int StoredFlips(const SlimOptimizer& o, const SharedMesh& m) {
    int n = 0;
    for (const auto& is : o.islands) {
        const std::vector<Vec2> x = StoredLayout(o, is, m);
        for (size_t t = 0; t < is.tris.vert0.size(); ++t) {
            const double a = slim_detail::DoubledArea(is.tris, t, x);
            if (is.mirrored ? a >= 0 : a <= 0) ++n;
        }
    }
    return n;
}

double IslandEnergy(const SlimOptimizer& o, size_t k = 0) {
    int f = 0;
    return o.ComputeIslandEnergy(o.islands[k], o.islands[k].positions, 0.0, f, false);
}

double RestArea(const SlimOptimizer::Island& is) {
    double a = 0.0;
    for (double x : is.tris.restArea) a += x;
    return a;
}

// Sheared (but flip-free) copy of a grid's planar UVs.
SharedMesh ShearedGrid(int nx, int ny, double cell = 1.0, double uvScale = 0.1, double offU = 0.0) {
    Builder b;
    AddGrid(b, nx, ny, 0, 0, cell, uvScale, offU, 0);
    SharedMesh m = Finish(b);
    for (uint32_t l = 0; l < m.L; ++l) {
        const float u = m.uvs[2 * l] - float(offU), v = m.uvs[2 * l + 1];
        m.uvs[2 * l] = float(offU) + u + 0.4f * v + 0.3f * u * u / float(nx * cell * uvScale);
    }
    return m;
}

// Corners of one vertex whose UV differs from the vertex's first corner (the
// fixtures weld every vertex, so each such corner is a torn weld).
int TornWelds(const SharedMesh& m) {
    std::vector<int> first(m.V, -1);
    int torn = 0;
    for (uint32_t l = 0; l < m.L; ++l) {
        const int v = (*m.loop_verts)[l];
        if (first[v] < 0) {
            first[v] = int(l);
            continue;
        }
        if (m.uvs[2 * l] != m.uvs[2 * first[v]] || m.uvs[2 * l + 1] != m.uvs[2 * first[v] + 1]) ++torn;
    }
    return torn;
}

// A 36 x 28 grid parted by a seam loop into two islands, its UVs waved a
// little along u so that a relax has somewhere to go.
SharedMesh WavyGridInASeamLoop() {
    GridOptions g;
    g.seamLoop = true;
    SharedMesh m = MakeGrid(36, 28, g);
    for (uint32_t l = 0; l < m.L; ++l) {
        float& u = m.uvs[2ull * l];
        const float v = m.uvs[2ull * l + 1];
        u += 0.04f * std::sin(3.14159265f * v) * u;
    }
    return m;
}

}  // namespace

TEST(SlimSvd, ClosedFormCases) {
    struct Case {
        double J[2][2];
        double s1, s2;
    };
    const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6);
    const Case cases[] = {
        {{{1, 0}, {0, 1}}, 1, 1},   {{{c, -s}, {s, c}}, 1, 1}, {{{2, 0}, {0, 0.5}}, 2, 0.5},
        {{{1, 0}, {0, -1}}, 1, -1}, {{{0, 0}, {0, 0}}, 0, 0},  {{{0.3, -1.2}, {2.5, 0.7}}, NAN, NAN},
    };
    for (const Case& k : cases) {
        double s1, s2, R[2][2], U[2][2], V[2][2];
        SlimOptimizer::ComputeSVD2x2(k.J, s1, s2, R, U, V);
        if (!std::isnan(k.s1)) {
            EXPECT_NEAR(s1, k.s1, 1e-12);
            EXPECT_NEAR(s2, k.s2, 1e-12);
        }
        const Eigen::Matrix2d Um{{U[0][0], U[0][1]}, {U[1][0], U[1][1]}}, Vm{{V[0][0], V[0][1]}, {V[1][0], V[1][1]}};
        const Eigen::Matrix2d Jm{{k.J[0][0], k.J[0][1]}, {k.J[1][0], k.J[1][1]}};
        const Eigen::Matrix2d back = Um * Eigen::Vector2d(s1, s2).asDiagonal() * Vm.transpose();
        EXPECT_LT((back - Jm).norm(), 1e-12);
        const Eigen::Matrix2d Rm{{R[0][0], R[0][1]}, {R[1][0], R[1][1]}};
        EXPECT_LT((Rm - Um * Vm.transpose()).norm(), 1e-12);
        EXPECT_EQ(s2 < 0, Jm.determinant() < 0);
    }
    const double bad[2][2] = {{NAN, 0}, {0, 1}};
    double s1, s2, R[2][2], U[2][2], V[2][2];
    SlimOptimizer::ComputeSVD2x2(bad, s1, s2, R, U, V);
    EXPECT_EQ(s1, 1.0);
    EXPECT_EQ(s2, 1.0);
    EXPECT_EQ(R[0][0], 1.0);
    const float jf[2][2] = {{2.f, 0.f}, {0.f, 0.5f}};
    float f1, f2, Rf[2][2], Uf[2][2], Vf[2][2];
    SlimOptimizer::ComputeSVD2x2(jf, f1, f2, Rf, Uf, Vf);
    EXPECT_FLOAT_EQ(f1, 2.f);
    EXPECT_FLOAT_EQ(f2, 0.5f);
}

// The island's energy is the sum over its triangles of the rest area times
// s1^2 + s2^2 + 1/s1^2 + 1/s2^2 of the layout's singular values (each held
// to [1e-8, 1e8]), whatever the scale of the layout, flipped or collapsed;
// mirrored triangles count as flipped.
TEST(SlimEnergy, TheSumOfEachTrianglesSymmetricDirichletTermAtEveryScale) {
    SharedMesh m = ShearedGrid(6, 5);
    SlimOptimizer o;
    o.Initialize(m, {});
    ASSERT_TRUE(o.initialized);
    ASSERT_EQ(o.islands.size(), 1u);
    const SlimOptimizer::Island& is = o.islands[0];
    const std::vector<Vec2> start = is.positions;
    const double c = std::cos(0.5), s = std::sin(0.5);
    const struct Case {
        const char* name;
        Eigen::Matrix2d map;
        bool mirrored;
    } cases[] = {
        {"as laid out", Eigen::Matrix2d::Identity(), false},
        {"turned", Eigen::Matrix2d{{c, -s}, {s, c}}, false},
        {"stretched", Eigen::Matrix2d{{2.0, 0.0}, {0.0, 0.5}}, false},
        {"sheared", Eigen::Matrix2d{{1.0, 3.0}, {0.0, 1.0}}, false},
        {"tiny", 1e-150 * Eigen::Matrix2d::Identity(), false},
        {"huge", 1e150 * Eigen::Matrix2d{{c, -s}, {s, c}}, false},
        {"huge and thin", Eigen::Matrix2d{{1e300, 0.0}, {0.0, 1e-300}}, false},
        {"mirrored", Eigen::Matrix2d{{-1.0, 0.0}, {0.0, 1.0}}, true},
        {"collapsed", Eigen::Matrix2d::Zero(), false},
    };
    for (const Case& k : cases) {
        std::vector<Vec2> x(start.size());
        for (size_t i = 0; i < x.size(); ++i) x[i] = k.map * start[i];
        double want = 0.0;
        int flippedWant = 0;
        for (size_t t = 0; t < is.tris.vert0.size(); ++t) {
            double j00, j01, j10, j11;
            slim_detail::TriangleJacobian(is.tris, t, x, j00, j01, j10, j11);
            const Eigen::Matrix2d J{{j00, j01}, {j10, j11}};
            // The singular values of J from those of J / its scale (the
            // roots of the eigenvalues of its Gram matrix), scaled back, so
            // that the reference itself neither overflows nor underflows.
            const double scale = std::max(J.cwiseAbs().maxCoeff(), 1e-300);
            const Eigen::Matrix2d Jn = J / scale;
            const double f = Jn.squaredNorm(), d = std::abs(Jn.determinant());
            const double n1 = std::sqrt(0.5 * (f + std::sqrt(std::max(f * f - 4.0 * d * d, 0.0))));
            const double n2 = n1 > 0.0 ? d / n1 : 0.0;
            const double s1 = std::clamp(n1 * scale, 1e-8, 1e8), s2 = std::clamp(n2 * scale, 1e-8, 1e8);
            want += is.tris.restArea[t] * (s1 * s1 + s2 * s2 + 1.0 / (s1 * s1) + 1.0 / (s2 * s2));
            if (J.determinant() <= 0.0) ++flippedWant;
        }
        for (bool parallel : {false, true}) {
            int flipped = -1;
            const double got = o.ComputeIslandEnergy(is, x, 0.0, flipped, parallel);
            ASSERT_TRUE(std::isfinite(got)) << k.name;
            EXPECT_NEAR(got, want, 1e-9 * want) << k.name;
            EXPECT_EQ(flipped, flippedWant) << k.name;
            EXPECT_EQ(flipped > 0, k.mirrored || k.map == Eigen::Matrix2d::Zero()) << k.name;
        }
    }
}

// Every shape and face kind loses energy from its flip-free start and ends
// without a flip and, strictly, without a boundary crossing in float UVs.
TEST(SlimRelax, ShapesLoseEnergyFlipFree) {
    for (Shape shape : {Shape::Disc, Shape::Cap, Shape::Cylinder, Shape::Cone})
        for (Faces faces : {Faces::Quads, Faces::Triangles}) {
            SharedMesh m = ShapeMesh(shape, faces, 800);
            SlimOptimizer o;
            o.Initialize(m, {});
            ASSERT_TRUE(o.initialized);
            ASSERT_EQ(o.islands.size(), 1u);
            EXPECT_EQ(o.tier, 1);
            const double A = RestArea(o.islands[0]);
            const double e0 = IslandEnergy(o) / (4 * A);
            ASSERT_EQ(StoredFlips(o, m), 0);
            EXPECT_FALSE(o.islands[0].startProcessed) << "a clean start is kept";
            o.Iterate(m, 30, {}, SlimAxisMode::Both, false);
            const double e1 = IslandEnergy(o) / (4 * A);
            EXPECT_LT(e1, e0 - 1e-3) << int(shape) << " " << int(faces);
            EXPECT_GE(e1, 1.0 - 1e-9);
            EXPECT_EQ(o.lastFlippedCount, 0u);
            EXPECT_EQ(StoredFlips(o, m), 0);
            EXPECT_FALSE(BijectiveUntangler::HasBoundarySelfIntersections(StoredLayout(o, o.islands[0], m),
                                                                          o.islands[0].boundaryEdges, true));
            EXPECT_STREQ(o.stallReason, "none");
        }
}

// A progress callback only watches: the relax reports after every
// iteration when one is given, yet its step schedule, tolerances and damping
// run over the whole relax either way, so the layout is the same bit for bit.
TEST(SlimRelax, AProgressCallbackDoesNotChangeTheLayout) {
    for (const bool schedule : {false, true})
        for (Shape shape : {Shape::Cap, Shape::Cone}) {
            SCOPED_TRACE(std::to_string(int(shape)) + (schedule ? " with the step schedule" : ""));
            const SharedMesh start = ShapeMesh(shape, Faces::Triangles, 1200);
            std::vector<float> uvs[2];
            int reports = 0;
            for (int watched = 0; watched < 2; ++watched) {
                SharedMesh m = start;
                SlimOptimizer o;
                o.params.stepSchedule = schedule;
                o.Initialize(m, {});
                ASSERT_TRUE(o.initialized);
                SlimOptimizer::ProgressFn progress;
                if (watched) progress = [&](int, int, float) { return ++reports > 0; };
                o.Iterate(m, 14, progress, SlimAxisMode::Both, false);
                uvs[watched] = m.uvs;
            }
            EXPECT_GT(reports, 1);
            ASSERT_EQ(uvs[0].size(), uvs[1].size());
            EXPECT_EQ(std::memcmp(uvs[0].data(), uvs[1].data(), uvs[0].size() * sizeof(float)), 0);
        }
}

// A relax run a pass a call hands each pass the energy and flip count its
// last accepted step measured; they are the layout's as it stands after the
// re-centring (on a free island and on one held by a pin), and nothing is
// handed on once the relax has returned.
TEST(SlimRelax, TheEnergyHandedToTheNextPassIsTheLayoutsOwn) {
    for (const bool pinned : {false, true}) {
        SCOPED_TRACE(pinned ? "held by a pin" : "free");
        SharedMesh m = ShapeMesh(Shape::Cap, Faces::Triangles, 1200);
        if (pinned) {
            m.pins.assign(m.L, 0);
            m.pins[0] = 1;
        }
        SlimOptimizer o;
        o.Initialize(m, {});
        ASSERT_TRUE(o.initialized);
        ASSERT_EQ(o.islands.size(), 1u);
        int checked = 0;
        const SlimOptimizer::ProgressFn progress = [&](int, int, float) {
            const SlimOptimizer::Island& is = o.islands[0];
            if (!is.carriedEnergyValid) return true;
            int flips = -1;
            const double E = o.ComputeIslandEnergy(is, is.positions, std::min(o.params.energyBarrier, 0.0), flips,
                                                   false);
            EXPECT_NEAR(is.carriedEnergy, E, 1e-12 * E);
            EXPECT_EQ(is.carriedFlips, flips);
            ++checked;
            return true;
        };
        o.Iterate(m, 8, progress, SlimAxisMode::Both, false);
        EXPECT_GE(checked, 3);
        EXPECT_FALSE(o.islands[0].carriedEnergyValid);
    }
}

// The caller's half-edge structure, built before the layout moved, relaxes
// to the same layout bit for bit as the solver's own.
TEST(SlimRelax, ACallersStructureGivesTheSameLayoutAsItsOwn) {
    for (Shape shape : {Shape::Cap, Shape::Cylinder}) {
        SCOPED_TRACE(int(shape));
        const SharedMesh start = ShapeMesh(shape, Faces::Quads, 1200);
        HalfEdgeMesh welded;
        ASSERT_TRUE(welded.Build(start, {}, false, 1e-3f));
        std::vector<float> uvs[2];
        for (int shared = 0; shared < 2; ++shared) {
            SharedMesh m = start;
            for (float& x : m.uvs) x = 0.5f * x + 0.125f;
            ASSERT_TRUE(welded.WeldsHoldUVs(m, 1e-4f));
            SlimOptimizer o;
            o.Initialize(m, {}, shared ? &welded : nullptr);
            ASSERT_TRUE(o.initialized);
            o.Iterate(m, 10, {}, SlimAxisMode::Both, false);
            uvs[shared] = m.uvs;
        }
        ASSERT_EQ(uvs[0].size(), uvs[1].size());
        EXPECT_EQ(std::memcmp(uvs[0].data(), uvs[1].data(), uvs[0].size() * sizeof(float)), 0);
    }
}

// Relaxed in batches that fit a room (each island alone, or both in one
// batch prepared from the caller's structure), the islands come out as the
// whole mesh's relax lays them out, flip-free.
TEST(SlimRelax, IslandsRelaxedInTurnMatchTheWholeMeshsRelax) {
    const SharedMesh start = WavyGridInASeamLoop();
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 1e-3f));
    ASSERT_EQ(hem.islandCount, 2u);
    // Rooms: none (the whole mesh's relax), one triangle, the whole mesh.
    const uint64_t rooms[] = {0, 1, uint64_t(start.P) * 2};
    std::vector<float> uvs[3];
    for (int inTurn = 0; inTurn < 3; ++inTurn) {
        SharedMesh m = start;
        SlimOptimizer o;
        o.params.stepSchedule = true;
        if (inTurn) {
            ASSERT_TRUE(vesk_uv::RelaxIslandsInTurn(m, hem, o, 10, rooms[inTurn]));
        } else {
            o.Initialize(m, {}, &hem);
            ASSERT_TRUE(o.initialized);
            o.Iterate(m, 10, [](int, int, float) { return true; }, SlimAxisMode::Both, false);
        }
        uvs[inTurn] = m.uvs;
        // Both halves of every quad stay counter-clockwise.
        int flips = 0;
        for (uint32_t q = 0; q < m.P; ++q) {
            const float* c = &m.uvs[8ull * q];
            auto area = [&](int a, int b, int d) {
                return (c[2 * b] - c[2 * a]) * (c[2 * d + 1] - c[2 * a + 1]) -
                       (c[2 * d] - c[2 * a]) * (c[2 * b + 1] - c[2 * a + 1]);
            };
            flips += (area(0, 1, 2) <= 0.0f) + (area(0, 2, 3) <= 0.0f);
        }
        EXPECT_EQ(flips, 0);
    }
    EXPECT_NE(std::memcmp(uvs[0].data(), start.uvs.data(), start.uvs.size() * sizeof(float)), 0) << "nothing relaxed";
    for (int inTurn = 1; inTurn < 3; ++inTurn)
        EXPECT_EQ(std::memcmp(uvs[0].data(), uvs[inTurn].data(), uvs[0].size() * sizeof(float)), 0)
            << "room " << rooms[inTurn];
}

// A caller that drops the relax's figure has it not measured: the passes
// lay out the same bits, and the relax in batches (which drops it) leaves
// the caller's setting as it was.
TEST(SlimRelax, AFigureDroppedIsNotMeasured) {
    const SharedMesh start = WavyGridInASeamLoop();
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 1e-3f));
    std::vector<float> uvs[2];
    for (int atEnd = 0; atEnd < 2; ++atEnd) {
        SharedMesh m = start;
        SlimOptimizer o;
        o.params.stepSchedule = true;
        o.params.measureEveryPass = false;
        o.params.writeEveryPass = false;
        o.params.measureAtEnd = atEnd != 0;
        o.Initialize(m, {}, &hem);
        ASSERT_TRUE(o.initialized);
        const float d = o.Iterate(m, 10, [](int, int, float) { return true; }, SlimAxisMode::Both, false);
        if (atEnd)
            EXPECT_GT(d, 0.0f);
        else
            EXPECT_EQ(d, 0.0f);
        uvs[atEnd] = m.uvs;
    }
    EXPECT_NE(std::memcmp(uvs[0].data(), start.uvs.data(), start.uvs.size() * sizeof(float)), 0) << "nothing relaxed";
    EXPECT_EQ(std::memcmp(uvs[0].data(), uvs[1].data(), uvs[0].size() * sizeof(float)), 0);

    SharedMesh m = start;
    SlimOptimizer o;
    o.params.stepSchedule = true;
    ASSERT_TRUE(o.params.measureAtEnd);
    ASSERT_TRUE(vesk_uv::RelaxIslandsInTurn(m, hem, o, 10, 1));
    EXPECT_TRUE(o.params.measureAtEnd);
    EXPECT_TRUE(o.params.measureEveryPass);
    EXPECT_TRUE(o.params.writeEveryPass);
}

namespace {
// Two 25 x 25 grids side by side in UV, the first sheared hard, the second
// hardly at all: one island with far to go, one already near isometric.
SharedMesh ShearedGridBesideAFlatOne() {
    Builder b;
    AddGrid(b, 24, 24, 0, 0, 1, 0.05, 0.0, 0.0);
    AddGrid(b, 24, 24, 40, 0, 1, 0.05, 2.0, 0.0);
    SharedMesh start = Finish(b);
    for (uint32_t l = 0; l < start.L; ++l) {
        const float v = start.uvs[2 * l + 1];
        start.uvs[2 * l] += (start.uvs[2 * l] < 1.5f ? 0.9f : 0.01f) * v * v;
    }
    return start;
}
}  // namespace

// A large island whose worst triangles by count are still falling when the
// requested passes end takes passes past them while each takes a share off
// those triangles; a large island already near isometric takes none and
// keeps its bits; the passes come out the same on any team, and neither a
// live relax, nor one its caller stops at the last requested pass, nor an
// island above the bound on their size takes them.
TEST(SlimRelax, ALargeIslandWhoseWorstTrianglesKeepFallingTakesPassesPastTheRequestedOnes) {
    const SharedMesh start = ShearedGridBesideAFlatOne();
    constexpr int kRequested = 4, kMostMore = 12;
    struct Run {
        std::vector<float> uvs;
        std::vector<int> accepted;
        std::vector<double> line;
        int steps = 0;
    };
    auto run = [&](int tailPasses, int threads, bool live, bool stopAtLast = false, uint32_t most = 0) {
        omp_set_num_threads(threads);
        SharedMesh m = start;
        SlimOptimizer o;
        o.params.multigridVertexThreshold = 100;  // both 25 x 25 grids are large
        o.params.tier2MinTriangles = 10;
        o.params.stepSchedule = true;
        o.params.tailPasses = tailPasses;
        o.params.tailMostVertices = most;
        o.Initialize(m, {});
        EXPECT_EQ(o.islands.size(), 2u);
        SlimOptimizer::ProgressFn progress;
        if (stopAtLast) progress = [](int done, int all, float) { return done < all; };
        o.Iterate(m, kRequested, progress, SlimAxisMode::Both, live);
        Run r;
        r.uvs = m.uvs;
        r.steps = o.lastAcceptedSteps;
        for (const auto& is : o.islands) {
            r.accepted.push_back(is.acceptedIterations);
            r.line.push_back(slim_detail::IslandTailLine(is, false));
        }
        EXPECT_EQ(StoredFlips(o, m), 0);
        return r;
    };
    const Run plain = run(0, 4, false), more = run(kMostMore, 4, false);
    ASSERT_EQ(plain.accepted.size(), 2u);
    ASSERT_EQ(more.accepted.size(), 2u);
    // The sheared grid (island 0, the first polygons) went on and lowered
    // its worst percent; the other stopped where it was.
    EXPECT_EQ(plain.accepted[0], kRequested);
    EXPECT_GT(more.accepted[0], kRequested);
    EXPECT_LE(more.accepted[0], kRequested + kMostMore);
    EXPECT_LT(more.line[0], plain.line[0]);
    EXPECT_EQ(more.accepted[1], plain.accepted[1]);
    EXPECT_EQ(more.steps - plain.steps, more.accepted[0] - plain.accepted[0]);
    const size_t half = start.uvs.size() / 2;
    EXPECT_EQ(std::memcmp(more.uvs.data() + half, plain.uvs.data() + half, half * sizeof(float)), 0)
        << "the grid near isometric moved";
#ifndef __SANITIZE_THREAD__
    const Run one = run(kMostMore, 1, false);
    EXPECT_EQ(one.uvs, more.uvs) << "one thread";
#endif
    const Run live = run(kMostMore, 4, true), stopped = run(kMostMore, 4, false, true);
    for (int a : live.accepted) EXPECT_LE(a, kRequested);
    EXPECT_EQ(stopped.uvs, plain.uvs) << "stopped by its caller at the last requested pass";
    const Run bounded = run(kMostMore, 4, false, false, 624), bound = run(kMostMore, 4, false, false, 625);
    EXPECT_EQ(bounded.uvs, plain.uvs) << "the sheared grid above the bound";
    EXPECT_EQ(bound.uvs, more.uvs) << "the sheared grid at the bound";
    omp_set_num_threads(8);
}

// A large island that the energy test stops while its worst triangles by
// count still fall goes on, a pass at a time, while each pass takes a share
// off those above the line it stopped at; an island already near isometric
// stays stopped with its bits, and the passes come out the same on any team.
TEST(SlimRelax, ALargeIslandStoppedByItsEnergyWhileItsWorstTrianglesFallGoesOn) {
    const SharedMesh start = ShearedGridBesideAFlatOne();
    constexpr int kRequested = 16;
    struct Run {
        std::vector<float> uvs;
        std::vector<int> accepted;
        std::vector<double> line;
    };
    auto run = [&](int tailPasses, int threads) {
        omp_set_num_threads(threads);
        SharedMesh m = start;
        SlimOptimizer o;
        o.params.multigridVertexThreshold = 100;
        o.params.tier2MinTriangles = 10;
        o.params.stepSchedule = true;
        // A loose energy test, which stops the sheared grid early.
        o.params.energyRelTolerance = 0.05;
        o.params.tailPasses = tailPasses;
        o.Initialize(m, {});
        EXPECT_EQ(o.islands.size(), 2u);
        o.Iterate(m, kRequested, {}, SlimAxisMode::Both, false);
        Run r;
        r.uvs = m.uvs;
        for (const auto& is : o.islands) {
            r.accepted.push_back(is.acceptedIterations);
            r.line.push_back(slim_detail::IslandTailLine(is, false));
        }
        EXPECT_EQ(StoredFlips(o, m), 0);
        return r;
    };
    const Run plain = run(0, 4), held = run(1, 4);
    ASSERT_EQ(plain.accepted.size(), 2u);
    ASSERT_EQ(held.accepted.size(), 2u);
    EXPECT_LT(plain.accepted[0], kRequested) << "the energy test did not stop the sheared grid";
    EXPECT_GT(held.accepted[0], plain.accepted[0]);
    EXPECT_LT(held.line[0], plain.line[0]);
    EXPECT_EQ(held.accepted[1], plain.accepted[1]);
    const size_t half = start.uvs.size() / 2;
    EXPECT_EQ(std::memcmp(held.uvs.data() + half, plain.uvs.data() + half, half * sizeof(float)), 0)
        << "the grid near isometric moved";
#ifndef __SANITIZE_THREAD__
    const Run one = run(1, 1);
    EXPECT_EQ(one.uvs, held.uvs) << "one thread";
#endif
    omp_set_num_threads(8);
}

// A held island whose pass raised its worst triangles instead goes back to
// the layout it stopped with, to the bit.
TEST(SlimRelax, AHeldIslandWhosePassRaisedItsTailGoesBackToWhereItStopped) {
    Builder b;
    AddGrid(b, 24, 24, 0, 0, 1, 0.05, 0.0, 0.0);
    SharedMesh m = Finish(b);
    for (uint32_t l = 0; l < m.L; ++l) m.uvs[2 * l] += 0.9f * m.uvs[2 * l + 1] * m.uvs[2 * l + 1];
    SlimOptimizer o;
    o.params.multigridVertexThreshold = 100;
    o.params.tier2MinTriangles = 10;
    o.params.stepSchedule = true;
    o.Initialize(m, {});
    ASSERT_EQ(o.islands.size(), 1u);
    o.Iterate(m, 3, {}, SlimAxisMode::Both, false);
    SlimOptimizer::Island& is = o.islands[0];
    const std::vector<Eigen::Vector2d> stopped = is.positions;
    std::vector<SlimOptimizer::TailHold> hold(1);
    // Stopped by the energy test far off isometric: held.
    is.converged = true;
    is.stationary = false;
    EXPECT_TRUE(o.HoldConvergedTails({0}, {0}, hold, false));
    EXPECT_FALSE(is.converged);
    EXPECT_GE(hold[0].line, o.params.tailFloor);
    // A pass that stretched the island along one axis and stopped.
    for (Eigen::Vector2d& p : is.positions) p.x() *= 1.5;
    is.converged = true;
    EXPECT_FALSE(o.HoldConvergedTails({0}, {0}, hold, false));
    EXPECT_TRUE(is.converged);
    EXPECT_TRUE(hold[0].over);
    EXPECT_EQ(is.positions, stopped);
    // Once let go, it is not held again.
    EXPECT_FALSE(o.HoldConvergedTails({0}, {0}, hold, false));
    EXPECT_TRUE(is.converged);
}

// Written back once at the end instead of after every pass, the layout is
// the same bits, also where the caller stops the relax after a pass.
TEST(SlimRelax, TheLayoutWrittenOnceIsTheLayoutWrittenEveryPass) {
    const SharedMesh start = WavyGridInASeamLoop();
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 1e-3f));
    // Passes let run before the caller stops: all ten, one, three.
    for (const int stopAfter : {10, 1, 3}) {
        std::vector<float> uvs[2];
        for (int once = 0; once < 2; ++once) {
            SharedMesh m = start;
            SlimOptimizer o;
            o.params.stepSchedule = true;
            o.params.writeEveryPass = once == 0;
            o.Initialize(m, {}, &hem);
            ASSERT_TRUE(o.initialized);
            o.Iterate(m, 10, [&](int k, int, float) { return k < stopAfter; }, SlimAxisMode::Both, false);
            uvs[once] = m.uvs;
        }
        EXPECT_NE(std::memcmp(uvs[0].data(), start.uvs.data(), start.uvs.size() * sizeof(float)), 0)
            << "nothing relaxed, stop after " << stopAfter;
        EXPECT_EQ(std::memcmp(uvs[0].data(), uvs[1].data(), uvs[0].size() * sizeof(float)), 0)
            << "stop after " << stopAfter;
    }
}

// The batches follow the mesh's size and the memory left, never the heap's
// free bytes of the moment: an island's passes end with its batch's.
TEST(SlimRelax, ALargeMeshsBatchesTakeHalfItAndASixteenthWithinTheMemoryLeft) {
    using vesk_uv::kWholeRelaxBytesPerTriangle;
    struct Case {
        const char* what;
        uint64_t triangles, roomBytes, batch;
    };
    const uint64_t kMany = uint64_t(1) << 40;
    const Case cases[] = {
        {"a small mesh: the memory left's", 300000, 100000 * kWholeRelaxBytesPerTriangle, 100000},
        {"a small mesh with room: all of it at once", 300000, kMany, kMany / kWholeRelaxBytesPerTriangle},
        {"a large mesh with room: half and a sixteenth", 1000000, kMany, 562500},
        {"at the size that starts the batches", 400000, kMany, 225000},
        {"the memory left bounds it", 1000000, 200000 * kWholeRelaxBytesPerTriangle, 200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vesk_uv::RelaxBatchTriangles(c.triangles, c.roomBytes), c.batch);
    }
}

TEST(SlimRelax, TheUnwrapsRelaxGivesMoreIterationsToAMeshWithLargerIslands) {
    struct Case {
        const char* what;
        int iterations;
        uint64_t largest;
        int expected;
    };
    const uint64_t step = 262144;
    const Case cases[] = {
        {"within a step: as asked", 10, 111000, 10},
        {"exactly a step: as asked", 14, step, 14},
        {"two steps: twenty", 14, 514462, 20},
        {"three steps: thirty", 10, 2 * step + 1, 30},
        {"past the most steps: thirty", 10, 40 * step, 30},
        {"more asked than the steps give: as asked", 40, 514462, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vesk_uv::RelaxIterationsForLargestIsland(c.iterations, c.largest, step, 3), c.expected);
    }
}

TEST(SlimRelax, StorageCheckRefusesFloatFolds) {
    // A sliver far from the origin: clean in double, folded once rounded.
    SlimOptimizer::Island is;
    is.tris.vert0 = {0};
    is.tris.vert1 = {1};
    is.tris.vert2 = {2};
    const double base = 3000.0;
    std::vector<Vec2> x = {Vec2(base, base), Vec2(base + 1.0, base + 1e-4), Vec2(base + 0.5, base + 0.5e-4 + 1e-7)};
    ASSERT_GT(slim_detail::DoubledArea(is.tris, 0, x), 0.0);
    std::vector<Vec2> stored;
    slim_detail::StoragePositions(is, x, Vec2::Zero(), stored, false);
    EXPECT_EQ(slim_detail::CountStorageFlips(is, stored, false), 1) << "the float copy is not positive";
    EXPECT_EQ(slim_detail::CountStorageFlips(is, x, false), 0);
    // Mirrored islands are rounded in the mesh's frame.
    is.mirrored = true;
    is.mirrorAxisU = 0.25;
    std::vector<Vec2> one = {Vec2(0.1, 0.0)};
    slim_detail::StoragePositions(is, one, Vec2::Zero(), stored, false);
    EXPECT_EQ(stored[0].x(), 0.5 - double(float(0.5 - 0.1)));
}

// A loop whose vertex names no vertex: every tier refuses the set-up.
TEST(SlimTiers, OutOfRangeLoopVerticesAreRefusedByEveryTier) {
    for (int32_t bad : {-1, 1 << 20}) {
        for (const auto& [tier2, cpuTier3] : {std::pair{1000u, 1000u}, std::pair{0u, 1000u}, std::pair{0u, 0u}}) {
            SharedMesh m = ShearedGrid(4, 4);
            m.EditTopology()->loop_verts[5] = bad;
            m.SealTopology();
            SlimOptimizer o;
            o.params.tier2MinTriangles = tier2;
            o.params.cpuTier3MinTriangles = cpuTier3;
            o.Initialize(m, {});
            EXPECT_FALSE(o.initialized) << bad << " " << tier2 << " " << cpuTier3;
            o.Initialize(m, {0, 1, 2});
            EXPECT_FALSE(o.initialized) << bad << " " << tier2 << " " << cpuTier3;
        }
    }
}

TEST(SlimTiers, ThresholdsAtTheirBoundaries) {
    SharedMesh m = ShearedGrid(4, 4);  // 32 triangles
    struct Case {
        uint32_t tier2, cpuTier3;
        int tier;
        bool prepared;
    };
    // Tier 3 is chosen at its thresholds and prepared on the CPU.
    for (const Case c : {Case{32, 1000, 1, true}, Case{31, 1000, 2, true}, Case{0, 32, 2, true},
                         Case{0, 31, 3, true}}) {
        SlimOptimizer o;
        o.params.tier2MinTriangles = c.tier2;
        o.params.cpuTier3MinTriangles = c.cpuTier3;
        EXPECT_EQ(o.ChooseTier(32), c.tier) << c.tier2 << " " << c.cpuTier3;
        o.Initialize(m, {});
        EXPECT_EQ(o.tier, c.tier);
        EXPECT_EQ(o.tier3.active, c.tier == 3);
        EXPECT_EQ(o.initialized, c.prepared);
    }
    plyra::testing::CpuTestComputeBackend gpu;
    vesk_uv::compute::ComputeBackendManager::Instance().SetBackendOverride(&gpu);
    for (const auto& [minTris, tier] : {std::pair{32u, 3}, std::pair{33u, 1}}) {
        SlimOptimizer o;
        o.params.gpuTier3MinTriangles = minTris;
        EXPECT_EQ(o.ChooseTier(32), tier);
        o.Initialize(m, {});
        EXPECT_TRUE(o.initialized);
        EXPECT_EQ(o.tier, tier);
    }
    vesk_uv::compute::ComputeBackendManager::Instance().SetBackendOverride(nullptr);
}

TEST(SlimSolves, MultigridAndDirectPathsAgree) {
    std::vector<std::vector<Vec2>> results;
    for (uint32_t threshold : {100000u, 10u}) {
        SharedMesh m = ShapeMesh(Shape::Cap, Faces::Triangles, 2000);
        SlimOptimizer o;
        o.params.multigridVertexThreshold = threshold;
        o.params.solveTolerance = 1e-10;
        o.Initialize(m, {});
        ASSERT_TRUE(o.initialized);
        EXPECT_EQ(o.islands[0].useMultigrid, threshold == 10u);
        EXPECT_EQ(o.islands[0].ldlt == nullptr, threshold == 10u);
        o.Iterate(m, 3, {}, SlimAxisMode::Both, false);
        EXPECT_GT(o.lastAcceptedSteps, 0);
        results.push_back(o.islands[0].positions);
    }
    double ext = slim_detail::LayoutExtent(results[0]), maxd = 0.0;
    for (size_t i = 0; i < results[0].size(); ++i) maxd = std::max(maxd, (results[0][i] - results[1][i]).norm());
    EXPECT_LT(maxd, 1e-3 * ext);
}

// An island on the direct solver at the bound factors every step's matrix:
// no step runs the PCG on an older factor, the factor is of the last step's
// weights, and the layout is the PCG's within its tolerance. Below the bound
// (or with none) the PCG runs on the last factor as before.
TEST(SlimSolves, AnIslandAtTheFactorBoundFactorsEveryStepAndAgreesWithThePcg) {
    struct Case {
        uint32_t bound;
        bool everyStep;
    };
    std::vector<Vec2> pcg;
    for (const Case c : {Case{0u, false}, Case{100000u, false}, Case{10u, true}}) {
        SCOPED_TRACE(c.bound);
        SharedMesh m = ShapeMesh(Shape::Cap, Faces::Triangles, 2000);
        SlimOptimizer o;
        o.params.multigridVertexThreshold = 100000;
        o.params.factorEveryStepVertices = c.bound;
        o.Initialize(m, {});
        ASSERT_TRUE(o.initialized);
        ASSERT_FALSE(o.islands[0].useMultigrid);
        o.Iterate(m, 8, {}, SlimAxisMode::Both, false);
        EXPECT_GT(o.lastAcceptedSteps, 2);
        const SlimOptimizer::Island& is = o.islands[0];
        EXPECT_EQ(is.pcgX.rows() == 0, c.everyStep);
        if (c.everyStep) {
            EXPECT_EQ(is.factoredValues, is.tris.weight);
        }
        EXPECT_EQ(StoredFlips(o, m), 0);
        if (pcg.empty()) {
            pcg = is.positions;
            continue;
        }
        ASSERT_EQ(is.positions.size(), pcg.size());
        double maxd = 0.0;
        for (size_t i = 0; i < pcg.size(); ++i) maxd = std::max(maxd, (is.positions[i] - pcg[i]).norm());
        EXPECT_LT(maxd, 1e-3 * slim_detail::LayoutExtent(pcg));
    }
}

TEST(SlimSolves, SmallIslandsSideBySideLargeInside) {
    Builder b;
    AddGrid(b, 6, 6, 0, 0, 1, 0.05, 0.0, 0.0);
    AddGrid(b, 6, 6, 10, 0, 1, 0.05, 0.2, 0.0);
    AddGrid(b, 12, 12, 20, 0, 1, 0.05, 0.0, 0.6);
    SharedMesh m = Finish(b);
    for (uint32_t l = 0; l < m.L; ++l) m.uvs[2 * l] += 0.3f * m.uvs[2 * l + 1] * m.uvs[2 * l + 1];
    SlimOptimizer o;
    o.params.multigridVertexThreshold = 100;  // the 13 x 13 grid is large
    o.params.tier2MinTriangles = 10;
    o.Initialize(m, {});
    ASSERT_EQ(o.islands.size(), 3u);
    EXPECT_FALSE(o.islands[0].useMultigrid);
    EXPECT_TRUE(o.islands[2].useMultigrid);
    const std::vector<float> before = m.uvs;
    o.Iterate(m, 5, {}, SlimAxisMode::Both, false);
    EXPECT_GT(o.lastAcceptedSteps, 0);
    for (const auto& is : o.islands) EXPECT_GT(is.acceptedIterations, 0);
    EXPECT_EQ(StoredFlips(o, m), 0);
}

// A stop reaches every island between its iterations, the small ones on the
// team's threads too: raised before the call nothing moves; raised after the
// first pass the layout stays that pass's and no island takes a second step.
TEST(SlimSolves, AStopHaltsEveryIslandBetweenItsIterations) {
    Builder b;
    for (int k = 0; k < 5; ++k) AddGrid(b, 6, 6, 10.0 * k, 0, 1, 0.05, 0.2 * k, 0.0);
    AddGrid(b, 12, 12, 60, 0, 1, 0.05, 0.0, 0.6);
    SharedMesh start = Finish(b);
    for (uint32_t l = 0; l < start.L; ++l) start.uvs[2 * l] += 0.3f * start.uvs[2 * l + 1] * start.uvs[2 * l + 1];
    struct Case {
        int threads;
        bool raisedBefore;
    };
#ifdef __SANITIZE_THREAD__
    const std::vector<Case> cases = {{1, true}, {1, false}};
#else
    const std::vector<Case> cases = {{1, true}, {1, false}, {4, true}, {4, false}};
#endif
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, raised " << (c.raisedBefore ? "before" : "after"));
        omp_set_num_threads(c.threads);
        SharedMesh m = start;
        SlimOptimizer o;
        o.params.multigridVertexThreshold = 100;  // the 13 x 13 grid is large
        o.params.tier2MinTriangles = 10;
        o.Initialize(m, {});
        ASSERT_EQ(o.islands.size(), 6u);
        std::atomic<bool> stop{c.raisedBefore};
        const vesk_uv::compute::ScopedComputeCancel scope(&stop);
        std::vector<float> firstPass;
        SlimOptimizer::ProgressFn progress = [&](int done, int, float) {
            if (done == 1) {
                firstPass = m.uvs;
                stop.store(true);
            }
            return true;
        };
        o.Iterate(m, 5, progress, SlimAxisMode::Both, false);
        for (const auto& is : o.islands) EXPECT_EQ(is.acceptedIterations, c.raisedBefore ? 0 : 1);
        EXPECT_EQ(m.uvs, c.raisedBefore ? start.uvs : firstPass);
    }
    omp_set_num_threads(8);
}

// A cancel raised before a trial of an island's line search ends the call
// with no step taken, on the island's layout bit for bit, and without a
// verdict on the direction: the next call goes on as if the cancelled one
// had never run. On one thread and on a team (the island's loops shared).
TEST(SlimSolves, ACancelBeforeALineSearchTrialTakesNoStep) {
#ifdef __SANITIZE_THREAD__
    const std::vector<int> threads = {1};
#else
    const std::vector<int> threads = {1, 4};
#endif
    Builder b;
    AddGrid(b, 24, 24, 0, 0, 1, 0.05, 0.0, 0.6);
    SharedMesh start = Finish(b);
    for (uint32_t l = 0; l < start.L; ++l) start.uvs[2 * l] += 0.3f * start.uvs[2 * l + 1] * start.uvs[2 * l + 1];
    for (int t : threads) {
        SCOPED_TRACE(testing::Message() << t << " threads");
        omp_set_num_threads(t);
        SharedMesh m = start, straight = start;
        auto make = [] {
            SlimOptimizer o;
            o.params.multigridVertexThreshold = 100;  // the 25 x 25 grid is large
            o.params.tier2MinTriangles = 10;
            return o;
        };
        SlimOptimizer o = make(), r = make();
        o.Initialize(m, {});
        r.Initialize(straight, {});
        ASSERT_EQ(o.islands.size(), 1u);
        struct Raise {
            int trials = 0;
            std::atomic<bool> flag{false};
        } raise;
        const auto observe = [](void* context, const char* where) {
            auto& x = *static_cast<Raise*>(context);
            if (std::string_view(where) == "slim line search" && ++x.trials == 1) x.flag.store(true);
        };
        {
            const vesk_uv::compute::ScopedComputeCancel scope(&raise.flag, observe, &raise);
            o.Iterate(m, 3, nullptr, SlimAxisMode::Both, true);
        }
        // The search looked once, found the cancel and tried nothing.
        EXPECT_EQ(raise.trials, 1);
        EXPECT_EQ(o.islands[0].acceptedIterations, 0);
        EXPECT_EQ(m.uvs, start.uvs);
        o.Iterate(m, 2, nullptr, SlimAxisMode::Both, true);
        r.Iterate(straight, 2, nullptr, SlimAxisMode::Both, true);
        EXPECT_GT(r.islands[0].acceptedIterations, 0);
        EXPECT_EQ(m.uvs, straight.uvs);
    }
    omp_set_num_threads(8);
}

TEST(SlimConstraints, HeldCoordinatesStayBitIdentical) {
    SharedMesh m = ShearedGrid(5, 5);
    const std::vector<float> start = m.uvs;
    UVConstraintManager cm;
    cm.SetHardPin(0, start[0], start[1]);
    cm.SetHorizontalSlide(7, start[15], 1000.0f);
    cm.SetSoftPin(20, start[40] + 0.05f, start[41], 1.0f);
    m.pins.assign(m.L, 0);
    m.pins[50] = 1;
    SlimOptimizer o;
    o.SetConstraintManager(&cm);
    o.Initialize(m, {});
    ASSERT_TRUE(o.initialized);
    o.Iterate(m, 10, {}, SlimAxisMode::Both, false);
    EXPECT_GT(o.lastAcceptedSteps, 0);
    // Every corner of the wedges of loops 0 and 50 keeps both coordinates,
    // that of loop 7 its v.
    auto sameWedgeLoops = [&](uint32_t loop) {
        std::vector<uint32_t> out;
        for (size_t w = 0; w + 1 < o.wedgeLoopOffsets.size(); ++w)
            for (uint32_t k = o.wedgeLoopOffsets[w]; k < o.wedgeLoopOffsets[w + 1]; ++k)
                if (o.wedgeLoops[k] == loop)
                    out.assign(o.wedgeLoops.begin() + o.wedgeLoopOffsets[w], o.wedgeLoops.begin() + o.wedgeLoopOffsets[w + 1]);
        return out;
    };
    for (uint32_t l : sameWedgeLoops(0)) {
        EXPECT_EQ(m.uvs[2 * l], start[0]);
        EXPECT_EQ(m.uvs[2 * l + 1], start[1]);
    }
    for (uint32_t l : sameWedgeLoops(50)) {
        EXPECT_EQ(m.uvs[2 * l], start[100]);
        EXPECT_EQ(m.uvs[2 * l + 1], start[101]);
    }
    for (uint32_t l : sameWedgeLoops(7)) EXPECT_EQ(m.uvs[2 * l + 1], start[15]);
    // Axis modes hold the other axis everywhere, re-centring included.
    for (SlimAxisMode mode : {SlimAxisMode::UOnly, SlimAxisMode::VOnly}) {
        SharedMesh g = ShearedGrid(5, 5);
        const std::vector<float> g0 = g.uvs;
        SlimOptimizer a;
        a.Initialize(g, {});
        a.Iterate(g, 8, {}, mode, false);
        const int held = mode == SlimAxisMode::UOnly ? 1 : 0;
        bool moved = false;
        for (uint32_t l = 0; l < g.L; ++l) {
            EXPECT_EQ(g.uvs[2 * l + held], g0[2 * l + held]);
            moved |= g.uvs[2 * l + 1 - held] != g0[2 * l + 1 - held];
        }
        EXPECT_TRUE(moved);
    }
}

TEST(SlimConstraints, CacheAnchorAndRecentring) {
    SharedMesh m = ShearedGrid(4, 4);
    UVConstraintManager cm;
    SlimOptimizer o;
    o.SetConstraintManager(&cm);
    o.Initialize(m, {});
    auto& is = o.islands[0];
    EXPECT_TRUE(is.constraintsCacheValid);
    const uint64_t v0 = is.constraintsCachedVersion;
    o.EnsureIslandConstraintsCached(is, true);
    EXPECT_EQ(is.constraintsCachedVersion, v0) << "no new resolve without a new version";
    cm.SetHorizontalSlide(3, m.uvs[7], 100.0f);
    is.savedDiag.assign(is.positions.size(), 1.0);
    is.rhsU.setZero(is.positions.size());
    is.rhsV.setZero(is.positions.size());
    int uc = 0, vc = 0;
    bool aniso = false;
    o.InjectIslandConstraints(is, 1.0, 1.0, uc, vc, aniso);
    EXPECT_EQ(uc, 0);
    EXPECT_EQ(vc, 1);
    EXPECT_TRUE(aniso);
    EXPECT_EQ(is.constraintsCachedVersion, cm.version);
    // The anchor is an interior vertex nearest the mean; unconstrained
    // islands keep their centroid.
    EXPECT_FALSE(is.onBoundary[is.anchorVertexU]);
    SharedMesh g = ShearedGrid(6, 6);
    SlimOptimizer free;
    free.Initialize(g, {});
    const Vec2 c0 = free.islands[0].centre;
    free.Iterate(g, 6, {}, SlimAxisMode::Both, false);
    Vec2 mean = Vec2::Zero();
    for (const Vec2& p : free.islands[0].positions) mean += p;
    mean /= double(free.islands[0].positions.size());
    EXPECT_LT((mean - c0).norm(), 1e-9);
}

TEST(SlimStart, BranchTable) {
    struct Case {
        const char* name;
        bool unmirror;
        bool startProcessed;
        bool mirrored;
        uint32_t repaired;
    };
    auto build = [](const char* name) {
        SharedMesh m = ShearedGrid(4, 4);
        const std::string n = name;
        if (n == "mirrored")
            for (uint32_t l = 0; l < m.L; ++l) m.uvs[2 * l] = -m.uvs[2 * l];
        if (n == "collapsed")
            for (float& x : m.uvs) x = 0.25f;
        if (n == "fold")  // one interior vertex pulled across its neighbours
            for (uint32_t l = 0; l < m.L; ++l)
                if ((*m.loop_verts)[l] == 6) m.uvs[2 * l] += 0.25f;
        return m;
    };
    const Case cases[] = {
        {"clean", false, false, false, 0},  {"mirrored", false, false, true, 0}, {"mirrored", true, false, false, 1},
        {"collapsed", false, true, false, 0}, {"fold", false, false, false, 1},
    };
    for (const Case& c : cases) {
        SharedMesh m = build(c.name);
        const std::vector<float> before = m.uvs;
        SlimOptimizer o;
        o.params.unmirror = c.unmirror;
        o.params.autoUntangle = false;
        o.Initialize(m, {});
        ASSERT_TRUE(o.initialized) << c.name;
        const auto& is = o.islands[0];
        EXPECT_EQ(is.startProcessed, c.startProcessed) << c.name;
        EXPECT_EQ(is.mirrored, c.mirrored) << c.name;
        EXPECT_EQ(o.repairedStartCount, c.repaired) << c.name;
        o.Iterate(m, 0, {}, SlimAxisMode::Both, false);
        if (std::string(c.name) == "mirrored" && !c.unmirror) {
            EXPECT_EQ(m.uvs, before) << "the mesh keeps its layout";
        }
        if (std::string(c.name) == "mirrored" && c.unmirror) {
            EXPECT_NE(m.uvs, before);
            EXPECT_EQ(StoredFlips(o, m), 0) << "reflected for good";
        }
        if (std::string(c.name) == "collapsed") {
            double s = 0.0, a = 0.0;
            slim_detail::IslandUVAreas(is, is.positions, false, s, a);
            // The planar start takes the size the selection has in UV space
            // (here a collapsed island alone: its 3D size).
            EXPECT_GT(s, 0.0);
        }
        if (std::string(c.name) == "fold") {
            int bad = 0;
            for (size_t t = 0; t < is.tris.vert0.size(); ++t) bad += slim_detail::DoubledArea(is.tris, t, is.positions) <= 0;
            // The pocket healing of the start removes the single fold.
            EXPECT_EQ(bad, 0) << "pocket healing removed the fold";
            EXPECT_EQ(is.badTriangleCount, 0u);
        }
    }
}

// A collapsed island's planar start takes the size the rest of the mesh
// has in UV space; prepared as some islands of a caller's structure (a
// relax in batches), where that size is formed only when such an island
// asks for it, the start is the one the whole preparation gives.
TEST(SlimStart, ACollapsedIslandAmongSomeIslandsStartsAsInTheWholePreparation) {
    Builder b;
    AddGrid(b, 6, 6, 0, 0, 1, 0.05, 0.0, 0.0);
    AddGrid(b, 5, 5, 20, 0, 1, 0.05, 2.0, 0.0);
    SharedMesh m = Finish(b);
    // The second grid's corners all at one point.
    for (uint32_t l = 0; l < m.L; ++l)
        if (m.uvs[2 * l] > 1.5f) {
            m.uvs[2 * l] = 2.25f;
            m.uvs[2 * l + 1] = 0.125f;
        }
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 1e-3f));
    ASSERT_EQ(hem.islandCount, 2u);
    auto collapsedOf = [](const SlimOptimizer& o) -> const SlimOptimizer::Island* {
        for (const auto& is : o.islands)
            if (is.startProcessed) return &is;
        return nullptr;
    };
    SlimOptimizer whole;
    whole.params.autoUntangle = false;
    whole.Initialize(m, {}, &hem);
    ASSERT_TRUE(whole.initialized);
    const SlimOptimizer::Island* want = collapsedOf(whole);
    ASSERT_NE(want, nullptr);
    // The planar start takes the mesh's UV size, far below its 3D area (25).
    double s = 0.0, a = 0.0;
    slim_detail::IslandUVAreas(*want, want->positions, false, s, a);
    EXPECT_GT(s, 0.0);
    EXPECT_LT(s, 0.25);
    for (const std::vector<uint32_t>& some : {std::vector<uint32_t>{0, 1}, std::vector<uint32_t>{1}, std::vector<uint32_t>{0}}) {
        std::vector<uint32_t> polys;
        for (uint32_t i : some) polys.insert(polys.end(), hem.GetIslandFaces(i).begin(), hem.GetIslandFaces(i).end());
        SlimOptimizer o;
        o.params.autoUntangle = false;
        o.Initialize(m, polys, &hem, some);
        ASSERT_TRUE(o.initialized);
        const SlimOptimizer::Island* got = collapsedOf(o);
        const bool holdsIt = std::find(some.begin(), some.end(), 1u) != some.end();
        ASSERT_EQ(got != nullptr, holdsIt) << some.size();
        if (got == nullptr) continue;
        ASSERT_EQ(got->positions.size(), want->positions.size());
        for (size_t k = 0; k < got->positions.size(); ++k) {
            EXPECT_EQ(got->positions[k].x(), want->positions[k].x()) << k;
            EXPECT_EQ(got->positions[k].y(), want->positions[k].y()) << k;
        }
    }
}

TEST(SlimStart, PinnedTutteRecoversAFoldWithAHeldConvexBoundary) {
    SharedMesh m = ShearedGrid(5, 5);
    for (uint32_t l = 0; l < m.L; ++l) m.uvs[2 * l] = 0.1f * (*m.positions)[3 * (*m.loop_verts)[l]];  // convex
    for (uint32_t l = 0; l < m.L; ++l)
        if ((*m.loop_verts)[l] == 14) m.uvs[2 * l] += 0.35f;  // folds its ring
    m.pins.assign(m.L, 0);
    for (uint32_t l = 0; l < m.L; ++l) {
        const float x = (*m.positions)[3 * (*m.loop_verts)[l]], y = (*m.positions)[3 * (*m.loop_verts)[l] + 1];
        if (x == 0 || y == 0 || x == 5 || y == 5) m.pins[l] = 1;
    }
    SlimOptimizer o;
    o.params.autoUntangle = false;
    o.params.prehealPockets = false;
    o.Initialize(m, {});
    ASSERT_TRUE(o.initialized);
    o.Iterate(m, 3, {}, SlimAxisMode::Both, false);
    EXPECT_EQ(o.lastFlippedCount, 0u);
    EXPECT_EQ(StoredFlips(o, m), 0);
}

TEST(SlimDistortion, FiguresAndStallReasons) {
    auto measure = [](float su, float sv, float rot) {
        SharedMesh m = ShearedGrid(4, 4);
        for (uint32_t l = 0; l < m.L; ++l) {
            const float x = 0.1f * (*m.positions)[3 * (*m.loop_verts)[l]] * su;
            const float y = 0.1f * (*m.positions)[3 * (*m.loop_verts)[l] + 1] * sv;
            m.uvs[2 * l] = std::cos(rot) * x - std::sin(rot) * y;
            m.uvs[2 * l + 1] = std::sin(rot) * x + std::cos(rot) * y;
        }
        SlimOptimizer o;
        o.Initialize(m, {});
        return o.Iterate(m, 0, {}, SlimAxisMode::Both, false);
    };
    EXPECT_NEAR(measure(1, 1, 0), 0.0f, 1e-3f);
    EXPECT_NEAR(measure(3, 3, 0.7f), 0.0f, 1e-3f);
    EXPECT_NEAR(measure(2, 1, 0), 10.557f, 0.01f);
    // The flip floor: one folded triangle shows at least its area share.
    SharedMesh m = ShearedGrid(4, 4);
    SlimOptimizer o;
    o.params.autoUntangle = false;
    o.Initialize(m, {});
    auto& is = o.islands[0];
    std::swap(is.positions[0], is.positions[1]);
    const auto d = o.ComputeDistortionMetrics(m);
    EXPECT_GE(d.flipped, 1u);
    EXPECT_GE(d.distortion, 0.1f);
    // An isometric island is stationary: reported as converged, its own
    // latch stays clear.
    Builder b;
    AddGrid(b, 4, 4, 0, 0, 1, 0.1, 0, 0);
    SharedMesh flat = Finish(b);
    SlimOptimizer s;
    s.Initialize(flat, {});
    s.Iterate(flat, 5, {}, SlimAxisMode::Both, false);
    EXPECT_STREQ(s.stallReason, "converged");
    EXPECT_TRUE(s.lastConverged);
    EXPECT_EQ(s.lastAcceptedSteps, 0);
    EXPECT_FALSE(s.islands[0].converged);
    // A relax that accepted steps reports "none"; a converged one stays idle.
    SharedMesh g = ShearedGrid(4, 4);
    SlimOptimizer r;
    r.Initialize(g, {});
    r.Iterate(g, 200, {}, SlimAxisMode::Both, false);
    EXPECT_STREQ(r.stallReason, "none");
    ASSERT_TRUE(r.lastConverged);
    r.Iterate(g, 5, {}, SlimAxisMode::Both, false);
    EXPECT_STREQ(r.stallReason, "converged");
    EXPECT_EQ(r.lastAcceptedSteps, 0);
}

TEST(SlimDistortion, IslandsMeasuredSideBySideOnATeamGiveTheSerialFigure) {
    // Small islands (measured whole, side by side, on a led team) beside a
    // large one (its triangles shared out), each of them folded: the flip
    // count is every folded triangle's, and the figure the same bits on a
    // team of any size as measured plain.
    Builder b;
    for (int k = 0; k < 14; ++k) AddGrid(b, 4 + k % 3, 5, 8.0 * k, 0, 1, 0.05, 0.1 * k, 0.0, 0.15 * (k % 4));
    AddGrid(b, 30, 30, 0, 20, 1, 0.05, 0.0, 2.0, 0.3);
    SharedMesh m = Finish(b);
    for (uint32_t l = 0; l < m.L; ++l) m.uvs[2 * l] += 0.2f * m.uvs[2 * l + 1] * m.uvs[2 * l + 1];
    SlimOptimizer o;
    o.params.autoUntangle = false;
    o.params.parallelMinTriangles = 500;
    o.Initialize(m, {});
    ASSERT_EQ(o.islands.size(), 15u);
    // A fold in every island: one left out of the measure shows in the count.
    for (auto& is : o.islands) std::swap(is.positions[0], is.positions[1]);
    uint32_t folded = 0;
    for (const auto& is : o.islands)
        // The island's own triangles: its quads' other cuts are no part of
        // the figures.
        for (size_t t = 0; t < slim_detail::MeshTriangleCount(is); ++t) {
            const double a = slim_detail::DoubledArea(is.tris, t, is.positions);
            if (is.mirrored ? a >= 0 : a <= 0) ++folded;
        }
    ASSERT_GE(folded, 15u);
    const SlimOptimizer::DistortionMetrics plain = o.ComputeDistortionMetrics(m);
    EXPECT_EQ(plain.flipped, folded);
    EXPECT_GT(plain.distortion, 0.0f);
    for (int threads : {2, 3, 8}) {
        SlimOptimizer::DistortionMetrics led;
        vesk_uv::WithChunkTeam(threads, [&] {
            ASSERT_NE(vesk_uv::LeadingTeam(), nullptr);
            led = o.ComputeDistortionMetrics(m);
        });
        EXPECT_EQ(led.flipped, folded) << threads;
        EXPECT_EQ(std::memcmp(&led.distortion, &plain.distortion, sizeof(float)), 0) << threads;
    }
}

TEST(SlimReuse, SecondInitializeKeepsTheIslands) {
    SharedMesh m = ShearedGrid(6, 6);
    SlimOptimizer o;
    o.Initialize(m, {});
    ASSERT_TRUE(o.initialized);
    o.Iterate(m, 3, {}, SlimAxisMode::Both, false);
    o.islands[0].restArea3D = -1.0;  // a mark only a rebuild removes
    o.Initialize(m, {});
    EXPECT_EQ(o.islands[0].restArea3D, -1.0) << "kept";
    // A new UV split rebuilds.
    SharedMesh split = m;
    split.uvs[2 * 5] += 0.01f;
    o.Initialize(split, {});
    EXPECT_GT(o.islands[0].restArea3D, 0.0);
    // Another polygon order rebuilds, and so does a changed unmirror.
    std::vector<uint32_t> order(m.P);
    for (uint32_t p = 0; p < m.P; ++p) order[p] = p;
    o.Initialize(m, order);
    std::swap(order[0], order[1]);
    EXPECT_FALSE(o.CanReuseTopology(m, order));
    o.params.unmirror = true;
    std::swap(order[0], order[1]);
    EXPECT_FALSE(o.CanReuseTopology(m, order));
    o.params.unmirror = false;
    EXPECT_TRUE(o.CanReuseTopology(m, order));
}

TEST(SlimReuse, APreparationForOneRelaxIsTheSameButKeptForNoReuse) {
    // Whole mesh and a polygon list, on a fresh optimizer and on one that
    // held a reusable preparation: the same islands and the same relaxed
    // UVs as Initialize gives, and nothing a later Initialize would reuse.
    SharedMesh base = ShearedGrid(6, 6);
    std::vector<uint32_t> order(base.P);
    for (uint32_t p = 0; p < base.P; ++p) order[p] = p;
    for (const std::vector<uint32_t>& polys : {std::vector<uint32_t>{}, order})
        for (bool heldOne : {false, true}) {
            SharedMesh a = base, b = base;
            SlimOptimizer plain, once;
            if (heldOne) {
                once.Initialize(b, polys);
                ASSERT_TRUE(once.CanReuseTopology(b, polys));
                SharedMesh other = base;
                other.uvs[2 * 5] += 0.01f;  // another UV split: no reuse of the held one
                once.InitializeForOneRelax(other, polys);
                EXPECT_FALSE(once.CanReuseTopology(other, polys)) << "the held key went with it";
            }
            plain.Initialize(a, polys);
            once.InitializeForOneRelax(b, polys);
            ASSERT_TRUE(plain.initialized);
            ASSERT_TRUE(once.initialized);
            ASSERT_EQ(plain.islands.size(), once.islands.size());
            EXPECT_TRUE(plain.CanReuseTopology(a, polys));
            EXPECT_FALSE(once.CanReuseTopology(b, polys)) << polys.size() << " polygons, held " << heldOne;
            plain.Iterate(a, 3, {}, SlimAxisMode::Both, false);
            once.Iterate(b, 3, {}, SlimAxisMode::Both, false);
            EXPECT_EQ(std::memcmp(a.uvs.data(), b.uvs.data(), a.uvs.size() * sizeof(float)), 0)
                << polys.size() << " polygons, held " << heldOne;
            // A plain Initialize after it keeps a key again.
            once.Initialize(b, polys);
            EXPECT_TRUE(once.CanReuseTopology(b, polys));
        }
}

TEST(SlimReuse, HashesOfTheSerialAndParallelForms) {
    // Above 65,536 loops the split hash runs in its parallel form; it must
    // give the value of the definition.
    auto fmix = [](uint64_t k) {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdull;
        k ^= k >> 33;
        k *= 0xc4ceb9fe1a85ec53ull;
        k ^= k >> 33;
        return k;
    };
    for (int n : {20, 140}) {
        Builder b;
        AddGrid(b, n, n, 0, 0, 1, 0.01, 0, 0);
        SharedMesh m = Finish(b);
        const std::vector<uint32_t> splitVerts = {3, 77, 150};
        for (uint32_t l = 0; l < m.L; ++l)
            for (uint32_t v : splitVerts)
                if (uint32_t((*m.loop_verts)[l]) == v && l % 2 == 1) m.uvs[2 * l] += 0.5f;
        // Only vertices whose corners really disagree count.
        std::vector<std::vector<uint32_t>> corners(m.V);
        for (uint32_t l = 0; l < m.L; ++l) corners[(*m.loop_verts)[l]].push_back(l);
        uint64_t X = 0, cnt = 0;
        for (uint32_t v = 0; v < m.V; ++v) {
            bool split = false;
            for (uint32_t l : corners[v])
                split |= std::abs(m.uvs[2 * l] - m.uvs[2 * corners[v][0]]) > 1e-4f;
            if (split) {
                X ^= fmix(v + 0xbf58476d1ce4e5b9ull);
                ++cnt;
            }
        }
        SlimOptimizer o;
        uint64_t a = 0, h = 0;
        o.ComputeTopologyHashes(m, a, h);
        EXPECT_EQ(h, X ^ fmix(cnt ^ 0x94d049bb133111ebull)) << m.L;
        EXPECT_EQ(a, fmix((uint64_t(m.E) << 32) ^ 0x9e3779b97f4a7c15ull));
        omp_set_num_threads(1);
        uint64_t a1 = 0, h1 = 0;
        o.ComputeTopologyHashes(m, a1, h1);
        omp_set_num_threads(8);
        EXPECT_EQ(h1, h);
    }
}

TEST(SlimReuse, ChangedPinsAndConstraintsRestartTheIsland) {
    // F6: a mesh pin added after the preparation holds its wedge.
    SharedMesh m = ShearedGrid(5, 5);
    SlimOptimizer o;
    o.Initialize(m, {});
    m.pins.assign(m.L, 0);
    m.pins[30] = 1;
    const float u30 = m.uvs[60], v30 = m.uvs[61];
    o.Initialize(m, {});
    o.Iterate(m, 10, {}, SlimAxisMode::Both, false);
    EXPECT_EQ(m.uvs[60], u30);
    EXPECT_EQ(m.uvs[61], v30);
    // F7: a converged island takes in a new constraint on reuse.
    UVConstraintManager cm;
    o.SetConstraintManager(&cm);
    o.Iterate(m, 200, {}, SlimAxisMode::Both, false);
    ASSERT_TRUE(o.lastConverged);
    cm.SetHardPin(0, m.uvs[0] - 0.05f, m.uvs[1]);
    o.islands[0].restArea3D = -1.0;
    o.Initialize(m, {});
    EXPECT_EQ(o.islands[0].restArea3D, -1.0) << "reused";
    o.Iterate(m, 10, {}, SlimAxisMode::Both, false);
    EXPECT_GT(o.lastAcceptedSteps, 0);
}

TEST(SlimReuse, ConvergedIslandStaysConvergedOnItsOwnUVs) {
    // The mesh holds the island's positions rounded to floats: taking them
    // back unchanged is no new input, mirrored or not.
    for (bool mirrored : {false, true}) {
        SCOPED_TRACE(mirrored ? "mirrored" : "plain");
        SharedMesh m = ShearedGrid(5, 5);
        if (mirrored)
            for (size_t l = 0; l < m.L; ++l) m.uvs[2 * l] = 1.0f - m.uvs[2 * l];
        SlimOptimizer o;
        o.Initialize(m, {});
        ASSERT_TRUE(o.initialized);
        ASSERT_EQ(o.islands[0].mirrored, mirrored);
        o.Iterate(m, 300, {}, SlimAxisMode::Both, false);
        ASSERT_TRUE(o.lastConverged);
        o.islands[0].restArea3D = -1.0;
        o.Initialize(m, {});
        ASSERT_EQ(o.islands[0].restArea3D, -1.0) << "reused";
        EXPECT_TRUE(o.islands[0].converged);
        const std::vector<float> before = m.uvs;
        o.Iterate(m, 5, {}, SlimAxisMode::Both, false);
        EXPECT_EQ(o.lastAcceptedSteps, 0);
        EXPECT_EQ(m.uvs, before);
        // A real edit still restarts it.
        m.uvs[2 * 12] += 0.01f;
        o.Initialize(m, {});
        EXPECT_FALSE(o.islands[0].converged);
    }
}

TEST(SlimScale, StopTestIgnoresTheUVScale) {
    // The same island at UV extents 0.003, 0.3 and 30 runs as many
    // iterations and ends at the same relative energy.
    std::vector<int> iterations;
    std::vector<double> ratios;
    for (double uvScale : {0.0005, 0.05, 5.0}) {
        SharedMesh m = ShearedGrid(6, 6, 1.0, uvScale, 0.5);
        SlimOptimizer o;
        o.Initialize(m, {});
        ASSERT_TRUE(o.initialized);
        o.Iterate(m, 200, {}, SlimAxisMode::Both, false);
        ASSERT_TRUE(o.lastConverged) << uvScale;
        iterations.push_back(o.islands[0].acceptedIterations);
        ratios.push_back(IslandEnergy(o) / (4 * RestArea(o.islands[0])));
    }
    EXPECT_EQ(iterations[0], iterations[2]);
    EXPECT_EQ(iterations[1], iterations[2]);
    EXPECT_NEAR(ratios[0], ratios[2], 1e-6);
    EXPECT_NEAR(ratios[1], ratios[2], 1e-6);
}

TEST(SlimPartial, WeldsSurviveRelaxingPartOfAnIsland) {
    for (double share : {0.3, 0.7}) {
        SharedMesh m = ShearedGrid(10, 10);
        std::vector<uint32_t> polys;
        for (uint32_t p = 0; p < m.P; ++p)
            if (p < share * m.P) polys.push_back(p);
        SlimOptimizer o;
        o.Initialize(m, polys);
        ASSERT_TRUE(o.initialized);
        o.Iterate(m, 10, {}, SlimAxisMode::Both, false);
        EXPECT_GT(o.lastAcceptedSteps, 0) << share;
        EXPECT_EQ(TornWelds(m), 0) << share;
    }
}

TEST(SlimScale, SmallIslandRelaxesLikeItsLargeCopy) {
    std::vector<double> ratios;
    // A 0.003-unit island (UV area about 1e-5) and its x1000 copy.
    for (double uvScale : {0.0005, 0.5}) {
        SharedMesh m = ShearedGrid(6, 6, 1.0, uvScale, 0.5);
        SlimOptimizer o;
        o.Initialize(m, {});
        ASSERT_TRUE(o.initialized);
        EXPECT_FALSE(o.islands[0].startProcessed) << "kept its own layout at " << uvScale;
        const Vec2 c = o.islands[0].centre;
        o.Iterate(m, 15, {}, SlimAxisMode::Both, false);
        EXPECT_LT((o.islands[0].centre - c).norm(), 1e-12);
        ratios.push_back(IslandEnergy(o) / (4 * RestArea(o.islands[0])));
    }
    EXPECT_NEAR(ratios[0], ratios[1], 1e-3 * ratios[1]);
}

TEST(SlimIndex, StructuresDoNotDependOnTheThreadCount) {
    // Incidence rows: serial and parallel forms.
    const uint32_t V = 300, F = 40000;
    std::vector<uint32_t> i0(F), i1(F), i2(F);
    for (uint32_t t = 0; t < F; ++t) {
        i0[t] = (t * 7) % V;
        i1[t] = (t * 13 + 1) % V;
        i2[t] = (t * 31 + 2) % V;
    }
    std::vector<uint32_t> oa, ob;
    std::vector<SlimOptimizer::TriRHSContrib> ea, eb;
    slim_detail::BuildVertexTriCSR(V, F, i0.data(), i1.data(), i2.data(), oa, ea, false);
    slim_detail::BuildVertexTriCSR(V, F, i0.data(), i1.data(), i2.data(), ob, eb, true);
    EXPECT_EQ(oa, ob);
    ASSERT_EQ(ea.size(), eb.size());
    for (size_t k = 0; k < ea.size(); ++k) {
        EXPECT_EQ(ea[k].tri, eb[k].tri);
        EXPECT_EQ(ea[k].corner, eb[k].corner);
    }
    // A whole relax gives the same UVs at 1 and at 8 threads, with every
    // loop of an iteration on the team, with some of them below their
    // thresholds (run by one thread of the team) and with none on it.
    struct Thresholds { uint32_t triangles, vertices; };
    std::vector<std::vector<float>> out;
    for (const Thresholds th : {Thresholds{256, 256}, Thresholds{256, 5000}, Thresholds{1u << 30, 1u << 30}}) {
        for (int threads : {1, 8}) {
            omp_set_num_threads(threads);
            SharedMesh m = ShapeMesh(Shape::Cone, Faces::Triangles, 3000);
            SlimOptimizer o;
            o.params.tier2MinTriangles = 100;
            o.params.parallelMinTriangles = th.triangles;
            o.params.parallelMinVertices = th.vertices;
            o.Initialize(m, {});
            EXPECT_EQ(o.tier, 2);
            o.Iterate(m, 5, {}, SlimAxisMode::Both, false);
            out.push_back(m.uvs);
            auto& is = o.islands[0];
            if (threads == 1 && th.vertices == 5000) {
                // The mixed case: the assembly on the team, the vertex loop not.
                ASSERT_GE(is.laplacian.nonZeros(), 5000);
                ASSERT_LT(is.positions.size(), 5000u);
            }
        }
    }
    omp_set_num_threads(8);
    for (size_t k = 1; k < out.size(); ++k) EXPECT_EQ(out[0], out[k]) << "run " << k;
}

TEST(SlimThreads, IslandsPreparedSideBySideAreTheOnesPreparedInTurn) {
    // Many small islands (prepared side by side on a team), a few of them
    // laid out mirrored so that their starts are mended, beside one island
    // large enough for its own loops to share out: the records, the count of
    // mended starts and the relaxed UVs are the same at 1 and at 8 threads.
    Builder b;
    std::vector<std::pair<size_t, size_t>> mirrored;
    for (int k = 0; k < 14; ++k) {
        const size_t first = b.uvs.size() / 2;
        AddGrid(b, 4 + k % 3, 5, 8.0 * k, 0, 1, 0.05, 0.1 * k, 0.0, 0.15 * (k % 4));
        if (k % 5 == 1) mirrored.emplace_back(first, b.uvs.size() / 2);
    }
    AddGrid(b, 30, 30, 0, 20, 1, 0.05, 0.0, 2.0, 0.3);
    SharedMesh start = Finish(b);
    for (const auto& [from, to] : mirrored)
        for (size_t l = from; l < to; ++l) start.uvs[2 * l] = -start.uvs[2 * l];
    for (uint32_t l = 0; l < start.L; ++l) start.uvs[2 * l] += 0.2f * start.uvs[2 * l + 1] * start.uvs[2 * l + 1];
    struct Run {
        std::vector<float> uvs;
        uint32_t repaired = 0;
        std::vector<std::vector<uint32_t>> wedges;
        std::vector<std::vector<double>> rest;
        std::vector<std::vector<double>> positions;
    };
    std::vector<Run> runs;
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        SharedMesh m = start;
        SlimOptimizer o;
        o.params.tier2MinTriangles = 100;
        o.params.parallelMinVertices = 500;
        o.params.parallelMinTriangles = 500;
        o.params.unmirror = true;
        o.Initialize(m, {});
        ASSERT_TRUE(o.initialized);
        ASSERT_EQ(o.islands.size(), 15u);
        Run r;
        r.repaired = o.repairedStartCount;
        for (const auto& is : o.islands) {
            r.wedges.push_back(is.vertexWedges);
            r.rest.push_back(is.tris.restArea);
            std::vector<double> p;
            for (const auto& q : is.positions) p.insert(p.end(), {q.x(), q.y()});
            r.positions.push_back(p);
        }
        o.Iterate(m, 4, {}, SlimAxisMode::Both, false);
        r.uvs = m.uvs;
        runs.push_back(std::move(r));
    }
    omp_set_num_threads(8);
    EXPECT_GE(runs[0].repaired, mirrored.size()) << "the mirrored starts were mended";
    EXPECT_EQ(runs[0].repaired, runs[1].repaired);
    EXPECT_EQ(runs[0].wedges, runs[1].wedges);
    EXPECT_EQ(runs[0].rest, runs[1].rest);
    EXPECT_EQ(runs[0].positions, runs[1].positions);
    EXPECT_EQ(std::memcmp(runs[0].uvs.data(), runs[1].uvs.data(), runs[0].uvs.size() * sizeof(float)), 0);
    EXPECT_NE(std::memcmp(runs[0].uvs.data(), start.uvs.data(), start.uvs.size() * sizeof(float)), 0)
        << "nothing relaxed";
}

namespace {

// `small` small grids in a row, then three large ones of the given cells
// side by side, their UVs sheared so that every island has work to do.
SharedMesh SmallAndThreeLargeGrids(int small, const std::array<std::pair<int, int>, 3>& large) {
    Builder b;
    for (int k = 0; k < small; ++k) AddGrid(b, 4 + k % 4, 5, 9.0 * k, 0, 1, 0.05, 0.1 * k, 0.0, 0.2 * (k % 3));
    for (int k = 0; k < 3; ++k)
        AddGrid(b, large[size_t(k)].first, large[size_t(k)].second, 45.0 * k, 20, 1, 0.05, 2.5 * k, 2.0, 0.3 + 0.1 * k);
    SharedMesh m = Finish(b);
    for (uint32_t l = 0; l < m.L; ++l) m.uvs[2 * l] += 0.25f * m.uvs[2 * l + 1] * m.uvs[2 * l + 1];
    return m;
}

}  // namespace

TEST(SlimThreads, LargeIslandsPreparedInLanesAreTheOnesPreparedInTurn) {
    // Three islands large enough for their preparation's loops to share out
    // (prepared side by side in lanes from four threads up) beside small
    // ones: every island's record is the one a single thread makes.
    const SharedMesh m = SmallAndThreeLargeGrids(6, {{{30, 28}, {24, 22}, {34, 30}}});
    struct Record {
        std::vector<uint32_t> wedges;
        std::vector<double> rest, inverse, stiffness, positions;
        std::vector<int> pattern;
        double target = 0.0;
        uint32_t anchor = 0;
        bool operator==(const Record&) const = default;
    };
    std::vector<std::vector<Record>> runs;
    for (int threads : {1, 4, 8}) {
        omp_set_num_threads(threads);
        SlimOptimizer o;
        o.params.tier2MinTriangles = 100;
        o.params.parallelMinVertices = 300;
        o.params.parallelMinTriangles = 300;
        o.Initialize(m, {});
        ASSERT_TRUE(o.initialized);
        ASSERT_EQ(o.islands.size(), 9u);
        std::vector<Record> run;
        int large = 0;
        for (const auto& is : o.islands) {
            large += is.tris.vert0.size() >= 300 ? 1 : 0;
            Record r;
            r.wedges = is.vertexWedges;
            r.rest = is.tris.restArea;
            r.inverse = is.tris.restInv01;
            r.stiffness = is.tris.stiff02;
            for (const auto& q : is.positions) r.positions.insert(r.positions.end(), {q.x(), q.y()});
            const Eigen::SparseMatrix<double>& L = is.laplacian;
            r.pattern.assign(L.innerIndexPtr(), L.innerIndexPtr() + L.nonZeros());
            r.target = is.targetArea;
            r.anchor = is.anchorVertexU;
            run.push_back(std::move(r));
        }
        ASSERT_EQ(large, 3);
        runs.push_back(std::move(run));
    }
    omp_set_num_threads(8);
    for (size_t k = 1; k < runs.size(); ++k)
        for (size_t i = 0; i < runs[0].size(); ++i) EXPECT_TRUE(runs[k][i] == runs[0][i]) << "run " << k << ", island " << i;
}

namespace {

// A relax of `start` (multigrid islands from 300 vertices) at 1, 3, 4 and 8
// threads, a pass an iteration as a job that reports its progress runs:
// the UVs, each island's accepted steps, the passes, and before each pass
// the multigrid islands converged so far.
struct LaneRun {
    std::vector<float> uvs;
    std::vector<int> accepted;
    std::vector<int> converged;
    int passes = 0, large = 0;
};

std::vector<LaneRun> RelaxInPassesAtEveryWidth(const SharedMesh& start, size_t islands, int iterations) {
    std::vector<LaneRun> runs;
    for (int threads : {1, 3, 4, 8}) {
        omp_set_num_threads(threads);
        SharedMesh m = start;
        SlimOptimizer o;
        o.params.tier2MinTriangles = 100;
        o.params.multigridVertexThreshold = 300;
        o.Initialize(m, {});
        EXPECT_EQ(o.islands.size(), islands);
        LaneRun r;
        auto convergedLarge = [&] {
            int n = 0;
            for (const auto& is : o.islands) n += is.useMultigrid && is.converged ? 1 : 0;
            return n;
        };
        for (const auto& is : o.islands) r.large += is.useMultigrid ? 1 : 0;
        r.converged.push_back(convergedLarge());
        o.Iterate(m, iterations, [&](int, int, float) {
            ++r.passes;
            r.converged.push_back(convergedLarge());
            return true;
        }, SlimAxisMode::Both, false);
        for (const auto& is : o.islands) r.accepted.push_back(is.acceptedIterations);
        r.uvs = m.uvs;
        runs.push_back(std::move(r));
    }
    omp_set_num_threads(8);
    for (int a : runs[0].accepted) EXPECT_GT(a, 0) << "an island did not relax";
    for (size_t k = 1; k < runs.size(); ++k) {
        EXPECT_EQ(runs[k].passes, runs[0].passes) << "run " << k;
        EXPECT_EQ(runs[k].converged, runs[0].converged) << "run " << k;
        EXPECT_EQ(runs[k].accepted, runs[0].accepted) << "run " << k;
        EXPECT_EQ(std::memcmp(runs[k].uvs.data(), runs[0].uvs.data(), runs[0].uvs.size() * sizeof(float)), 0)
            << "run " << k;
    }
    return runs;
}

}  // namespace

TEST(SlimThreads, SmallIslandsTakenByTheLanesThatComeFreeGiveTheBitsOfOneThread) {
    // Three large islands of unlike size, solved in lanes from four threads
    // up, beside a dozen small ones that the lanes take as they come free:
    // every island relaxes in every pass, once, as it does on one thread.
    const std::vector<LaneRun> runs =
        RelaxInPassesAtEveryWidth(SmallAndThreeLargeGrids(12, {{{36, 36}, {26, 24}, {20, 18}}}), 15, 5);
    for (const LaneRun& r : runs) EXPECT_EQ(r.large, 3);
    EXPECT_GE(runs[0].passes, 2);
}

TEST(SlimThreads, LanesMadeAgainForTheIslandsStillRelaxingGiveTheBitsOfOneThread) {
    // Three large islands beside small ones: one flat and barely sheared,
    // which converges within a few passes, and two bent ones that go on.
    // From the pass after it converged the lanes are made for the two left
    // (and for one, the whole team): every island still relaxes in every
    // pass as it does on one thread.
    Builder b;
    for (int k = 0; k < 8; ++k) AddGrid(b, 4 + k % 4, 5, 9.0 * k, 0, 1, 0.05, 0.1 * k, 0.0, 0.2 * (k % 3));
    const size_t flatFirst = b.uvs.size() / 2;
    AddGrid(b, 30, 30, 0, 20, 1, 0.05, 0.0, 2.0, 0.0);
    const size_t flatEnd = b.uvs.size() / 2;
    AddGrid(b, 26, 24, 45, 20, 1, 0.05, 2.5, 2.0, 0.45);
    AddGrid(b, 20, 18, 90, 20, 1, 0.05, 5.0, 2.0, 0.6);
    SharedMesh start = Finish(b);
    for (uint32_t l = 0; l < start.L; ++l) {
        const bool flat = l >= flatFirst && l < flatEnd;
        start.uvs[2 * l] += (flat ? 0.01f : 0.25f) * start.uvs[2 * l + 1] * start.uvs[2 * l + 1];
    }
    const std::vector<LaneRun> runs = RelaxInPassesAtEveryWidth(start, 11, 12);
    for (const LaneRun& r : runs) EXPECT_EQ(r.large, 3);
    // Passes ran with one and with two of the three still relaxing.
    const std::vector<int>& c = runs[0].converged;
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(c.front(), 0);
    EXPECT_NE(std::find(c.begin(), c.end() - 1, 1), c.end() - 1);
    EXPECT_NE(std::find(c.begin(), c.end() - 1, 2), c.end() - 1);
}

// Large islands alone, each on a lane of its own, with nothing reading the
// layout between passes, run their passes apart instead of meeting after
// each: one that stops early, or is held on for its tail, waits to learn
// whether the others go on. The layout, every island's steps and the
// relax's own count are the pass loop's as one thread runs it, writing
// back and measuring after every pass.
TEST(SlimThreads, LargeIslandsRunningTheirPassesApartGiveTheBitsOfThePassLoop) {
    auto threeGrids = [] {
        // The first one barely bent: it stops within a few passes.
        Builder b;
        const size_t flatEnd = 31 * 31;
        AddGrid(b, 30, 30, 0, 20, 1, 0.05, 0.0, 2.0, 0.0);
        AddGrid(b, 26, 24, 45, 20, 1, 0.05, 2.5, 2.0, 0.45);
        AddGrid(b, 20, 18, 90, 20, 1, 0.05, 5.0, 2.0, 0.6);
        SharedMesh start = Finish(b);
        for (uint32_t l = 0; l < start.L; ++l)
            start.uvs[2 * l] += (l < flatEnd ? 0.01f : 0.25f) * start.uvs[2 * l + 1] * start.uvs[2 * l + 1];
        return start;
    };
    struct Case {
        const char* name;
        SharedMesh start;
        int iterations, tailPasses;
        double energyTolerance;
        uint32_t tailMostVertices;
    } cases[] = {
        {"three grids, one stopping early", threeGrids(), 12, 0, 1e-4, 0},
        {"three grids, tails watched", threeGrids(), 12, 4, 1e-4, 0},
        {"three grids above the tails' bound", threeGrids(), 12, 4, 1e-4, 398},
        {"a sheared grid beside a flat one", ShearedGridBesideAFlatOne(), 6, 0, 1e-4, 0},
        {"a sheared grid taking passes past the requested ones", ShearedGridBesideAFlatOne(), 4, 12, 1e-4, 0},
        {"a sheared grid stopped early and held on", ShearedGridBesideAFlatOne(), 16, 1, 0.05, 0},
    };
    struct Run {
        std::vector<float> uvs;
        std::vector<int> accepted;
        int steps = 0, apart = 0, reports = 0;
        bool converged = false;
    };
    for (const Case& c : cases) {
        auto run = [&](int threads, bool apart) {
            omp_set_num_threads(threads);
            SharedMesh m = c.start;
            SlimOptimizer o;
            o.params.tier2MinTriangles = 10;
            o.params.multigridVertexThreshold = 100;
            o.params.stepSchedule = true;
            o.params.energyRelTolerance = c.energyTolerance;
            o.params.tailPasses = c.tailPasses;
            o.params.tailMostVertices = c.tailMostVertices;
            o.params.writeEveryPass = !apart;
            o.params.measureEveryPass = !apart;
            o.Initialize(m, {});
            Run r;
            o.Iterate(m, c.iterations, [&](int, int, float) { return ++r.reports > 0; }, SlimAxisMode::Both, false);
            r.uvs = m.uvs;
            for (const auto& is : o.islands) r.accepted.push_back(is.acceptedIterations);
            r.steps = o.lastAcceptedSteps;
            r.apart = o.lastPassesApart;
            r.converged = o.lastConverged;
            return r;
        };
        const Run loop = run(1, false);
        EXPECT_EQ(loop.apart, 0) << c.name;
        for (int a : loop.accepted) EXPECT_GT(a, 0) << c.name << ": an island did not relax";
        for (const int threads : {4, 8}) {
            const Run apart = run(threads, true);
            if (threads == 8) {
                EXPECT_GE(apart.apart, 2) << c.name << ": no passes ran apart";
            }
            EXPECT_EQ(apart.accepted, loop.accepted) << c.name << ", " << threads << " threads";
            EXPECT_EQ(apart.steps, loop.steps) << c.name << ", " << threads << " threads";
            EXPECT_EQ(apart.converged, loop.converged) << c.name << ", " << threads << " threads";
            EXPECT_EQ(std::memcmp(apart.uvs.data(), loop.uvs.data(), loop.uvs.size() * sizeof(float)), 0)
                << c.name << ", " << threads << " threads";
        }
    }
    omp_set_num_threads(8);
}

TEST(SlimThreads, OneLargeIslandRelaxedBesideTheSmallOnesGivesTheBitsOfOneThread) {
    // One large island and two small ones nearly at the multigrid line:
    // from three threads up the large one takes a lane of its own beside
    // the small ones (each a factorisation on one thread) instead of
    // waiting for them; every island relaxes in every pass as on one thread.
    Builder b;
    AddGrid(b, 16, 16, 0, 0, 1, 0.05, 0.0, 0.0, 0.3);
    AddGrid(b, 16, 16, 20, 0, 1, 0.05, 1.0, 0.0, 0.4);
    AddGrid(b, 30, 30, 0, 20, 1, 0.05, 2.0, 0.0, 0.5);
    SharedMesh start = Finish(b);
    for (uint32_t l = 0; l < start.L; ++l) start.uvs[2 * l] += 0.25f * start.uvs[2 * l + 1] * start.uvs[2 * l + 1];
    ASSERT_FALSE(slim_detail::BesideSmallWidths(961, {289, 289}, 3).empty());
    ASSERT_FALSE(slim_detail::BesideSmallWidths(961, {289, 289}, 8).empty());
    const std::vector<LaneRun> runs = RelaxInPassesAtEveryWidth(start, 3, 6);
    for (const LaneRun& r : runs) EXPECT_EQ(r.large, 1);
    EXPECT_GE(runs[0].passes, 2);
}

TEST(SlimThreads, SmallIslandsOnALaneOfTheirOwnBesideTwoLargeOnesGiveTheBitsOfOneThread) {
    // Two large islands and a small one nearly at the multigrid line (with
    // a smaller one): on eight threads the small ones start on a lane of
    // their own beside the large ones' lanes instead of after them; every
    // island relaxes in every pass as on one thread.
    Builder b;
    AddGrid(b, 16, 16, 0, 0, 1, 0.05, 0.0, 0.0, 0.3);
    AddGrid(b, 6, 5, 20, 0, 1, 0.05, 1.0, 0.0, 0.4);
    AddGrid(b, 30, 30, 0, 20, 1, 0.05, 2.0, 0.0, 0.5);
    AddGrid(b, 26, 24, 45, 20, 1, 0.05, 2.5, 2.0, 0.45);
    SharedMesh start = Finish(b);
    for (uint32_t l = 0; l < start.L; ++l) start.uvs[2 * l] += 0.25f * start.uvs[2 * l + 1] * start.uvs[2 * l + 1];
    ASSERT_EQ(slim_detail::WithSmallLaneWidths({961, 675}, 289, 8), (std::vector<int>{5, 2, 1}));
    const std::vector<LaneRun> runs = RelaxInPassesAtEveryWidth(start, 4, 6);
    for (const LaneRun& r : runs) EXPECT_EQ(r.large, 2);
    EXPECT_GE(runs[0].passes, 2);
}

TEST(SlimThreads, OneLargeIslandGetsALaneBesideTheSmallOnesOnlyWhereThePassEndsSooner) {
    // The large island's time taken as its size over the square root of
    // its lane's width, the small lane's as its largest island or its
    // share of them all: lanes only where they end the pass a tenth sooner.
    struct Case {
        uint64_t large;
        std::vector<uint64_t> small;
        int team;
        std::vector<int> widths;
    } cases[] = {
        {41748, {16741, 4173, 460, 292}, 6, {4, 2}},  // a part-off's grounds
        {41748, {16741}, 6, {5, 1}},
        {961, {289, 289}, 4, {3, 1}},
        {961, {289, 289}, 8, {6, 2}},
        {20000, {20000, 20000, 20000}, 8, {5, 3}},
        {500000, {1000, 500}, 8, {}},  // the small ones cost nothing beside it
        {41748, {16741, 4173}, 2, {}},
        {41748, {}, 8, {}},
        {0, {100, 100}, 8, {}},
    };
    for (const Case& c : cases) {
        const std::vector<int> w = slim_detail::BesideSmallWidths(c.large, c.small, c.team);
        EXPECT_EQ(w, c.widths) << c.large << " beside " << c.small.size() << ", team " << c.team;
        if (!w.empty()) {
            EXPECT_EQ(std::accumulate(w.begin(), w.end(), 0), c.team);
            EXPECT_GE(*std::min_element(w.begin(), w.end()), 1);
        }
    }
}

TEST(SlimThreads, LaneWidthsFollowTheIslandsSizesWhereEachHasALane) {
    // Two lanes of a pass end together when their widths follow their
    // islands' sizes: a 4M-triangle mesh's 82k- and 56k-vertex islands on
    // four threads each left the smaller one's lane idle a third of every
    // pass. More islands than lanes keep even widths (the lanes take
    // islands as they come free).
    struct Case {
        std::vector<uint64_t> sizes;
        int team;
        std::vector<int> widths;
    } cases[] = {
        {{110990, 107449}, 8, {4, 4}},
        {{82422, 56329}, 8, {5, 3}},
        {{100000, 10}, 8, {7, 1}},
        {{300, 200, 100}, 8, {4, 3, 1}},
        {{100, 100, 100}, 8, {3, 3, 2}},
        {{500, 400, 300, 200, 100}, 8, {3, 3, 2}},
        {{82422, 56329}, 15, {9, 6}},
        {{82422, 56329}, 3, {}},
        {{82422}, 8, {}},
        {{}, 8, {}},
        {{}, 1, {}},
    };
    for (const Case& c : cases) {
        const std::vector<int> w = slim_detail::IslandLaneWidths(c.sizes, c.team);
        EXPECT_EQ(w, c.widths) << c.sizes.size() << " islands, team " << c.team;
        if (!w.empty()) {
            EXPECT_EQ(std::accumulate(w.begin(), w.end(), 0), c.team);
        }
    }
}

TEST(SlimThreads, ARelaxPasssLaneWidthsEvenOutTheIslandsTimes) {
    // An island's solve takes about its size over the square root of its
    // lane's width: the larger of two islands a fifth apart gets five
    // threads of eight, two near-equal ones four each.
    struct Case {
        std::vector<uint64_t> sizes;
        int team;
        std::vector<int> widths;
    } cases[] = {
        {{514462, 424371}, 8, {5, 3}},
        {{110990, 107449}, 8, {4, 4}},
        {{82422, 56329}, 8, {5, 3}},
        {{100000, 10}, 8, {7, 1}},
        {{300, 200, 100}, 8, {5, 2, 1}},
        {{100, 100, 100}, 8, {3, 3, 2}},
        {{500, 400, 300, 200, 100}, 8, {3, 3, 2}},
        {{82422, 56329}, 15, {10, 5}},
        {{82422, 56329}, 3, {}},
        {{82422}, 8, {}},
        {{}, 8, {}},
    };
    for (const Case& c : cases) {
        const std::vector<int> w = slim_detail::SolveLaneWidths(c.sizes, c.team);
        EXPECT_EQ(w, c.widths) << c.sizes.size() << " islands, team " << c.team;
        if (!w.empty()) {
            EXPECT_EQ(std::accumulate(w.begin(), w.end(), 0), c.team);
            EXPECT_GE(*std::min_element(w.begin(), w.end()), 1);
        }
    }
}

TEST(SlimThreads, SmallIslandsGetALaneOfTheirOwnBesideLargeOnesOnlyWhereThePassEndsSooner) {
    // Beside several large islands' lanes, the small ones start at the
    // pass's start on a lane of their own where the largest of them would
    // end the pass late after the earliest lane (a million-triangle body's
    // second batch), never where that lane's thread costs the large ones
    // more.
    struct Case {
        std::vector<uint64_t> large;
        uint64_t largestSmall;
        int team;
        std::vector<int> widths;
    } cases[] = {
        {{82422, 56329}, 27895, 8, {5, 2, 1}},
        {{110990, 107449}, 4000, 8, {}},  // the small ones cost nothing beside them
        {{514462, 424371}, 30000, 8, {}},
        {{82422, 56329}, 0, 8, {}},       // every small island converged
        {{82422}, 27895, 8, {}},          // one large island: the lane beside it is another rule's
        {{300, 200, 100}, 90, 8, {}},     // more lanes than the team takes
        {{82422, 56329}, 27895, 3, {}},
    };
    for (const Case& c : cases) {
        const std::vector<int> w = slim_detail::WithSmallLaneWidths(c.large, c.largestSmall, c.team);
        EXPECT_EQ(w, c.widths) << c.large.size() << " large beside " << c.largestSmall << ", team " << c.team;
        if (!w.empty()) {
            EXPECT_EQ(w.size(), c.large.size() + 1);
            EXPECT_EQ(std::accumulate(w.begin(), w.end(), 0), c.team);
            EXPECT_GE(*std::min_element(w.begin(), w.end()), 1);
        }
    }
}

TEST(SlimThreads, MultigridSolvesOnTeamOrAloneGiveTheSameUVs) {
    // The global solve of a multigrid island runs on its own team or on the
    // calling thread, whichever cost less lately: the first solves take the
    // team, the one after a probe gap (8 solves) the calling thread, later
    // ones either. The UVs stay those of one thread.
    std::vector<std::vector<float>> out;
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        SharedMesh m = ShapeMesh(Shape::Cone, Faces::Triangles, 34000);
        SlimOptimizer o;
        o.params.tier2MinTriangles = 100;
        o.params.multigridVertexThreshold = 1000;
        o.Initialize(m, {});
        ASSERT_EQ(o.tier, 2);
        ASSERT_EQ(o.islands.size(), 1u);
        ASSERT_TRUE(o.islands[0].useMultigrid);
        ASSERT_GT(o.islands[0].positions.size(), 16384u);  // rows enough for the team's kernels
        for (int k = 0; k < 3; ++k) o.Iterate(m, 1, {}, SlimAxisMode::Both, false);
        // Live iterations go on past convergence, up to and past the probe.
        for (int k = 0; k < 8; ++k) o.Iterate(m, 1, {}, SlimAxisMode::Both, true);
        out.push_back(m.uvs);
    }
    omp_set_num_threads(8);
    for (size_t k = 1; k < out.size(); ++k) EXPECT_EQ(out[0], out[k]) << "run " << k;
}

TEST(SlimSolves, AnIslandAboveTheLooseTailBoundSolvesItsPassesNearIsometricInFewerSteps) {
    // An island above looseTailSolveVertices solves its passes near
    // isometric, but for the last two, to the loose tolerance: fewer
    // multigrid steps, the energy where the tight solves leave it, no
    // fold. An island at the bound keeps the tight solves' bits.
    struct Run {
        std::vector<float> uvs;
        uint64_t steps = 0;
        double energyPerArea = 0.0;
        int flips = 0;
        uint32_t vertices = 0;
    };
    auto relax = [](uint32_t bound) {
        SharedMesh m = ShapeMesh(Shape::Cone, Faces::Triangles, 6000);
        SlimOptimizer o;
        o.params.tier2MinTriangles = 100;
        o.params.multigridVertexThreshold = 1000;
        o.params.looseTailSolveVertices = bound;
        o.Initialize(m, {});
        EXPECT_EQ(o.islands.size(), 1u);
        EXPECT_TRUE(o.islands[0].useMultigrid);
        o.Iterate(m, 14, {}, SlimAxisMode::Both, false);
        Run r;
        r.uvs = m.uvs;
        r.steps = o.passSolveFigures.steps;
        r.energyPerArea = IslandEnergy(o) / RestArea(o.islands[0]);
        r.flips = StoredFlips(o, m);
        r.vertices = uint32_t(o.islands[0].positions.size());
        return r;
    };
    const Run tight = relax(0);
    const Run atBound = relax(tight.vertices);
    const Run loose = relax(tight.vertices - 1);
    EXPECT_EQ(atBound.uvs, tight.uvs);
    EXPECT_EQ(atBound.steps, tight.steps);
    EXPECT_GT(tight.steps, 0u);
    EXPECT_LT(double(loose.steps), 0.9 * double(tight.steps)) << loose.steps << " against " << tight.steps;
    EXPECT_NE(loose.uvs, tight.uvs);
    EXPECT_LT(loose.energyPerArea, 1.25 * 4.0);  // the passes reached the near-isometric tail
    // When written: 52 multigrid steps tight, 37 loose; E/A 4.47477 and 4.47487.
    EXPECT_NEAR(loose.energyPerArea, tight.energyPerArea, 5e-4 * tight.energyPerArea);
    EXPECT_EQ(loose.flips, 0);
    EXPECT_EQ(tight.flips, 0);
}

TEST(SlimThreads, AHierarchyThatMissesItsToleranceAtTheStepCapIsRebuiltForTheNextSolve) {
    // The multigrid hierarchy is built on an island's first matrix and then
    // only given new values; as the weights move away from those it was
    // aggregated for, its solves slow down until they stop at the step cap
    // short of their tolerance. Such a solve has the next one build afresh,
    // and a solve that reaches its tolerance keeps the hierarchy.
    SharedMesh m = ShapeMesh(Shape::Cone, Faces::Triangles, 6000);
    SlimOptimizer o;
    o.params.tier2MinTriangles = 100;
    o.params.multigridVertexThreshold = 1000;
    o.Initialize(m, {});
    ASSERT_EQ(o.islands.size(), 1u);
    SlimOptimizer::Island& is = o.islands[0];
    ASSERT_TRUE(is.useMultigrid);
    o.Iterate(m, 1, {}, SlimAxisMode::Both, false);
    ASSERT_TRUE(is.mgU && is.mgU->built);
    const Eigen::VectorXd startU = is.solU, startV = is.solV;
    struct Case {
        int maxIterations;
        double tolerance;
        bool rebuild;
    };
    for (const Case c : {Case{2, 1e-10, true}, Case{200, 1e-3, false}}) {
        is.solU = startU;
        is.solV = startV;
        is.mgRebuildRequested = false;
        double rr = 0.0;
        const int steps = o.SolveIslandMG(is, true, true, false, c.maxIterations, c.tolerance, true, &rr, false);
        EXPECT_EQ(is.mgRebuildRequested, c.rebuild) << "cap " << c.maxIterations << ": " << steps << " steps, " << rr;
        if (c.rebuild) {
            EXPECT_EQ(steps, c.maxIterations);
            EXPECT_LT(rr, 0.25);  // well short of a diverging solve: a cap alone asks for the rebuild
        }
    }
}

// A large island's hierarchy build (about a second on a 514k-vertex island
// of a four-million-triangle relax, with neither a report nor a cancel poll
// before) moves the bar and ends on the job's cancel: the solve after it
// does nothing, the iteration takes no step and the next solve builds
// afresh. Its reports change no bit of the relax.
TEST(SlimThreads, AnIslandsHierarchyBuildMovesTheBarAndStopsOnTheJobsCancel) {
    struct Heard {
        const SlimOptimizer* o = nullptr;
        std::vector<double> values;
        int insideBuild = 0;
        bool cancelInBuild = false;
        std::atomic<bool> flag{false};
    };
    const auto relax = [](Heard* heard, SharedMesh& m, SlimOptimizer& o) {
        o.params.tier2MinTriangles = 100;
        o.params.multigridVertexThreshold = 1000;
        o.Initialize(m, {});
        if (heard == nullptr) {
            o.Iterate(m, 2, {}, SlimAxisMode::Both, false);
            return;
        }
        heard->o = &o;
        vesk_uv::compute::WorkSpan w;
        w.sink = [](void* context, double value) {
            auto& h = *static_cast<Heard*>(context);
            h.values.push_back(value);
            const SlimOptimizer::Island& is = h.o->islands[0];
            if (is.mgU && !is.mgU->built) {
                ++h.insideBuild;
                if (h.cancelInBuild) h.flag.store(true);
            }
        };
        w.context = heard;
        w.span = 1.0;
        const vesk_uv::compute::ScopedComputeCancel scope(&heard->flag);
        const vesk_uv::compute::ScopedWorkSpan span(w);
        o.Iterate(m, 2, {}, SlimAxisMode::Both, false);
    };
    SharedMesh plainMesh = ShapeMesh(Shape::Cone, Faces::Triangles, 6000);
    SlimOptimizer plain;
    relax(nullptr, plainMesh, plain);
    ASSERT_EQ(plain.islands.size(), 1u);
    ASSERT_TRUE(plain.islands[0].useMultigrid);
    ASSERT_GE(plain.islands[0].mgU->levels.size(), 3u);

    SharedMesh heardMesh = ShapeMesh(Shape::Cone, Faces::Triangles, 6000);
    SlimOptimizer reporting;
    Heard heard;
    relax(&heard, heardMesh, reporting);
    for (size_t i = 1; i < heard.values.size(); ++i) EXPECT_GE(heard.values[i], heard.values[i - 1]) << i;
    // The hashes, five parts of each coarsened level, the coarsest ordering.
    EXPECT_GE(heard.insideBuild, 5 * int(plain.islands[0].mgU->levels.size() - 1) + 2);
    EXPECT_EQ(heardMesh.uvs, plainMesh.uvs);
    EXPECT_EQ(reporting.lastAcceptedSteps, plain.lastAcceptedSteps);

    SharedMesh stoppedMesh = ShapeMesh(Shape::Cone, Faces::Triangles, 6000);
    const std::vector<float> start = stoppedMesh.uvs;
    SlimOptimizer stopped;
    Heard cancel;
    cancel.cancelInBuild = true;
    relax(&cancel, stoppedMesh, stopped);
    ASSERT_TRUE(cancel.flag.load());
    const SlimOptimizer::Island& is = stopped.islands[0];
    EXPECT_TRUE(is.mgU->levels.empty()) << "nothing half built is kept";
    EXPECT_FALSE(is.mgU->built);
    EXPECT_TRUE(is.mgRebuildRequested);
    EXPECT_EQ(stopped.lastAcceptedSteps, 0);
    EXPECT_EQ(stoppedMesh.uvs, start) << "no step taken";
    // It stops within the first level's coarsening.
    EXPECT_LE(cancel.insideBuild, 7) << heard.insideBuild;
}

// A large island's preparation (half a second of a four-million-triangle
// relax on a busy machine, with one report before it and one after) moves
// the bar through its steps, its rest triangles by chunks; the reports
// change no bit of the preparation or of the relax after it.
TEST(SlimThreads, ALargeIslandsPreparationMovesTheBarThroughItsSteps) {
    const vesk_uv::ScopedOmpWidth width(1);
    const auto prepareAndRelax = [](std::vector<double>* values, SharedMesh& m, SlimOptimizer& o) {
        std::optional<vesk_uv::compute::ScopedWorkSpan> span;
        if (values) {
            vesk_uv::compute::WorkSpan w;
            w.sink = [](void* context, double value) { static_cast<std::vector<double>*>(context)->push_back(value); };
            w.context = values;
            w.span = 1.0;
            span.emplace(w);
        }
        // The tier the unwrap's relax in batches takes.
        o.params.tier2MinTriangles = 100;
        o.Initialize(m, {});
        span.reset();
        o.Iterate(m, 2, {}, SlimAxisMode::Both, false);
    };
    SharedMesh plainMesh = ShapeMesh(Shape::Cone, Faces::Triangles, 34000);
    SlimOptimizer plain;
    prepareAndRelax(nullptr, plainMesh, plain);
    ASSERT_EQ(plain.islands.size(), 1u);
    SharedMesh heardMesh = ShapeMesh(Shape::Cone, Faces::Triangles, 34000);
    SlimOptimizer heard;
    std::vector<double> values;
    prepareAndRelax(&values, heardMesh, heard);
    for (size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i], values[i - 1]) << i;
    // Past the first fifth (the preparation's start), the island's steps:
    // its rest triangles' chunks and the parts after them.
    const size_t inside = size_t(std::count_if(values.begin(), values.end(), [](double v) { return v > 0.2 && v < 1.0; }));
    EXPECT_GE(inside, 32u) << values.size() << " reports";
    EXPECT_EQ(heardMesh.uvs, plainMesh.uvs);
    EXPECT_EQ(heard.lastAcceptedSteps, plain.lastAcceptedSteps);
}

TEST(SlimPattern, SmallCases) {
    SlimOptimizer o;
    SlimOptimizer::Island is;
    is.positions = {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(1, 1)};
    is.pinned.assign(4, false);
    is.tris.vert0 = {0, 1};
    is.tris.vert1 = {1, 3};
    is.tris.vert2 = {2, 2};
    o.BuildStaticLaplacianPattern(is, false);
    EXPECT_EQ(is.laplacian.nonZeros(), 14);
    EXPECT_EQ(is.slotContribOffsets.back(), 18);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(is.laplacian.valuePtr()[is.diagPos[i]], 1.0);
    for (int k = 0; k < is.laplacian.nonZeros(); ++k)
        for (int r = is.slotContribOffsets[k]; r < is.slotContribOffsets[k + 1]; ++r) {
            const auto& sc = is.slotContribs[r];
            const int col = is.laplacian.innerIndexPtr()[k];
            EXPECT_EQ(int(slim_detail::Corner(is.tris, sc.tri, sc.colCorner)), col);
        }
    EXPECT_TRUE(is.ldltAnalyzed);
}

TEST(SlimRegionRelax, FalloffRingWeldsAndPaths) {
    struct Case {
        float radius, strength;
        bool slimPath;
    };
    for (const Case c : {Case{0.35f, 1.0f, false}, Case{0.35f, 0.6f, false}, Case{0.8f, 1.0f, true}}) {
        SharedMesh m = ShearedGrid(20, 20);
        // A wobble that the relax can remove.
        for (uint32_t l = 0; l < m.L; ++l) m.uvs[2 * l + 1] += 0.02f * std::sin(7.0f * m.uvs[2 * l]);
        const std::vector<float> before = m.uvs;
        const float cu = 1.4f, cv = 1.0f;
        SlimOptimizer o;
        const float r = o.RelaxRegionROI(m, cu, cv, c.radius, c.strength, true, 4, {}, {});
        ASSERT_NE(r, -1.0f) << c.radius;
        if (!c.slimPath) EXPECT_EQ(r, 1.0f);
        else EXPECT_GE(r, 0.0f);
        int moved = 0;
        for (uint32_t l = 0; l < m.L; ++l) {
            const float du = before[2 * l] - cu, dv = before[2 * l + 1] - cv;
            const bool changed = m.uvs[2 * l] != before[2 * l] || m.uvs[2 * l + 1] != before[2 * l + 1];
            if (du * du + dv * dv > c.radius * c.radius) {
                EXPECT_FALSE(changed) << "outside the radius";
            }
            moved += changed;
        }
        EXPECT_GT(moved, 0);
        EXPECT_EQ(TornWelds(m), 0) << c.radius << " " << c.strength;
    }
    // Nothing under the brush, and invalid input.
    SharedMesh m = ShearedGrid(4, 4);
    SlimOptimizer o;
    EXPECT_EQ(o.RelaxRegionROI(m, 50.0f, 50.0f, 0.1f, 1.0f, true, 4, {}, {}), -1.0f);
    SharedMesh empty;
    EXPECT_EQ(o.RelaxRegionROI(empty, 0.0f, 0.0f, 0.1f, 1.0f, true, 4, {}, {}), 0.0f);
}

namespace {

// A U-shaped strip with a narrow gap between its arms. In its rest shape (3D,
// on a ramp) the arms are a third wider than laid out in UV, wide enough to
// overlap when flattened: relaxing it drives the inner edges of the two arms
// into each other, so boundary crossings alone limit the step.
SharedMesh NarrowU(int rings, int segments) {
    const double pi = std::numbers::pi;
    const double R = 1.0, arm = 3.0, turn = pi * R, length = 2 * arm + turn;
    auto centre = [&](double s, Vec2& c, Vec2& n) {
        if (s < arm) {
            c = Vec2(arm - s, R);
            n = Vec2(0, 1);
        } else if (s < arm + turn) {
            const double a = 0.5 * pi + (s - arm) / R;
            c = Vec2(R * std::cos(a), R * std::sin(a));
            n = Vec2(std::cos(a), std::sin(a));
        } else {
            c = Vec2(s - arm - turn, -R);
            n = Vec2(0, -1);
        }
    };
    auto restHalfWidth = [&](double s) {
        const double d = std::max(arm - s, s - arm - turn);  // distance into an arm
        return d <= 0.0 ? 0.9 : 0.9 + 0.3 * std::min(1.0, d / (0.3 * arm));
    };
    Builder b;
    std::vector<float> uvOf;
    for (int i = 0; i <= segments; ++i) {
        const double s = length * i / segments;
        Vec2 c, n;
        centre(s, c, n);
        for (int r = 0; r <= rings; ++r) {
            const double f = 2.0 * r / rings - 1.0;
            const Vec2 q = c + f * restHalfWidth(s) * n;
            b.AddVertex(q.x(), q.y(), 0.5 * s / length);
            const Vec2 u = c + f * 0.9 * n;
            uvOf.push_back(float(0.5 + 0.1 * u.x()));
            uvOf.push_back(float(0.5 + 0.1 * u.y()));
        }
    }
    auto id = [&](int i, int r) { return int32_t(i * (rings + 1) + r); };
    for (int i = 0; i < segments; ++i)
        for (int r = 0; r < rings; ++r) {
            const std::vector<int32_t> poly = {id(i, r), id(i, r + 1), id(i + 1, r + 1), id(i + 1, r)};
            b.polys.push_back(poly);
            for (int32_t v : poly) b.uvs.insert(b.uvs.end(), {uvOf[2 * v], uvOf[2 * v + 1]});
        }
    return Finish(b);
}

}  // namespace

TEST(SlimBoundaryGuard, CrossingEndsAreHeldAndTheRestRelaxes) {
    SharedMesh m = NarrowU(6, 90);
    SlimOptimizer o;
    o.params.debugLog = true;
    o.Initialize(m, {});
    ASSERT_TRUE(o.initialized);
    ASSERT_EQ(o.islands.size(), 1u);
    ASSERT_FALSE(BijectiveUntangler::HasBoundarySelfIntersections(StoredLayout(o, o.islands[0], m),
                                                                   o.islands[0].boundaryEdges, true));
    const double A = RestArea(o.islands[0]);
    const double e0 = IslandEnergy(o) / (4 * A);
    testing::internal::CaptureStderr();
    o.Iterate(m, 40, {}, SlimAxisMode::Both, false);
    const std::string log = testing::internal::GetCapturedStderr();
    const double e1 = IslandEnergy(o) / (4 * A);
    EXPECT_LT(e1, e0);
    EXPECT_EQ(StoredFlips(o, m), 0);
    EXPECT_FALSE(BijectiveUntangler::HasBoundarySelfIntersections(StoredLayout(o, o.islands[0], m),
                                                                   o.islands[0].boundaryEdges, true))
        << "the stored boundary never crosses itself";
    EXPECT_NE(log.find("[bnd-guard]"), std::string::npos) << "crossings alone blocked the search";
    EXPECT_NE(log.find("step=ls-bnd-guard"), std::string::npos) << log.substr(0, 4000);
    // Passes after the iteration's own factorisation hold their pins on it
    // rather than factorising again.
    EXPECT_NE(log.find("slv=LDLT-held"), std::string::npos) << log.substr(0, 4000);
    // Fewer than 256 boundary edges: at most 64 vertices held at once.
    ASSERT_LT(o.islands[0].boundaryEdges.size(), 256u);
    for (size_t at = log.find("tot_pins="); at != std::string::npos; at = log.find("tot_pins=", at + 1))
        EXPECT_LE(std::stoul(log.substr(at + 9)), 64u);
    // The optimizer's guard figures: one solve for each pass the log shows,
    // and a step for each first pass (a step may end before any solve).
    auto count = [&](const std::string& what) {
        uint64_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    const uint64_t passes = count("[bnd-guard]"), firsts = count(" bpass=0 ");
    ASSERT_GT(firsts, 0u);
    EXPECT_EQ(o.guardFigures.solves, passes);
    EXPECT_GE(o.guardFigures.steps, firsts);
}

// A sheet slit from its top edge down to its middle, laid out with the
// slit barely open and the two fingers beside it squeezed across (to 0.7
// of their width at the top): relaxed, each finger widens again, into the
// slit, and the border guard holds the slit's sides apart. On the
// multigrid, its corrections held to any step cap, the relax leaves no
// border crossing and no fold, lowers the energy, and gives the same bits
// on any team.
TEST(SlimRelax, ASlitWhoseSidesMeetKeepsItsBorderApartOnTheMultigrid) {
    constexpr int kN = 24, kMid = kN / 2;
    // The layout: above the slit's foot each finger squeezed towards the
    // slit, its side a little off the middle.
    auto laid = [](double x, double y, bool left) {
        if (y <= kMid) return Vec2(x, y);
        const double squeeze = 1.0 - 0.3 * std::min(1.0, (y - kMid) / 4.0), open = 0.01 * (y - kMid);
        return Vec2(left ? kMid - open - squeeze * (kMid - x) : kMid + open + squeeze * (x - kMid), y);
    };
    Builder b;
    // Vertex (x, y); the slit's right side (x = kMid above the foot) has
    // vertices of its own, at the same place in 3D.
    std::vector<int32_t> id((kN + 1) * (kN + 1)), right(kN + 1, -1);
    std::vector<Vec2> uvOf;
    for (int y = 0; y <= kN; ++y)
        for (int x = 0; x <= kN; ++x) {
            id[size_t(y * (kN + 1) + x)] = b.AddVertex(x, y, 0.0);
            uvOf.push_back(laid(x, y, x <= kMid));
        }
    for (int y = kMid + 1; y <= kN; ++y) {
        right[size_t(y)] = b.AddVertex(kMid, y, 0.0);
        uvOf.push_back(laid(kMid, y, false));
    }
    auto corner = [&](int x, int y, bool rightCell) {
        return x == kMid && y > kMid && rightCell ? right[size_t(y)] : id[size_t(y * (kN + 1) + x)];
    };
    for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x) {
            const bool rightCell = x >= kMid;
            const int32_t a = corner(x, y, rightCell), c = corner(x + 1, y, rightCell),
                          d = corner(x + 1, y + 1, rightCell), e = corner(x, y + 1, rightCell);
            for (const std::vector<int32_t>& t : {std::vector<int32_t>{a, c, d}, std::vector<int32_t>{a, d, e}}) {
                b.polys.push_back(t);
                for (int32_t v : t) {
                    b.uvs.push_back(float(uvOf[size_t(v)].x()));
                    b.uvs.push_back(float(uvOf[size_t(v)].y()));
                }
            }
        }
    const SharedMesh start = Finish(b);
    struct Run {
        std::vector<float> uvs;
        double before = 0.0, after = 0.0;
        bool held = false, crossing = true;
        int flips = -1;
        SlimOptimizer::GuardFigures guard;
    };
    auto run = [&](int threads, int32_t correctionSteps) {
        omp_set_num_threads(threads);
        SharedMesh m = start;
        SlimOptimizer o;
        o.params.multigridVertexThreshold = 100;  // the sheet is large
        o.params.tier2MinTriangles = 10;
        o.params.stepSchedule = true;
        o.params.solveStopOnStall = true;
        o.params.guardCorrectionMostSteps = correctionSteps;
        o.Initialize(m, {});
        Run r;
        if (o.islands.size() != 1u) return r;
        r.before = IslandEnergy(o);
        o.Iterate(m, 30, {}, SlimAxisMode::Both, false);
        const SlimOptimizer::Island& is = o.islands[0];
        r.uvs = m.uvs;
        r.after = IslandEnergy(o);
        r.held = !is.guardScratch.pinnedList.empty();
        r.guard = o.guardFigures;
        r.crossing = BijectiveUntangler::HasBoundarySelfIntersections(StoredLayout(o, is, m), is.boundaryEdges, false);
        r.flips = StoredFlips(o, m);
        return r;
    };
    for (const int32_t steps : {32, 16, 2}) {
        const Run team = run(4, steps);
        ASSERT_FALSE(team.uvs.empty());
        EXPECT_TRUE(team.held) << "the sides met: the guard held border vertices";
        EXPECT_FALSE(team.crossing) << steps;
        EXPECT_EQ(team.flips, 0) << steps;
        EXPECT_LT(team.after, team.before) << steps;
        // The guard's figures: its multigrid corrections, each within the
        // step cap.
        EXPECT_GT(team.guard.steps, 0u) << steps;
        EXPECT_GT(team.guard.solves, 0u) << steps;
        EXPECT_GT(team.guard.solveSteps, 0u) << steps;
        EXPECT_LE(team.guard.solveSteps, team.guard.solves * uint64_t(steps)) << steps;
#ifndef __SANITIZE_THREAD__
        const Run alone = run(1, steps);
        EXPECT_EQ(alone.uvs, team.uvs) << "one thread, " << steps;
        EXPECT_EQ(alone.guard.steps, team.guard.steps) << steps;
        EXPECT_EQ(alone.guard.solves, team.guard.solves) << steps;
        EXPECT_EQ(alone.guard.solveSteps, team.guard.solveSteps) << steps;
#endif
    }
    omp_set_num_threads(8);
}

// A ruffled disc (its centre holds more than a whole turn) slit from its
// rim to its centre, laid out with the slit all but shut (its sides a few
// millionths of a turn apart, the centre a spike of the border) and
// stretched: the relax takes the disc back towards its shape, which would
// lay the slit's sides over each other, and its border guard holds them
// apart with the spike as it lies. Seen as a border crossed from its first
// step on, the relax was left unguarded and pushed one side through the
// other.
TEST(SlimRelax, ASlitLaidOutAllButShutKeepsItsSidesFromCrossing) {
    constexpr int kRings = 6, kSectors = 24;
    constexpr double kGap = 4e-6;  // of a turn, left open at the slit
    std::vector<float> positions = {0.0f, 0.0f, 0.0f};
    auto vertex = [&](int ring, int sector) { return 1 + (ring - 1) * kSectors + sector % kSectors; };
    for (int r = 1; r <= kRings; ++r)
        for (int s = 0; s < kSectors; ++s) {
            const double a = 2.0 * std::numbers::pi * s / kSectors;
            positions.insert(positions.end(), {float(r * std::cos(a)), float(r * std::sin(a)), float(0.5 * r * std::cos(3.0 * a))});
        }
    // A corner's layout: the polar angle closed by the gap, the last
    // sector's side of the slit at a whole turn, then stretched.
    auto layout = [&](int ring, int sector) {
        const double turn = (1.0 - kGap) * 2.0 * std::numbers::pi * sector / kSectors;
        return std::array<float, 2>{float(1.4 * ring * std::cos(turn)), float(ring * std::sin(turn) / 1.4)};
    };
    PolyList polys;
    std::vector<float> uvs;
    auto corner = [&](int ring, int sector) {
        const std::array<float, 2> uv = layout(ring, sector);
        uvs.insert(uvs.end(), uv.begin(), uv.end());
        return ring == 0 ? 0 : vertex(ring, sector);
    };
    for (int s = 0; s < kSectors; ++s) {
        polys.push_back({corner(0, s), corner(1, s), corner(1, s + 1)});
        for (int r = 1; r < kRings; ++r) {
            polys.push_back({corner(r, s), corner(r + 1, s), corner(r + 1, s + 1)});
            polys.push_back({corner(r, s), corner(r + 1, s + 1), corner(r, s + 1)});
        }
    }
    SharedMesh m = MakeMesh(positions, polys, uvs);
    SlimOptimizer o;
    o.params.autoUntangle = false;
    o.params.stepSchedule = true;
    o.Initialize(m, {});
    ASSERT_EQ(o.islands.size(), 1u);
    const SlimOptimizer::Island& is = o.islands[0];
    const std::vector<Vec2> start = StoredLayout(o, is, m);
    // The start: the centre a spike, and no two sides of the border crossing.
    ASSERT_TRUE(BijectiveUntangler::HasAdjacentBoundaryHairpins(start, is.boundaryEdges,
                                                                slim_detail::kBoundaryCosThreshold, true));
    ASSERT_FALSE(BijectiveUntangler::HasBoundarySelfIntersectionsWithMargin(start, is.boundaryEdges, -2.0, 0.0, true));
    const double before = IslandEnergy(o);
    o.Iterate(m, 14, {}, SlimAxisMode::Both, false);
    const std::vector<Vec2> relaxed = StoredLayout(o, o.islands[0], m);
    EXPECT_LT(IslandEnergy(o), 0.9 * before) << "the relax took the stretch out";
    EXPECT_EQ(StoredFlips(o, m), 0);
    EXPECT_FALSE(BijectiveUntangler::HasBoundarySelfIntersectionsWithMargin(relaxed, is.boundaryEdges, -2.0, 0.0, true))
        << "the slit's sides crossed";
}

// After a PCG on the last factor fails, the next step refactors without
// trying it, the next two after a second failure in a row (the bound here),
// and a try that converges ends the skipping; without the bound every step
// tries. Each step's matrix moves on its diagonal, far enough that one PCG
// step on the factor of the step before cannot reach the tolerance, except
// where it stays as factorised, which one step solves.
TEST(SlimSolve, AFailedTryOnTheLastFactorIsSkippedOnTheNextStepsUpToTheBound) {
    auto tries = [](int32_t mostSkips) {
        SharedMesh m = ShearedGrid(12, 12);
        SlimOptimizer o;
        o.Initialize(m, {});
        EXPECT_TRUE(o.initialized);
        if (!o.initialized) return std::string{};
        o.params.pcgMaxIterations = 1;
        o.params.staleFactorMostSkips = mostSkips;
        o.Iterate(m, 1, {}, SlimAxisMode::Both, false);
        SlimOptimizer::Island& is = o.islands[0];
        EXPECT_FALSE(is.useMultigrid);
        const size_t V = is.positions.size();
        std::fill(is.pinDiagU.begin(), is.pinDiagU.end(), 0.0);
        is.rhsU.setOnes(Eigen::Index(V));
        is.rhsV.setLinSpaced(Eigen::Index(V), -1.0, 1.0);
        double* vals = is.laplacian.valuePtr();
        // The first step refactors, as asked.
        is.refactorRequested = true;
        std::string seen;
        for (int step = 0; step < 10; ++step) {
            // Step 6 keeps the matrix last factorised.
            if (step != 6)
                for (size_t i = 0; i < V; ++i) vals[is.diagPos[i]] *= 1.0 + 0.9 * double((i + size_t(step)) % 5);
            is.solU.setZero(Eigen::Index(V));
            is.solV.setZero(Eigen::Index(V));
            slim_detail::SolveReport rep;
            slim_detail::RunGlobalSolve(o, is, true, true, false, true, false, false, 0.0, rep);
            seen += !rep.staleFactorTried ? '-' : std::string_view(rep.name) == "FPCG" ? 'c' : 'f';
        }
        return seen;
    };
    EXPECT_EQ(tries(2), "-f-f--cf-f");
    EXPECT_EQ(tries(1), "-f-f-f-f-f");
    EXPECT_EQ(tries(0), "-fffffcfff");
}
