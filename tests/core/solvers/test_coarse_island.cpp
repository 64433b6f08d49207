// The coarse start of large islands: a coarser version of an island carries
// a layout back to every corner exactly where the surface is flat, and to a
// hair where it is developable (the folded corners' places are found in a
// flattening of their fans, whose chords a coarse triangle across a fold
// shortens), and a large curved island unwraps about as well as the same
// surface cut into a quarter of the triangles.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/selection/selection_state.h"
#include "core/solvers/unwrap/coarse_island.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/fold_patch_relayout.h"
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
    const CoarseIsland one = coarsen(1);
    EXPECT_LE(one.n, 2u * 4096u);
    EXPECT_EQ(one.n + one.placements.size(), grid.n);
    // Three threads take the blocks in another order than eight do.
    for (int threads : {3, 8}) {
        SCOPED_TRACE(threads);
        const CoarseIsland other = coarsen(threads);
        EXPECT_EQ(one.fine, other.fine);
        EXPECT_EQ(one.tris, other.tris);
        ASSERT_EQ(one.placements.size(), other.placements.size());
        for (size_t k = 0; k < one.placements.size(); ++k) {
            const CoarseIsland::Placement &a = one.placements[k], &b = other.placements[k];
            EXPECT_TRUE(a.corner == b.corner && a.a == b.a && a.b == b.b && a.c == b.c && a.wa == b.wa && a.wb == b.wb)
                << "placement " << k;
        }
    }
}

// A large island's coarsening moves the job's bar before its first fold
// (its fans and border take about a second on a million corners) and while
// its blocks fold, not only once each round of blocks is done. On one thread
// the job's own thread folds every block, so the steps it reports are its
// own; on a team the reports come from whichever blocks the job's thread
// takes, which follows the schedule, so there only the ends are checked.
TEST(CoarseIsland, ALargeIslandsCoarseningMovesTheBarInSmallSteps) {
    const CellGrid grid = MakeGrid(240, 150, [](double x, double y) {
        return std::array<double, 3>{x, y, 8.0 * std::sin(0.05 * x) * std::cos(0.07 * y)};
    });
    struct Record {
        std::mutex mutex;
        std::vector<double> values;
    };
    const int saved = omp_get_max_threads();
    for (const int threads : {1, 3}) {
        Record record;
        vesk_uv::compute::WorkSpan root;
        root.sink = [](void* context, double value) {
            auto* r = static_cast<Record*>(context);
            const std::lock_guard<std::mutex> lock(r->mutex);
            r->values.push_back(value);
        };
        root.context = &record;
        root.span = 1.0;
        omp_set_num_threads(threads);
        CoarseIsland coarse;
        {
            const vesk_uv::compute::ScopedWorkSpan job(root);
            EXPECT_TRUE(CoarsenIsland(grid.n, grid.P, grid.tris, 4096, coarse)) << threads << " thread(s)";
        }
        ASSERT_FALSE(record.values.empty()) << threads << " thread(s)";
        std::vector<double> v = record.values;
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        EXPECT_LE(v.front(), 0.15) << "the set-up reports before the folds, " << threads << " thread(s)";
        EXPECT_GE(v.back(), 0.9) << threads << " thread(s)";
        if (threads != 1) continue;
        double step = v.front();
        for (size_t k = 1; k < v.size(); ++k) step = std::max(step, v[k] - v[k - 1]);
        // One report at the end of the round of blocks stood for nearly all of
        // it; now none of the steps is half the span.
        EXPECT_LE(step, 0.5);
    }
    omp_set_num_threads(saved);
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

// The bump's coarse start and its own solve run one after the other on one
// thread and side by side on more (on one thread each at two, one and two
// at three): the layout is the same at any width.
TEST(CoarseIsland, ALargeCurvedIslandsLayoutIsTheSameAtAnyThreadCount) {
    auto uvs = [](int threads) {
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        SharedMesh m = Bump(100);
        SelectionState sel;
        sel.BuildTopology(m, false);
        EXPECT_TRUE(ConformalUnwrapper::Unwrap(m, sel, 32, SmartBleedConfig{}, nullptr, nullptr, nullptr, nullptr,
                                               nullptr));
        omp_set_num_threads(saved);
        return m.uvs;
    };
    const std::vector<float> one = uvs(1);
    ASSERT_FALSE(one.empty());
    for (int threads : {2, 3, 5}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(one, uvs(threads));
    }
}

// A surface cut into slivers (obtuse triangles ten times longer than high,
// as a thin triangle subdivided leaves in every child, so every fold about
// a corner makes a thinner one) stops folding far above what was asked
// under the bound on shape; the corners left fold
// again under a looser one down to the most the caller takes, and the
// layout still comes back exactly on the flat sheet.
TEST(CoarseIsland, AnIslandOfSliversComesDownToTheMostItIsAllowed) {
    const CellGrid grid = MakeGrid(
        150, 110, [](double x, double y) { return std::array<double, 3>{10.0 * x - 5.0 * y, y, 0.0}; }, false);
    constexpr uint32_t kTarget = 1000, kMost = 2000;
    CoarseIsland strict, loose;
    // Under the bound alone it does not come below half of its corners.
    EXPECT_FALSE(CoarsenIsland(grid.n, grid.P, grid.tris, kTarget, strict)) << strict.n;
    ASSERT_TRUE(CoarsenIsland(grid.n, grid.P, grid.tris, kTarget, loose, kMost));
    EXPECT_LE(loose.n, kMost);
    EXPECT_EQ(loose.n + loose.placements.size(), grid.n);
    std::vector<double> cu, cv, u, v;
    for (uint32_t k = 0; k < loose.n; ++k) {
        cu.push_back(grid.P[3 * size_t(loose.fine[k])]);
        cv.push_back(grid.P[3 * size_t(loose.fine[k]) + 1]);
    }
    CarryLayoutBack(loose, grid.n, cu, cv, u, v);
    double worst = 0.0;
    for (uint32_t i = 0; i < grid.n; ++i)
        worst = std::max({worst, std::fabs(u[i] - grid.P[3 * size_t(i)]), std::fabs(v[i] - grid.P[3 * size_t(i) + 1])});
    EXPECT_LT(worst, 1e-9);
    // The coarse triangles all run the island's way round.
    for (const auto& t : loose.tris) {
        const double* a = &loose.points[3 * size_t(t[0])];
        const double* b = &loose.points[3 * size_t(t[1])];
        const double* c = &loose.points[3 * size_t(t[2])];
        EXPECT_GT((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]), 0.0);
    }
}

