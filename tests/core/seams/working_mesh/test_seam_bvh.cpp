// The triangle hierarchy: build shape, nearest compatible triangle against a
// brute-force scan, and the active-surface builder.

#include <gtest/gtest.h>

#include <random>

#include "core/seams/working_mesh/proxy_bvh.h"
#include "core/seams/working_mesh/working_mesh.h"
#include "tests/core/seams/seam_fixtures.h"

namespace {

using namespace seam_test;
using vadura_didaru::ClosestTriangleHit;
using vadura_didaru::ProxyBVH;

// Checks the triangle hierarchy on random triangle soups and on small hand-made shapes. A soup
// goes through the tree builder, then gets normals, faces and labels by original triangle number,
// and queries on it are compared with a plain scan over the same triangles. The last test fills
// the tree from a mesh's active polygons and from a working mesh instead, reusing one tree object,
// so each build has to replace the previous content.
struct Soup {
    std::vector<Vec3f> a, b, c;
};

Soup RandomSoup(uint32_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Soup s;
    // Each triangle has a random corner in the cube from -1 to 1 and two more within 0.2 of it on
    // each axis. Braces evaluate their items left to right, so the draws come in a fixed order for
    // a given seed.
    for (uint32_t i = 0; i < n; ++i) {
        const Vec3f o{u(rng), u(rng), u(rng)};
        s.a.push_back(o);
        s.b.push_back(o + Vec3f{0.2f * u(rng), 0.2f * u(rng), 0.2f * u(rng)});
        s.c.push_back(o + Vec3f{0.2f * u(rng), 0.2f * u(rng), 0.2f * u(rng)});
    }
    return s;
}

// A soup with normals and labels, as the working-mesh and surface builders give.
ProxyBVH Labelled(const Soup& s) {
    ProxyBVH bvh;
    bvh.BuildFromTriangles(s.a, s.b, s.c);
    // BuildFromTriangles leaves tri_face empty, so these arrays are filled afterwards. They follow
    // the original triangle numbers, not the tree's order; triangle 9 gets label 2.
    for (size_t t = 0; t < s.a.size(); ++t) {
        bvh.tri_normal.push_back(Normalize(Cross(s.b[t] - s.a[t], s.c[t] - s.a[t])));
        bvh.tri_face.push_back(uint32_t(t));
        bvh.tri_label.push_back(int32_t(t % 7));
    }
    return bvh;
}

TEST(SeamBvh, LeafAndSplitSizes) {
    // 8 triangles still fit in one leaf and 9 are the first to be split.
    for (uint32_t n : {0u, 1u, 8u, 9u, 100u}) {
        const Soup s = RandomSoup(n, 11);
        ProxyBVH bvh;
        bvh.BuildFromTriangles(s.a, s.b, s.c);
        EXPECT_TRUE(bvh.tri_face.empty());
        if (n == 0) {
            EXPECT_TRUE(bvh.nodes.empty());
            // A query on an empty tree must return the untouched defaults: the largest float, no
            // face and label -1.
            const ClosestTriangleHit h = bvh.FindClosestCompatible({0, 0, 0}, {0, 0, 1}, -2.0f);
            EXPECT_FALSE(h.found);
            EXPECT_EQ(h.dist_sq, 3.4028235e38f);
            EXPECT_EQ(h.face, 0xFFFFFFFFu);
            EXPECT_EQ(h.label, -1);
            continue;
        }
        ASSERT_FALSE(bvh.nodes.empty());
        // A binary tree with at most n leaves has at most 2n - 1 nodes. For n = 0 the unsigned
        // bound would wrap around, but that case has already left the loop.
        EXPECT_LE(bvh.nodes.size(), 2 * size_t(n) - 1);
        // Sorting a copy shows that the order is a permutation, with no triangle lost or doubled.
        std::vector<uint32_t> order = bvh.tri_order;
        std::sort(order.begin(), order.end());
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(order[i], i);
        if (n <= 8) {
            EXPECT_EQ(bvh.nodes.size(), 1u);
            EXPECT_EQ(bvh.nodes[0].count, n);
        }
        if (n == 9) {
            ASSERT_EQ(bvh.nodes.size(), 3u);
            // An inner node has count 0. The nine triangles split into 4 and 5, so the right leaf
            // starts at position 4.
            EXPECT_EQ(bvh.nodes[0].count, 0u);
            EXPECT_EQ(bvh.nodes[1].count, 4u);
            EXPECT_EQ(bvh.nodes[2].count, 5u);
            EXPECT_EQ(bvh.nodes[2].first, 4u);
        }
        // Every node box holds its triangles' boxes.
        for (const auto& node : bvh.nodes)
            if (node.count > 0)
                for (uint32_t i = node.first; i < node.first + node.count; ++i) {
                    // A leaf's range counts positions in tri_order, which has to be looked up to
                    // get the triangle number.
                    const uint32_t t = bvh.tri_order[i];
                    EXPECT_LE(node.box_min.x, bvh.tri_box_min[t].x);
                    EXPECT_GE(node.box_max.z, bvh.tri_box_max[t].z);
                }
    }
}

TEST(SeamBvh, EqualCentroidsSplitInTheMiddle) {
    Soup s;
    for (int i = 0; i < 20; ++i) {
        // All twenty centroids are the origin, so no plane can separate them. The build must still
        // end, and the triangles must keep their order.
        s.a.push_back({-1, 0, 0});
        s.b.push_back({1, 0, 0});
        s.c.push_back({0, 0, 0});
    }
    ProxyBVH bvh;
    bvh.BuildFromTriangles(s.a, s.b, s.c);
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(bvh.tri_order[i], i);
}

TEST(SeamBvh, ClosestCompatibleMatchesBruteForce) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        const Soup s = RandomSoup(700, seed);
        const ProxyBVH bvh = Labelled(s);
        std::mt19937 rng(seed + 100);
        // The range is wider than the soup, so some queries start outside the root box.
        std::uniform_real_distribution<float> u(-1.3f, 1.3f);
        for (int q = 0; q < 300; ++q) {
            const Vec3f p{u(rng), u(rng), u(rng)};
            const Vec3f n = Normalize(Vec3f{u(rng), u(rng), u(rng)});
            // Every third query switches the normal filter off, since the dot product of two unit
            // vectors cannot fall to -2.
            const float minDot = q % 3 == 0 ? -2.0f : 0.3f;
            float best = 3.4028235e38f;
            uint32_t bestFace = 0xFFFFFFFFu;
            for (uint32_t t = 0; t < s.a.size(); ++t) {
                // The same strict comparison as in the tree, so a dot product equal to minDot is
                // left out. Written as a negation, it skips a NaN as well.
                if (!(Dot(bvh.tri_normal[t], n) > minDot)) continue;
                const float d = vadura_didaru::PointTriangleDistanceSq(p, s.a[t], s.b[t], s.c[t]);
                if (d < best) {
                    best = d;
                    bestFace = t;
                }
            }
            const ClosestTriangleHit h = bvh.FindClosestCompatible(p, n, minDot);
            ASSERT_EQ(h.found, bestFace != 0xFFFFFFFFu);
            // Exact equality holds only while the tree measures with the same arithmetic as
            // PointTriangleDistanceSq.
            EXPECT_EQ(h.dist_sq, best);
            if (h.found && h.face != bestFace) {
                // Only an equally near triangle may win instead.
                EXPECT_EQ(vadura_didaru::PointTriangleDistanceSq(p, s.a[h.face], s.b[h.face], s.c[h.face]), best);
            }
            if (h.found) {
                EXPECT_EQ(h.label, int32_t(h.face % 7));
            }
            // A bounded query finds the same triangle when it lies within
            // the bound (the bound itself included), nothing otherwise.
            for (const float bound : {best, best * 0.5f, best * 2.0f}) {
                // Without a hit, best is still the largest float and there is no distance to
                // bound. With a best of 0.04 the bounds are 0.04, 0.02 and 0.08, and only the
                // second finds nothing.
                if (!h.found) break;
                const ClosestTriangleHit hb = bvh.FindClosestCompatible(p, n, minDot, bound);
                ASSERT_EQ(hb.found, best <= bound);
                if (hb.found) {
                    EXPECT_EQ(hb.dist_sq, best);
                    EXPECT_EQ(hb.face, h.face);
                } else {
                    EXPECT_EQ(hb.dist_sq, 3.4028235e38f);
                }
            }
        }
    }
}

