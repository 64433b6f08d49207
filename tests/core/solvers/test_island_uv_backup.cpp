// An island's loops, their saved UVs and the UVs put back: a large island's
// are worked in chunks side by side, which must give the lists and writes of
// the one walk in face order, across the chunks' seams and at any team.

#include <gtest/gtest.h>

#include <omp.h>

#include <cstring>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/island_uv_backup.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

// The loops of the island's faces as the structure lists them.
std::vector<uint32_t> LoopsInFaceOrder(const HalfEdgeMesh& hem, uint32_t island) {
    std::vector<uint32_t> loops;
    for (uint32_t f : hem.GetIslandFaces(island))
        for (uint32_t k = 0; k < hem.faces[f].halfEdgeCount; ++k) loops.push_back(hem.faces[f].firstHalfEdge + k);
    return loops;
}

TEST(IslandUvBackup, LargeIslandsChunkedGiveTheOneWalksLoopsSavesAndWrites) {
    struct Case {
        int side;
        bool triangulate;
    };
    // Loops: 600 (one chunk), 66,150 and 135,000 (past one and two chunks
    // of 65,536), and 4 a quad: 40,000 (one chunk) and 90,000.
    const Case cases[] = {{10, true}, {105, true}, {150, true}, {100, false}, {150, false}};
    const int team = omp_get_max_threads();
    for (const Case& c : cases) {
        SharedMesh m = Finish(Grid(GridPatch{.nx = c.side, .ny = c.side, .triangulate = c.triangulate}));
        for (size_t i = 0; i < m.uvs.size(); ++i) m.uvs[i] = float(i % 977) * 0.25f;
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 1u);
        const std::vector<uint32_t> expected = LoopsInFaceOrder(hem, 0);
        for (int threads : {1, 4}) {
            SCOPED_TRACE(testing::Message() << "side " << c.side << " triangles " << c.triangulate << " threads "
                                            << threads);
            omp_set_num_threads(threads);
            const std::vector<uint32_t> loops = vesk_uv::IslandLoops(hem, 0);
            ASSERT_EQ(loops, expected);
            const std::vector<float> saved = vesk_uv::SaveUVs(m, loops);
            ASSERT_EQ(saved.size(), 2 * loops.size());
            for (size_t i = 0; i < loops.size(); ++i) {
                ASSERT_EQ(saved[2 * i], m.uvs[2ull * loops[i]]);
                ASSERT_EQ(saved[2 * i + 1], m.uvs[2ull * loops[i] + 1]);
            }
            // Put back from a longer list's second loop on: every loop gets
            // its own pair, nothing else is written.
            std::vector<float> other(2 * (loops.size() + 1));
            for (size_t i = 0; i < other.size(); ++i) other[i] = -float(i);
            SharedMesh copy = m;
            vesk_uv::LoadUVs(copy, loops, other, 1);
            for (size_t i = 0; i < loops.size(); ++i) {
                ASSERT_EQ(copy.uvs[2ull * loops[i]], other[2 * (i + 1)]);
                ASSERT_EQ(copy.uvs[2ull * loops[i] + 1], other[2 * (i + 1) + 1]);
            }
            vesk_uv::LoadUVs(copy, loops, saved);
            EXPECT_EQ(std::memcmp(copy.uvs.data(), m.uvs.data(), m.uvs.size() * sizeof(float)), 0);
        }
    }
    omp_set_num_threads(team);
}

}  // namespace