// A flat sheet slit from the middle of one side halfway in, laid out as it
// lies: the slit's two sides lie on one another. Its corners are moved off
// the gap until no two sides come within the check's margin, every triangle
// keeps its turn, and corners away from the slit keep their places.
TEST(CoarseIsland, BorderSidesLaidOnOneAnotherArePartedWhereTheyLie) {
    constexpr int kN = 20, kSlitX = 10, kSlitTop = 10;
    // Corners (x, y) of the grid; the slit's corners below its top get a
    // second copy, the one the cells right of the slit use.
    std::vector<double> P;
    std::vector<uint32_t> id((kN + 1) * (kN + 1)), right((kN + 1) * (kN + 1));
    for (int y = 0; y <= kN; ++y)
        for (int x = 0; x <= kN; ++x) {
            const size_t k = size_t(y * (kN + 1) + x);
            id[k] = right[k] = uint32_t(P.size() / 3);
            P.insert(P.end(), {double(x), double(y), 0.0});
        }
    for (int y = 0; y < kSlitTop; ++y) {
        const size_t k = size_t(y * (kN + 1) + kSlitX);
        right[k] = uint32_t(P.size() / 3);
        P.insert(P.end(), {double(kSlitX), double(y), 0.0});
    }
    const uint32_t n = uint32_t(P.size() / 3);
    std::vector<LocalRefTri> tris;
    std::vector<std::array<uint32_t, 3>> corners;
    for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x) {
            const std::vector<uint32_t>& of = x >= kSlitX ? right : id;
            auto at = [&](int i, int j) { return of[size_t(j * (kN + 1) + i)]; };
            corners.push_back({at(x, y), at(x + 1, y), at(x + 1, y + 1)});
            corners.push_back({at(x, y), at(x + 1, y + 1), at(x, y + 1)});
        }
    for (const auto& c : corners) tris.push_back(MakeLocalRefTri(c[0], c[1], c[2], &P[3 * c[0]], &P[3 * c[1]], &P[3 * c[2]]));
    // The border: sides no triangle runs the other way.
    BoundaryEdgeList border;
    for (const auto& c : corners)
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = c[k], b = c[(k + 1) % 3];
            bool inner = false;
            for (const auto& d : corners)
                for (int j = 0; j < 3; ++j) inner = inner || (d[j] == b && d[(j + 1) % 3] == a);
            if (!inner) border.push_back({a, b});
        }
    std::vector<double> u(n), v(n);
    for (uint32_t i = 0; i < n; ++i) {
        u[i] = P[3 * i];
        v[i] = P[3 * i + 1];
    }
    const double margin = 2e-5;
    ASSERT_TRUE(BoundaryComesClose(border, u.data(), v.data(), n, margin));
    const std::vector<double> u0 = u, v0 = v;
    EXPECT_TRUE(PartCloseSides(n, tris, border, u, v, margin));
    EXPECT_FALSE(BoundaryComesClose(border, u.data(), v.data(), n, margin));
    for (const LocalRefTri& t : tris)
        EXPECT_GT((u[t.i1] - u[t.i0]) * (v[t.i2] - v[t.i0]) - (v[t.i1] - v[t.i0]) * (u[t.i2] - u[t.i0]), 0.0);
    // Corners three or more cells from the slit did not move.
    for (uint32_t i = 0; i < n; ++i)
        if (std::fabs(P[3 * i] - kSlitX) >= 3.0 || P[3 * i + 1] >= kSlitTop + 3.0) {
            EXPECT_EQ(u[i], u0[i]) << i;
            EXPECT_EQ(v[i], v0[i]) << i;
        }
}

