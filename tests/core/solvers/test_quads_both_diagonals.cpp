// Quads laid out for every host: a host application, a renderer or a game
// engine may cut a quad along either diagonal, so a quad whose four corner
// triangles face its way in 3D must be convex in UV. The program's check
// and the independent judge both refuse a quad that the other diagonal
// would turn over, the check's mending straightens it where it lies, and
// the relax keeps convex quads convex.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/quad_both_diagonals.h"
#include "core/selection/selection_state.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/island_guarantee.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/judge_mesh_layout.h"
#include "tests/support/mesh_builders.h"
#include "tests/support/real_mesh_loader.h"

using namespace plyra::test;

namespace {

HalfEdgeMesh IslandsOf(const SharedMesh& m) {
    HalfEdgeMesh hem;
    EXPECT_TRUE(hem.Build(m, {}, true, 1e-6f));
    return hem;
}

// One quad with its corners at `p` (x, y, z each) and UVs `uv`, cut along
// corners 0-2.
SharedMesh OneQuad(const std::vector<float>& p, const std::vector<float>& uv) {
    Builder b;
    for (int k = 0; k < 4; ++k) b.AddVertex(p[3 * k], p[3 * k + 1], p[3 * k + 2]);
    b.polys = {{0, 1, 2, 3}};
    b.uvs = uv;
    SharedMesh m = Finish(b);
    MeshTopology3D* t = m.EditTopology();
    t->quad_split = {0};
    m.SealTopology();
    return m;
}

const std::vector<float> kSquare = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};

}  // namespace

TEST(QuadsBothDiagonals, CheckAndJudgeRefuseAQuadTheOtherCutTurnsOver) {
    struct Case {
        const char* what;
        std::vector<float> positions, uvs;
        bool bent;
    };
    // Corner 2 pulled in past the 1-3 diagonal: both triangles of the
    // program's cut (along 0-2) still run counter-clockwise, the other
    // cut's (1, 2, 3) does not.
    const std::vector<float> pulledIn = {0, 0, 1, 0, 0.4f, 0.4f, 0, 1};
    const Case cases[] = {
        {"convex", kSquare, {0, 0, 1, 0, 1, 1, 0, 1}, false},
        {"bent under the other cut", kSquare, pulledIn, true},
        // A quad folded across its 0-2 diagonal in 3D (non-planar but each
        // corner triangle facing its way) is sound under both cuts.
        {"bent, non-planar quad", {0, 0, 0, 1, 0, 0.3f, 1, 1, 0, 0, 1, 0.3f}, pulledIn, true},
        // A dart in 3D: its corner 2 is reflex, so the host's other cut is
        // turned over in 3D already and no layout can help it.
        {"dart in 3D", {0, 0, 0, 1, 0, 0, 0.4f, 0.4f, 0, 0, 1, 0}, pulledIn, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SharedMesh m = OneQuad(c.positions, c.uvs);
        const HalfEdgeMesh hem = IslandsOf(m);
        ASSERT_EQ(hem.islandCount, 1u);
        const vesk_uv::StoredIslandVerdict own = vesk_uv::CheckStoredIsland(m, hem, 0, true);
        EXPECT_EQ(own.flipped, 0u);
        EXPECT_EQ(own.bentQuads, c.bent ? 1u : 0u);
        EXPECT_EQ(own.Valid(), !c.bent);
        EXPECT_EQ(vesk_uv::CountInvalidIslands(m, hem), c.bent ? 1u : 0u);
        const plyra::judge::LayoutVerdict v = plyra::judge::JudgeMeshLayout(m, 0);
        EXPECT_EQ(v.flipped, 0u);
        EXPECT_EQ(v.otherDiagonalFlips, c.bent ? 1u : 0u);
        EXPECT_EQ(v.invalidIslands, c.bent ? 1u : 0u);
    }
}

TEST(QuadsBothDiagonals, MendingStraightensABentQuadWhereItLies) {
    // A flat 6 x 6 quad grid laid out as itself, but for one inner corner
    // pushed along a diagonal so that one quad is bent (its own cut still
    // counter-clockwise). The check's mending straightens it without a
    // cut, and corners away from it keep their bits.
    Builder b;
    const int n = 6;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) b.AddVertex(x, y, 0.0);
    auto id = [&](int x, int y) { return int32_t(y * (n + 1) + x); };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) b.polys.push_back({id(x, y), id(x + 1, y), id(x + 1, y + 1), id(x, y + 1)});
    const int32_t moved = id(3, 3);
    for (const auto& poly : b.polys)
        for (int32_t v : poly) {
            float u = 0.1f * float(v % (n + 1)), w = 0.1f * float(v / (n + 1));
            if (v == moved) {
                u -= 0.065f;
                w -= 0.065f;
            }
            b.uvs.push_back(u);
            b.uvs.push_back(w);
        }
    SharedMesh m = Finish(b);
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    const vesk_uv::StoredIslandVerdict before = vesk_uv::CheckStoredIsland(m, hem, 0);
    ASSERT_EQ(before.flipped, 0u);
    ASSERT_GT(before.bentQuads, 0u);
    ASSERT_GT(plyra::judge::JudgeMeshLayout(m, 0).otherDiagonalFlips, 0u);
    const std::vector<float> uvsBefore = m.uvs;
    const vesk_uv::IslandGuaranteeReport r = vesk_uv::EnsureValidIslands(m, hem, {}, {}, nullptr);
    EXPECT_EQ(r.failedAtFirst, 1u);
    EXPECT_EQ(r.cutIslands, 0u);
    EXPECT_EQ(r.invalid, 0u);
    EXPECT_EQ(vesk_uv::CheckStoredIsland(m, hem, 0).bentQuads, 0u);
    const plyra::judge::LayoutVerdict v = plyra::judge::JudgeMeshLayout(m, 0);
    EXPECT_EQ(v.otherDiagonalFlips, 0u);
    EXPECT_EQ(v.flipped + v.collapsed, 0u);
    // The grid's border is no part of the mend.
    for (uint32_t l = 0; l < m.L; ++l) {
        const int32_t v3 = (*m.loop_verts)[l];
        const int x = v3 % (n + 1), y = v3 / (n + 1);
        if (x == 0 || y == 0 || x == n || y == n) {
            EXPECT_EQ(std::memcmp(&m.uvs[2 * l], &uvsBefore[2 * l], 2 * sizeof(float)), 0);
        }
    }
}

