// A large island past the flattening's coarse reach whose flattening came
// out folded at a few places is parted by its turn before it is placed; the
// same island laid out open, turned over at a triangle or two only, or
// folded over a good share of it (the folded slabs' parting's), keeps its
// seams, and so does a smaller one. One the flattening found without a
// sound start is parted the same way whatever its stored layout, and one
// within the reach is handed back whole for its own solve. The parts
// follow the island alone, not the threads.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/curved_island_parts.h"
#include "core/solvers/unwrap/folded_past_reach.h"
#include "core/solvers/unwrap/island_cut_paths.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/mesh_builders.h"
#include "tests/support/tube_meshes.h"

using namespace plyra::test;

namespace {

// A square sheet of n x n quads whose height waves `waves` times along each
// side by `height`, laid out by its projection on the plane.
SharedMesh WavySheet(int n, int waves, double height) {
    Builder b;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = double(i) / n, y = double(j) / n;
            b.AddVertex(x, y, height * std::sin(M_PI * waves * x) * std::sin(M_PI * waves * y));
        }
    auto id = [&](int i, int j) { return int32_t(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) b.polys.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
    SharedMesh m = Finish(b);
    for (size_t l = 0; l < m.L; ++l) {
        const size_t v = size_t((*m.loop_verts)[l]);
        m.uvs[2 * l] = (*m.positions)[3 * v];
        m.uvs[2 * l + 1] = (*m.positions)[3 * v + 1];
    }
    return m;
}

// Every corner of a vertex whose (x, y) `moved` says so laid where it gives.
template <class Move>
void MoveCorners(SharedMesh& m, Move moved) {
    for (size_t l = 0; l < m.L; ++l) {
        const size_t v = size_t((*m.loop_verts)[l]);
        const float x = (*m.positions)[3 * v], y = (*m.positions)[3 * v + 1];
        float u = m.uvs[2 * l], w = m.uvs[2 * l + 1];
        moved(x, y, u, w);
        m.uvs[2 * l] = u;
        m.uvs[2 * l + 1] = w;
    }
}

struct Parted {
    std::vector<uint8_t> seams;
    uint32_t parted = 0;
    uint32_t islands = 0;
};

Parted Part(SharedMesh m, int threads, const std::vector<uint8_t>* noSoundStart = nullptr,
            std::vector<uint32_t>* leftWhole = nullptr) {
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    Parted out;
    HalfEdgeMesh hem;
    EXPECT_TRUE(hem.Build(m, {}, false, 0.001f));
    const vesk_uv::FoldedPastReachParts parts = vesk_uv::PartFoldedFlatteningsPastTheReach(m, hem, noSoundStart);
    out.parted = parts.islands;
    if (leftWhole) *leftWhole = parts.leftWhole;
    EXPECT_EQ(SeamCount(m), parts.edges);
    HalfEdgeMesh after;
    EXPECT_TRUE(after.Build(m, {}, false, 0.001f));
    out.islands = after.islandCount;
    out.seams = m.seams;
    omp_set_num_threads(before);
    return out;
}

}  // namespace

TEST(FoldedPastReach, AnIslandPastTheReachFoldedAtAFewPlacesIsPartedByItsTurn) {
    constexpr int kBig = 370;  // 137,641 wedges: past the reach
    // On a sheet of n x n quads, every other corner of the middle row's
    // middle half (or, with `two`, two corners far apart only), each pushed
    // three quads over its neighbours.
    const auto folds = [](int n, bool two) {
        return [n, two](float x, float y, float& u, float&) {
            const int i = int(std::lround(x * n)), j = int(std::lround(y * n));
            if (j != n / 2) return;
            const bool pushed = two ? (i == n / 4 || i == 3 * n / 4) : (i >= n / 4 && i < 3 * n / 4 && i % 2 == 0);
            if (pushed) u += 3.0f / float(n);
        };
    };
    // A third of the sheet laid mirrored.
    const auto wideFold = [](float x, float, float& u, float&) {
        if (x > 2.0f / 3.0f) u = 4.0f / 3.0f - x;
    };
    struct Case {
        const char* name;
        int n;
        int folds;  // 0: open; 1: a row of corners pushed over; 2: a third mirrored; 3: two corners pushed over
        bool parted;
    };
    const Case cases[] = {
        {"folded along a row", kBig, 1, true},
        {"laid out open", kBig, 0, false},
        {"folded at two corners", kBig, 3, false},
        {"a third of it mirrored", kBig, 2, false},
        {"folded along a row, within the reach", 200, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedMesh m = WavySheet(c.n, 8, 0.05);
        if (c.folds == 1 || c.folds == 3) MoveCorners(m, folds(c.n, c.folds == 3));
        if (c.folds == 2) MoveCorners(m, wideFold);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 1u);
        const size_t wedges = hem.GetIslandWedges(0).size();
        EXPECT_EQ(wedges > vesk_uv::kPastReachWedges, c.n == kBig);
        const uint32_t turned = vesk_uv::CountTurnedStoredTriangles(m, hem, hem.GetIslandFaces(0));
        EXPECT_EQ(turned > 0, c.folds != 0) << turned;
        const double share = double(turned) / double(hem.GetIslandFaces(0).size());
        if (c.folds == 1) {
            EXPECT_GE(share, vesk_uv::kPastReachLeastFolded);
            EXPECT_LT(share, vesk_uv::kPastReachMostFolded);
        }
        if (c.folds == 2) {
            EXPECT_GE(share, vesk_uv::kPastReachMostFolded);
        }
        if (c.folds == 3) {
            EXPECT_LT(share, vesk_uv::kPastReachLeastFolded);
        }
        const Parted one = Part(m, 1);
        EXPECT_EQ(one.parted, c.parted ? 1u : 0u);
        if (!c.parted) {
            EXPECT_EQ(one.islands, 1u);
            continue;
        }
        // As many pieces as the turn holds the piece's share, within the
        // floor of faces a piece.
        const double turn = vesk_uv::IslandTurnBounds(m, hem, {0u})[0];
        const double counted = std::min(turn, vesk_uv::kPatchedTurnShare * vesk_uv::IslandPatchedTurn(m, hem, 0));
        const double byFaces = std::floor(double(hem.faces.size()) / vesk_uv::kLeastPieceFaces);
        EXPECT_EQ(one.islands,
                  uint32_t(std::max(2.0, std::min(std::ceil(counted / vesk_uv::kPastReachPieceTurn), byFaces))));
        EXPECT_GT(one.islands, 2u);
        const Parted eight = Part(m, 8);
        EXPECT_EQ(eight.seams, one.seams);
        EXPECT_EQ(eight.islands, one.islands);
    }
}