// A fold that moving one corner at a time cannot undo: a narrow tongue of a
// sheet's border side laid in over the sheet and out past its other side (as
// the two sides of a slit laid over one another), the corners inside the
// border at the middle of their neighbours, where those moves leave them.
// The patch about the fold laid out again as a convex combination, border
// corners free, mends it; corners far from it keep their places.
TEST(CoarseIsland, AFoldWhoseCornersStandAtTheMiddleOfTheirNeighboursIsSettled) {
    struct Case {
        const char* name;
        double reach;  // how far the tongue's tip comes, in sheet heights
        int half;      // the tongue's half width, in cells
    };
    constexpr int kX = 36, kY = 12;
    for (const Case& c : {Case{"narrow, a fifth past", 1.2, 2}, Case{"wider, a fifth past", 1.2, 3},
                          Case{"wide, half past", 1.5, 4}}) {
        const CellGrid grid = MakeGrid(kX, kY, [](double x, double y) { return std::array<double, 3>{x, y, 0.0}; },
                                       false);
        std::vector<double> u(grid.n), v(grid.n);
        std::vector<uint8_t> onBorder(grid.n, 0);
        for (uint32_t i = 0; i < grid.n; ++i) {
            const int x = int(i % (kX + 1)), y = int(i / (kX + 1)), off = std::abs(x - kX / 2);
            u[i] = x;
            v[i] = y;
            onBorder[i] = x == 0 || y == 0 || x == kX || y == kY;
            if (y == 0 && off <= c.half) v[i] = c.reach * kY * (1.0 - double(off) / double(c.half + 1));
        }
        // The corners inside the border at the middle of their neighbours
        // (each as often as it stands beside the corner).
        std::vector<std::vector<uint32_t>> beside(grid.n);
        for (const LocalRefTri& t : grid.tris)
            for (uint32_t a : {t.i0, t.i1, t.i2})
                for (uint32_t b : {t.i0, t.i1, t.i2})
                    if (a != b) beside[a].push_back(b);
        for (int sweep = 0; sweep < 200; ++sweep)
            for (uint32_t i = 0; i < grid.n; ++i)
                if (!onBorder[i]) {
                    double mu = 0.0, mv = 0.0;
                    for (uint32_t b : beside[i]) {
                        mu += u[b];
                        mv += v[b];
                    }
                    u[i] = mu / double(beside[i].size());
                    v[i] = mv / double(beside[i].size());
                }
        auto twice = [&](const LocalRefTri& t) {
            return (u[t.i1] - u[t.i0]) * (v[t.i2] - v[t.i0]) - (v[t.i1] - v[t.i0]) * (u[t.i2] - u[t.i0]);
        };
        int folded = 0;
        for (const LocalRefTri& t : grid.tris) folded += twice(t) <= 0.0;
        EXPECT_GT(folded, 0) << c.name;
        const std::vector<double> u0 = u, v0 = v;
        EXPECT_TRUE(UnfoldInPlace(grid.n, grid.tris, onBorder, u, v)) << c.name;
        for (const LocalRefTri& t : grid.tris) EXPECT_GT(twice(t), 0.0) << c.name;
        for (uint32_t i = 0; i < grid.n; ++i)
            if (std::abs(int(i % (kX + 1)) - kX / 2) > 12) {
                EXPECT_EQ(u[i], u0[i]) << c.name << " " << i;
                EXPECT_EQ(v[i], v0[i]) << c.name << " " << i;
            }
    }
}