TEST(QuadsBothDiagonals, RelaxKeepsConvexQuadsConvex) {
    // Kite-shaped quads (a fan of long thin quads about one corner, each
    // with a wide corner) start convex but squeezed; the relax pulls them
    // towards their 3D shape, which is convex, and on the way must never
    // bend one.
    Builder b;
    const int sectors = 24;
    const int32_t centre = b.AddVertex(0, 0, 0.4);
    std::vector<int32_t> rim, mid;
    for (int k = 0; k <= sectors; ++k) {
        const double a = 2.5 * double(k) / sectors;
        rim.push_back(b.AddVertex(2.0 * std::cos(a), 2.0 * std::sin(a), 0.0));
        mid.push_back(b.AddVertex(1.0 * std::cos(a + 0.05), 1.0 * std::sin(a + 0.05), 0.25));
    }
    for (int k = 0; k < sectors; ++k) {
        b.polys.push_back({centre, mid[k], mid[k + 1]});
        b.polys.push_back({mid[k], rim[k], rim[k + 1], mid[k + 1]});
    }
    SharedMesh m = Finish(b);
    // Start: the 3D layout seen from above, squeezed along x.
    for (uint32_t l = 0; l < m.L; ++l) {
        const float* p = &(*m.positions)[3 * (*m.loop_verts)[l]];
        m.uvs[2 * l] = 0.3f * p[0];
        m.uvs[2 * l + 1] = p[1];
    }
    const HalfEdgeMesh hem = IslandsOf(m);
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_EQ(vesk_uv::CheckStoredIsland(m, hem, 0).bentQuads, 0u);
    SlimOptimizer o;
    o.params.autoUntangle = false;
    o.Initialize(m, {});
    ASSERT_TRUE(o.initialized);
    for (int round = 0; round < 6; ++round) {
        o.Iterate(m, 5, {}, SlimAxisMode::Both, false);
        EXPECT_EQ(vesk_uv::FindBentQuads(m, hem, hem.GetIslandFaces(0)), 0u) << "round " << round;
        EXPECT_EQ(plyra::judge::JudgeMeshLayout(m, 0).otherDiagonalFlips, 0u);
    }
}

