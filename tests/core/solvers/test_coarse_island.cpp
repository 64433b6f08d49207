// The coarse start of large islands: a coarser version of an island carries
// a layout back to every corner exactly where the surface is flat, and to a
// hair where it is developable (the folded corners' places are found in a
// flattening of their fans, whose chords a coarse triangle across a fold
// shortens), and a large curved island unwraps about as well as the same
// surface cut into a quarter of the triangles.

#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <vector>

#include "core/selection/selection_state.h"
#include "core/solvers/unwrap/coarse_island.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "tests/support/judge_mesh_layout.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

// A grid of nx x ny cells of two triangles each over `point(i, j)`, with
// every inner point jittered along the grid (when asked) so the triangles
// differ.
struct CellGrid {
    uint32_t n = 0;
    std::vector<double> P;
    std::vector<LocalRefTri> tris;
};

template <class Point>
CellGrid MakeGrid(int nx, int ny, Point point, bool jitter = true) {
    CellGrid g;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            const bool inner = jitter && i > 0 && j > 0 && i < nx && j < ny;
            const double di = inner ? 0.3 * std::sin(12.9898 * i + 78.233 * j) : 0.0;
            const double dj = inner ? 0.3 * std::cos(39.425 * i + 11.135 * j) : 0.0;
            const auto p = point(i + di, j + dj);
            g.P.insert(g.P.end(), p.begin(), p.end());
        }
    g.n = uint32_t((nx + 1) * (ny + 1));
    auto id = [&](int i, int j) { return uint32_t(j * (nx + 1) + i); };
    auto add = [&](uint32_t a, uint32_t b, uint32_t c) {
        g.tris.push_back(MakeLocalRefTri(a, b, c, &g.P[3 * a], &g.P[3 * b], &g.P[3 * c]));
    };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            add(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            add(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    return g;
}

}  // namespace

TEST(CoarseIsland, FlatAndDevelopableIslandsComeBackExactly) {
    struct Case {
        const char* name;
        CellGrid grid;
        // Its exact layout.
        std::vector<double> u, v;
        double tolerance = 1e-9;
    };
    std::vector<Case> cases;
    {
        Case c{"flat sheet", MakeGrid(120, 90, [](double x, double y) { return std::array<double, 3>{x, y, 0.0}; }), {}, {}};
        for (uint32_t i = 0; i < c.grid.n; ++i) {
            c.u.push_back(c.grid.P[3 * i]);
            c.v.push_back(c.grid.P[3 * i + 1]);
        }
        cases.push_back(std::move(c));
    }
    {
        // A prism of 120 rectangles round half a circle of radius 40, each
        // planar: unrolled, its sides' lengths along and its height across.
        const double r = 40.0, step = M_PI / 120.0, side = 2.0 * r * std::sin(0.5 * step);
        Case c{"half prism",
               MakeGrid(
                   120, 60,
                   [&](double x, double y) {
                       return std::array<double, 3>{r * std::cos(step * x), r * std::sin(step * x), y};
                   },
                   false),
               {}, {}};
        for (uint32_t i = 0; i < c.grid.n; ++i) {
            c.u.push_back(side * double(i % 121));
            c.v.push_back(c.grid.P[3 * i + 2]);
        }
        c.tolerance = 1e-5 * 120.0 * side;
        cases.push_back(std::move(c));
    }
    {
        // Large enough to be folded in blocks side by side first.
        Case c{"flat sheet in blocks", MakeGrid(220, 160, [](double x, double y) { return std::array<double, 3>{x, y, 0.0}; }),
               {}, {}};
        for (uint32_t i = 0; i < c.grid.n; ++i) {
            c.u.push_back(c.grid.P[3 * i]);
            c.v.push_back(c.grid.P[3 * i + 1]);
        }
        cases.push_back(std::move(c));
    }
    for (const Case& c : cases) {
        CoarseIsland coarse;
        ASSERT_TRUE(CoarsenIsland(c.grid.n, c.grid.P, c.grid.tris, 1000, coarse)) << c.name;
        EXPECT_LE(coarse.n, 2000u) << c.name;
        EXPECT_EQ(coarse.n + coarse.placements.size(), c.grid.n) << c.name;
        std::vector<double> cu, cv, u, v;
        for (uint32_t k = 0; k < coarse.n; ++k) {
            cu.push_back(c.u[coarse.fine[k]]);
            cv.push_back(c.v[coarse.fine[k]]);
        }
        CarryLayoutBack(coarse, c.grid.n, cu, cv, u, v);
        double worst = 0.0;
        for (uint32_t i = 0; i < c.grid.n; ++i) worst = std::max({worst, std::fabs(u[i] - c.u[i]), std::fabs(v[i] - c.v[i])});
        EXPECT_LT(worst, c.tolerance) << c.name;
    }
}

