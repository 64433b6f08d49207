// Hard split-normal edges and virtual quad diagonals.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "core/seams/analysis/imported_edge_masks.h"
#include "core/seams/analysis/precomputed_high_mesh.h"
#include "tests/core/seams/seam_fixtures.h"

namespace {

using namespace seam_test;
using vadura_didaru::PrecomputedHighMesh;

// Checks the detectors that fill a byte mask with one entry per mesh edge: one for creases with
// hard imported normals, and two that mark diagonals between triangle pairs forming a quad. A test
// builds a small mesh, and the fixture derives topology and a stage 0 record that the detectors
// read. Masks are compared at chosen edges and usually by total, so a stray mark elsewhere also
// fails. A changed setting counts only after stage 0 is run again.
struct MaskRun {
    SharedMesh mesh;
    SelectionState sel;
    AutoSeamConfig cfg;
    PrecomputedHighMesh pre;

    explicit MaskRun(SharedMesh m) : mesh(std::move(m)) { Prepare(); }
    // The constructor calls this with default settings, so a test that changes `cfg` later must
    // call it again to refresh `pre`.
    void Prepare() {
        sel.BuildTopology(mesh, true);
        vadura_didaru::RunStage0_Precompute(mesh, sel, cfg, pre, nullptr, nullptr);
    }
    uint32_t Edge(int32_t a, int32_t b) const { return uint32_t(EdgeOf(mesh, a, b)); }
};

// An n x 1 quad strip with imported normals: smooth (the vertex average) at
// the vertices of the columns in `smoothColumns`, split (the face normal)
// elsewhere.
SharedMesh ShadedStrip(SharedMesh m, int n, std::initializer_list<int> smoothColumns) {
    const auto& pos = *m.positions;
    const auto& lv = *m.loop_verts;
    auto P = [&](int32_t v) { return Vec3f{pos[size_t(v) * 3], pos[size_t(v) * 3 + 1], pos[size_t(v) * 3 + 2]}; };
    std::vector<Vec3f> faceN(m.P), vertN(m.V, Vec3f{0, 0, 0});
    for (uint32_t p = 0; p < m.P; ++p) {
        // Three corners are enough because the strips passed in change height only along x, which
        // keeps each quad planar.
        const Vec3f a = P(lv[p * 4]), b = P(lv[p * 4 + 1]), c = P(lv[p * 4 + 2]);
        faceN[p] = Normalize(Cross(b - a, c - a));
        for (int k = 0; k < 4; ++k) vertN[size_t(lv[p * 4 + k])] += faceN[p];
    }
    std::vector<float> normals;
    for (uint32_t l = 0; l < m.L; ++l) {
        const int32_t v = lv[l];
        // Rows hold n + 1 vertices, so the remainder is the column: with n = 4, vertices 2 and 7
        // both lie in column 2.
        const int column = v % (n + 1);
        bool smooth = false;
        for (int c : smoothColumns) smooth |= c == column;
        const Vec3f n = smooth ? Normalize(vertN[size_t(v)]) : faceN[l / 4];
        normals.insert(normals.end(), {n.x, n.y, n.z});
    }
    m.EditTopology()->loop_normals = normals;
    m.SealTopology();
    return m;
}

// A 4 x 1 zigzag strip: crease dihedral about 53 degrees at x = 1, 2, 3.
SharedMesh Zigzag(std::initializer_list<int> smoothColumns) {
    // Neighbouring faces slope up and down by atan(0.5), about 26.6 degrees, which gives the 53
    // degrees between them.
    return ShadedStrip(Grid(4, 1, [](int i, int) { return (i % 2) * 0.5; }), 4, smoothColumns);
}

// A faceted 8 x 1 strip as a fine scan would have it: six slight creases of
// about 3 degrees at x = 1 .. 6 and one of about 25 degrees at x = 7.
SharedMesh FinelyFaceted() {
    const double slopes[8] = {0.0, 0.05, 0.10, 0.15, 0.20, 0.25, 0.30, 0.9};
    return ShadedStrip(Grid(8, 1,
                            [slopes](int i, int) {
                                double z = 0.0;
                                // The height at column i sums the slopes before it, so the crease
                                // at x = 7 lies between slopes 0.30 and 0.9: about 42.0 - 16.7 =
                                // 25.3 degrees.
                                for (int k = 0; k < i; ++k) z += slopes[k];
                                return z;
                            }),
                       8, {});
}

uint32_t Ones(const std::vector<uint8_t>& mask) {
    uint32_t n = 0;
    for (uint8_t b : mask) n += b != 0;
    return n;
}

TEST(SeamEdgeMasks, HardSplitNormalEdges) {
    struct Case {
        const char* name;
        std::initializer_list<int> smooth;
        bool enabled;
        bool flagged;  // the split creases at x = 2 and x = 3 are flagged
    };
    const Case cases[] = {
        {"faceted import says nothing", {}, true, false},
        {"one smooth crease of three", {1}, true, true},
        {"switched off", {1}, false, false},
    };
    for (const Case& c : cases) {
        MaskRun r(Zigzag(c.smooth));
        // A stale one-entry mask goes in, so the size check below fails if the detector does not
        // resize it.
        std::vector<uint8_t> hard = {7};
        vadura_didaru::DetectImportedHardNormalEdges(r.mesh, r.sel, r.pre, c.enabled, hard);
        ASSERT_EQ(hard.size(), r.mesh.E) << c.name;
        const uint32_t x2 = r.Edge(GridVertex(4, 2, 0), GridVertex(4, 2, 1));
        const uint32_t x3 = r.Edge(GridVertex(4, 3, 0), GridVertex(4, 3, 1));
        const uint32_t x1 = r.Edge(GridVertex(4, 1, 0), GridVertex(4, 1, 1));
        EXPECT_EQ(hard[x2], c.flagged ? 1 : 0) << c.name;
        EXPECT_EQ(hard[x3], c.flagged ? 1 : 0) << c.name;
        EXPECT_EQ(hard[x1], 0) << c.name << ": a smooth-shaded crease is never hard";
        EXPECT_EQ(Ones(hard), c.flagged ? 2u : 0u) << c.name;
    }
    // Face normals on slight creases agree as closely as their faces do:
    // not smooth shading, so the one sharp crease is not flagged either.
    MaskRun fine(FinelyFaceted());
    std::vector<uint8_t> fineHard;
    vadura_didaru::DetectImportedHardNormalEdges(fine.mesh, fine.sel, fine.pre, true, fineHard);
    ASSERT_EQ(fineHard.size(), fine.mesh.E);
    EXPECT_EQ(Ones(fineHard), 0u) << "a finely faceted import says nothing";
    // No imported normals at all.
    MaskRun plain(Grid(4, 1, [](int i, int) { return (i % 2) * 0.5; }));
    std::vector<uint8_t> hard;
    vadura_didaru::DetectImportedHardNormalEdges(plain.mesh, plain.sel, plain.pre, true, hard);
    EXPECT_EQ(hard.size(), plain.mesh.E);
    EXPECT_EQ(Ones(hard), 0u);
}

// Two triangles over the quad (0,0) (w,0) (w,h) (0,h), sharing 0-2.
SharedMesh Pair(float w, float h, float lift = 0.0f) {
    // Only corner 2 is lifted, so the pair folds along 0-2. A lift of 0.8 on the unit square puts
    // the two normals about 52 degrees apart.
    return MakeMesh({0, 0, 0, w, 0, 0, w, h, lift, 0, h, 0}, {{0, 1, 2}, {0, 2, 3}});
}

// Two isosceles triangles whose shared edge is `ratio` times their sides.
SharedMesh Rhombus(float ratio) {
    // Half squared plus apex squared is 1, so the four sides have length 1 and the shared edge has
    // length `ratio`, which must not exceed 2.
    const float half = 0.5f * ratio, apex = std::sqrt(1.0f - half * half);
    return MakeMesh({-half, 0, 0, half, 0, 0, 0, apex, 0, 0, -apex, 0}, {{0, 1, 2}, {1, 0, 3}});
}

TEST(SeamEdgeMasks, VirtualQuadDiagonals) {
    struct Case {
        const char* name;
        SharedMesh mesh;
        int32_t a, b;  // the shared edge
        bool keptSeam;
        uint8_t detect, enhance;
    };
    // The two passes differ in one row. The 1 x 0.2 rectangle has a diagonal of sqrt(1.04), about
    // 1.02 times its long side; detection rejects that ratio, but enhancement accepts it there and
    // still rejects the 1.02 rhombus, which has no right angles.
    Case cases[] = {
        {"flat square", Pair(1, 1), 0, 2, false, 1, 1},
        {"rhombus 1.02", Rhombus(1.02f), 0, 1, false, 0, 0},
        {"rhombus 1.1", Rhombus(1.1f), 0, 1, false, 1, 1},
        {"thin rectangle, right angle, 1.02", Pair(1, 0.2f), 0, 2, false, 0, 1},
        {"bent square", Pair(1, 1, 0.8f), 0, 2, false, 0, 0},
        {"kept seam on the diagonal", Pair(1, 1), 0, 2, true, 0, 0},
    };
    for (Case& c : cases) {
        if (c.keptSeam) plyra::test::SetSeam(c.mesh, c.a, c.b);
        MaskRun r(std::move(c.mesh));
        if (c.keptSeam) {
            // The constructor ran stage 0 before this was set, so a second run is needed for the
            // seam to count.
            r.cfg.preserveSeams = true;
            r.Prepare();
        }
        std::vector<uint8_t> quad;
        vadura_didaru::DetectVirtualQuadDiagonals(r.sel, r.pre, quad);
        ASSERT_EQ(quad.size(), r.mesh.E) << c.name;
        const uint32_t e = r.Edge(c.a, c.b);
        EXPECT_EQ(quad[e], c.detect) << c.name;
        EXPECT_EQ(Ones(quad), c.detect) << c.name;
        // Enhancement works in place on the mask detection has just filled, so the order of the
        // two calls matters.
        vadura_didaru::EnhanceVirtualQuadDiagonals(r.mesh, r.sel, r.pre, quad);
        EXPECT_EQ(quad[e], c.enhance) << c.name;
        EXPECT_EQ(Ones(quad), c.enhance) << c.name;
    }
}

TEST(SeamEdgeMasks, QuadDiagonalMaskSizes) {
    MaskRun one(MakeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}}));
    // Five set entries for a mesh of three edges: both the size and the old ones must go.
    std::vector<uint8_t> quad = {1, 1, 1, 1, 1};
    vadura_didaru::DetectVirtualQuadDiagonals(one.sel, one.pre, quad);
    EXPECT_EQ(quad, std::vector<uint8_t>(one.mesh.E, 0));

    MaskRun sq(Pair(1, 1));
    // Too short for the square's five edges; the call must resize it and leave one mark.
    std::vector<uint8_t> wrong = {1};
    vadura_didaru::EnhanceVirtualQuadDiagonals(sq.mesh, sq.sel, sq.pre, wrong);
    ASSERT_EQ(wrong.size(), sq.mesh.E);
    EXPECT_EQ(Ones(wrong), 1u);
    // With the right size, marks already present survive: side 0-1 is no diagonal, yet it stays
    // set while 0-2 is added.
    std::vector<uint8_t> kept(sq.mesh.E, 0);
    kept[sq.Edge(0, 1)] = 1;
    vadura_didaru::EnhanceVirtualQuadDiagonals(sq.mesh, sq.sel, sq.pre, kept);
    EXPECT_EQ(kept[sq.Edge(0, 1)], 1);
    EXPECT_EQ(kept[sq.Edge(0, 2)], 1);
}

