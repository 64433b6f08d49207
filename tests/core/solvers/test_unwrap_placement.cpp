// The unwrap's passes over every island that take a large island's face
// runs on the whole team (its old layout's measure, the new layout's size
// and place, the holed islands' border walks, the flattenings' checks)
// give what one pass over each island gives, whatever the team.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/conformal_unwrap_internal.h"
#include "core/solvers/unwrap/crowded_openings.h"
#include "core/solvers/unwrap/face_runs.h"
#include "core/solvers/unwrap/flattening_parted.h"
#include "tests/support/mesh_builders.h"
#include "tests/support/omp_team.h"

using namespace plyra::test;

namespace {

// The seams `cut(mesh, hem)` leaves on copies of `start` (each with its
// own structure of `islands` islands) on teams of 1, 3 and 8, every team's
// expected to match the first's; empty where a structure was not built.
template <class Cut>
std::vector<uint8_t> SeamsOnEveryTeam(const SharedMesh& start, uint32_t islands, Cut&& cut) {
    std::vector<uint8_t> first;
    for (int team : {1, 3, 8}) {
        SCOPED_TRACE(team);
        const TeamOf threads(team);
        SharedMesh m = start;
        HalfEdgeMesh hem;
        EXPECT_TRUE(hem.Build(m, {}, false, 0.001f));
        EXPECT_EQ(hem.islandCount, islands);
        if (hem.islandCount != islands) return {};
        cut(m, hem);
        if (first.empty()) {
            first = m.seams;
        } else {
            EXPECT_EQ(first, m.seams);
        }
    }
    return first;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A 190 x 190 triangulated sheet (72,200 faces: five face runs), laid out
// as its own plan at 0.3 per unit, beside two small sheets laid out at
// other scales and places: three islands.
SharedMesh ThreeSheets() {
    Builder b;
    AddGrid(b, GridPatch{.nx = 190, .ny = 190, .cell = 0.01, .bend = 0.3, .uvScale = 0.3, .triangulate = true});
    AddGrid(b, GridPatch{.nx = 20, .ny = 10, .ox = 5.0, .cell = 0.05, .uvScale = 2.0, .uvOffU = 3.0, .uvOffV = -1.0});
    AddGrid(b, GridPatch{.nx = 5, .ny = 5, .ox = 9.0, .cell = 0.2, .uvScale = 0.05, .uvOffU = -2.0, .uvOffV = 4.0,
                         .triangulate = true});
    return Finish(b);
}

struct IslandSums {
    double area3d = 0.0, uvArea = 0.0, minU = 1e300, maxU = -1e300, minV = 1e300, maxV = -1e300;
};

// One pass over an island's faces in their list's order.
IslandSums SumIsland(const SharedMesh& m, const HalfEdgeMesh& hem, uint32_t island) {
    IslandSums s;
    for (uint32_t f : hem.GetIslandFaces(island)) {
        const uint32_t first = hem.faces[f].firstHalfEdge;
        double a3 = 0.0, au = 0.0;
        MeasurePolygonAreas(m, f, first, &a3, &au);
        s.area3d += a3;
        s.uvArea += au;
        for (uint32_t k = 0; k < hem.faces[f].halfEdgeCount; ++k) {
            const double u = m.uvs[2ull * (first + k)], v = m.uvs[2ull * (first + k) + 1];
            s.minU = std::min(s.minU, u);
            s.maxU = std::max(s.maxU, u);
            s.minV = std::min(s.minV, v);
            s.maxV = std::max(s.maxV, v);
        }
    }
    return s;
}

}  // namespace

TEST(UnwrapPlacement, EveryIslandIsMeasuredScaledAndPlacedAsAloneWhateverTheTeam) {
    const SharedMesh start = ThreeSheets();
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 3u);
    uint32_t large = 0;
    for (uint32_t i = 1; i < 3; ++i)
        if (hem.GetIslandFaces(i).size() > hem.GetIslandFaces(large).size()) large = i;
    ASSERT_GT(vesk_uv::FaceRuns(hem.GetIslandFaces(large).size()), 1u);
    std::vector<IslandSums> before(3);
    for (uint32_t i = 0; i < 3; ++i) before[i] = SumIsland(start, hem, i);
    double total3d = 0.0;
    for (const IslandSums& s : before) total3d += s.area3d;
    std::vector<float> first;
    for (int team : {1, 3, 8}) {
        SCOPED_TRACE(team);
        const TeamOf threads(team);
        SharedMesh m = start;
        UnwrapFootprints fp;
        MeasureIslandFootprints(m, hem, false, {}, {}, {}, fp);
        ASSERT_EQ(fp.islands.size(), 3u);
        for (uint32_t i = 0; i < 3; ++i) {
            // The footprint is the one pass's, bit for bit for the small
            // islands; the large one's sums are joined over its runs.
            EXPECT_NEAR(fp.islands[i].area3d, before[i].area3d, 1e-12 * before[i].area3d);
            EXPECT_NEAR(fp.islands[i].uvArea, before[i].uvArea, 1e-12 * before[i].uvArea);
            EXPECT_EQ(fp.islands[i].centerU, 0.5 * (before[i].minU + before[i].maxU));
            EXPECT_EQ(fp.islands[i].centerV, 0.5 * (before[i].minV + before[i].maxV));
        }
        RescaleAndPlaceIslands(m, hem, fp, false, SmartBleedConfig{});
        // Each island at the one scale the whole takes (0.65 of the tile
        // over the 3D area), around the centre it had: every corner moved.
        const double k = 0.65 / total3d;
        for (uint32_t i = 0; i < 3; ++i) {
            const IslandSums after = SumIsland(m, hem, i);
            EXPECT_NEAR(after.uvArea / after.area3d, k, 1e-5 * k) << "island " << i;
            EXPECT_NEAR(0.5 * (after.minU + after.maxU), 0.5 * (before[i].minU + before[i].maxU), 1e-5);
            EXPECT_NEAR(0.5 * (after.minV + after.maxV), 0.5 * (before[i].minV + before[i].maxV), 1e-5);
        }
        if (first.empty()) {
            first = m.uvs;
        } else {
            EXPECT_TRUE(SameBits(first, m.uvs));
        }
    }
}