// A large island is folded in blocks side by side: the coarse island is the
// same whatever the threads.
TEST(CoarseIsland, ALargeIslandCoarsensTheSameAtAnyThreadCount) {
    const CellGrid grid = MakeGrid(240, 150, [](double x, double y) {
        return std::array<double, 3>{x, y, 8.0 * std::sin(0.05 * x) * std::cos(0.07 * y)};
    });
    auto coarsen = [&](int threads) {
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        CoarseIsland coarse;
        EXPECT_TRUE(CoarsenIsland(grid.n, grid.P, grid.tris, 4096, coarse));
        omp_set_num_threads(saved);
        return coarse;
    };
    const CoarseIsland one = coarsen(1), eight = coarsen(8);
    EXPECT_LE(one.n, 2u * 4096u);
    EXPECT_EQ(one.n + one.placements.size(), grid.n);
    EXPECT_EQ(one.fine, eight.fine);
    EXPECT_EQ(one.tris, eight.tris);
    ASSERT_EQ(one.placements.size(), eight.placements.size());
    for (size_t k = 0; k < one.placements.size(); ++k) {
        const CoarseIsland::Placement &a = one.placements[k], &b = eight.placements[k];
        EXPECT_TRUE(a.corner == b.corner && a.a == b.a && a.b == b.b && a.c == b.c && a.wa == b.wa && a.wb == b.wb)
            << "placement " << k;
    }
}

namespace {

// A square sheet with a tall round bump in its middle (a conformal map
// shrinks the bump's top far below the rest), as a grid of n x n quads; one
// island, no seams, no UVs.
SharedMesh Bump(int n) {
    GridOptions o;
    o.uvs = false;
    // The grid's points lie at whole numbers: the bump scaled to them.
    const double half = 0.5 * n;
    o.height = [=](int i, int j) {
        const double x = i / half - 1.0, y = j / half - 1.0;
        return half * 1.2 * std::exp(-(x * x + y * y) / 0.08);
    };
    return MakeGrid(uint32_t(n), uint32_t(n), o);
}

plyra::judge::LayoutVerdict Unwrapped(SharedMesh m) {
    SelectionState sel;
    sel.BuildTopology(m, false);
    EXPECT_TRUE(ConformalUnwrapper::Unwrap(m, sel, 32, SmartBleedConfig{}, nullptr, nullptr, nullptr, nullptr,
                                           nullptr));
    return plyra::judge::JudgeMeshLayout(m, 0);
}

}  // namespace

// The bump at 10,201 corners (too many for the untangler) starts from its
// coarse version; at a quarter of the corners it is laid out directly.
TEST(CoarseIsland, ALargeCurvedIslandUnwrapsAsWellAsTheSameSurfaceCoarser) {
    const plyra::judge::LayoutVerdict coarse = Unwrapped(Bump(50)), fine = Unwrapped(Bump(100));
    EXPECT_TRUE(coarse.valid);
    EXPECT_TRUE(fine.valid);
    EXPECT_EQ(fine.islands, 1u);
    EXPECT_LE(fine.symDirichletMean, 1.01 * coarse.symDirichletMean);
    EXPECT_LE(fine.symDirichletP99, 1.05 * coarse.symDirichletP99);
}
