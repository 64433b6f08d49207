// The default seam strategy on a hard-surface model subdivided at its
// midpoints: faces whose normal is rounding noise get charts of their own,
// as the coarse model's hard-surface creases part them.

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
// Corners from column `bumpsFrom` on are raised into bumps, so that the
// grid is a plated model, not one plane.
TriangleSoup FarGridSoup(int n, int column, double far, double thin, std::vector<int>* thinOf, int bumpsFrom) {
    TriangleSoup m;
    auto xAt = [&](int i) { return far + (i <= column ? double(i) : double(i - 1) + thin); };
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            m.pos.push_back(float(xAt(i)));
            m.pos.push_back(float(far + j));
            m.pos.push_back(i > bumpsFrom ? float(0.3 * std::sin(0.9 * i) * std::cos(1.3 * j) + 0.05 * ((7 * i + 3 * j) % 5))
                                          : 0.0f);
        }
    auto v = [&](int i, int j) { return int32_t(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            m.tris.push_back({v(i, j), v(i + 1, j), v(i + 1, j + 1)});
            m.tris.push_back({v(i, j), v(i + 1, j + 1), v(i, j + 1)});
            thinOf->push_back(i == column);
            thinOf->push_back(i == column);
        }
    return m;
}

SharedMesh FarGridWithThinColumn(int n, int column, double far, double thin, std::vector<int>* thinOf) {
    const TriangleSoup m = FarGridSoup(n, column, far, thin, thinOf, n);
    return MakeMesh(m.pos, m.tris);
}

// The far grid, plated up to column 16 and bumpy beyond, subdivided twice
// at its midpoints (above 25,000 faces from n = 28): `thinOf` per child.
SharedMesh FarGridRung(int n, int column, double far, double thin, std::vector<int>* thinOf) {
    std::vector<int> coarse;
    const TriangleSoup rung = MidpointSubdivided(MidpointSubdivided(FarGridSoup(n, column, far, thin, &coarse, 16)));
    for (const int c : coarse) thinOf->insert(thinOf->end(), 16, c);
    return MakeMesh(rung.pos, rung.tris);
}

void RunAutomatic(SharedMesh& mesh, SelectionState& sel) {
    mesh.seams.assign(mesh.E, 0);
    AutoSeamConfig cfg;
    cfg.mode = AutoSeamMode::SmartAuto;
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
    // At 800 a float step is 2^-14 (6e-5): the column is 4 steps wide, its
    // children one, and their normals are noise; at 0.01 wide they are
    // plain thin ones. Both rungs are plated models: the run is hard-surface.
    SharedMesh mesh = FarGridRung(28, 5, 800.0, 0x1p-12, &thin);
    ASSERT_GE(mesh.P, 25000u);
    SelectionState sel;
    RunAutomatic(mesh, sel);
    size_t thinCharts = 0;
    for (const std::vector<uint32_t>& island : sel.island_polys) {
        size_t inThin = 0;
        for (const uint32_t f : island) inThin += thin[f] != 0;
        EXPECT_TRUE(inThin == 0 || inThin == island.size()) << inThin << " of " << island.size() << " faces thin";
        thinCharts += inThin != 0;
    }
    EXPECT_GE(thinCharts, 1u);

    // The 0.01 column's faces share their plate's island.
    std::vector<int> plain;
    SharedMesh fair = FarGridRung(28, 5, 800.0, 0.01, &plain);
    SelectionState fairSel;
    RunAutomatic(fair, fairSel);
    for (const std::vector<uint32_t>& island : fairSel.island_polys) {
        size_t inThin = 0;
        for (const uint32_t f : island) inThin += plain[f] != 0;
        EXPECT_TRUE(inThin == 0 || inThin < island.size()) << inThin << " thin faces alone";
    }
}
