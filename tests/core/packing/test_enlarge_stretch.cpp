#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/packing/cluster_builder.h"
#include "core/packing/enlarge_caps.h"
#include "core/packing/triangle_stretch.h"

using namespace vesk_uv::packing;

namespace {

// The symmetric Dirichlet energy of a map with singular values s1, s2.
double Energy(double s1, double s2) { return s1 * s1 + s2 * s2 + 1.0 / (s1 * s1) + 1.0 / (s2 * s2); }

// A right triangle of legs 1 on the surface, laid out with its legs scaled
// by su along u and sv along v.
TriangleStretch Scaled(double su, double sv) {
    const float p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, p2[3] = {0, 1, 0};
    const float u0[2] = {0, 0}, u1[2] = {float(su), 0}, u2[2] = {0, float(sv)};
    TriangleStretch t;
    EXPECT_TRUE(MeasureTriangleStretch(p0, p1, p2, u0, u1, u2, t));
    return t;
}

// A cluster of `count` triangles, each stretched so, of `area` (its surface
// and its UV area the same).
MacroCluster Cluster(double area, size_t count, double su, double sv) {
    MacroCluster c;
    c.area = area;
    c.surfaceArea = area;
    c.uvArea = area * su * sv;
    c.triangles = count;
    c.ratioTriangles = count;
    c.stretch.assign(count, Scaled(su, sv));
    return c;
}

}  // namespace

TEST(EnlargeStretch, ATrianglesTwoNumbersGiveItsEnergyAtAnyScale) {
    // Out of the plane, turned and sheared: the energy is the one of its
    // singular values, and scaling the UV by g gives the energy of g s1, g s2.
    const float p0[3] = {0.2f, -0.1f, 0.3f}, p1[3] = {1.4f, 0.3f, -0.2f}, p2[3] = {0.1f, 0.9f, 0.8f};
    const float u0[2] = {0.0f, 0.0f}, u1[2] = {1.1f, 0.5f}, u2[2] = {-0.3f, 1.7f};
    TriangleStretch t;
    ASSERT_TRUE(MeasureTriangleStretch(p0, p1, p2, u0, u1, u2, t));
    // The singular values from the same triangle laid flat in its plane.
    const double e1[3] = {1.2, 0.4, -0.5}, e2[3] = {-0.1, 1.0, 0.5};
    const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    const double x2 = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / l1;
    const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double y2 = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) / l1;
    const double p = 1.1 / l1, q = -1.1 * x2 / (l1 * y2) + (-0.3) / y2, r = 0.5 / l1, w = -0.5 * x2 / (l1 * y2) + 1.7 / y2;
    const double Q = std::hypot(0.5 * (p + w), 0.5 * (r - q)), R = std::hypot(0.5 * (p - w), 0.5 * (r + q));
    const double s1 = Q + R, s2 = std::fabs(Q - R);
    for (const double g : {1.0, 0.7, 1.3}) EXPECT_NEAR(StretchEnergyAt(t, g * g), Energy(g * s1, g * s2), 1e-4) << g;
    // Even, and twice as long along u.
    EXPECT_NEAR(StretchEnergyAt(Scaled(1, 1), 1.0), 4.0, 1e-6);
    EXPECT_NEAR(StretchEnergyAt(Scaled(2, 1), 1.0), Energy(2, 1), 1e-6);
    // No area on either side, or a corner that is not a number: nothing.
    const float flat[2] = {2.2f, 1.0f}, nan[2] = {std::nanf(""), 0.0f};
    EXPECT_FALSE(MeasureTriangleStretch(p0, p1, p2, u0, u1, flat, t));
    EXPECT_FALSE(MeasureTriangleStretch(p0, p1, p2, u0, u1, nan, t));
    EXPECT_FALSE(MeasureTriangleStretch(p0, p1, p0, u0, u1, u2, t));
}