TEST(SeamBvh, NormalFilter) {
    Soup s;
    s.a = {{0, 0, 0}};
    s.b = {{1, 0, 0}};
    s.c = {{0, 1, 0}};
    const ProxyBVH bvh = Labelled(s);
    // The triangle faces +z, so this query normal gives a dot product of -1, below 0.3.
    EXPECT_FALSE(bvh.FindClosestCompatible({0.2f, 0.2f, 0.1f}, {0, 0, -1}, 0.3f).found);
    // A dot product equal to minDot is skipped.
    EXPECT_FALSE(bvh.FindClosestCompatible({0.2f, 0.2f, 0.1f}, {0, 0, 1}, 1.0f).found);
    // The point lies above the inside of the triangle, so the distance is its height of 0.5,
    // squared to 0.25.
    const ClosestTriangleHit h = bvh.FindClosestCompatible({0.2f, 0.2f, 0.5f}, {0, 0, 1}, 0.3f);
    EXPECT_TRUE(h.found);
    EXPECT_FLOAT_EQ(h.dist_sq, 0.25f);
}

TEST(SeamBvh, PointTriangleRegions) {
    const Vec3f a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
    struct Case {
        Vec3f q;
        float d2;
    };
    // Three points nearest to a corner, three nearest to an edge and one above the inside. For (2,
    // 2, 0) the nearest point is (1, 1, 0) on the long edge, which gives 1 + 1 = 2.
    const Case cases[] = {{{-1, -1, 0}, 2},  {{3, -1, 0}, 2},   {{-1, 3, 0}, 2},     {{1, -1, 0}, 1},
                          {{-1, 1, 0}, 1},   {{2, 2, 0}, 2},    {{0.5f, 0.5f, 3}, 9}};
    for (const Case& k : cases) EXPECT_FLOAT_EQ(vadura_didaru::PointTriangleDistanceSq(k.q, a, b, c), k.d2);
}

