// Border sides the margin alone brings together: a border that runs on
// through sides shorter than the margin (a thin strip's end, finely cut) is
// no contact; a border laid out shrunk or stretched, one that turns back on
// itself (a narrow tooth), and two long sides across a short one stay one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/mesh/border_contacts.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/mesh_builders.h"

using namespace vesk_uv;

namespace {

// The closed loop through `points`, side k from corner k to k + 1, each
// side's surface length its UV length times `surfacePerUv`.
struct Loop {
    std::vector<BorderSide> sides;
    std::vector<double> length3D;
};

Loop LoopThrough(const std::vector<std::pair<float, float>>& points, double surfacePerUv = 1.0) {
    Loop loop;
    const uint32_t n = uint32_t(points.size());
    for (uint32_t k = 0; k < n; ++k) {
        const auto [ax, ay] = points[k];
        const auto [bx, by] = points[(k + 1) % n];
        loop.sides.push_back({{ax, ay}, {bx, by}, k, (k + 1) % n});
        loop.length3D.push_back(surfacePerUv * std::hypot(double(bx) - ax, double(by) - ay));
    }
    return loop;
}

// A unit square whose bottom side is cut into 100 sides of 0.01.
std::vector<std::pair<float, float>> SquareWithFineBottom() {
    std::vector<std::pair<float, float>> p;
    for (int k = 0; k < 100; ++k) p.emplace_back(float(k) * 0.01f, 0.0f);
    p.emplace_back(1.0f, 0.0f);
    p.emplace_back(1.0f, 1.0f);
    p.emplace_back(0.0f, 1.0f);
    return p;
}

constexpr double kMargin = 0.03;

// A sheet of 16 x 16 unit-sixteenth cells over [0, 1]^2 with a strip
// 1e-4 wide and 8 rows high along its bottom, laid out as in 3D (the
// strip's rows `squeeze` times as high in UV): the strip's ends are
// straight borders of 8 sides shorter than the check's margin.
SharedMesh SheetWithThinStrip(double squeeze = 1.0) {
    plyra::test::Builder b;
    const int nx = 16, sheetRows = 16, stripRows = 8;
    const double width = 1e-4;
    std::vector<double> ys;
    for (int j = 0; j <= stripRows; ++j) ys.push_back(-width + width * j / stripRows);
    for (int j = 1; j <= sheetRows; ++j) ys.push_back(double(j) / sheetRows);
    const int ny = int(ys.size()) - 1;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) b.AddVertex(double(i) / nx, ys[size_t(j)], 0.0);
    auto at = [&](int i, int j) { return int32_t(j * (nx + 1) + i); };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            b.polys.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            b.polys.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    SharedMesh m = plyra::test::Finish(b);
    const std::vector<float>& P = *m.positions;
    const std::vector<int32_t>& lv = *m.loop_verts;
    for (size_t l = 0; l < m.L; ++l) {
        const size_t v = size_t(lv[l]);
        const double y = P[3 * v + 1];
        m.uvs[2 * l] = P[3 * v];
        m.uvs[2 * l + 1] = float(y < 0.0 ? squeeze * y : y);
    }
    return m;
}

}  // namespace

TEST(BorderRunsOn, AStraightBorderOfShortSidesIsNoContact) {
    const Loop loop = LoopThrough(SquareWithFineBottom());
    // Without the surface lengths every other bottom side is a contact, and
    // so are the bottom's sides beside each corner and the square's sides.
    EXPECT_GT(FindBorderContacts(loop.sides, 0, kMargin).size(), 100u);
    EXPECT_TRUE(FindBorderContacts(loop.sides, 0, kMargin, {&loop.length3D, 1.0}).empty());
    // The sides that truly meet still do, whatever the margin.
    Loop crossed = loop;
    crossed.sides.push_back({{0.495f, -1.0f}, {0.505f, 1.0f}, 1000u, 1001u});
    crossed.length3D.push_back(2.0);
    EXPECT_FALSE(FindBorderContacts(crossed.sides, 0, kMargin, {&crossed.length3D, 1.0}).empty());
}

TEST(BorderRunsOn, AShrunkBorderStaysAContact) {
    // The same loop laid out at a fifth of its surface lengths: a border
    // crushed this short is what the margin is there to catch.
    const Loop loop = LoopThrough(SquareWithFineBottom(), 5.0);
    EXPECT_EQ(FindBorderContacts(loop.sides, 0, kMargin, {&loop.length3D, 1.0}).size(),
              FindBorderContacts(loop.sides, 0, kMargin).size());
}