TEST(EnlargeStretch, CrossingsCountTheStepsPastWhichTrianglesLeaveTheLineAndComeUnderIt) {
    // Even triangles under a line of 4.35 cross it where 2 b + 2 / b = 4.35
    // (b = 1.5146 of area, 1.2307 linear): at fmax 1.3 over 32 steps of
    // 0.69 / 32 in area, from step 24 on.
    const MacroCluster even = Cluster(1.0, 10, 1.0, 1.0);
    std::vector<int64_t> net = ClusterTailCrossings(even, 1.0, 4.35, 1.3, 32);
    ASSERT_EQ(net.size(), 33u);
    EXPECT_EQ(net[0], 0);
    EXPECT_EQ(net[23], 0);
    EXPECT_EQ(net[24], 10);
    EXPECT_EQ(net[32], 10);
    // Squeezed ones (0.8 both ways: 4.405) lie over that line and come under
    // it as they grow, which gives the tail back.
    const MacroCluster squeezed = Cluster(1.0, 6, 0.8, 0.8);
    net = ClusterTailCrossings(squeezed, 1.0, 4.35, 1.3, 32);
    EXPECT_EQ(net[0], 0);
    EXPECT_EQ(net[32], -6);
    // The others' growth shrinks a cluster that keeps its size: the same
    // even triangles under a line of 4.01 cross it at no growth of their
    // own once the layout grows by 10 %.
    net = ClusterTailCrossings(even, 1.0, 4.01, 1.3, 32, 1.0 / 1.1);
    EXPECT_EQ(net[0], 10);
    net = ClusterTailCrossings(even, 1.0, 4.01, 1.3, 32);
    EXPECT_EQ(net[0], 0);
    EXPECT_EQ(net[32], 10);
}

TEST(EnlargeStretch, ASmallClusterThatHoldsTheTailGrowsOnlyAsFarAsTheLineLetsIt) {
    // Nine hundred even triangles in two clusters, and a hundred stretched
    // 1.6 x 1 (energy 4.95) on a thousandth of the surface: a tenth of the
    // triangles and the whole tail. By their share all three grow by the
    // shared factor; growing the stretched one takes its triangles over the
    // line at once, and its area is small enough to give up.
    std::vector<MacroCluster> cl;
    cl.push_back(Cluster(0.4, 400, 1.0, 1.0));
    cl.push_back(Cluster(0.001, 100, 1.6, 1.0));
    cl.push_back(Cluster(0.599, 500, 1.0, 1.0));
    const std::vector<double> share = ClusterEnlargeCapsByShare(cl, 1.3);
    ASSERT_EQ(share.size(), 3u);
    for (const double c : share) EXPECT_EQ(c, kSharedEnlargeFactor);
    const std::vector<double> caps = ClusterEnlargeCaps(cl, 1.3);
    ASSERT_EQ(caps.size(), 3u);
    EXPECT_EQ(caps[0], share[0]);
    EXPECT_EQ(caps[2], share[2]);
    EXPECT_GE(caps[1], 1.0);
    EXPECT_LT(caps[1], 1.03);
    // The tail's line stands where the stretched ones are, at the common
    // scale (the surface over the UV area, 1 / 1.0006).
    const double g = std::sqrt(1.0 / 1.0006);
    EXPECT_NEAR(EnlargeTailLine(cl), Energy(1.6 * g, g), 1e-4);
}

TEST(EnlargeStretch, AClusterHoldingTheTailOnMuchOfTheSurfaceKeepsItsCapByShare) {
    // The same tail on a fifth of the surface: holding it back would give up
    // more of the fill than the growth's area share allows.
    std::vector<MacroCluster> cl;
    cl.push_back(Cluster(0.3, 400, 1.0, 1.0));
    cl.push_back(Cluster(0.2, 100, 1.6, 1.0));
    cl.push_back(Cluster(0.5, 500, 1.0, 1.0));
    EXPECT_EQ(ClusterEnlargeCaps(cl, 1.3), ClusterEnlargeCapsByShare(cl, 1.3));
}

