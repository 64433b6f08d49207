// The hard-surface prepass on generated machined shapes.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/seams/prepass/hard_surface_prepass.h"
#include "core/seams/prepass/prepass_context.h"
#include "core/seams/analysis/imported_edge_masks.h"
#include "core/seams/analysis/precomputed_high_mesh.h"
#include "tests/core/seams/seam_fixtures.h"

namespace {

using namespace seam_test;
using vadura_didaru::HardSurfacePrepass;
using vadura_didaru::PrecomputedHighMesh;

// Generates simple solids (cubes, prisms, bars with a cut corner), runs the hard-surface prepass
// on them and checks the primitives, polygon labels and edge classes it records. A PrepassRun owns
// its mesh, selection, settings and result; a test may change the settings after construction,
// then Run chains the precompute, the quad-diagonal detection and the prepass in that order.
// Extrude lays its polygons down in a fixed order, side quads row by row and caps last, and
// several tests address polygons by that index. The last test needs no mesh and checks the bucket
// keys behind the sorts directly.
struct PrepassRun {
    SharedMesh mesh;
    SelectionState sel;
    AutoSeamConfig cfg;
    PrecomputedHighMesh pre;
    std::vector<uint8_t> hard, material, quad;
    HardSurfacePrepass out;

    // Topology is built from the member, since `m` has been moved from by then. The settings are
    // untouched here, so a test can still edit `cfg` before calling Run.
    explicit PrepassRun(SharedMesh m) : mesh(std::move(m)) { sel.BuildTopology(mesh, true); }
    // Returns a reference to `out`, which the next call on the same object overwrites; a caller
    // comparing two runs has to copy the first result.
    const HardSurfacePrepass& Run() {
        vadura_didaru::RunStage0_Precompute(mesh, sel, cfg, pre, nullptr, nullptr);
        // Both input masks are sized to the edge count and cleared on each call, so no edge is
        // marked beforehand and a rerun starts from the same input.
        hard.assign(mesh.E, 0);
        material.assign(mesh.E, 0);
        // Reads `pre`, so it has to follow stage 0, and it fills `quad`, which the prepass takes
        // next.
        vadura_didaru::DetectVirtualQuadDiagonals(sel, pre, quad);
        vadura_didaru::RunHardSurfacePrimitiveAndBevelPrepass(mesh, sel, cfg, pre, hard, material, quad, out);
        return out;
    }
    // Counts the recorded primitives of one kind; the tests below use 1 for planes and 2 for
    // cylinders.
    uint32_t Count(uint8_t kind) const {
        uint32_t n = 0;
        for (const auto& p : out.primitives) n += p.kind == kind;
        return n;
    }
};

// Counts nonzero entries instead of summing them, so a flag stored as a value above 1 still counts
// once.
uint32_t Ones(const std::vector<uint8_t>& v) {
    uint32_t n = 0;
    for (uint8_t b : v) n += b != 0;
    return n;
}

// A prism over the closed 2D profile (x, z) extruded along y over `length`
// in `segments` rows, with the two profile polygons as caps.
SharedMesh Extrude(const std::vector<std::array<float, 2>>& profile, float length, int segments, float y0 = 0.0f,
                   float x0 = 0.0f) {
    // `segments` has to be at least 1, because the row height divides by it.
    const int n = int(profile.size());
    std::vector<float> pos;
    // One more row of vertices than of quads: a 12-sided profile with one segment gives 24
    // vertices.
    for (int j = 0; j <= segments; ++j)
        for (const auto& p : profile) pos.insert(pos.end(), {x0 + p[0], y0 + length * float(j) / float(segments), p[1]});
    // The index wraps around the profile, so the last side quad closes onto the first column
    // without duplicate vertices: with n = 5, v(5, 1) is vertex 5, the same as v(0, 1).
    auto v = [&](int i, int j) { return int32_t(j * n + ((i + n) % n)); };
    PolyList polys;
    // Side quad i of row j becomes polygon j * n + i. Tests rely on this numbering, so the caps
    // have to stay behind the side quads.
    for (int j = 0; j < segments; ++j)
        for (int i = 0; i < n; ++i) polys.push_back({v(i, j), v(i + 1, j), v(i + 1, j + 1), v(i, j + 1)});
    std::vector<int32_t> capA, capB;
    // The two caps run in opposite directions. Each cap edge is then walked against the direction
    // of the side quad it touches, which keeps the orientation consistent over the closed surface.
    for (int i = 0; i < n; ++i) {
        capA.push_back(v(n - 1 - i, 0));
        capB.push_back(v(i, segments));
    }
    polys.push_back(capA);
    polys.push_back(capB);
    return MakeMesh(pos, polys);
}

// The first corner lies at (radius, 0) and the start is not repeated at the end, since Extrude
// closes the loop itself. Neighbouring sides turn by 360 / sides degrees.
std::vector<std::array<float, 2>> RegularProfile(int sides, float radius) {
    std::vector<std::array<float, 2>> p;
    for (int i = 0; i < sides; ++i) {
        const double a = 2 * kPi * i / sides;
        p.push_back({float(radius * std::cos(a)), float(radius * std::sin(a))});
    }
    return p;
}

TEST(SeamPrepass, BoxGivesSixPlanes) {
    PrepassRun r(Cube(2.0f));
    const HardSurfacePrepass& o = r.Run();
    EXPECT_EQ(o.has_hard_surface, 1);
    EXPECT_EQ(o.has_rejected_shell, 0);
    ASSERT_EQ(o.primitives.size(), 6u);
    EXPECT_EQ(r.Count(1), 6u);
    for (const auto& p : o.primitives) {
        EXPECT_EQ(p.solid, 1);
        // A cube of edge 2 has faces of area 2 * 2 = 4.
        EXPECT_NEAR(p.area, 4.0, 1e-6);
    }
    for (uint32_t f = 0; f < r.mesh.P; ++f) {
        EXPECT_GE(o.poly_primitive[f], 0);
        EXPECT_EQ(o.poly_primitive_core[f], 1);
    }
    // Six distinct weights spread from 0.968 to 1.032.
    std::vector<float> weights;
    for (const auto& p : o.primitives) weights.push_back(p.weight);
    // Sorting removes any dependence on the order of the primitives; just the two ends of the
    // range are pinned below.
    std::sort(weights.begin(), weights.end());
    EXPECT_FLOAT_EQ(weights.front(), 0.968f);
    EXPECT_FLOAT_EQ(weights.back(), 1.032f);
    // Each cube edge separates two planes at a right angle, so the whole edge set is hard and the
    // other two classes stay empty.
    EXPECT_EQ(Ones(o.edge_hard), r.mesh.E);
    EXPECT_EQ(Ones(o.edge_soft), 0u);
    EXPECT_EQ(Ones(o.edge_candidate), 0u);
    EXPECT_EQ(o.freeform_tri_count, 0u);
}

TEST(SeamPrepass, PrismCylinders) {
    struct Case {
        const char* name;
        int sides;
        float crease;
        uint32_t cylinders, planes;
    };
    // The turn between staves decides the outcome. Twelve sides turn by 30 degrees, under the 45
    // degree crease, and fuse into one cylinder with two cap planes. Eight sides turn by 45
    // degrees, over the 30 degree crease, so eight flat sides and two caps give 10 planes.
    const Case cases[] = {
        {"12 sides, 45 degree crease", 12, 45.0f, 1, 2},
        {"8 sides, 30 degree crease", 8, 30.0f, 0, 10},
    };
    for (const Case& c : cases) {
        PrepassRun r(Extrude(RegularProfile(c.sides, 1.0f), 2.0f, 1));
        r.cfg.hardCreaseDeg = c.crease;
        const HardSurfacePrepass& o = r.Run();
        EXPECT_EQ(o.has_hard_surface, 1) << c.name;
        EXPECT_EQ(r.Count(2), c.cylinders) << c.name;
        EXPECT_EQ(r.Count(1), c.planes) << c.name;
        for (uint32_t f = 0; f < r.mesh.P; ++f) EXPECT_GE(o.poly_primitive[f], 0) << c.name;
        if (c.cylinders == 1) {
            const auto& cyl = *std::find_if(o.primitives.begin(), o.primitives.end(),
                                            [](const auto& p) { return p.kind == 2; });
            // The prism is extruded along y; the absolute value accepts an axis pointing either
            // way.
            EXPECT_NEAR(std::fabs(cyl.axis[1]), 1.0f, 1e-4f);
            // The rims are hard, the staves soft or unclassed.
            const uint32_t side = 0;
            // Polygon 0 is a stave, because Extrude appends the caps after the side quads.
            const int32_t sidePrim = o.poly_primitive[side];
            EXPECT_EQ(o.primitives[size_t(sidePrim)].kind, 2);
            uint32_t rimHard = 0;
            for (uint32_t e = 0; e < r.mesh.E; ++e) {
                // Both polygon indices can be used without a bounds check because the prism is
                // closed and each edge has two neighbours.
                const uint32_t a = r.pre.edge_poly0[e], b = r.pre.edge_poly1[e];
                // An edge is on a rim when exactly one of its two polygons belongs to the
                // cylinder.
                const bool rim = (o.poly_primitive[a] == sidePrim) != (o.poly_primitive[b] == sidePrim);
                if (rim) rimHard += o.edge_hard[e];
                if (!rim) {
                    EXPECT_EQ(o.edge_hard[e] && o.poly_primitive[a] == sidePrim, false);
                }
            }
            // Two rims of 12 edges each give 24 hard edges.
            EXPECT_EQ(rimHard, 2u * uint32_t(c.sides)) << c.name;
        }
    }
}

// Box profile 4 x 4 with the top-right corner cut by a strip.
std::vector<std::array<float, 2>> ChamferProfile(int rows) {
    // The profile has rows + 4 points, and `rows` has to be at least 1. Its edges run bottom,
    // right, the `rows` bevel facets, top, left, which fixes the polygon numbers used by the
    // tests.
    std::vector<std::array<float, 2>> p = {{0, 0}, {4, 0}};
    const float cut = 0.4f;
    for (int k = 0; k <= rows; ++k) {
        // A round of `rows` facets from (4, 4 - cut) to (4 - cut, 4); one
        // row is a flat 45 degree chamfer.
        const double a = 0.5 * kPi * k / rows;
        // With k = 0 this is (4, 3.6) and with k = rows it is (3.6, 4), so the arc meets the right
        // and top sides exactly at their ends.
        p.push_back({float(4 - cut + cut * std::cos(a)), float(4 - cut + cut * std::sin(a))});
    }
    p.push_back({0, 4});
    return p;
}

TEST(SeamPrepass, ChamferStripRejected) {
    PrepassRun r(Extrude(ChamferProfile(1), 4.0f, 4));
    const HardSurfacePrepass& o = r.Run();
    ASSERT_EQ(o.has_hard_surface, 1);
    // Profile edges: bottom, right, chamfer, top, left: the chamfer quads
    // are polygons 2 + 5j.
    EXPECT_EQ(r.Count(1), 6u);  // four faces around and two caps
    // Five side quads per row put the chamfer at polygons 2, 7, 12 and 17. They still carry a
    // label, that of some plane, but the core flag stays 0.
    for (int j = 0; j < 4; ++j) {
        const uint32_t f = uint32_t(j * 5 + 2);
        ASSERT_GE(o.poly_primitive[f], 0);
        EXPECT_EQ(o.poly_primitive_core[f], 0) << "the strip is no plane of its own";
        EXPECT_EQ(o.primitives[size_t(o.poly_primitive[f])].kind, 1);
    }
}

TEST(SeamPrepass, RoundedBevelSplitAlongItsMiddle) {
    PrepassRun r(Extrude(ChamferProfile(4), 4.0f, 2));
    const HardSurfacePrepass& o = r.Run();
    ASSERT_EQ(o.has_hard_surface, 1);
    // Per row: bottom, right, four bevel rows, top, left.
    const uint32_t rowPolys = 8;
    // Profile edge 1 is the right side and edge 6 the top, with the four bevel facets as 2 to 5
    // between them.
    const int32_t right = o.poly_primitive[1], top = o.poly_primitive[6];
    ASSERT_GE(right, 0);
    ASSERT_GE(top, 0);
    // Without this check one plane covering both sides would also satisfy the comparisons below.
    EXPECT_NE(right, top);
    for (uint32_t j = 0; j < 2; ++j) {
        EXPECT_EQ(o.poly_primitive[j * rowPolys + 2], right);
        EXPECT_EQ(o.poly_primitive[j * rowPolys + 3], right);
        EXPECT_EQ(o.poly_primitive[j * rowPolys + 4], top);
        EXPECT_EQ(o.poly_primitive[j * rowPolys + 5], top);
        for (uint32_t k = 2; k < 6; ++k) EXPECT_EQ(o.poly_primitive_core[j * rowPolys + k], 0);
    }
}

TEST(SeamPrepass, OrganicModeRejectsEveryShell) {
    PrepassRun r(Cube(2.0f));
    r.cfg.mode = AutoSeamMode::Organic;
    const HardSurfacePrepass& o = r.Run();
    EXPECT_EQ(o.has_hard_surface, 0);
    EXPECT_EQ(o.has_rejected_shell, 1);
    // Six quads count as two triangles each, 12 in all.
    EXPECT_EQ(o.rejected_tri_count, 12u);
    EXPECT_TRUE(o.primitives.empty());
    EXPECT_EQ(Ones(o.edge_hard) + Ones(o.edge_soft) + Ones(o.edge_candidate), 0u);
    for (int32_t p : o.poly_primitive) EXPECT_EQ(p, -1);
}

TEST(SeamPrepass, EmptyAndSizes) {
    PrepassRun r(MakeMesh({}, {}));
    const HardSurfacePrepass& o = r.Run();
    // The per-shell arrays keep one entry even without polygons, while the per-polygon array is
    // empty.
    EXPECT_EQ(o.shell_is_hard.size(), 1u);
    EXPECT_EQ(o.shell_dense_tri.size(), 1u);
    EXPECT_TRUE(o.poly_primitive.empty());
    EXPECT_EQ(o.has_hard_surface, 0);
    EXPECT_EQ(o.has_rejected_shell, 0);
}

void ExpectSame(const HardSurfacePrepass& a, const HardSurfacePrepass& b, const char* what) {
    EXPECT_EQ(a.has_hard_surface, b.has_hard_surface) << what;
    EXPECT_EQ(a.has_rejected_shell, b.has_rejected_shell) << what;
    EXPECT_EQ(a.rejected_tri_count, b.rejected_tri_count) << what;
    EXPECT_EQ(a.freeform_tri_count, b.freeform_tri_count) << what;
    EXPECT_EQ(a.shell_is_hard, b.shell_is_hard) << what;
    EXPECT_EQ(a.shell_dense_tri, b.shell_dense_tri) << what;
    EXPECT_EQ(a.poly_normal_exact, b.poly_normal_exact) << what;
    EXPECT_EQ(a.poly_primitive, b.poly_primitive) << what;
    EXPECT_EQ(a.poly_primitive_core, b.poly_primitive_core) << what;
    EXPECT_EQ(a.edge_planar_interior, b.edge_planar_interior) << what;
    EXPECT_EQ(a.edge_soft, b.edge_soft) << what;
    EXPECT_EQ(a.edge_hard, b.edge_hard) << what;
    EXPECT_EQ(a.edge_candidate, b.edge_candidate) << what;
    // The fatal check leaves this helper before the loop could index past the shorter list. Areas
    // and weights are then compared exactly, so even a different summation order would show.
    ASSERT_EQ(a.primitives.size(), b.primitives.size()) << what;
    for (size_t i = 0; i < a.primitives.size(); ++i) {
        EXPECT_EQ(a.primitives[i].kind, b.primitives[i].kind) << what;
        EXPECT_EQ(a.primitives[i].area, b.primitives[i].area) << what;
        EXPECT_EQ(a.primitives[i].weight, b.primitives[i].weight) << what;
    }
}

TEST(SeamPrepass, RerunAndThreadCountGiveTheSameRecord) {
    PrepassRun r(Extrude(ChamferProfile(4), 4.0f, 40));
    omp_set_num_threads(1);
    // Both results are copied; references would alias the same member and the comparison would be
    // of a record with itself.
    const HardSurfacePrepass once = r.Run();
    const HardSurfacePrepass twice = r.Run();
    ExpectSame(once, twice, "rerun");
    for (int t : {2, 8}) {
        omp_set_num_threads(t);
        PrepassRun fresh(Extrude(ChamferProfile(4), 4.0f, 40));
        ExpectSame(once, fresh.Run(), "threads");
    }
    // The thread count outlives this test, so it is put back for the tests that follow.
    omp_set_num_threads(omp_get_num_procs());
}

TEST(SeamPrepass, ManyEqualPanelsSortCleanly) {
    // 16,807 equal cubes: about 100k equal-area regions whose areas and
    // centroid coordinates tie in every way the orderings can tie.
    std::vector<float> pos;
    PolyList polys;
    const int n = 7 * 7 * 7 * 7 * 7;
    for (int k = 0; k < n; ++k) {
        // The cubes fill a lattice of 41 by 41 per layer. Spacing 2 with edge length 1 leaves
        // gaps, so no two cubes touch.
        const float ox = float(k % 41) * 2.0f, oy = float((k / 41) % 41) * 2.0f, oz = float(k / (41 * 41)) * 2.0f;
        const int32_t base = int32_t(pos.size() / 3);
        // Bits 0, 1 and 2 of the corner number select x, y and z; this order has to match the
        // corner numbers in CubePolys.
        for (int v = 0; v < 8; ++v)
            pos.insert(pos.end(), {ox + float(v & 1), oy + float((v >> 1) & 1), oz + float((v >> 2) & 1)});
        for (const auto& f : plyra::test::CubePolys()) {
            std::vector<int32_t> q;
            for (int32_t i : f) q.push_back(base + i);
            polys.push_back(q);
        }
    }
    PrepassRun r(MakeMesh(pos, polys));
    const HardSurfacePrepass& o = r.Run();
    EXPECT_EQ(o.has_hard_surface, 1);
    EXPECT_EQ(r.Count(1), uint32_t(6 * n));
}

TEST(SeamPrepass, TolerantKeysOrderEveryChainConsistently) {
    // The sorts of seeds, regions and primitives call values equal within a
    // tolerance. A comparator "equal when within the tolerance" is not a
    // strict weak ordering: along a chain whose neighbours are each within
    // the tolerance but whose ends are not, a ~ b and b ~ c without a ~ c,
    // and std::sort may then run past its range. The keys are buckets
    // instead (an integer order is a strict weak ordering): the bucket must
    // be monotone in the value, values farther apart than the tolerance must
    // never share one, and close neighbours must, as the tolerance asks.
    using namespace vadura_didaru::prepass;
    for (const double tol : {1e-7, 1e-6, 0.05}) {
        std::vector<double> chain;
        // Neighbours differ by 0.45 of the tolerance, two steps by about 0.9 and three by about
        // 1.35, so the chain holds pairs on both sides of the limit.
        for (int k = 0; k < 60; ++k) chain.push_back(3.7 * std::pow(1.0 + 0.45 * tol, k));
        std::vector<int64_t> b;
        for (double x : chain) b.push_back(RelativeBucket(x, tol));
        for (size_t i = 0; i + 1 < chain.size(); ++i) {
            EXPECT_LE(b[i], b[i + 1]) << tol;
            for (size_t j = i + 1; j < chain.size(); ++j)
                if (chain[j] > chain[i] * (1.0 + tol) * (1.0 + 1e-9)) {
                    EXPECT_LT(b[i], b[j]) << tol;
                }
        }
        size_t shared = 0;
        for (size_t i = 0; i + 1 < b.size(); ++i) shared += b[i] == b[i + 1] ? 1 : 0;
        // More than 15 of the 59 neighbouring pairs have to share a bucket, which rules out a key
        // that simply gives each value its own.
        EXPECT_GT(shared, b.size() / 4) << "neighbours within the tolerance share buckets";
    }
    // Zero, negative and undefined values go to the lowest key and infinity to the highest, so
    // such inputs still have a place in the order.
    EXPECT_EQ(RelativeBucket(0.0, 1e-6), INT64_MIN);
    EXPECT_EQ(RelativeBucket(-2.0, 1e-6), INT64_MIN);
    EXPECT_EQ(RelativeBucket(std::numeric_limits<double>::infinity(), 1e-6), INT64_MAX);
    EXPECT_EQ(RelativeBucket(std::nan(""), 1e-6), INT64_MIN);
    // Coordinates: one bucket per step from the origin, clamped far out.
    EXPECT_EQ(AbsoluteBucket(0.99e-3, 0.0, 1e-3), 0);
    // 0.99 steps give 0 and 1.01 steps give 1: the quotient is cut down, not rounded to the
    // nearest integer.
    EXPECT_EQ(AbsoluteBucket(1.01e-3, 0.0, 1e-3), 1);
    // The clamp at 9e18 lies inside the 64-bit range, where converting the raw quotient would
    // overflow.
    EXPECT_EQ(AbsoluteBucket(-1e300, 0.0, 1e-3), -int64_t(9e18));
    EXPECT_EQ(AbsoluteBucket(std::nan(""), 0.0, 1e-3), -int64_t(9e18));
}

}  // namespace