namespace {

// Every polygon into quads about its centroid (edge midpoints and the
// centroid): a triangle mesh becomes an all-quad mesh of kites, many with
// a wide corner, the kind of quads a relax bends.
SharedMesh QuadsAboutCentroids(const SharedMesh& m) {
    Builder b;
    b.pos = *m.positions;
    std::map<std::pair<int32_t, int32_t>, int32_t> mid;
    auto midpoint = [&](int32_t x, int32_t y) {
        const auto key = std::minmax(x, y);
        auto it = mid.find(key);
        if (it != mid.end()) return it->second;
        const float* p = &b.pos[3 * x];
        const float* q = &b.pos[3 * y];
        const int32_t v = b.AddVertex(0.5 * (p[0] + q[0]), 0.5 * (p[1] + q[1]), 0.5 * (p[2] + q[2]));
        mid.emplace(key, v);
        return v;
    };
    uint32_t first = 0;
    for (uint32_t f = 0; f < m.P; ++f) {
        const uint32_t n = uint32_t((*m.poly_sizes)[f]);
        double c[3] = {0, 0, 0};
        for (uint32_t k = 0; k < n; ++k)
            for (int d = 0; d < 3; ++d) c[d] += (*m.positions)[3 * (*m.loop_verts)[first + k] + d] / double(n);
        const int32_t centre = b.AddVertex(c[0], c[1], c[2]);
        for (uint32_t k = 0; k < n; ++k) {
            const int32_t a = (*m.loop_verts)[first + k], next = (*m.loop_verts)[first + (k + 1) % n],
                          prev = (*m.loop_verts)[first + (k + n - 1) % n];
            b.polys.push_back({a, midpoint(a, next), centre, midpoint(prev, a)});
        }
        first += n;
    }
    return Finish(b);
}

}  // namespace

TEST(QuadsBothDiagonals, RelaxBendsNoQuadOfARealMesh) {
    // A real scan's triangles cut into kites, parted in two and flattened,
    // then relaxed as the unwrap relaxes: no quad the flattening left convex
    // comes out bent (without the other cuts in the relax, five do).
    const std::filesystem::path dir = CgalMeshFolder(std::filesystem::current_path() / "real_meshes");
    if (dir.empty()) GTEST_SKIP() << "libcgal-demo is not installed";
    SharedMesh tri;
    std::string error;
    ASSERT_TRUE(LoadMeshThroughAssimp(dir / "head.off", tri, &error)) << error;
    SharedMesh m = QuadsAboutCentroids(tri);
    m.uvs.assign(2ull * m.L, 0.0f);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
    (void)vesk_uv::SplitClosedIsland(m, hem, 0);
    HalfEdgeMesh open;
    ASSERT_TRUE(open.Build(m, {}, false, 0.001f));
    IslandWedgeScratch scratch;
    for (uint32_t i = 0; i < open.islandCount; ++i) ASSERT_TRUE(UnwrapIslandFromHalfEdge(m, open, i, scratch, nullptr, false, true));
    std::vector<uint32_t> bentAtStart;
    for (uint32_t i = 0; i < open.islandCount; ++i) vesk_uv::FindBentQuads(m, open, open.GetIslandFaces(i), &bentAtStart);
    std::sort(bentAtStart.begin(), bentAtStart.end());
    SlimOptimizer o;
    o.params.autoUntangle = false;
    o.Initialize(m, {});
    ASSERT_TRUE(o.initialized);
    o.Iterate(m, kUnwrapRelaxIterations, {}, SlimAxisMode::Both, false);
    std::vector<uint32_t> bentAfter;
    for (uint32_t i = 0; i < open.islandCount; ++i) vesk_uv::FindBentQuads(m, open, open.GetIslandFaces(i), &bentAfter);
    uint32_t newlyBent = 0;
    for (uint32_t f : bentAfter) newlyBent += !std::binary_search(bentAtStart.begin(), bentAtStart.end(), f);
    EXPECT_EQ(newlyBent, 0u) << bentAtStart.size() << " bent at the start, " << bentAfter.size() << " after";
}