// What a coarse layout carried back to a far finer island folds: a strip
// of it crushed across (its corners put back in a sliver of a coarse
// triangle), the sheet beyond it drawn along it, and the strip turned over
// along part of its length. Moving one corner at
// a time, and laying out a patch of a few rings again, leave it folded: the
// crushed strip runs out of any such patch, whose rim turns in there. A
// disc in the layout, widened until the corner moves take apart what its
// rim leaves, clears it.
namespace {

// A strip of a grid's layout crushed across, part of its length turned
// over, the sheet beyond it sheared along it: the folds a carried-back
// coarse layout keeps.
struct CrushedStrip {
    const char* name;
    double crush;  // the strip's width in the layout over its width on the surface
    int half;      // the strip's half width, in cells
    int length;    // of its part turned over, in cells
    double shear;  // how far the sheet beyond it runs along it, in cells
};
constexpr int kStripGrid = 96;

CellGrid LayOutCrushedStrip(const CrushedStrip& c, std::vector<double>& u, std::vector<double>& v,
                            std::vector<uint8_t>& onBorder) {
    constexpr int kN = kStripGrid;
    CellGrid grid = MakeGrid(kN, kN, [](double x, double y) { return std::array<double, 3>{x, y, 0.0}; }, false);
    u.assign(grid.n, 0.0);
    v.assign(grid.n, 0.0);
    onBorder.assign(grid.n, 0);
    const double mid = 0.5 * kN, lo = mid - c.half, hi = mid + c.half;
    const double x0 = mid - 0.5 * c.length, x1 = mid + 0.5 * c.length;
    for (uint32_t i = 0; i < grid.n; ++i) {
        const int gx = int(i % (kN + 1)), gy = int(i / (kN + 1));
        onBorder[i] = gx == 0 || gy == 0 || gx == kN || gy == kN;
        const double x = gx, y = gy;
        // Across the strip: turned over where its length's middle part
        // lies, a smooth bump of it.
        const double t = x > x0 && x < x1 ? std::sin(M_PI * (x - x0) / (x1 - x0)) : 0.0;
        const double across = c.crush * (1.0 - 2.0 * t * t);
        u[i] = x + c.shear * std::clamp((y - lo) / (hi - lo), 0.0, 1.0);
        if (y < lo)
            v[i] = y;
        else if (y > hi)
            v[i] = y - (hi - lo) * (1.0 - c.crush);
        else
            v[i] = lo + (y - lo) * c.crush + (y - mid) * (across - c.crush);
    }
    return grid;
}

// Reports into a span of their own, in the order they came.
struct RecordedReports {
    std::vector<double> values;
    vesk_uv::compute::WorkSpan Span() {
        return {[](void* context, double value) { static_cast<RecordedReports*>(context)->values.push_back(value); },
                this, 0.0, 1.0};
    }
    size_t DistinctInside() const {
        std::set<double> inside;
        for (double x : values)
            if (x > 0.0 && x < 1.0) inside.insert(x);
        return inside.size();
    }
    bool Ascending() const { return std::is_sorted(values.begin(), values.end()); }
};

}  // namespace

