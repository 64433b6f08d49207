// Mirror symmetry detection and the canonical axis sign.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "core/seams/analysis/mirror_symmetry.h"
#include "core/seams/working_mesh/proxy_bvh.h"
#include "tests/core/seams/seam_fixtures.h"

namespace {

using namespace seam_test;
using vadura_didaru::kNoId;
using vadura_didaru::PrecomputedHighMesh;
using vadura_didaru::SymmetryInfo;

// Height field over an nx x ny grid of quarter-unit cells starting at
// x = x0; vertex (i, j) is j * (nx + 1) + i. Cells are fine against the
// match distance (a couple of edge lengths), as on a real scan.
template <typename H>
SharedMesh HeightField(int nx, int ny, float x0, H&& h) {
    std::vector<float> pos;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            // Quarter steps from these start values are exact in float, so with x0 = -10 columns 0
            // and 80 land on exactly -10 and 10 and mirrored vertices carry no rounding difference
            // in x.
            const float x = x0 + 0.25f * float(i), y = 0.25f * float(j);
            pos.insert(pos.end(), {x, y, float(h(x, y))});
        }
    // The corners run counter-clockwise seen from +z, so the facet normals of the height field
    // point upwards.
    PolyList polys;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            polys.push_back({GridVertex(nx, i, j), GridVertex(nx, i + 1, j), GridVertex(nx, i + 1, j + 1),
                             GridVertex(nx, i, j + 1)});
    return MakeMesh(pos, polys);
}

// Prepares everything the detector reads. The constructor runs the steps in dependency order and
// Detect only reads the result, so one instance can be queried repeatedly and still compare like
// with like.
struct SymRun {
    SharedMesh mesh;
    SelectionState sel;
    AutoSeamConfig cfg;
    PrecomputedHighMesh pre;
    vadura_didaru::ProxyBVH bvh;
    std::vector<uint8_t> surfaceVerts;

    explicit SymRun(SharedMesh m) : mesh(std::move(m)) {
        sel.BuildTopology(mesh, true);
        vadura_didaru::RunStage0_Precompute(mesh, sel, cfg, pre, nullptr, nullptr);
        // Stand-ins for the field pass: facet normals and area-weighted
        // vertex normals.
        pre.poly_normal_smooth = pre.poly_normal;
        // The sums below accumulate with +=, so each entry has to start from zero.
        pre.vert_normal_smooth.assign(mesh.V, Vec3f{0, 0, 0});
        const auto& lv = *mesh.loop_verts;
        // Each polygon adds its normal times its area to each of its corners, so large faces weigh
        // more. The loops of polygon p are the half-open run from offset p to offset p + 1.
        for (uint32_t p = 0; p < mesh.P; ++p)
            for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1]; ++l)
                pre.vert_normal_smooth[size_t(lv[l])] += pre.poly_normal[p] * pre.poly_area[p];
        // Only the direction matters, so the length is removed once all contributions are in.
        for (Vec3f& n : pre.vert_normal_smooth) n = Normalize(n);
        surfaceVerts.assign(mesh.V, 0);
        // An edge with a first polygon belongs to the surface, and both of its ends are flagged.
        // Vertices reached only by loose edges, or by none, stay 0.
        for (uint32_t e = 0; e < mesh.E; ++e)
            if (pre.edge_poly0[e] != kNoId) {
                surfaceVerts[size_t((*mesh.edges)[e * 2])] = 1;
                surfaceVerts[size_t((*mesh.edges)[e * 2 + 1])] = 1;
            }
        vadura_didaru::BuildActiveSurfaceBVH(mesh, sel, pre, 0, bvh);
    }
    SymmetryInfo Detect(bool enabled = true) const {
        SymmetryInfo info;
        // A value no expectation accepts: if the detector returned early without writing its
        // output, the checks for 0 and for 1 would both fail.
        info.detected = 9;
        vadura_didaru::DetectMirrorSymmetry(mesh, pre, surfaceVerts, bvh, enabled, info);
        return info;
    }
};

// Symmetric about x = 0 only: the y profile is steep enough that mirroring
// it across any y plane lands well off the surface.
double Bump(float x, float y) { return 4.0 * std::exp(-0.01 * (x * x)) * std::sin(0.5 * y) + 0.02 * x * x; }

// A refusal must still leave full-length arrays. The vector comparisons cover size as well as
// content, so an empty vert_mirror would fail here just like a stale match.
void ExpectReset(const SymmetryInfo& info, const SymRun& r, const char* name) {
    EXPECT_EQ(info.detected, 0) << name;
    EXPECT_EQ(info.axis, 0) << name;
    EXPECT_EQ(info.plane_offset, 0.0f) << name;
    EXPECT_EQ(info.vert_mirror, std::vector<uint32_t>(r.mesh.V, kNoId)) << name;
    EXPECT_EQ(info.edge_mirror, std::vector<uint32_t>(r.mesh.E, kNoId)) << name;
    EXPECT_EQ(info.edge_on_plane, std::vector<uint8_t>(r.mesh.E, 0)) << name;
}

