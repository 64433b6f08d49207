#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/island_guarantee.h"
#include "core/solvers/unwrap/sliver_order.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/mesh_builders.h"

using namespace vesk_uv;

namespace {

// A sheet of nx x 7 unit quads, each cut into two triangles, bent along y
// and, beyond a row of the strip, along x too (so it does not lay out flat
// as it is), whose rows 3 and 4 are only `h` apart, row 4 and those above
// shifted `shift` of a quad along x: the strip between them is a zigzag of
// collinear slivers, each with its apex between the ends of its long side.
// Where `h` is far below the check's margin, each of them laid out as thin
// as in 3D is lower than the margin.
SharedMesh SheetWithSliverStrip(double h, double shift = 0.5, double bend = 0.0, int nx = 8) {
    plyra::test::Builder b;
    const int ny = 7;
    auto yOf = [&](int j) { return j <= 3 ? double(j) : double(j - 1) + h; };
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            const double x = i + (j >= 4 ? shift : 0.0), y = yOf(j);
            const double off = std::max(0.0, std::fabs(y - 3.0) - 1.0);
            b.AddVertex(x, y, 0.04 * (y - 3.0) * (y - 3.0) * (y > 3.0 ? 1.0 : -1.0) + bend * off * (x - 4.0) * (x - 4.0));
        }
    auto at = [&](int i, int j) { return int32_t(j * (nx + 1) + i); };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            if (j == 3) {
                b.polys.push_back({at(i, 3), at(i + 1, 3), at(i, 4)});
                b.polys.push_back({at(i, 4), at(i + 1, 3), at(i + 1, 4)});
                continue;
            }
            b.polys.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            b.polys.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return plyra::test::Finish(b);
}

using P3 = double[3][3];
using T2 = double[3][2];

}  // namespace

// A sliver laid out in its own order, or sheared but with its apex still
// between its long side's ends, keeps its order; one whose apex is moved
// past an end (a fold along its line, valid by a hair) has it swapped. A
// well-shaped triangle is never a sliver, however it is laid out.
TEST(SliverOrder, TellsASliverWhoseApexLeftItsLongSide) {
    const P3 sliver = {{0, 0, 0}, {3.17, 0, 0}, {1.35, 1e-5, 0}};
    const T2 kept = {{0, 0}, {3.17e-4, 0}, {1.35e-4, 1e-9}};
    const T2 sheared = {{0, 0}, {3.17e-4, 0}, {2.9e-4, 4e-5}};
    // The apex past the second corner: the side from it to the first is
    // now the longest.
    const T2 swapped = {{0, 0}, {1.05e-4, 0}, {3.6e-4, 1e-9}};
    EXPECT_FALSE(SwapsCornerOrder(sliver, kept));
    EXPECT_FALSE(SwapsCornerOrder(sliver, sheared));
    EXPECT_TRUE(SwapsCornerOrder(sliver, swapped));
    const P3 good = {{0, 0, 0}, {1, 0, 0}, {0.5, 0.8, 0}};
    EXPECT_FALSE(SwapsCornerOrder(good, swapped));
    EXPECT_FALSE(SwapsCornerOrder(good, kept));
}

// A sheet holding a strip of collinear slivers far below the margin, laid
// out anew: a layout that is taken keeps every sliver's corner order along
// its strip (its distortion stays bounded), and is valid.
TEST(SliverOrder, APartLaidOutAnewKeepsItsSliversInOrder) {
    for (double shift : {0.5, 0.43, 0.2}) {
        const double h = 1e-6, bend = 0.1;
        const int nx = 30;
        SharedMesh m = SheetWithSliverStrip(h, shift, bend, nx);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
        ASSERT_EQ(hem.islandCount, 1u);
        IslandWedgeScratch scratch;
        const bool sound = vesk_uv::LayOutIslandAnew(m, hem, 0, 1.0, scratch, kUntangleMaxWedges, {});
        if (!sound) continue;
        EXPECT_EQ(CountSwappedSlivers(m, hem, 0), 0u) << shift;
        EXPECT_TRUE(CheckStoredIsland(m, hem, 0).Valid()) << shift;
    }
}