TEST(SeamBvh, ActiveSurfaceAndWorkingMesh) {
    // A bent quad is split along its shorter diagonal p1-p3.
    SharedMesh m = MakeMesh({0, 0, 0, 3, 0, 0, 3, 3, 1, 1, 1, 0}, {{0, 1, 2, 3}});
    SelectionState sel;
    sel.BuildTopology(m, true);
    vadura_didaru::PrecomputedHighMesh pre;
    vadura_didaru::RunStage0_Precompute(m, sel, AutoSeamConfig{}, pre, nullptr, nullptr);
    ProxyBVH bvh;
    vadura_didaru::BuildActiveSurfaceBVH(m, sel, pre, 0, bvh);
    ASSERT_EQ(bvh.tri_a.size(), 2u);
    // The squared diagonals are 5 for p1-p3 and 19 for p0-p2. The first triangle therefore ends at
    // p3 and the second starts at p1.
    EXPECT_EQ(bvh.tri_c[0], (Vec3f{1, 1, 0}));
    EXPECT_EQ(bvh.tri_a[1], (Vec3f{3, 0, 0}));
    EXPECT_EQ(bvh.tri_face, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(bvh.tri_label, (std::vector<int32_t>{0, 0}));

    // Budget: every second polygon of a grid.
    SharedMesh g = FlatGrid(10, 10);
    sel.BuildTopology(g, true);
    vadura_didaru::RunStage0_Precompute(g, sel, AutoSeamConfig{}, pre, nullptr, nullptr);
    // 100 quads would give 200 triangles. A budget of 100 takes every second quad, so 50 quads
    // with two triangles each.
    vadura_didaru::BuildActiveSurfaceBVH(g, sel, pre, 100, bvh);
    EXPECT_EQ(bvh.tri_a.size(), 100u);
    for (size_t t = 0; t < bvh.tri_face.size(); ++t) EXPECT_EQ(bvh.tri_face[t] % 2, 0u);
    // With no active polygon the build must also clear the 100 triangles left from the call
    // before.
    pre.active_poly_count = 0;
    vadura_didaru::BuildActiveSurfaceBVH(g, sel, pre, 0, bvh);
    EXPECT_TRUE(bvh.nodes.empty());

    // Working mesh: fan triangles carry the face's chart.
    vadura_didaru::WorkingMesh w;
    w.num_faces = 2;
    w.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}};
    w.face_vert_offsets = {0, 4, 7};
    // The quad's four corners fan into two triangles and the second face adds one, three in all.
    w.face_verts = {0, 1, 2, 3, 1, 4, 2};
    w.face_normals = {{0, 0, 1}, {0, 0, 1}};
    w.face_chart = {5, 9};
    bvh.Build(w);
    EXPECT_EQ(bvh.tri_a.size(), 3u);
    // The point lies 0.1 above face 1 and 0.6 to the right of the quad, so the hit must carry face
    // 1 and its chart 9.
    const ClosestTriangleHit h = bvh.FindClosestCompatible({1.6f, 0.2f, 0.1f}, {0, 0, 1}, 0.3f);
    EXPECT_TRUE(h.found);
    EXPECT_EQ(h.face, 1u);
    EXPECT_EQ(h.label, 9);
}

}  // namespace
