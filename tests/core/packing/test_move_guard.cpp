// The guard that writes an island again when the move turns one of its
// triangles: a triangle lower than a float step where it lands needs the
// island only a little larger, and the guard keeps it about that large, not
// doubled.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/mesh/exact_orientation.h"
#include "core/packing/move_guard.h"
#include "core/packing/pack_mesh_access.h"
#include "core/selection/selection_state.h"
#include "tests/support/mesh_builders.h"

using namespace vesk_uv::packing;
using namespace plyra::test;

namespace {

// One triangle, laid out as it lies in 3D (wide open near the origin).
SharedMesh OneTriangle() {
    Builder b;
    const int32_t a = b.AddVertex(0, 0, 0), c = b.AddVertex(1, 0, 0), d = b.AddVertex(0.5, 1, 0);
    b.polys.push_back({a, c, d});
    for (const float uv : {0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f}) b.uvs.push_back(uv);
    return Finish(b);
}

// Where the triangle lands: at 0.75 of the tile (a float), 1e-6 wide and `height`
// high at grow 1, its corners rounded to floats once. A float step there is
// 2^-24 (about 6e-8), so its apex stays off its base only where the grown
// height is above half a step.
struct Landing {
    double height = 2e-8;
    double kept = 0.0;   // the grow of the last write
    int writes = 0;
    void Write(double grow, float* uvs) const {
        const double at = 0.75;
        const double corner[3][2] = {{0.0, 0.0}, {1e-6, 0.0}, {0.5e-6, height}};
        for (int k = 0; k < 3; ++k) {
            uvs[2 * k] = float(at + grow * corner[k][0]);
            uvs[2 * k + 1] = float(at + grow * corner[k][1]);
        }
    }
};

bool CounterClockwise(const float* uvs) {
    return vesk_uv::ExactOrientation(uvs[0], uvs[1], uvs[2], uvs[3], uvs[4], uvs[5]) > 0;
}

}  // namespace

TEST(MoveGuard, ATriangleBelowTheRoundingIsGrownOnlyAsMuchAsItsHeightNeeds) {
    SharedMesh m = OneTriangle();
    SelectionState sel;
    sel.BuildTopology(m, false);
    ASSERT_EQ(sel.island_polys.size(), 1u);
    const PackPolygonFilter filter = BuildPackPolygonFilter(m, sel);
    const std::vector<float> before = m.uvs;
    std::vector<float> after(before.size(), 0.0f);

    // The shifts are left out of this landing, so only a grow mends it: the
    // apex rounds onto the base (flat) at grow 1 and opens once the grown
    // height passes half a step, at a grow of about 1.49.
    Landing landing;
    const double half = std::ldexp(1.0, -25);
    const double needed = half / landing.height;
    ASSERT_GT(needed, 1.4);
    ASSERT_LT(needed, 1.6);
    const GuardedWrite kept = WriteWithoutTurning(
        m, sel, filter, sel.island_polys[0], before.data(), after.data(), uint32_t(after.size() / 2), 8.0,
        kTileFloatStep, [&](double g, double, double) {
            landing.Write(g, after.data());
            landing.kept = g;
            ++landing.writes;
        });
    EXPECT_TRUE(kept.wrongAsPlaced);
    EXPECT_FALSE(kept.turned);
    EXPECT_FALSE(kept.crossed);
    EXPECT_TRUE(CounterClockwise(after.data()));
    // What is written is the grow reported, and it is within a few per cent
    // of the least that opens the apex: doubling alone would give 2.
    EXPECT_EQ(landing.kept, kept.grow);
    EXPECT_GE(kept.grow, needed);
    EXPECT_LT(kept.grow, 1.03 * needed);
    // A few dozen writes at most: the shifts, the doublings and the halvings.
    EXPECT_LT(landing.writes, 40);
}

TEST(MoveGuard, ATriangleThatNoGrowWithinTheCeilingOpensIsWrittenAsPlacedAndCounted) {
    SharedMesh m = OneTriangle();
    SelectionState sel;
    sel.BuildTopology(m, false);
    const PackPolygonFilter filter = BuildPackPolygonFilter(m, sel);
    const std::vector<float> before = m.uvs;
    std::vector<float> after(before.size(), 0.0f);
    Landing landing;
    landing.height = 1e-9;  // opens only above a grow of about 30
    const GuardedWrite kept = WriteWithoutTurning(
        m, sel, filter, sel.island_polys[0], before.data(), after.data(), uint32_t(after.size() / 2), 8.0,
        kTileFloatStep, [&](double g, double, double) {
            landing.Write(g, after.data());
            landing.kept = g;
        });
    EXPECT_TRUE(kept.wrongAsPlaced);
    EXPECT_EQ(kept.grow, 1.0);
    EXPECT_EQ(landing.kept, 1.0);
    // The needle's apex is raised off its base where nothing else opens it.
    EXPECT_FALSE(kept.turned);
    EXPECT_TRUE(CounterClockwise(after.data()));
}