TEST(FoldedPastReach, AnIslandPastTheReachWithoutASoundStartIsPartedAsItsFoldsWouldPartIt) {
    constexpr int kBig = 370;  // past the reach
    const std::vector<uint8_t> flagged{1}, unflagged{0};
    // Laid out open, the sheet is parted only where it is flagged, and then
    // into the same pieces as when its stored layout is folded along a row:
    // the parting reads the island, not its layout.
    SharedMesh open = WavySheet(kBig, 8, 0.05);
    std::vector<uint32_t> whole;
    const Parted notFlagged = Part(open, 1, &unflagged, &whole);
    EXPECT_EQ(notFlagged.parted, 0u);
    EXPECT_EQ(notFlagged.islands, 1u);
    EXPECT_TRUE(whole.empty());
    const Parted byFlag = Part(open, 1, &flagged, &whole);
    EXPECT_EQ(byFlag.parted, 1u);
    EXPECT_GT(byFlag.islands, 2u);
    EXPECT_TRUE(whole.empty());
    SharedMesh folded = WavySheet(kBig, 8, 0.05);
    MoveCorners(folded, [](float x, float y, float& u, float&) {
        const int i = int(std::lround(x * kBig)), j = int(std::lround(y * kBig));
        if (j == kBig / 2 && i >= kBig / 4 && i < 3 * kBig / 4 && i % 2 == 0) u += 3.0f / float(kBig);
    });
    const Parted byFolds = Part(folded, 1);
    EXPECT_EQ(byFolds.parted, 1u);
    EXPECT_EQ(byFlag.seams, byFolds.seams);
    EXPECT_EQ(byFlag.islands, byFolds.islands);
    const Parted byFlagOnEight = Part(open, 8, &flagged);
    EXPECT_EQ(byFlagOnEight.seams, byFlag.seams);
    // Within the reach a flagged island is not parted: it is handed back
    // for its own solve.
    const Parted small = Part(WavySheet(200, 8, 0.05), 1, &flagged, &whole);
    EXPECT_EQ(small.parted, 0u);
    EXPECT_EQ(small.islands, 1u);
    EXPECT_EQ(whole, std::vector<uint32_t>{0u});
}

TEST(FoldedPastReach, AskingForTheStartsVerdictLeavesASoundIslandsFlatteningAsItWas) {
    // A curved sheet that takes a coarse start, within the reach: its flattening is the same bits with
    // and without the verdict asked, and the verdict stays unset.
    SharedMesh a = WavySheet(100, 3, 0.15);  // past the coarse start's floor
    SharedMesh b = a;
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(a, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 1u);
    IslandWedgeScratch sa, sb;
    ASSERT_TRUE(UnwrapIslandFromHalfEdge(a, hem, 0, sa, nullptr, false, true));
    bool noSoundStart = true;
    ASSERT_TRUE(UnwrapIslandFromHalfEdge(b, hem, 0, sb, nullptr, false, true, {.noSoundStart = &noSoundStart}));
    EXPECT_FALSE(noSoundStart);
    EXPECT_EQ(a.uvs, b.uvs);
}