TEST(EnlargeStretch, AClusterThatFoundNoRoomToGrowIsHeldForNothingAndLeavesTheShareToTheNext) {
    // Two small clusters of stretched triangles hold the tail. Held back
    // from the shared factor, each gives up a third of a percent of the UV
    // area: the share lets only the first be held.
    std::vector<MacroCluster> cl;
    cl.push_back(Cluster(0.4, 400, 1.0, 1.0));
    cl.push_back(Cluster(0.004, 100, 1.6, 1.0));
    cl.push_back(Cluster(0.004, 100, 1.6, 1.0));
    cl.push_back(Cluster(0.5, 500, 1.0, 1.0));
    const std::vector<double> share = ClusterEnlargeCapsByShare(cl, 1.3);
    for (const double c : share) ASSERT_EQ(c, kSharedEnlargeFactor);
    const std::vector<double> caps = ClusterEnlargeCaps(cl, 1.3);
    ASSERT_EQ(caps.size(), 4u);
    EXPECT_LT(caps[1], 1.03);
    EXPECT_EQ(caps[2], share[2]);
    // Where every cluster grew by its cap, the same caps.
    EXPECT_EQ(ClusterEnlargeCaps(cl, 1.3, &share), caps);
    // Where the first one found no room to grow, holding it gives up
    // nothing, and the second is held as well.
    std::vector<double> reached = share;
    reached[1] = 1.0;
    const std::vector<double> again = ClusterEnlargeCaps(cl, 1.3, &reached);
    ASSERT_EQ(again.size(), 4u);
    EXPECT_LT(again[1], 1.03);
    EXPECT_GE(again[2], 1.0);
    EXPECT_LT(again[2], 1.03);
    EXPECT_EQ(again[0], share[0]);
    EXPECT_EQ(again[3], share[3]);
    // A cluster that grew only part of the way gives up only that part.
    reached[1] = 1.05;
    EXPECT_LT(ClusterEnlargeCaps(cl, 1.3, &reached)[2], 1.03);
    reached[1] = 1.2;
    EXPECT_EQ(ClusterEnlargeCaps(cl, 1.3, &reached)[2], share[2]);
}

TEST(EnlargeStretch, AnEvenLayoutKeepsTheCapsByShare) {
    // All triangles even: the line stands where an even cluster at the full
    // factor lies, so no cap by share takes a triangle over it, and the
    // smallest cluster keeps the full factor.
    std::vector<MacroCluster> cl;
    cl.push_back(Cluster(0.01, 3, 1.0, 1.0));
    cl.push_back(Cluster(0.99, 997, 1.0, 1.0));
    const std::vector<double> caps = ClusterEnlargeCaps(cl, 1.3);
    ASSERT_EQ(caps.size(), 2u);
    EXPECT_EQ(caps, ClusterEnlargeCapsByShare(cl, 1.3));
    EXPECT_DOUBLE_EQ(caps[0], 1.3);
    EXPECT_DOUBLE_EQ(caps[1], kSharedEnlargeFactor);
}

TEST(EnlargeStretch, NoCapPassesItsCapByShare) {
    // Squeezed triangles come under the line as they grow: however much
    // their growth gives back, a cluster keeps at most its cap by share,
    // and the stretched small one is held back below it.
    std::vector<MacroCluster> cl;
    cl.push_back(Cluster(0.002, 4, 1.0, 1.0));
    cl.push_back(Cluster(0.3, 300, 0.8, 0.8));
    cl.push_back(Cluster(0.001, 60, 1.5, 0.9));
    cl.push_back(Cluster(0.697, 636, 1.0, 1.0));
    const std::vector<double> share = ClusterEnlargeCapsByShare(cl, 1.3);
    const std::vector<double> caps = ClusterEnlargeCaps(cl, 1.3);
    ASSERT_EQ(caps.size(), share.size());
    for (size_t i = 0; i < caps.size(); ++i) {
        EXPECT_LE(caps[i], share[i]) << i;
        EXPECT_GE(caps[i], 1.0) << i;
    }
    EXPECT_LT(caps[2], share[2]);
}

TEST(EnlargeStretch, ClustersMeasuredFromIslandsCarryTheirStretchAtTheIslandsScale) {
    // A cluster holds its islands' triangles in its own frame: an island
    // laid out at scale 2 there has four times the area ratio and |J|^2.
    std::vector<IslandPolygon> islands(1);
    IslandPolygon& is = islands[0];
    is.scale = 2.0f;
    is.surfaceArea = 0.5f;
    is.uvArea = 0.5f;
    is.triangles = 1;
    is.ratioTriangles = 1;
    is.stretch.push_back(Scaled(1, 1));
    is.contours = {{{0, 0}, {1, 0}, {0, 1}}};
    is.localX = {0.0f, 1.0f, 0.0f};
    is.localY = {0.0f, 0.0f, 1.0f};
    is.width = 1.0;
    is.height = 1.0;
    is.contourArea = 0.5;
    const std::vector<MacroCluster> cl = UVClusterBuilder::BuildClusters(islands, 0.0, false, 0);
    ASSERT_EQ(cl.size(), 1u);
    ASSERT_EQ(cl[0].stretch.size(), 1u);
    EXPECT_NEAR(cl[0].stretch[0].areaRatio, 4.0f, 1e-5f);
    EXPECT_NEAR(cl[0].stretch[0].frobenius, 8.0f, 1e-5f);
}