TEST(UnwrapPlacement, HoledIslandsAreOpenedTheSameWhateverTheTeam) {
    // A bent 200 x 200 sheet with two holes (more than four face runs), a
    // bent 30 x 30 one with two holes and a bent 30 x 30 one without.
    auto holes = [](int n, std::vector<std::pair<int, int>> at) {
        std::vector<int> skip;
        for (auto [x, y] : at)
            for (int j = y; j < y + 3; ++j)
                for (int i = x; i < x + 3; ++i) skip.push_back(j * n + i);
        return skip;
    };
    Builder b;
    AddGrid(b, GridPatch{.nx = 200, .ny = 200, .cell = 0.01, .bend = 8.0, .uvScale = 0.5, .triangulate = true,
                         .skip = holes(200, {{50, 60}, {140, 120}})});
    AddGrid(b, GridPatch{.nx = 30, .ny = 30, .ox = 5.0, .cell = 0.05, .bend = 2.0, .uvScale = 0.5, .triangulate = true,
                         .skip = holes(30, {{8, 8}, {20, 18}})});
    AddGrid(b, GridPatch{.nx = 30, .ny = 30, .ox = 9.0, .cell = 0.05, .bend = 2.0, .uvScale = 0.5,
                         .triangulate = true});
    const SharedMesh start = Finish(b);
    const std::vector<uint8_t> first = SeamsOnEveryTeam(start, 3, [](SharedMesh& m, const HalfEdgeMesh& hem) {
        const vesk_uv::CrowdedOpenings opened = vesk_uv::OpenHoledIslands(m, hem, 500);
        // Both holed sheets open; the plain one keeps its seams.
        EXPECT_EQ(opened.islands, 2u);
        EXPECT_GT(opened.edges, 0u);
    });
    ASSERT_FALSE(first.empty());
    // The plain sheet's edges (those of its vertices) hold no seam.
    SharedMesh m = start;
    m.seams = first;
    const uint32_t plainFrom = 201 * 201 + 31 * 31;
    for (uint32_t e = 0; e < m.E; ++e) {
        const int32_t a = (*m.edges)[2 * e], c = (*m.edges)[2 * e + 1];
        if (uint32_t(std::min(a, c)) >= plainFrom) {
            EXPECT_EQ(m.seams[e], 0) << "edge " << e;
        }
    }
}

TEST(UnwrapPlacement, FlatteningsAreCheckedAndPartedTheSameWhateverTheTeam) {
    // Three large sheets (one of five face runs), the middle one's layout
    // turned over and crushed to a hundredth in its half above the middle
    // row, and a small one: only that sheet is parted, and every team gives
    // the same seams.
    Builder b;
    AddGrid(b, GridPatch{.nx = 190, .ny = 190, .cell = 0.01, .bend = 0.2, .uvScale = 0.5, .triangulate = true});
    Builder folded;
    AddGrid(folded, GridPatch{.nx = 100, .ny = 100, .cell = 0.01, .bend = 0.2, .uvScale = 0.5, .triangulate = true});
    for (size_t l = 0; 2 * l + 1 < folded.uvs.size(); ++l)
        if (folded.uvs[2 * l + 1] > 0.25f) folded.uvs[2 * l + 1] = 0.25f - 0.01f * (folded.uvs[2 * l + 1] - 0.25f);
    Builder moved;
    moved.Append(folded);
    for (size_t v = 0; 3 * v < moved.pos.size(); ++v) moved.pos[3 * v] += 5.0f;
    b.Append(moved);
    AddGrid(b, GridPatch{.nx = 70, .ny = 70, .ox = 9.0, .cell = 0.01, .uvScale = 0.5, .triangulate = true});
    AddGrid(b, GridPatch{.nx = 10, .ny = 10, .ox = 12.0, .cell = 0.05, .uvScale = 0.5});
    const SharedMesh start = Finish(b);
    const std::vector<uint8_t> first = SeamsOnEveryTeam(start, 4, [](SharedMesh& m, const HalfEdgeMesh& hem) {
        const vesk_uv::CrushedCutReport r = vesk_uv::PartCrushedFlattenings(m, hem, 5000, nullptr);
        // The three sheets of at least two pieces' faces are looked at, on
        // every team.
        EXPECT_EQ(r.tried, 3u);
        // The turned-over, crushed sheet is parted; the open ones are not.
        EXPECT_EQ(r.islands, 1u);
        EXPECT_GT(r.edges, 0u);
    });
    ASSERT_FALSE(first.empty());
    // Only the turned-over sheet's edges hold new seams.
    SharedMesh m = start;
    const uint32_t foldedFrom = 191 * 191, foldedTo = foldedFrom + 101 * 101;
    for (uint32_t e = 0; e < m.E; ++e) {
        const int32_t a = (*m.edges)[2 * e], c = (*m.edges)[2 * e + 1];
        const uint32_t lo = uint32_t(std::min(a, c));
        if (lo < foldedFrom || lo >= foldedTo) {
            EXPECT_EQ(first[e], m.seams[e]) << "edge " << e;
        }
    }
}
