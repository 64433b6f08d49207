// The seam suite's measures: a curvature that the mesh's size does not
// change, coplanar cuts, micro islands, and the renumbering and appending
// transforms.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "bench/headless/seam_measures.h"
#include "bench/headless/seam_suite_internal.h"
#include "bench/headless/test_mesh_assembly.h"
#include "bench/headless/test_meshes.h"
#include "core/selection/selection_state.h"

using namespace vesk_uv;

namespace {

// A strip of `n` unit quads along X in the plane Z = 0.
SharedMesh Strip(uint32_t n) {
    SharedMesh m;
    MeshTopology3D& t = *m.EditTopology();
    for (uint32_t i = 0; i <= n; ++i) t.positions.insert(t.positions.end(), {float(i), 0, 0, float(i), 1, 0});
    for (uint32_t i = 0; i < n; ++i) AppendPolygon(t, {2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
    FinishTestMesh(m);
    return m;
}

void SetSeam(SharedMesh& m, uint32_t a, uint32_t b) {
    for (uint32_t e = 0; e < m.E; ++e)
        if (UndirectedEdgeKey(uint32_t((*m.edges)[2 * e]), uint32_t((*m.edges)[2 * e + 1])) == UndirectedEdgeKey(a, b))
            m.seams[e] = 1;
}

SeamPlacementQuality Quality(const SharedMesh& m, uint32_t min_faces) {
    SelectionState sel;
    sel.BuildTopology(m, true);
    return EvaluateSeamPlacementQuality(m, sel, min_faces);
}

}  // namespace

TEST(SeamMeasures, CurvatureIsScaleFree) {
    // A sphere from a subdivided box: every seam is about as curved as the
    // sphere itself (about 1), so neither valley nor ridge, at any size.
    for (const float scale : {1.0f, 1000.0f}) {
        SharedMesh m;
        BuildSharpSubdividedBox(m, 12);
        MeshTopology3D& t = *m.EditTopology();
        for (size_t v = 0; v + 2 < t.positions.size(); v += 3) {
            const float len = std::sqrt(t.positions[v] * t.positions[v] + t.positions[v + 1] * t.positions[v + 1] +
                                        t.positions[v + 2] * t.positions[v + 2]);
            for (int c = 0; c < 3; ++c) t.positions[v + size_t(c)] *= scale / len;
        }
        m.SealTopology();
        for (uint32_t e = 0; e < m.E; e += 5) m.seams[e] = 1;
        const SeamPlacementQuality q = Quality(m, 4);
        EXPECT_GT(q.total_length, 0.0) << scale;
        EXPECT_EQ(q.valley_length, 0.0) << scale;
        EXPECT_EQ(q.ridge_length, 0.0) << scale;
    }
    // The grooved sphere classifies its seams identically at both sizes.
    SeamPlacementQuality q[2];
    for (int i = 0; i < 2; ++i) {
        SharedMesh m;
        BuildSmoothGroovedSphere(m, 24, i == 0 ? 1.0f : 1000.0f, 0);
        for (uint32_t e = 0; e < m.E; e += 3) m.seams[e] = 1;
        q[i] = Quality(m, 4);
    }
    EXPECT_GT(q[0].valley_length, 0.0);
    EXPECT_GT(q[0].ridge_length, 0.0);
    EXPECT_NEAR(q[1].valley_length / q[1].total_length, q[0].valley_length / q[0].total_length, 1e-6);
    EXPECT_NEAR(q[1].ridge_length / q[1].total_length, q[0].ridge_length / q[0].total_length, 1e-6);
}

TEST(SeamMeasures, FlatSeamsAndMicroIslands) {
    SharedMesh m = Strip(7);
    EXPECT_EQ(Quality(m, 4).total_length, 0.0);  // no seam
    SetSeam(m, 6, 7);  // between quads 2 and 3
    SelectionState sel;
    sel.BuildTopology(m, true);
    const SeamPlacementQuality q = EvaluateSeamPlacementQuality(m, sel, 4);
    EXPECT_DOUBLE_EQ(q.total_length, 1.0);
    EXPECT_EQ(q.valley_length + q.ridge_length, 0.0);
    EXPECT_EQ(CountCoplanarInteriorSeams(m, sel, 0, 7), 1u);
    EXPECT_EQ(CountCoplanarInteriorSeams(m, sel, 0, 3), 0u);  // quad 3 is outside
    // Islands of 3 and 4 quads: only the first is a micro island at 4.
    ASSERT_EQ(sel.island_polys.size(), 2u);
    EXPECT_EQ(q.micro_islands, 1u);
    EXPECT_EQ(EvaluateSeamPlacementQuality(m, sel, 3).micro_islands, 0u);

    // An island whose polygons all belong to a hidden object is not counted.
    m.EnsureDefaultObjectInitialized();
    MeshObjectSlice second = m.objects[0];
    m.objects[0].poly_count = 3;
    m.objects[0].loop_count = 12;
    second.id = 1;
    second.poly_first = 3;
    second.poly_count = 4;
    second.loop_first = 12;
    second.loop_count = 16;
    m.objects.push_back(second);
    m.objects[0].visible = 0;
    m.RefreshObjectCache();
    ASSERT_FALSE(m.all_objects_visible);
    EXPECT_EQ(EvaluateSeamPlacementQuality(m, sel, 4).micro_islands, 0u);
    EXPECT_EQ(EvaluateSeamPlacementQuality(m, sel, 5).micro_islands, 1u);
}

TEST(SeamMeasures, FanNormal) {
    SharedMesh m = Strip(1);
    SelectionState sel;
    sel.BuildTopology(m, true);
    const auto n = PolygonFanNormal(sel, m, 0);
    EXPECT_NEAR(n[2], 1.0, 1e-12);
    EXPECT_EQ(PolygonFanNormal(sel, m, 5), (std::array<double, 3>{0, 0, 1}));
}

TEST(SeamMeasures, PermutationRenumbersBijectively) {
    // One vertex, one polygon: indices stay 0, the corners rotate by one.
    {
        SharedMesh m;
        MeshTopology3D& t = *m.EditTopology();
        t.positions = {1, 2, 3};
        AppendPolygon(t, {0, 0, 0});
        FinishTestMesh(m);
        const SharedMesh p = PermuteMeshIndicesBijective(m);
        EXPECT_EQ(*p.positions, *m.positions);
        EXPECT_EQ(*p.loop_verts, (std::vector<int32_t>{0, 0, 0}));
    }
    // Corner rotation on a triangle of three vertices: polygon 0 starts at
    // corner (3 * 0 + 1) mod 3 = 1.
    {
        SharedMesh m;
        MeshTopology3D& t = *m.EditTopology();
        t.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        AppendPolygon(t, {0, 1, 2});
        FinishTestMesh(m);
        const SharedMesh p = PermuteMeshIndicesBijective(m);
        // New vertex k is old vertex (1 + 7919 k) mod 3: 1, 0, 2.
        EXPECT_EQ(*p.positions, (std::vector<float>{1, 0, 0, 0, 0, 0, 0, 1, 0}));
        // Old corners 1, 2, 0 -> new indices 0, 2, 1.
        EXPECT_EQ(*p.loop_verts, (std::vector<int32_t>{0, 2, 1}));
    }
    // Nothing to renumber: an empty copy, not an endless search for a stride.
    for (const bool no_polys : {false, true}) {
        SharedMesh m;
        if (no_polys) {
            MeshTopology3D& t = *m.EditTopology();
            t.positions = {1, 2, 3};
            FinishTestMesh(m);
        }
        const SharedMesh p = PermuteMeshIndicesBijective(m);
        EXPECT_EQ(p.V + p.P + p.L + p.E, 0u);
    }
    // A real mesh: same positions and polygons up to renumbering.
    SharedMesh m;
    BuildCylinderWithBeveledCaps(m, 32, 4, 2, false);
    const SharedMesh p = PermuteMeshIndicesBijective(m);
    EXPECT_EQ(p.V, m.V);
    EXPECT_EQ(p.P, m.P);
    EXPECT_EQ(p.E, m.E);
    EXPECT_NE(*p.positions, *m.positions);
    std::vector<std::array<float, 3>> a, b;
    for (uint32_t v = 0; v < m.V; ++v) {
        a.push_back({(*m.positions)[3 * v], (*m.positions)[3 * v + 1], (*m.positions)[3 * v + 2]});
        b.push_back({(*p.positions)[3 * v], (*p.positions)[3 * v + 1], (*p.positions)[3 * v + 2]});
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
}

TEST(SeamMeasures, AppendWithZeroShiftCopiesTheSource) {
    SharedMesh src;
    BuildChamferedLBracket(src);
    SharedMesh target;
    AppendTranslatedMesh(target, src, 0, 0, 0);
    EXPECT_EQ(*target.positions, *src.positions);
    EXPECT_EQ(*target.poly_sizes, *src.poly_sizes);
    EXPECT_EQ(*target.loop_verts, *src.loop_verts);
    EXPECT_EQ(target.uvs, std::vector<float>(size_t(src.L) * 2, 0.0f));
    EXPECT_EQ(target.E, 0u);
    AppendTranslatedMesh(target, src, 0, 0, 2.5f);
    EXPECT_EQ(target.V, 2 * src.V);
    EXPECT_EQ((*target.loop_verts)[src.L], (*src.loop_verts)[0] + int32_t(src.V));
    EXPECT_FLOAT_EQ((*target.positions)[size_t(src.V) * 3 + 2], (*src.positions)[2] + 2.5f);
    BuildUniqueEdges(target, {});
    EXPECT_EQ(target.E, 2 * src.E);
}

TEST(SeamSuiteFrame, AFailedTorusUnwrapIsReportedByName) {
    using vesk_uv::seam_suite::ReportUnwrapOutcome;
    using vesk_uv::seam_suite::Suite;
    struct Case {
        bool uok;
        uint32_t nans;
        const char* line;
    };
    const Case cases[] = {{true, 0, ""},
                          {false, 0, "  [FAIL] DeveRadade  (A/B   -0.85): unwrap failed or non-finite UVs\n"},
                          {true, 3, "  [FAIL] DeveRadade  (A/B   -0.85): unwrap failed or non-finite UVs\n"}};
    for (const Case& c : cases) {
        Suite suite;
        testing::internal::CaptureStdout();
        ReportUnwrapOutcome(suite, "DeveRadade  (A/B   -0.85)", c.uok, c.nans);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(suite.failures, c.line[0] ? 1u : 0u);
    }
}
