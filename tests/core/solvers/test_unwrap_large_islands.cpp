#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "core/compute/compute_progress.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/fold_free_start.h"
#include "core/solvers/unwrap/stored_layout_check.h"

namespace {

// An island made of grid cells (each cut into two triangles), with its 3D
// points, its start layout and its directed border.
struct Island {
    std::vector<double> P, u, v;
    std::vector<LocalRefTri> tris;
    BoundaryEdgeList border;
    uint32_t n() const { return uint32_t(u.size()); }
};

template <class Point, class Start>
Island FromCells(const std::set<std::pair<int, int>>& cells, Point point, Start start) {
    Island s;
    std::map<std::pair<int, int>, uint32_t> id;
    auto vertex = [&](int i, int j) {
        const auto [it, added] = id.try_emplace({i, j}, s.n());
        if (added) {
            const std::array<double, 3> p = point(i, j);
            const std::array<double, 2> q = start(i, j);
            s.P.insert(s.P.end(), p.begin(), p.end());
            s.u.push_back(q[0]);
            s.v.push_back(q[1]);
        }
        return it->second;
    };
    std::vector<std::array<uint32_t, 3>> tris;
    for (auto [i, j] : cells) {
        const uint32_t a = vertex(i, j), b = vertex(i + 1, j), c = vertex(i + 1, j + 1), d = vertex(i, j + 1);
        tris.push_back({a, b, c});
        tris.push_back({a, c, d});
    }
    std::set<std::pair<uint32_t, uint32_t>> sides;
    for (const auto& t : tris)
        for (int k = 0; k < 3; ++k) sides.insert({t[k], t[(k + 1) % 3]});
    for (const auto& t : tris) {
        s.tris.push_back(MakeLocalRefTri(t[0], t[1], t[2], &s.P[3 * t[0]], &s.P[3 * t[1]], &s.P[3 * t[2]]));
        for (int k = 0; k < 3; ++k)
            if (!sides.count({t[(k + 1) % 3], t[k]})) s.border.push_back({t[k], t[(k + 1) % 3]});
    }
    return s;
}

// Triangles whose orientation differs from the layout's summed one, or that
// have no area.
int Folds(const Island& s, const std::vector<double>& u, const std::vector<double>& v) {
    auto area = [&](const LocalRefTri& t) {
        return (u[t.i1] - u[t.i0]) * (v[t.i2] - v[t.i0]) - (v[t.i1] - v[t.i0]) * (u[t.i2] - u[t.i0]);
    };
    double total = 0.0;
    for (const LocalRefTri& t : s.tris) total += area(t);
    int folds = 0;
    for (const LocalRefTri& t : s.tris) folds += !((total < 0.0 ? -1.0 : 1.0) * area(t) > 0.0);
    return folds;
}

// A sheet wrapped 300 degrees round a cylinder of radius 1 and height 3,
// started from its projection on the plane of its widest spread, which lays
// the back of the wrap over the front.
Island WrappedSheet(int nx, int ny) {
    std::set<std::pair<int, int>> cells;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) cells.insert({i, j});
    auto point = [&](int i, int j) {
        const double a = (-150.0 + 300.0 * i / nx) * M_PI / 180.0;
        return std::array<double, 3>{std::cos(a), std::sin(a), 3.0 * j / ny};
    };
    return FromCells(cells, point, [&](int i, int j) {
        const auto p = point(i, j);
        return std::array<double, 2>{p[1], p[2]};
    });
}

// A closed tube (a sock): `rings` rings of `sectors` points, of radius 1
// and length `length`, closed at the far end by a tip point, open at the
// near end, started from its side view.
Island Sock(int sectors, int rings, double length) {
    Island s;
    auto add = [&](double x, double y, double z) {
        s.P.insert(s.P.end(), {x, y, z});
        s.u.push_back(x + 0.3 * y);
        s.v.push_back(z);
    };
    for (int r = 0; r < rings; ++r)
        for (int k = 0; k < sectors; ++k) {
            const double a = 2.0 * M_PI * (k + 0.5 * (r & 1)) / sectors;
            add(std::cos(a), std::sin(a), length * r / (rings - 1));
        }
    add(0.0, 0.0, length + 1.0);
    const uint32_t tip = s.n() - 1;
    auto at = [&](int r, int k) { return uint32_t(r * sectors + (k % sectors)); };
    auto tri = [&](uint32_t a, uint32_t b, uint32_t c) {
        s.tris.push_back(MakeLocalRefTri(a, b, c, &s.P[3 * a], &s.P[3 * b], &s.P[3 * c]));
    };
    for (int r = 0; r + 1 < rings; ++r)
        for (int k = 0; k < sectors; ++k) {
            tri(at(r, k), at(r, k + 1), at(r + 1, k));
            tri(at(r, k + 1), at(r + 1, k + 1), at(r + 1, k));
        }
    for (int k = 0; k < sectors; ++k) tri(at(rings - 1, k), at(rings - 1, k + 1), tip);
    for (int k = 0; k < sectors; ++k) s.border.push_back({at(0, k + 1), at(0, k)});
    return s;
}

