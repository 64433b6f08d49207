// Straighten on procedural strips whose input UVs come from the unwrap, and
// the entry's failure paths and write-back.

#include <gtest/gtest.h>

#include <cmath>

#include "core/selection/selection_state.h"
#include "core/solvers/straighten/straighten.h"
#include "core/solvers/straighten/straighten_internal.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "tests/support/strip_shapes.h"

using namespace plyra::test;
using namespace uv_ops;

namespace {

void Unwrap(SharedMesh& mesh) {
    SelectionState sel;
    sel.BuildTopology(mesh, false);
    ASSERT_TRUE(ConformalUnwrapper::Unwrap(mesh, sel, 0, SmartBleedConfig{}, nullptr, nullptr, nullptr, nullptr,
                                           nullptr));
}

StripShape UnwrappedStrip(StripKind kind, int nx, int ny) {
    StripShape s = MakeStripShape(kind, nx, ny);
    Unwrap(s.mesh);
    return s;
}

double UvArea(const SharedMesh& m) {
    const auto off = PolyOffsets(m);
    double a = 0;
    for (uint32_t p = 0; p < m.P; ++p)
        for (uint32_t k = off[p] + 1; k + 1 < off[p + 1]; ++k) {
            const float* u0 = &m.uvs[2 * off[p]];
            const float* u1 = &m.uvs[2 * k];
            const float* u2 = &m.uvs[2 * (k + 1)];
            a += 0.5 * std::fabs((u1[0] - u0[0]) * (u2[1] - u0[1]) - (u2[0] - u0[0]) * (u1[1] - u0[1]));
        }
    return a;
}

std::array<double, 2> BoxCentre(const SharedMesh& m) {
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (size_t c = 0; c < m.L; ++c)
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::min(lo[a], double(m.uvs[2 * c + a]));
            hi[a] = std::max(hi[a], double(m.uvs[2 * c + a]));
        }
    return {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2};
}

uint32_t InvertedPolys(const SharedMesh& m) {
    const auto off = PolyOffsets(m);
    uint32_t n = 0;
    for (uint32_t p = 0; p < m.P; ++p)
        for (uint32_t k = off[p] + 1; k + 1 < off[p + 1]; ++k) {
            const float* u0 = &m.uvs[2 * off[p]];
            const float* u1 = &m.uvs[2 * k];
            const float* u2 = &m.uvs[2 * (k + 1)];
            if ((u1[0] - u0[0]) * (u2[1] - u0[1]) - (u2[0] - u0[0]) * (u1[1] - u0[1]) <= 0) ++n;
        }
    return n;
}

struct ShapeCase {
    const char* name;
    StripKind kind;
    int nx, ny;
    double maxStraightness;  // relative to the mean UV edge
    uint32_t notches, holes;
};

class StraightenShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(StraightenShapes, EndsAxisAlignedWithAreaCentreAndNoFlip) {
    const ShapeCase& c = GetParam();
    StripShape s = UnwrappedStrip(c.kind, c.nx, c.ny);
    const double area0 = UvArea(s.mesh);
    const auto centre0 = BoxCentre(s.mesh);
    TrimAlignStats st;
    const uint32_t n = StraightenPolysTrimSheet(s.mesh, AllPolys(s.mesh), TrimAlignConfig{}, &st);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(st.islandsVisited, 1u);
    EXPECT_EQ(st.islandsStraightened, 1u);
    EXPECT_EQ(st.skipped, 0u);
    EXPECT_EQ(st.flipsAfter, 0u);
    EXPECT_EQ(st.notches, c.notches);
    EXPECT_EQ(st.holes, c.holes);
    EXPECT_EQ(st.nonFinite, 0);
    EXPECT_EQ(InvertedPolys(s.mesh), 0u);
    EXPECT_NEAR(UvArea(s.mesh), area0, 1e-4 * area0);
    const auto centre1 = BoxCentre(s.mesh);
    EXPECT_NEAR(centre1[0], centre0[0], 1e-5);
    EXPECT_NEAR(centre1[1], centre0[1], 1e-5);
    const double straight = StripStraightness(s, s.mesh.uvs);
    RecordProperty("straightness", std::to_string(straight));
    EXPECT_LE(straight, c.maxStraightness) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Shapes, StraightenShapes,
                         ::testing::Values(ShapeCase{"strip", StripKind::Straight, 24, 3, 0.01, 0, 0},
                                           ShapeCase{"curved", StripKind::Curved, 24, 3, 0.01, 0, 0},
                                           ShapeCase{"s", StripKind::S, 32, 3, 0.01, 0, 0},
                                           ShapeCase{"notch", StripKind::Notch, 24, 2, 0.5, 1, 0},
                                           ShapeCase{"hole", StripKind::Hole, 24, 3, 0.5, 0, 1},
                                           ShapeCase{"fan", StripKind::FanCap, 24, 2, 0.5, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