TEST(SeamEdgeMasks, MutualChoiceOnly) {
    // Triangle 0's longest edge is 0-2 shared with triangle 1, whose own
    // longest edge is 2-3 (open): no pair.
    MaskRun r(MakeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0, -3, 2, 0}, {{0, 1, 2}, {0, 2, 3}}));
    std::vector<uint8_t> quad;
    vadura_didaru::DetectVirtualQuadDiagonals(r.sel, r.pre, quad);
    EXPECT_EQ(Ones(quad), 0u);
}

TEST(SeamEdgeMasks, ThreadCountDoesNotMatter) {
    SharedMesh m = Grid(60, 60, [](int i, int j) { return std::sin(0.7 * i) * std::cos(0.4 * j) * 0.8; });
    MaskRun r(std::move(m));
    std::vector<uint8_t> ref, cur;
    omp_set_num_threads(1);
    vadura_didaru::DetectVirtualQuadDiagonals(r.sel, r.pre, ref);
    for (int t : {2, 8}) {
        omp_set_num_threads(t);
        vadura_didaru::DetectVirtualQuadDiagonals(r.sel, r.pre, cur);
        EXPECT_EQ(cur, ref) << t;
    }
    // The setting outlives this test, so it is not left at 8 for the tests that follow.
    omp_set_num_threads(omp_get_num_procs());
}

}  // namespace