TEST(CoarseIsland, AFoldInACrushedStripTheUnfoldLeavesIsClearedByADisc) {
    for (const CrushedStrip& c : {CrushedStrip{"crushed 100 times", 0.01, 5, 16, 24.0},
                                  CrushedStrip{"crushed 50 times", 0.02, 5, 24, 24.0},
                                  CrushedStrip{"crushed 200 times", 0.005, 5, 24, 20.0},
                                  CrushedStrip{"crushed 20 times, long", 0.05, 3, 40, 16.0}}) {
        std::vector<double> u, v;
        std::vector<uint8_t> onBorder;
        const CellGrid grid = LayOutCrushedStrip(c, u, v, onBorder);
        auto folded = [&] {
            int count = 0;
            for (const LocalRefTri& t : grid.tris)
                count += (u[t.i1] - u[t.i0]) * (v[t.i2] - v[t.i0]) - (v[t.i1] - v[t.i0]) * (u[t.i2] - u[t.i0]) <= 0.0;
            return count;
        };
        EXPECT_GT(folded(), 0) << c.name;
        EXPECT_FALSE(UnfoldInPlace(grid.n, grid.tris, onBorder, u, v)) << c.name;
        EXPECT_GT(folded(), 0) << c.name;
        EXPECT_TRUE(ClearFoldsByPatches(grid.n, grid.tris, onBorder, u, v)) << c.name;
        EXPECT_EQ(folded(), 0) << c.name;
        for (uint32_t i = 0; i < grid.n; ++i) EXPECT_TRUE(std::isfinite(u[i]) && std::isfinite(v[i])) << c.name;
    }
}

// The unfold and the discs after it report their work done as they go, in
// order, into the calling thread's span, and lay out the same bits as
// without a span: on a very large island the two ran well over a second
// with the bar standing. A raised cancel stops the discs.
TEST(CoarseIsland, TheUnfoldAndTheDiscsMoveTheBarAsTheyGo) {
    for (const CrushedStrip& c : {CrushedStrip{"crushed 100 times", 0.01, 5, 16, 24.0},
                                  CrushedStrip{"crushed 20 times, long", 0.05, 3, 40, 16.0}}) {
        std::vector<double> u, v, ru, rv;
        std::vector<uint8_t> onBorder;
        const CellGrid grid = LayOutCrushedStrip(c, u, v, onBorder);
        ru = u;
        rv = v;
        const bool unfolded = UnfoldInPlace(grid.n, grid.tris, onBorder, u, v);
        const bool cleared = ClearFoldsByPatches(grid.n, grid.tris, onBorder, u, v);
        RecordedReports unfolding, clearing;
        bool reportedUnfold = true, reportedClear = false;
        {
            const vesk_uv::compute::ScopedWorkSpan span(unfolding.Span());
            reportedUnfold = UnfoldInPlace(grid.n, grid.tris, onBorder, ru, rv);
        }
        {
            const vesk_uv::compute::ScopedWorkSpan span(clearing.Span());
            reportedClear = ClearFoldsByPatches(grid.n, grid.tris, onBorder, ru, rv);
        }
        EXPECT_EQ(reportedUnfold, unfolded) << c.name;
        EXPECT_EQ(reportedClear, cleared) << c.name;
        EXPECT_TRUE(cleared) << c.name;
        EXPECT_EQ(ru, u) << c.name;
        EXPECT_EQ(rv, v) << c.name;
        EXPECT_GE(unfolding.DistinctInside(), 10u) << c.name << ": the sweeps";
        EXPECT_GE(clearing.DistinctInside(), 3u) << c.name << ": the disc's gathering, factor and solve";
        EXPECT_TRUE(unfolding.Ascending()) << c.name;
        EXPECT_TRUE(clearing.Ascending()) << c.name;

        std::vector<double> cu, cv;
        const CellGrid again = LayOutCrushedStrip(c, cu, cv, onBorder);
        (void)UnfoldInPlace(again.n, again.tris, onBorder, cu, cv);
        std::atomic<bool> cancel{true};
        const vesk_uv::compute::ScopedComputeCancel scope(&cancel);
        EXPECT_FALSE(ClearFoldsByPatches(again.n, again.tris, onBorder, cu, cv)) << c.name;
    }
}

