#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/packing/pack_mesh_access.h"
#include "core/packing/part_triangle_measure.h"
#include "tests/core/packing/pack_test_scenes.h"

using namespace vesk_uv::packing;
using namespace pack_test;

namespace {

// Measured in one pass, or in pieces cut at `cuts` and joined.
PartTriangleMeasure Measured(const Scene& s, const std::vector<uint32_t>& polys, const float* t,
                             const std::vector<size_t>& cuts) {
    const PackPolygonFilter filter = BuildPackPolygonFilter(s.mesh, s.sel);
    std::vector<size_t> at = {0};
    at.insert(at.end(), cuts.begin(), cuts.end());
    at.push_back(polys.size());
    PartTriangleMeasure whole;
    MeasurePartTriangles(s.mesh, s.sel, filter, polys.data(), at[1], t, whole, nullptr);
    for (size_t k = 1; k + 1 < at.size(); ++k) {
        PartTriangleMeasure piece;
        std::vector<double> areas;
        MeasurePartTriangles(s.mesh, s.sel, filter, polys.data() + at[k], at[k + 1] - at[k], t, piece, &areas);
        JoinPartTriangleMeasure(whole, piece, areas);
    }
    return whole;
}

}  // namespace

// Pieces joined give the bits one pass gives (the area is a sum taken in
// triangle order), whatever the cuts; the flags and the box are the part's.
TEST(PartTriangleMeasure, PiecesJoinIntoTheOnePassMeasure) {
    Scene s = Build({Rect(37, 23, 0.013, 0.3, 0.7)});
    const auto off = plyra::test::PolyOffsets(s.mesh);
    std::vector<uint32_t> polys;
    for (uint32_t p = s.ranges[0].first; p < s.ranges[0].first + s.ranges[0].second; ++p) polys.push_back(p);
    // Uneven UVs, so that the order of the sum shows in its bits.
    for (uint32_t l = off[polys.front()]; l < off[polys.back() + 1]; ++l) {
        s.mesh.uvs[2 * l] += 1e-4f * std::sin(float(l) * 0.7f);
        s.mesh.uvs[2 * l + 1] += 1e-4f * std::cos(float(l) * 1.3f);
    }
    const float t[6] = {1.7f, 0.0f, -0.4f, 0.0f, 1.7f, -1.1f};
    const PartTriangleMeasure one = Measured(s, polys, t, {});
    EXPECT_TRUE(one.positive);
    EXPECT_FALSE(one.negative);
    EXPECT_NEAR(one.area, 37 * 23 * (0.013 * 1.7) * (0.013 * 1.7), 1e-4);
    EXPECT_NEAR(one.lowX, (0.3 * 1.7 - 0.4) * 1e7, 2e4);
    EXPECT_NEAR(one.highY, ((0.7 + 23 * 0.013) * 1.7 - 1.1) * 1e7, 2e4);
    const std::vector<std::vector<size_t>> cutsTable = {{1}, {100}, {polys.size() - 1}, {7, 8, 500}, {300, 600, 700}};
    for (const auto& cuts : cutsTable) {
        const PartTriangleMeasure m = Measured(s, polys, t, cuts);
        EXPECT_EQ(m.area, one.area) << cuts.size() << " cuts from " << cuts[0];
        EXPECT_EQ(m.positive, one.positive);
        EXPECT_EQ(m.negative, one.negative);
        EXPECT_EQ(m.lowX, one.lowX);
        EXPECT_EQ(m.highX, one.highX);
        EXPECT_EQ(m.lowY, one.lowY);
        EXPECT_EQ(m.highY, one.highY);
    }
    // A triangle turned over in the last piece turns the part both ways.
    const uint32_t last = off[polys.back()];
    std::swap(s.mesh.uvs[2 * last], s.mesh.uvs[2 * (last + 1)]);
    std::swap(s.mesh.uvs[2 * last + 1], s.mesh.uvs[2 * (last + 1) + 1]);
    const PartTriangleMeasure turned = Measured(s, polys, t, {300, 600});
    EXPECT_TRUE(turned.positive);
    EXPECT_TRUE(turned.negative);
    EXPECT_EQ(turned.area, Measured(s, polys, t, {}).area);
}
