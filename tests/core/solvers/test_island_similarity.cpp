// Island signatures and the alignment of a similar island onto a reference.

#include <gtest/gtest.h>

#include <cmath>

#include "core/selection/selection_state.h"
#include "core/solvers/straighten/island_similarity.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;
using namespace uv_ops;

namespace {

// A 4 x 2 block without its upper right quad (no symmetry), UVs from the
// positions; the second copy sits elsewhere in 3D and gets `uvMap` applied to
// its UVs.
struct Pair {
    SharedMesh mesh;
    SelectionState sel;
    // Island ids as `sel` numbered them when MakePair built the topology; they are indices into
    // that state and not polygon numbers.
    uint32_t refIsland = 0, movedIsland = 0;
    // Corners in the reference block, and so the offset between the copies: corner c of the
    // reference has its counterpart at c + refCorners. Every comparison below rests on this
    // pairing.
    uint32_t refCorners = 0;
};

// Both blocks are added with the same arguments but for `ox`, so their polygons and corners come
// in the same order and can be compared index by index. A change to one AddGrid call has to be
// made in the other too.
template <class Map>
Pair MakePair(int nx, int ny, std::vector<int> skip, Map uvMap) {
    Builder b;
    AddGrid(b, GridPatch{.nx = nx, .ny = ny, .uvScale = 0.05, .uvOffU = 0.1, .uvOffV = 0.1, .skip = skip});
    const size_t refUvs = b.uvs.size();
    AddGrid(b, GridPatch{.nx = nx, .ny = ny, .ox = 100, .uvScale = 0.05, .uvOffU = 0.1, .uvOffV = 0.1, .skip = skip});
    // Starts past the reference's floats, so only the second copy goes through `uvMap`.
    for (size_t i = refUvs; i < b.uvs.size(); i += 2) {
        const auto [u, v] = uvMap(double(b.uvs[i]), double(b.uvs[i + 1]));
        b.uvs[i] = float(u);
        b.uvs[i + 1] = float(v);
    }
    Pair p;
    p.mesh = Finish(b);
    // Two floats a corner: seven quads give 56 floats and 28 corners.
    p.refCorners = uint32_t(refUvs / 2);
    p.sel.BuildTopology(p.mesh, false);
    // The first polygon belongs to the reference and the last one to the copy, because the blocks
    // were added in that order.
    p.refIsland = p.sel.GetPolyIsland(0);
    p.movedIsland = p.sel.GetPolyIsland(p.mesh.P - 1);
    return p;
}

// Without a symmetry no rotation lays a mirrored copy onto the reference, so whether a case snaps
// shows if a mirrored transform was used.
const std::vector<int> kL = {7};

// Every corner of the moved copy sits exactly on its counterpart.
bool SnappedOntoReference(const Pair& p) {
    // Compares with != and no tolerance on purpose: an alignment that is merely close, without the
    // snap, has to fail here.
    for (uint32_t c = 0; c < p.refCorners; ++c)
        if (p.mesh.uvs[2 * c] != p.mesh.uvs[2 * (c + p.refCorners)] ||
            p.mesh.uvs[2 * c + 1] != p.mesh.uvs[2 * (c + p.refCorners) + 1])
            return false;
    return true;
}

// Takes both signatures from the UVs as they are now, so a test has to make its UV or position
// edits before this call.
void Align(Pair& p, bool tryMirrored, bool forceMirrored, float tolerance) {
    const IslandSimilaritySignature r = ComputeIslandSignature(p.refIsland, p.mesh, p.sel);
    const IslandSimilaritySignature i = ComputeIslandSignature(p.movedIsland, p.mesh, p.sel);
    AlignAndSnapIslandToReference(p.mesh, r, i, tryMirrored, forceMirrored, tolerance);
}

struct AlignCase {
    const char* name;
    double angle, scale;
    bool mirrored;
    // What the alignment is allowed: neither flag leaves a mirrored copy unsnapped, trying lets it
    // snap, and forcing also keeps a plain copy from snapping.
    bool tryMirrored, forceMirrored;
    bool snaps;
};

class AlignCases : public ::testing::TestWithParam<AlignCase> {};

TEST_P(AlignCases, SnapsExactlyOnlyWhenTheTransformIsAllowed) {
    const AlignCase& c = GetParam();
    // Mirrors first, then rotates and scales, then shifts. With rotated90scaled2, (0.1, 0.1) goes
    // to (2 * -0.1 + 0.7, 2 * 0.1 - 0.3) = (0.5, -0.1).
    Pair p = MakePair(4, 2, kL, [&](double u, double v) {
        if (c.mirrored) u = -u;
        const double cs = std::cos(c.angle), sn = std::sin(c.angle);
        return std::pair{c.scale * (cs * u - sn * v) + 0.7, c.scale * (sn * u + cs * v) - 0.3};
    });
    // Were both ids the same, the island would be aligned onto itself and the case would prove
    // nothing.
    ASSERT_NE(p.refIsland, p.movedIsland);
    Align(p, c.tryMirrored, c.forceMirrored, 0.0f);
    EXPECT_EQ(SnappedOntoReference(p), c.snaps);
}

// The name of each case becomes the suffix of its test, so names must be unique and hold no spaces
// or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Similarity, AlignCases,
    ::testing::Values(AlignCase{"rotated90", std::numbers::pi / 2, 1.0, false, false, false, true},
                      AlignCase{"rotated90scaled2", std::numbers::pi / 2, 2.0, false, false, false, true},
                      AlignCase{"rotated37", 0.645, 1.0, false, false, false, true},
                      AlignCase{"mirroredPlain", 0.3, 1.0, true, false, false, false},
                      AlignCase{"mirroredTried", 0.3, 1.0, true, true, false, true},
                      AlignCase{"mirroredForced", 0.3, 1.0, true, false, true, true},
                      AlignCase{"plainForcedMirror", 0.3, 1.0, false, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Similarity, LargeReferenceMovesTheIslandWithoutSnapping) {
    // 50 x 25 quads: 5,000 reference corners.
    Pair p = MakePair(50, 25, {}, [](double u, double v) {
        const double a = 0.5;
        return std::pair{std::cos(a) * u - std::sin(a) * v + 2.0, std::sin(a) * u + std::cos(a) * v};
    });
    ASSERT_EQ(p.refCorners, 5000u);
    // A tolerance of 1.0 makes for a generous snap radius, so a missing exact match below comes
    // from the size of the reference and not from corners out of reach.
    Align(p, false, false, 1.0f);
    EXPECT_FALSE(SnappedOntoReference(p));
    double worst = 0.0;
    for (uint32_t c = 0; c < p.refCorners; ++c)
        worst = std::max({worst, double(std::fabs(p.mesh.uvs[2 * c] - p.mesh.uvs[2 * (c + p.refCorners)])),
                          double(std::fabs(p.mesh.uvs[2 * c + 1] - p.mesh.uvs[2 * (c + p.refCorners) + 1]))});
    // The island still has to be moved into place: what remains is rounding, far below the shift
    // of 2.0 it came with.
    EXPECT_LT(worst, 1e-4);
}

TEST(Similarity, SnapRadiusIsHalfTheToleranceButAtLeast0015) {
    struct Row {
        float offset, tolerance;
        bool snaps;
    };
    // The radius is max(0.015, tolerance / 2): 0.005 lies within 0.015, 0.02 does not, and a
    // tolerance of 0.06 widens the radius to 0.03, which takes in 0.02 again.
    for (const Row& r : {Row{0.005f, 0.0f, true}, Row{0.02f, 0.0f, false}, Row{0.02f, 0.06f, true}}) {
        Pair p = MakePair(4, 2, kL, [](double u, double v) { return std::pair{u + 0.5, v}; });
        // Push one corner of the copy away; the centroid moves by offset / corners.
        p.mesh.uvs[2 * (p.refCorners + 2)] += r.offset;
        Align(p, false, false, r.tolerance);
        // Looks at the pushed corner alone, corner 2 of the copy, whose counterpart's UV is at
        // floats 4 and 5.
        const bool hit = p.mesh.uvs[2 * (p.refCorners + 2)] == p.mesh.uvs[4] &&
                         p.mesh.uvs[2 * (p.refCorners + 2) + 1] == p.mesh.uvs[5];
        EXPECT_EQ(hit, r.snaps) << r.offset << " " << r.tolerance << " at " << p.mesh.uvs[2 * (p.refCorners + 2)] << ","
                                << p.mesh.uvs[2 * (p.refCorners + 2) + 1] << " vs " << p.mesh.uvs[4] << "," << p.mesh.uvs[5];
    }
}

TEST(Similarity, EmptyRecordMakesTheAlignmentANoOp) {
    Pair p = MakePair(4, 2, kL, [](double u, double v) { return std::pair{u + 0.5, v}; });
    // Compared whole afterwards, so a write to either island would show.
    const std::vector<float> before = p.mesh.uvs;
    AlignAndSnapIslandToReference(p.mesh, IslandSimilaritySignature{},
                                  ComputeIslandSignature(p.movedIsland, p.mesh, p.sel), true, false, 0.0f);
    EXPECT_EQ(p.mesh.uvs, before);
}

// One non-finite corner of the moved island (its UV, or its position) reads
// as 0: no corner of the island becomes NaN.
TEST(Similarity, NonFiniteCornerDoesNotSpreadOverTheIsland) {
    for (float bad : {std::nanf(""), INFINITY}) {
        for (bool inPosition : {false, true}) {
            Pair p = MakePair(4, 2, kL, [](double u, double v) { return std::pair{u + 0.5, v}; });
            const uint32_t c = p.refCorners + 2;
            if (inPosition) {
                // Positions are stored per vertex, so the bad value reaches every corner of the
                // copy that uses this vertex, not just corner c.
                const int32_t v = (*p.mesh.loop_verts)[c];
                p.mesh.EditTopology()->positions[3 * size_t(v)] = bad;
                // Closes the edit opened by EditTopology before Align reads the positions.
                p.mesh.SealTopology();
            } else {
                p.mesh.uvs[2 * c] = bad;
            }
            Align(p, false, false, 0.0f);
            uint32_t landed = 0;
            for (uint32_t k = 0; k < p.refCorners; ++k) {
                const uint32_t m = k + p.refCorners;
                // The bad corner is left out of the count and judged by itself after the loop.
                if (m == c) continue;
                ASSERT_TRUE(std::isfinite(p.mesh.uvs[2 * m]) && std::isfinite(p.mesh.uvs[2 * m + 1])) << m;
                landed += p.mesh.uvs[2 * m] == p.mesh.uvs[2 * k] && p.mesh.uvs[2 * m + 1] == p.mesh.uvs[2 * k + 1];
            }
            EXPECT_TRUE(std::isfinite(p.mesh.uvs[2 * c]));
            // A bad position changes no UV: the copy still lands exactly.
            if (inPosition) {
                // 27 of the 28 corners. A bad UV is not held to this: read as 0 it may pull the
                // fit off, so there the others need only stay finite.
                EXPECT_EQ(landed, p.refCorners - 1);
            }
        }
    }
}

TEST(Similarity, SignatureCountsAreasAndSpread) {
    // Two quads side by side (shared edge 1-4) and a two-corner polygon.
    const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
    const std::vector<float> uvs = {0, 0, .1f, 0, .1f, .1f, 0, .1f, .1f, 0, .2f, 0, .2f, .1f, .1f, .1f, 0, 0, .1f, 0};
    for (bool seam : {false, true}) {
        SharedMesh m = MakeMesh(pos, {{0, 1, 4, 3}, {1, 2, 5, 4}, {0, 1}}, uvs);
        // Set before BuildTopology, so the topology is built with the seam in place.
        if (seam) SetSeam(m, 1, 4);
        SelectionState sel;
        sel.BuildTopology(m, false);
        // Replaces the islands just found with a single one of all three polygons, so both rounds
        // measure the same polygons and differ by the seam alone.
        sel.island_polys = {{0, 1, 2}};
        const IslandSimilaritySignature s = ComputeIslandSignature(0, m, sel);
        EXPECT_EQ(s.poly_count, 3u);
        // The two-corner polygon counts as a polygon but adds no loops: 4 + 4, not 10.
        EXPECT_EQ(s.loops.size(), 8u);
        EXPECT_EQ(s.vertex_count, 6u);
        // The outline of the 2 x 1 rectangle has six unit edges. As a seam the shared edge adds
        // one more, counted once and not once for each side, and the length grows by 1 with it.
        EXPECT_EQ(s.boundary_edge_count, seam ? 7u : 6u);
        EXPECT_NEAR(s.boundary_length_3d, seam ? 7.0 : 6.0, 1e-9);
        EXPECT_NEAR(s.area_3d, 2.0, 1e-9);
        EXPECT_NEAR(s.area_uv, 0.02, 1e-7);
        // Both quads run counterclockwise in UV, so the signed area is positive and equals the
        // plain one: 2 * 0.1 * 0.1.
        EXPECT_NEAR(s.signed_area_uv, 0.02, 1e-7);
        EXPECT_NEAR(s.centroid_3d[0], 1.0, 1e-9);
        EXPECT_NEAR(s.centroid_3d[1], 0.5, 1e-9);
        // Planar island: smallest eigenvalue zero, never negative.
        EXPECT_GE(s.covariance_eigenvalues[0], 0.0);
        EXPECT_NEAR(s.covariance_eigenvalues[0], 0.0, 1e-12);
        // The eigenvalues come in ascending order, which is why index 0 is the one tested for zero
        // above.
        EXPECT_LE(s.covariance_eigenvalues[1], s.covariance_eigenvalues[2]);
    }
}

}  // namespace