namespace {

// Triangles as corner triples over a grid of nx x ny cells of two each;
// `wrap` welds the last column to the first (a tube).
std::vector<std::array<uint32_t, 3>> GridTriangles(int nx, int ny, bool wrap) {
    const int cols = wrap ? nx : nx + 1;
    auto id = [&](int i, int j) { return uint32_t(j * cols + (wrap ? i % nx : i)); };
    std::vector<std::array<uint32_t, 3>> tris;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            tris.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            tris.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return tris;
}

}  // namespace

// The coarsening's border corners, by each corner's own fan, are the ends of
// the sides no triangle runs the other way, as a list of every side finds
// them: on a sheet, a sheet with a hole, a tube open at both ends, a side
// with a third triangle on it (a fin), two triangles that run their shared
// side the same way, and a triangle with a corner twice; on teams of one and
// of eight (the large ones mark their corners side by side).
TEST(CoarseIsland, BorderCornersAreTheEndsOfSidesNoTriangleRunsTheOtherWay) {
    struct Case {
        const char* name;
        uint32_t n;
        std::vector<std::array<uint32_t, 3>> tris;
    };
    std::vector<Case> cases;
    cases.push_back({"sheet", 201u * 151u, GridTriangles(200, 150, false)});
    {
        std::vector<std::array<uint32_t, 3>> holed;
        const auto all = GridTriangles(200, 150, false);
        for (size_t t = 0; t < all.size(); ++t) {
            const int cell = int(t / 2), i = cell % 200, j = cell / 200;
            if (!(i >= 60 && i < 90 && j >= 45 && j < 75)) holed.push_back(all[t]);
        }
        cases.push_back({"sheet with a hole", 201u * 151u, holed});
    }
    cases.push_back({"tube", 160u * 121u, GridTriangles(160, 120, true)});
    {
        auto fin = GridTriangles(6, 4, false);
        fin.push_back({8, 9, 35});  // on the inner side 8-9, a corner of its own
        cases.push_back({"fin", 36u, fin});
    }
    cases.push_back({"shared side run the same way", 4u, {{0, 1, 2}, {0, 1, 3}}});
    cases.push_back({"a corner twice", 5u, {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {1, 3, 3}, {4, 4, 4}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::pair<uint32_t, uint32_t>> sides;
        for (const auto& t : c.tris)
            for (int k = 0; k < 3; ++k) sides.insert({t[k], t[(k + 1) % 3]});
        std::vector<uint8_t> expected(c.n, 0);
        for (const auto& [a, b] : sides)
            if (!sides.count({b, a})) expected[a] = expected[b] = 1;
        std::vector<std::vector<uint32_t>> stars(c.n);
        for (uint32_t t = 0; t < c.tris.size(); ++t)
            for (uint32_t v : c.tris[t]) stars[v].push_back(t);
        size_t marked = 0;
        for (uint8_t b : expected) marked += b;
        EXPECT_GT(marked, 0u);
        for (int threads : {1, 8}) {
            const int saved = omp_get_max_threads();
            omp_set_num_threads(threads);
            const std::vector<uint8_t> border = BorderCorners(c.n, c.tris, stars);
            omp_set_num_threads(saved);
            EXPECT_EQ(border, expected) << threads << " threads";
        }
    }
}