TEST(BorderRunsOn, AStretchedFineBorderStaysAContact) {
    // The fine bottom laid out at 1.6 times its surface lengths, and at
    // nothing of it: the short sides are not where they lie on the surface,
    // and the margin is what guards such a border.
    const Loop stretched = LoopThrough(SquareWithFineBottom(), 1.0 / 1.6);
    EXPECT_EQ(FindBorderContacts(stretched.sides, 0, kMargin, {&stretched.length3D, 1.0}).size(),
              FindBorderContacts(stretched.sides, 0, kMargin).size());
    const Loop none = LoopThrough(SquareWithFineBottom(), 0.0);
    EXPECT_EQ(FindBorderContacts(none.sides, 0, kMargin, {&none.length3D, 1.0}).size(),
              FindBorderContacts(none.sides, 0, kMargin).size());
    // Within a tenth of the surface lengths the border still runs on.
    const Loop close = LoopThrough(SquareWithFineBottom(), 1.0 / 1.08);
    EXPECT_TRUE(FindBorderContacts(close.sides, 0, kMargin, {&close.length3D, 1.0}).empty());
}

TEST(BorderRunsOn, TwoLongSidesAcrossAShortOneStayAContact) {
    // A unit square whose bottom is two long sides joined by one of 0.01:
    // no side of the finely cut kind lies between or beside them.
    const Loop loop = LoopThrough({{0.0f, 0.0f}, {0.495f, 0.0f}, {0.505f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}});
    const auto contacts = FindBorderContacts(loop.sides, 0, kMargin, {&loop.length3D, 1.0});
    EXPECT_NE(std::find(contacts.begin(), contacts.end(), std::make_pair(0u, 2u)), contacts.end());
    // With the short side cut in four, the fine sides run on into the long
    // ones and are no contact; the two long sides still are one.
    const Loop cut = LoopThrough({{0.0f, 0.0f},
                                  {0.495f, 0.0f},
                                  {0.4975f, 0.0f},
                                  {0.5f, 0.0f},
                                  {0.5025f, 0.0f},
                                  {0.505f, 0.0f},
                                  {1.0f, 0.0f},
                                  {1.0f, 1.0f},
                                  {0.0f, 1.0f}});
    const auto cutContacts = FindBorderContacts(cut.sides, 0, kMargin, {&cut.length3D, 1.0});
    EXPECT_EQ(std::count(cutContacts.begin(), cutContacts.end(), std::make_pair(0u, 5u)), 1);
    EXPECT_EQ(cutContacts.size(), 1u);
}

TEST(BorderRunsOn, ANarrowToothStaysAContact) {
    // A tooth 0.01 wide and 0.4 high on top of a rectangle, its tip cut in
    // two: its sides are as close all along, and the border between them
    // turns back.
    const Loop loop = LoopThrough({{0.0f, 0.0f},
                                   {1.0f, 0.0f},
                                   {1.0f, 0.5f},
                                   {0.51f, 0.5f},
                                   {0.51f, 0.9f},
                                   {0.505f, 0.9f},
                                   {0.5f, 0.9f},
                                   {0.5f, 0.5f},
                                   {0.0f, 0.5f}});
    const auto contacts = FindBorderContacts(loop.sides, 0, kMargin, {&loop.length3D, 1.0});
    // Side 3 runs up the tooth's right edge, side 6 down its left one.
    EXPECT_NE(std::find(contacts.begin(), contacts.end(), std::make_pair(3u, 6u)), contacts.end());
}

TEST(BorderRunsOn, TheCheckCountsNoContactAlongAThinStripsEnd) {
    SharedMesh m = SheetWithThinStrip();
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 1u);
    const StoredIslandVerdict v = CheckStoredIsland(m, hem, 0, true, kStoredLayoutMargin);
    // The strip's rows are lower than the margin: the island is still sent
    // to its mends for them, but not for border sides that cannot cross.
    ASSERT_GT(v.gap, 1e-4 / 8.0);
    EXPECT_EQ(v.crossings, 0u);
    EXPECT_GT(v.thin, 0u);
    // The same strip laid out ten times thinner than in 3D: its ends'
    // sides are shrunk, and count.
    SharedMesh squeezed = SheetWithThinStrip(0.1);
    HalfEdgeMesh h2;
    ASSERT_TRUE(h2.Build(squeezed, {}, true, 1e-6f));
    EXPECT_GT(CheckStoredIsland(squeezed, h2, 0, true, kStoredLayoutMargin).crossings, 0u);
    // Laid out one and a half times as high: its ends' sides are stretched,
    // and count too.
    SharedMesh raised = SheetWithThinStrip(1.5);
    HalfEdgeMesh h3;
    ASSERT_TRUE(h3.Build(raised, {}, true, 1e-6f));
    const StoredIslandVerdict r = CheckStoredIsland(raised, h3, 0, true, kStoredLayoutMargin);
    ASSERT_GT(r.gap, 1.5e-4 / 8.0);
    EXPECT_GT(r.crossings, 0u);
}
