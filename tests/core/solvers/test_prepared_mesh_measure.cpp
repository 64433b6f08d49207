#include "core/solvers/foldover/prepared_mesh_measure.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/selection/selection_state.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;
using vesk_uv::FoldoverRepairResult;
using vesk_uv::PreparedMeshMeasure;

namespace {

void ExpectSameFigures(const FoldoverRepairResult& got, const FoldoverRepairResult& want, const std::string& what) {
    EXPECT_EQ(std::memcmp(&got.distortion_pct, &want.distortion_pct, sizeof(float)), 0)
        << what << ": " << got.distortion_pct << " vs " << want.distortion_pct;
    EXPECT_EQ(got.flips_before, want.flips_before) << what;
    EXPECT_EQ(got.flips_after, want.flips_after) << what;
    EXPECT_EQ(got.total_tris, want.total_tris) << what;
    EXPECT_EQ(got.pos_area_tris, want.pos_area_tris) << what;
    EXPECT_EQ(got.neg_area_tris, want.neg_area_tris) << what;
    EXPECT_EQ(got.inverted_islands, want.inverted_islands) << what;
    EXPECT_EQ(got.island_count, want.island_count) << what;
    EXPECT_EQ(got.flipped_polys, want.flipped_polys) << what;
}

// Eight grid islands, one of them beyond four runs of triangles, each
// stretched its own way, a few corners folded over; island 2's upper rows
// lifted in v without a seam: only its UVs cut it in two.
// Without `large`, island 5 is as small as the others.
constexpr int kIslands = 8, kLarge = 5, kCut = 2;
bool g_large = true;
int GridNx(int k) { return k == kLarge && g_large ? 200 : 8 + k; }
int GridNy(int k) { return k == kLarge && g_large ? 170 : 6 + k; }
uint32_t FirstPoly(int k) {
    uint32_t p = 0;
    for (int i = 0; i < k; ++i) p += uint32_t(GridNx(i) * GridNy(i));
    return p;
}
// Shifts island kCut's upper half in v.
void LiftCutRows(SharedMesh& m, float dv) {
    const auto off = PolyOffsets(m);
    const uint32_t nx = uint32_t(GridNx(kCut)), ny = uint32_t(GridNy(kCut));
    for (uint32_t q = nx * (ny / 2); q < nx * ny; ++q)
        for (uint32_t k = 0; k < 4; ++k) m.uvs[2 * (off[FirstPoly(kCut) + q] + k) + 1] += dv;
}

SharedMesh Islands(bool large) {
    g_large = large;
    Builder b;
    for (int k = 0; k < kIslands; ++k)
        AddGrid(b, {.nx = GridNx(k), .ny = GridNy(k), .ox = 300.0 * k, .oy = 0, .cell = 1.0, .uvScale = 0.01,
                    .uvOffU = 3.0 * k, .uvOffV = 0});
    SharedMesh m = Finish(b);
    for (size_t l = 0; 2 * l < m.uvs.size(); ++l) {
        const float k = std::floor(m.uvs[2 * l] / 3.0f);
        m.uvs[2 * l] = 3.0f * k + (m.uvs[2 * l] - 3.0f * k) * (1.0f + 0.1f * k);
    }
    const auto off = PolyOffsets(m);
    for (uint32_t p = 0; p < m.P; p += 131) m.uvs[2 * off[p]] += 0.03f;
    LiftCutRows(m, 0.5f);
    return m;
}

SelectionState IslandsOf(const SharedMesh& m) {
    SelectionState s;
    s.BuildTopology(m, false);
    s.RebuildUVIslands(m, false);
    return s;
}

}  // namespace

// The graph built before a relax serves the measure after it, with the
// figures of a measure made afresh, at any thread count.
TEST(PreparedMeshMeasure, ARelaxedMeshGivesTheFreshFigures) {
    SharedMesh m = Islands(true);
    PreparedMeshMeasure prepared;
    ASSERT_TRUE(prepared.Prepare(m));
    SelectionState s = IslandsOf(m);
    ASSERT_EQ(s.island_polys.size(), size_t(kIslands + 1));
    // Small islands relaxed (the large one is measured in runs, as before).
    std::vector<uint32_t> relaxed;
    for (int k : {0, 1, 4, 6}) relaxed.push_back(s.poly_island[FirstPoly(k)]);
    ASSERT_TRUE(ConformalUnwrapper::RelaxIslandsInPlace(m, s, relaxed, 4, nullptr, false, nullptr, nullptr));
    const FoldoverRepairResult want = vesk_uv::EvaluateMeshDistortionAndFlips(m, nullptr);
    ASSERT_GT(want.flips_after, 0u);
    const int before = omp_get_max_threads();
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        bool reused = false;
        ExpectSameFigures(prepared.Measure(m, &reused), want, "threads " + std::to_string(threads));
        EXPECT_TRUE(reused) << threads;
    }
    omp_set_num_threads(before);
}

// Where the new UVs change the wedging, or the mesh is another, the measure
// builds its own graph: the figures are still the fresh ones.
TEST(PreparedMeshMeasure, AChangedWedgingOrMeshIsMeasuredAfresh) {
    struct Case {
        std::string name;
        std::function<void(SharedMesh&)> change;
        bool reused;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](SharedMesh&) {}, true},
        {"one island slid", [](SharedMesh& m) {
             for (size_t l = 0; 2 * l < m.uvs.size(); ++l)
                 if (m.uvs[2 * l] >= 21.0f) m.uvs[2 * l + 1] += 0.25f;
         }, true},
        {"the cut island's halves slid further apart", [](SharedMesh& m) { LiftCutRows(m, 0.25f); }, true},
        {"two islands' corners made to meet", [](SharedMesh& m) { LiftCutRows(m, -0.5f); }, false},
        {"one corner torn from its wedge", [](SharedMesh& m) { m.uvs[2 * 40] += 0.05f; }, false},
        {"a seam cut", [](SharedMesh& m) { m.seams[7] = 1; }, false},
        {"the geometry edited", [](SharedMesh& m) {
             m.EditTopology()->positions[0] += 0.5f;
             m.SealTopology();
         }, false},
    };
    for (const Case& c : cases) {
        SharedMesh m = Islands(false);
        PreparedMeshMeasure prepared;
        ASSERT_TRUE(prepared.Prepare(m));
        const FoldoverRepairResult start = vesk_uv::EvaluateMeshDistortionAndFlips(m, nullptr);
        c.change(m);
        const FoldoverRepairResult want = vesk_uv::EvaluateMeshDistortionAndFlips(m, nullptr);
        bool reused = !c.reused;
        ExpectSameFigures(prepared.Measure(m, &reused), want, c.name);
        EXPECT_EQ(reused, c.reused) << c.name;
        if (c.name == "two islands' corners made to meet") {
            EXPECT_LT(want.island_count, start.island_count);
        }
    }
    // Nothing prepared: a fresh measure.
    SharedMesh m = Islands(false);
    PreparedMeshMeasure none;
    bool reused = true;
    ExpectSameFigures(none.Measure(m, &reused), vesk_uv::EvaluateMeshDistortionAndFlips(m, nullptr), "unprepared");
    EXPECT_FALSE(reused);
    // A mesh with nothing to measure prepares nothing.
    EXPECT_FALSE(none.Prepare(SharedMesh{}));
    EXPECT_FALSE(none.Prepared());
}
