// The default seam strategy on dense meshes (the organic runs): faces whose
// normal is rounding noise get charts of their own, as the hard-surface
// runs of a coarse mesh part them.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/seams/auto_seamer.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/zidarozu/zidarozu_prepared.h"

using namespace seam_test;
namespace vd = vadura_didaru;

namespace {

// A flat grid of n x n unit squares far from the origin (x and y about
// `far`) with one column of squares only `thin` wide: where `thin` is below
// the coordinates' float steps its triangles have normals of rounding noise.
// `thinOf` gets per triangle 1 for that column.
SharedMesh FarGridWithThinColumn(int n, int column, double far, double thin, std::vector<int>* thinOf) {
    std::vector<float> pos;
    auto xAt = [&](int i) { return far + (i <= column ? double(i) : double(i - 1) + thin); };
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            pos.push_back(float(xAt(i)));
            pos.push_back(float(far + j));
            pos.push_back(0.0f);
        }
    PolyList polys;
    auto v = [&](int i, int j) { return int32_t(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            polys.push_back({v(i, j), v(i + 1, j), v(i + 1, j + 1)});
            polys.push_back({v(i, j), v(i + 1, j + 1), v(i, j + 1)});
            thinOf->push_back(i == column);
            thinOf->push_back(i == column);
        }
    return MakeMesh(pos, polys);
}

void RunOrganic(SharedMesh& mesh, SelectionState& sel) {
    mesh.seams.assign(mesh.E, 0);
    AutoSeamConfig cfg;
    cfg.mode = AutoSeamMode::Organic;
    cfg.autoUnwrap = false;
    cfg.autoPack = false;
    testing::internal::CaptureStdout();
    AutoSeamer::GenerateSeams(mesh, sel, cfg, nullptr, nullptr);
    testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(ZidarOZUSlivers, NormalsOfRoundingNoiseAreMarked) {
    // One float step at 800 is 2^-14: a column that thin has normals of
    // noise; one 0.01 wide is thin but its normals hold.
    AutoSeamConfig cfg;
    cfg.mode = AutoSeamMode::Organic;
    std::vector<int> thin;
    Prepared p(FarGridWithThinColumn(12, 5, 800.0, 0x1p-14, &thin), cfg);
    ASSERT_EQ(p.s.roundedNormal.size(), size_t(p.s.F));
    for (uint32_t f = 0; f < p.s.F; ++f) EXPECT_EQ(p.s.roundedNormal[f], thin[f]) << f;
    std::vector<int> plain;
    Prepared q(FarGridWithThinColumn(12, 5, 800.0, 0.01, &plain), cfg);
    for (uint32_t f = 0; f < q.s.F; ++f) EXPECT_EQ(q.s.roundedNormal[f], 0) << f;
    // Near the origin the same one-step column is a thousand steps high.
    std::vector<int> near;
    Prepared r(FarGridWithThinColumn(12, 5, 0.0, 0x1p-14, &near), cfg);
    for (uint32_t f = 0; f < r.s.F; ++f) EXPECT_EQ(r.s.roundedNormal[f], 0) << f;
}

TEST(ZidarOZUSlivers, RoundedSliversGetChartsOfTheirOwn) {
    std::vector<int> thin;
    // At 800 a float step is 2^-14 (6e-5): the column's triangles, one step
    // high, have normals of noise; at 0.01 wide they are plain thin ones.
    SharedMesh mesh = FarGridWithThinColumn(12, 5, 800.0, 0x1p-14, &thin);
    SelectionState sel;
    RunOrganic(mesh, sel);
    size_t thinCharts = 0;
    for (const std::vector<uint32_t>& island : sel.island_polys) {
        size_t inThin = 0;
        for (const uint32_t f : island) inThin += thin[f] != 0;
        EXPECT_TRUE(inThin == 0 || inThin == island.size()) << inThin << " of " << island.size() << " faces thin";
        thinCharts += inThin != 0;
    }
    EXPECT_GE(thinCharts, 1u);

    std::vector<int> plain;
    SharedMesh fair = FarGridWithThinColumn(12, 5, 800.0, 0.01, &plain);
    SelectionState fairSel;
    RunOrganic(fair, fairSel);
    EXPECT_EQ(fairSel.island_polys.size(), 1u);
}