// A curved grid of nx x ny cells of side `cell`, started from its
// projection on z = 0.
Island Dome(int nx, int ny, double cell, double bend) {
    std::set<std::pair<int, int>> cells;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) cells.insert({i, j});
    auto point = [&](int i, int j) {
        const double x = double(i) / nx - 0.5, y = double(j) / ny - 0.5;
        return std::array<double, 3>{cell * nx * x, cell * ny * y, cell * nx * bend * (x * x + 0.3 * std::sin(7 * y))};
    };
    return FromCells(cells, point, [&](int i, int j) {
        const auto p = point(i, j);
        return std::array<double, 2>{p[0], p[1]};
    });
}

}  // namespace

// A layout that folds is replaced by the island's Tutte embedding, which
// folds nothing; one that folds nothing, or whose embedding would crowd
// triangles to no area, is left as it was.
TEST(FoldFreeStart, TutteEmbeddingOnlyWhereThePlaneFoldsAndNothingCrowds) {
    Island wrap = WrappedSheet(60, 60);
    ASSERT_GT(Folds(wrap, wrap.u, wrap.v), 1000);
    std::vector<double> u = wrap.u, v = wrap.v;
    ASSERT_TRUE(TakeTutteLayoutOfFoldedIsland(wrap.n(), wrap.tris, wrap.border, wrap.P, u, v));
    EXPECT_EQ(Folds(wrap, u, v), 0);
    double signedArea = 0.0;
    for (const LocalRefTri& t : wrap.tris)
        signedArea += (u[t.i1] - u[t.i0]) * (v[t.i2] - v[t.i0]) - (v[t.i1] - v[t.i0]) * (u[t.i2] - u[t.i0]);
    EXPECT_GT(signedArea, 0.0) << "the embedding keeps the triangles' own turn";

    struct Case {
        const char* name;
        Island island;
    };
    // A curved patch whose projection folds nothing, and a long closed tube
    // whose tip the embedding shrinks below the area a float can hold.
    const Case kept[] = {{"unfolded", Dome(40, 40, 0.01, 0.5)}, {"crowded", Sock(16, 100, 10.0)}};
    for (const Case& c : kept) {
        u = c.island.u;
        v = c.island.v;
        EXPECT_FALSE(TakeTutteLayoutOfFoldedIsland(c.island.n(), c.island.tris, c.island.border, c.island.P, u, v))
            << c.name;
        EXPECT_EQ(u, c.island.u) << c.name;
        EXPECT_EQ(v, c.island.v) << c.name;
    }
}

// The ARAP-conformal step stops short of folding any triangle that is
// positive, whatever the island's size in scene units (it once protected
// only triangles above an absolute area, so a small model folded).
TEST(HighPolyFlattening, ArapFoldsNothingOnAMillimetreIsland) {
    Island dome = Dome(80, 80, 1e-7, 3.0);
    ASSERT_EQ(Folds(dome, dome.u, dome.v), 0);
    std::vector<double> u = dome.u, v = dome.v;
    SolveHighPolyARAPConformal(dome.n(), dome.tris, 0, u, v);
    EXPECT_EQ(Folds(dome, u, v), 0);
}

// Islands of 8k to 25k points are solved exactly: the iterative solve's
// tolerance left a few folded triangles on curved ones, each sent on to the
// untangler.
TEST(HighPolyFlattening, MidSizeLscmLeavesCurvedIslandsUnfolded) {
    struct Case {
        const char* name;
        Island island;
    };
    const Case cases[] = {{"closed tube", Sock(120, 100, 4.0)}, {"curved patch", Dome(120, 120, 0.01, 2.0)}};
    for (const Case& c : cases) {
        ASSERT_GT(c.island.n(), 8192u) << c.name;
        std::vector<double> u = c.island.u, v = c.island.v;
        ASSERT_TRUE(SolveLSCM(c.island.n(), c.island.tris, 0, c.island.n() - 1, u, v, nullptr, false, false)) << c.name;
        EXPECT_EQ(Folds(c.island, u, v), 0) << c.name;
    }
}

namespace {

// A ramp winding 420 degrees round an axis (radii 1 to 1.5, a small rise),
// started from its top view squeezed to 356 degrees: flat, it lays its two
// ends over each other.
Island SpiralRamp(int steps, int across) {
    const double kTurn = 420.0, kStart = 356.0;
    std::set<std::pair<int, int>> cells;
    for (int i = 0; i < steps; ++i)
        for (int j = 0; j < across; ++j) cells.insert({i, j});
    auto at = [&](int i, int j, double turn) {
        const double a = (turn * i / steps) * M_PI / 180.0, r = 1.0 + 0.5 * j / across;
        return std::array<double, 3>{r * std::cos(a), r * std::sin(a), 0.02 * a};
    };
    return FromCells(cells, [&](int i, int j) { return at(i, j, kTurn); }, [&](int i, int j) {
        const auto p = at(i, j, kStart);
        return std::array<double, 2>{p[0], p[1]};
    });
}

}  // namespace

