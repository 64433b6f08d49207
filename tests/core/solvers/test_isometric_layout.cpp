// The isometry test over a whole layout: true only when every island lies
// at the isometric floor, whichever island is not, small or large, and
// wherever in a large island's faces the distortion lies; the same verdict
// on any team.

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/conformal_unwrap_internal.h"
#include "core/solvers/unwrap/face_runs.h"
#include "tests/support/mesh_builders.h"
#include "tests/support/omp_team.h"

using namespace plyra::test;

namespace {

constexpr double kFloor = 1e-7;

struct SheetAt {
    int w, h;
    float x0;
    uint32_t firstVertex = 0, firstLoop = 0;
};

// Flat sheets of unit quads side by side, each an island of its own, laid
// out as they lie (the identity: an exact isometry).
SharedMesh Sheets(std::vector<SheetAt>& sheets) {
    std::vector<float> pos;
    PolyList polys;
    uint32_t loops = 0;
    for (SheetAt& s : sheets) {
        s.firstVertex = uint32_t(pos.size() / 3);
        s.firstLoop = loops;
        for (int j = 0; j <= s.h; ++j)
            for (int i = 0; i <= s.w; ++i) pos.insert(pos.end(), {s.x0 + float(i), float(j), 0.0f});
        auto at = [&](int i, int j) { return int32_t(s.firstVertex + uint32_t(j * (s.w + 1) + i)); };
        for (int j = 0; j < s.h; ++j)
            for (int i = 0; i < s.w; ++i) {
                polys.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
                loops += 4;
            }
    }
    SharedMesh m = MakeMesh(pos, polys, std::vector<float>(2 * size_t(loops), 0.0f));
    for (uint32_t l = 0; l < m.L; ++l) {
        const int32_t v = (*m.loop_verts)[l];
        m.uvs[2 * l] = (*m.positions)[3 * size_t(v)];
        m.uvs[2 * l + 1] = (*m.positions)[3 * size_t(v) + 1];
    }
    return m;
}

// Moves the UV of every corner at vertex (i, j) of sheet s.
void MoveCorners(SharedMesh& m, const SheetAt& s, int i, int j, float du, float dv) {
    const int32_t v = int32_t(s.firstVertex + uint32_t(j * (s.w + 1) + i));
    for (uint32_t l = 0; l < m.L; ++l)
        if ((*m.loop_verts)[l] == v) {
            m.uvs[2 * l] += du;
            m.uvs[2 * l + 1] += dv;
        }
}

bool IsometricOnTeams(const SharedMesh& m, bool expected) {
    HalfEdgeMesh hem;
    if (!hem.Build(m, {}, true, 0.001f)) return false;
    bool all = true;
    for (int team : {1, 3, 8}) {
        const TeamOf t(team);
        const bool got = LayoutIsIsometric(m, hem, kFloor);
        EXPECT_EQ(got, expected) << "team " << team;
        all = all && got == expected;
    }
    return all;
}

}  // namespace

TEST(IsometricLayout, EveryIslandIsJudgedSmallOrLargeAndEveryRunOfALargeOne) {
    // Two sheets of several face runs each (260 x 260 quads: five runs) and
    // three small ones of one run.
    std::vector<SheetAt> sheets = {{12, 9, 0.0f}, {260, 260, 20.0f}, {10, 10, 300.0f}, {260, 260, 320.0f},
                                   {7, 11, 600.0f}};
    ASSERT_GT(vesk_uv::FaceRuns(260 * 260), 4u);
    ASSERT_EQ(vesk_uv::FaceRuns(12 * 9), 1u);
    const SharedMesh laidOut = Sheets(sheets);
    {
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(laidOut, {}, true, 0.001f));
        ASSERT_EQ(hem.islandCount, 5u);
    }
    EXPECT_TRUE(IsometricOnTeams(laidOut, true));

    // One small island bent out of its isometry, the others at it.
    {
        SharedMesh m = laidOut;
        MoveCorners(m, sheets[2], 5, 5, 0.3f, 0.1f);
        EXPECT_TRUE(IsometricOnTeams(m, false)) << "small island";
    }
    // The small islands at their isometry: a large island decides, the
    // first or the second, in its first face run or its last.
    struct Where {
        size_t sheet;
        int i, j;
    };
    for (const Where& w : {Where{1, 1, 1}, Where{1, 258, 259}, Where{3, 2, 1}, Where{3, 259, 259},
                           Where{3, 130, 130}}) {
        SharedMesh m = laidOut;
        MoveCorners(m, sheets[w.sheet], w.i, w.j, 0.25f, -0.2f);
        EXPECT_TRUE(IsometricOnTeams(m, false)) << "sheet " << w.sheet << " at " << w.i << ", " << w.j;
    }
    // A uniform scale is no distortion: each island is judged at its own 3D
    // area.
    {
        SharedMesh m = laidOut;
        for (float& c : m.uvs) c *= 0.5f;
        EXPECT_TRUE(IsometricOnTeams(m, true)) << "scaled";
    }
    // A triangle turned over in the last sheet's last run.
    {
        SharedMesh m = laidOut;
        MoveCorners(m, sheets[3], 259, 259, 2.5f, 2.5f);
        EXPECT_TRUE(IsometricOnTeams(m, false)) << "turned over";
    }
}