// The grid spans x from -10 to 10 in 80 cells, so column i mirrors to column 80 - i: 0 pairs with
// 80, and column 40 at x = 0 is its own mirror.
TEST(SeamSymmetry, MirroredAboutXZero) {
    const int nx = 80, ny = 48;
    SymRun r(HeightField(nx, ny, -10.0f, Bump));
    const SymmetryInfo info = r.Detect();
    ASSERT_EQ(info.detected, 1);
    EXPECT_EQ(info.axis, 0);
    EXPECT_EQ(info.plane_offset, 0.0f);
    EXPECT_GE(info.match_ratio, 0.99f);
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
            EXPECT_EQ(info.vert_mirror[size_t(GridVertex(nx, i, j))], uint32_t(GridVertex(nx, nx - i, j))) << i << "," << j;
    uint32_t onPlane = 0;
    for (uint32_t e = 0; e < r.mesh.E; ++e) {
        const int32_t a = (*r.mesh.edges)[e * 2], b = (*r.mesh.edges)[e * 2 + 1];
        // Recovers column and row from the vertex id, with 81 vertices to a row: id 121 gives
        // column 40, row 1.
        const int ia = a % (nx + 1), ja = a / (nx + 1), ib = b % (nx + 1), jb = b / (nx + 1);
        // Both ends must lie on the middle column. The row edge from column 39 to 40 touches the
        // plane with one end only, so it is not on the plane and mirrors to the edge between 40
        // and 41.
        const bool plane = ia == nx / 2 && ib == nx / 2;
        EXPECT_EQ(info.edge_on_plane[e], plane ? 1 : 0) << e;
        onPlane += plane;
        const uint32_t expect = uint32_t(EdgeOf(r.mesh, GridVertex(nx, nx - ia, ja), GridVertex(nx, nx - ib, jb)));
        EXPECT_EQ(info.edge_mirror[e], expect) << e;
    }
    // One edge per row of cells lies along the middle column, 48 in all.
    EXPECT_EQ(onPlane, uint32_t(ny));
}

TEST(SeamSymmetry, RefusedCases) {
    struct Case {
        const char* name;
        // Held by value and moved into the run below, which is why the loop takes each case by
        // non-const reference.
        SharedMesh mesh;
        bool enabled;
    };
    Case cases[] = {
        {"switched off", HeightField(80, 48, -10.0f, Bump), false},
        {"no mirror plane",
         HeightField(80, 48, -10.0f, [](float x, float y) { return 4.0 * std::sin(0.45 * x + 0.3) * std::cos(0.6 * y + 0.5) + 0.05 * x * y; }),
         true},
        {"half model", HeightField(40, 48, 0.0f, Bump), true},
        {"too few polygons", HeightField(4, 3, -2.0f, Bump), true},
    };
    for (Case& c : cases) {
        SymRun r(std::move(c.mesh));
        ExpectReset(r.Detect(c.enabled), r, c.name);
    }
    // The mesh is the symmetric one that is accepted elsewhere, so the unbuilt hierarchy is the
    // only reason left to refuse it.
    SymRun r(HeightField(80, 48, -10.0f, Bump));
    vadura_didaru::ProxyBVH empty;
    SymmetryInfo info;
    vadura_didaru::DetectMirrorSymmetry(r.mesh, r.pre, r.surfaceVerts, empty, true, info);
    ExpectReset(info, r, "empty hierarchy");
}

TEST(SeamSymmetry, PlaneAwayFromOrigin) {
    // Symmetric about x = 13 (the median and box-centre planes coincide and
    // count once).
    SymRun r(HeightField(81, 48, 2.875f, [](float x, float y) { return Bump(x - 13.0f, y); }));
    // The grid runs from 2.875 to 2.875 + 81 * 0.25 = 23.125, with its middle at 13. That is 40.5
    // cells in, so no vertex column lies on the plane and it cuts through the middle of a cell
    // column.
    const SymmetryInfo info = r.Detect();
    ASSERT_EQ(info.detected, 1);
    EXPECT_EQ(info.axis, 0);
    EXPECT_FLOAT_EQ(info.plane_offset, 13.0f);
}

TEST(SeamSymmetry, ThreadCountDoesNotMatter) {
    SymRun r(HeightField(160, 80, -20.0f, Bump));
    omp_set_num_threads(1);
    const SymmetryInfo ref = r.Detect();
    // Without a detected plane the comparisons below would only match one reset result against
    // another.
    ASSERT_EQ(ref.detected, 1);
    for (int t : {2, 8}) {
        omp_set_num_threads(t);
        const SymmetryInfo cur = r.Detect();
        EXPECT_EQ(cur.vert_mirror, ref.vert_mirror) << t;
        EXPECT_EQ(cur.edge_mirror, ref.edge_mirror) << t;
        EXPECT_EQ(cur.edge_on_plane, ref.edge_on_plane) << t;
        // Compared exactly, not within a tolerance: the ratio may not depend on how the work was
        // split or in what order partial results were combined.
        EXPECT_EQ(cur.match_ratio, ref.match_ratio) << t;
    }
    // The setting outlives the test, so later tests in the same process would otherwise keep
    // running with 8 threads.
    omp_set_num_threads(omp_get_num_procs());
}

// The component of largest magnitude must end up positive, and the whole vector is negated if it
// is not. On a tie the later component decides: in (0.5, -0.5, 0) y wins, so the result is (-0.5,
// 0.5, -0).
TEST(SeamSymmetry, CanonicalizeAxisSign) {
    struct Case {
        Vec3f in, out;
    };
    const Case cases[] = {
        {{0.5f, -0.5f, 0.0f}, {-0.5f, 0.5f, -0.0f}},
        {{0.0f, 0.0f, -1.0f}, {-0.0f, -0.0f, 1.0f}},
        {{-2.0f, 1.0f, 0.5f}, {2.0f, -1.0f, -0.5f}},
        {{-0.0f, 0.0f, 0.0f}, {-0.0f, 0.0f, 0.0f}},
        {{1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        const Vec3f r = vadura_didaru::CanonicalizeAxisSign(c.in);
        EXPECT_EQ(r.x, c.out.x);
        EXPECT_EQ(r.y, c.out.y);
        EXPECT_EQ(r.z, c.out.z);
        // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign bit is checked separately. It shows
        // that a flip negates zeros too and that an all-zero input is left alone.
        EXPECT_EQ(std::signbit(r.z), std::signbit(c.out.z));
    }
}

}  // namespace