// From a bijective start the guarded iteration keeps every triangle
// unfolded and the border apart by the margin, where the free one lays the
// ramp's ends over each other.
TEST(HighPolyFlattening, GuardedArapKeepsTheBorderApart) {
    const Island ramp = SpiralRamp(152, 6);
    const double margin = 2.0 * vesk_uv::kStoredLayoutMargin;
    std::vector<double> u = ramp.u, v = ramp.v;
    ASSERT_EQ(Folds(ramp, u, v), 0);
    ASSERT_FALSE(BoundaryComesClose(ramp.border, u.data(), v.data(), ramp.n(), margin));
    std::vector<double> freeU = u, freeV = v;
    SolveHighPolyARAPConformal(ramp.n(), ramp.tris, 0, freeU, freeV);
    EXPECT_TRUE(BoundaryComesClose(ramp.border, freeU.data(), freeV.data(), ramp.n(), 0.0)) << "the free iteration overlaps";
    SolveHighPolyARAPConformal(ramp.n(), ramp.tris, 0, u, v, &ramp.border, margin);
    EXPECT_EQ(Folds(ramp, u, v), 0);
    EXPECT_FALSE(BoundaryComesClose(ramp.border, u.data(), v.data(), ramp.n(), margin));
}

namespace {

// The iteration's own energy: |J - R|^2 by area against each triangle's
// best rotation.
double ArapEnergy(const Island& s, const std::vector<double>& u, const std::vector<double>& v) {
    double e = 0.0;
    for (const LocalRefTri& t : s.tris) {
        double gx[3], gy[3];
        t.Gradients(gx, gy);
        const double du1 = u[t.i1] - u[t.i0], du2 = u[t.i2] - u[t.i0];
        const double dv1 = v[t.i1] - v[t.i0], dv2 = v[t.i2] - v[t.i0];
        const double ux = gx[1] * du1 + gx[2] * du2, uy = gy[1] * du1 + gy[2] * du2;
        const double vx = gx[1] * dv1 + gx[2] * dv2, vy = gy[1] * dv1 + gy[2] * dv2;
        const double a = ux + vy, b = vx - uy, h = std::hypot(a, b);
        const double c = h > 1e-12 ? a / h : 1.0, sn = h > 1e-12 ? b / h : 0.0;
        e += t.area * ((ux - c) * (ux - c) + (uy + sn) * (uy + sn) + (vx - sn) * (vx - sn) + (vy - c) * (vy - c));
    }
    return e;
}

// The outer solves of one run, read off the bar: the look before each
// outer step reports where its twentieth of the span begins.
int OuterSolves(const Island& s, std::vector<double>& u, std::vector<double>& v) {
    double most = 0.0;
    vesk_uv::compute::WorkSpan w;
    w.sink = [](void* context, double value) {
        double& m = *static_cast<double*>(context);
        m = std::max(m, value);
    };
    w.context = &most;
    w.span = 1.0;
    const vesk_uv::compute::ScopedWorkSpan span(w);
    SolveHighPolyARAPConformal(s.n(), s.tris, 0, u, v);
    return int(std::ceil(most * 20.0 - 1e-9));
}

}  // namespace

// A large island's iteration ends once an outer step lowers its energy by
// under two percent: the relax after the flattening takes the layout the
// rest of the way, and the steps below that share (each a global solve, a
// sixth of a large island's flattening) moved the relaxed figures no
// further. A small one (a coarse island, whose layout starts its island's
// relax) runs on to a thousandth. Run on from where it ended, either gains
// under its share.
TEST(HighPolyFlattening, ArapEndsOnceAStepGainsUnderItsShare) {
    // Long curved patches (not developable: their layouts keep some energy)
    // from their convex embeddings, which the iteration takes to about 0.6
    // of their start in three solves; a rule of a thousandth takes five, for
    // 0.2 % less.
    struct Case {
        const char* name;
        Island patch;
        double share;
        int mostSolves, leastSolves;
    };
    const Case cases[] = {{"large", Dome(180, 60, 0.01, 2.0), 2e-2, 3, 1},
                          {"small", Dome(120, 40, 0.01, 2.0), 1e-3, 20, 5}};
    for (const Case& c : cases) {
        ASSERT_EQ(c.patch.n() > 8192u, c.share > 1e-3) << c.name;
        std::vector<double> u = c.patch.u, v = c.patch.v;
        ASSERT_TRUE(TakeTutteLayoutOfFoldedIsland(c.patch.n(), c.patch.tris, c.patch.border, c.patch.P, u, v, true))
            << c.name;
        const double start = ArapEnergy(c.patch, u, v);
        const int solves = OuterSolves(c.patch, u, v);
        const double ended = ArapEnergy(c.patch, u, v);
        std::vector<double> ou = u, ov = v;
        (void)OuterSolves(c.patch, ou, ov);
        const double further = ArapEnergy(c.patch, ou, ov);
        EXPECT_EQ(Folds(c.patch, u, v), 0) << c.name;
        EXPECT_LT(ended, 0.65 * start) << c.name;
        EXPECT_GT(further, (1.0 - c.share) * ended) << c.name;
        EXPECT_LE(solves, c.mostSolves) << c.name;
        EXPECT_GE(solves, c.leastSolves) << c.name;
    }
}
