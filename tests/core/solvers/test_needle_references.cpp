#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/needle_references.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/mesh_builders.h"

namespace {

struct Corners {
    double x[3], y[3];
};

// The triangle of the three plane corners, numbered from `first`, with its
// points appended to `points`.
LocalRefTri Tri(const Corners& c, uint32_t first, std::vector<double>& points) {
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
        p[k][0] = c.x[k];
        p[k][1] = c.y[k];
        p[k][2] = 0.0;
        points.insert(points.end(), {c.x[k], c.y[k], 0.0});
    }
    return MakeLocalRefTri(first, first + 1, first + 2, p[0], p[1], p[2]);
}

double HeightAboveLongest(const LocalRefTri& t) {
    const double longest = std::max({t.x1, std::hypot(t.x2, t.y2), std::hypot(t.x2 - t.x1, t.y2)});
    return 2.0 * t.area / longest;
}

bool SameBits(const LocalRefTri& a, const LocalRefTri& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A bent sheet of 8 x 6 unit quads, each cut into two triangles, with one
// column `width` wide: where that is far below the check's margin, every
// triangle of the column is a needle lower than the margin if laid out as
// thin as in 3D. No triangle of it is without 3D area.
SharedMesh SheetWithNeedleColumn(double width) {
    plyra::test::Builder b;
    const std::vector<double> xs = {0, 1, 2, 3, 3 + width, 4 + width, 5 + width, 6 + width, 7 + width};
    const int nx = int(xs.size()) - 1, ny = 6;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            const double x = xs[size_t(i)], y = j;
            b.AddVertex(x, y, 0.05 * (x - 3.5) * (x - 3.5) + 0.03 * (y - 3.0) * (y - 3.0));
        }
    auto at = [&](int i, int j) { return int32_t(j * (nx + 1) + i); };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            b.polys.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            b.polys.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return plyra::test::Finish(b);
}

}  // namespace

// Only needles with some 3D area lower than a few margins of their island
// are raised, and only in an island that holds a triangle with no 3D area;
// every other triangle keeps its bits.
TEST(NeedleReferences, RaisesOnlyNeedlesBelowTheLeastHeight) {
    struct Case {
        const char* what;
        Corners corners;
        bool raised;
    };
    // An island of area about 50 beside each case: its least height is
    // 8 * 2e-5 * sqrt(50), about 1.1e-3.
    const Corners body = {{0, 10, 0}, {0, 0, 10}};
    // A triangle with no 3D area (its corners on one line) in the island.
    const Corners flat = {{0, 1, 3}, {-1, -1, -1}};
    const Case cases[] = {
        {"well shaped", {{0, 1, 0.5}, {0, 0, 0.8}}, false},
        {"needle, apex off the long side's middle", {{0, 2, 0.7}, {0, 0, 1e-6}}, true},
        {"needle along its second side", {{0, 0.5, 2}, {0, 1e-7, 0}}, true},
        {"needle high enough", {{0, 2, 1}, {0, 0, 0.01}}, false},
        {"speck, short and low", {{0, 1e-4, 5e-5}, {0, 0, 1e-5}}, false},
        {"no 3D area itself", {{0, 2, 0.7}, {0, 0, 0}}, false},
    };
    for (const Case& c : cases) {
        std::vector<double> points;
        std::vector<LocalRefTri> tris = {Tri(body, 0, points), Tri(c.corners, 3, points)};
        // Without a triangle of no 3D area beside it, nothing is raised,
        // unless asked for any island.
        {
            std::vector<LocalRefTri> alone = tris;
            EXPECT_EQ(vesk_uv::RaiseNeedleReferences(alone, points), 0u) << c.what;
            EXPECT_EQ(vesk_uv::RaiseNeedleReferences(alone, points, true), c.raised ? 1u : 0u) << c.what;
            EXPECT_TRUE(SameBits(alone[0], tris[0])) << c.what;
            if (!c.raised) {
                EXPECT_TRUE(SameBits(alone[1], tris[1])) << c.what;
            }
        }
        tris.push_back(Tri(flat, 6, points));
        const std::vector<LocalRefTri> before = tris;
        double area = 0.0;
        for (const LocalRefTri& t : tris) area += t.area;
        const double least = 8.0 * vesk_uv::kStoredLayoutMargin * std::sqrt(area);
        EXPECT_EQ(vesk_uv::RaiseNeedleReferences(tris, points), c.raised ? 1u : 0u) << c.what;
        EXPECT_TRUE(SameBits(tris[2], before[2])) << c.what;
        EXPECT_TRUE(SameBits(tris[0], before[0])) << c.what;
        if (!c.raised) {
            EXPECT_TRUE(SameBits(tris[1], before[1])) << c.what;
            continue;
        }
        EXPECT_NEAR(HeightAboveLongest(tris[1]), least, 1e-9 * least) << c.what;
        EXPECT_GT(tris[1].area, before[1].area) << c.what;
    }
}

// A sheet with a column of needles and no triangle without 3D area: its
// flattening lays the needles as thin as in 3D, and the check counts them
// collapsed (the cuts' parts of such an island kept them so, part after
// part). Flattened with every needle raised, the column opens to a few
// margins and the island passes the check with its margin.
TEST(NeedleReferences, AColumnOfNeedlesInAnyIslandOpensWhenAskedFor) {
    for (const double width : {1e-6, 1e-5}) {
        for (const bool raise : {false, true}) {
            SharedMesh m = SheetWithNeedleColumn(width);
            HalfEdgeMesh hem;
            ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
            ASSERT_EQ(hem.islandCount, 1u);
            IslandWedgeScratch scratch;
            ASSERT_TRUE(UnwrapIslandFromHalfEdge(m, hem, 0, scratch, nullptr, false, true, {.raiseEveryNeedle = raise}));
            const vesk_uv::StoredIslandVerdict v = vesk_uv::CheckStoredIsland(m, hem, 0, true, vesk_uv::kStoredLayoutMargin);
            EXPECT_EQ(v.flipped, 0u) << width << " " << raise;
            if (!raise) {
                EXPECT_GT(v.needles, 0u) << width;
                continue;
            }
            EXPECT_EQ(v.collapsed, 0u) << width;
            EXPECT_EQ(v.needles, 0u) << width;
            EXPECT_TRUE(v.Valid()) << width;
        }
    }
}
