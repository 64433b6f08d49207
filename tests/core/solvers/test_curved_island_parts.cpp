// A large island whose inner corners turn too far in all to lay out whole
// is parted into pieces before the flattening, each piece's sharp cones
// next to its border then slit (the piece stays one island); a gentler
// island keeps its seams. The parts and slits follow the island alone, not
// the threads.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/curved_island_parts.h"
#include "core/solvers/unwrap/island_cut_paths.h"
#include "tests/support/mesh_builders.h"
#include "tests/support/tube_meshes.h"

using namespace plyra::test;

namespace {

// A square sheet of n x n quads whose height waves `waves` times along each
// side by `height`: every crest and trough a cone, every pass between
// them a saddle. With `noise` > 0, every vertex moves along each axis by
// up to that share of a quad's width, at random, and each quad is split in
// two triangles (a scan; a skewed quad's own corners would hide a cone).
// With `spikeAt` >= 0, the vertex that many quads in from the middle of
// the first side is raised three quads' widths: a sharp cone.
SharedMesh WavySheet(int n, int waves, double height, int spikeAt = -1, double noise = 0.0) {
    Builder b;
    uint32_t state = 12345u;
    auto jitter = [&] {
        state = state * 1664525u + 1013904223u;
        return noise / n * (double(state >> 8) / double(1u << 24) * 2.0 - 1.0);
    };
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = double(i) / n, y = double(j) / n;
            const double spike = i == n / 2 && j == spikeAt ? 3.0 / n : 0.0;
            const double z = spike + height * std::sin(M_PI * waves * x) * std::sin(M_PI * waves * y);
            const double dx = jitter(), dy = jitter(), dz = jitter();
            b.AddVertex(x + dx, y + dy, z + dz);
        }
    auto id = [&](int i, int j) { return int32_t(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            if (noise > 0.0) {
                b.polys.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
                b.polys.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
            } else {
                b.polys.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
            }
        }
    return Finish(b);
}

struct Parted {
    std::vector<uint8_t> seams;
    uint32_t islands = 0;      // after the parts
    uint32_t slitIslands = 0;  // after the slits
    uint32_t partedIslands = 0;
};

Parted PartAndSlit(SharedMesh m, int threads, uint32_t leastPieceFaces) {
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    Parted out;
    HalfEdgeMesh hem;
    EXPECT_TRUE(hem.Build(m, {}, false, 0.001f));
    const vesk_uv::CurvedIslandParts parts = vesk_uv::PartCurvedIslands(m, hem, kUntangleMaxWedges, leastPieceFaces);
    out.partedIslands = parts.islands;
    EXPECT_EQ(SeamCount(m), parts.edges);
    HalfEdgeMesh partedHem;
    EXPECT_TRUE(partedHem.Build(m, {}, false, 0.001f));
    out.islands = partedHem.islandCount;
    if (parts.edges > 0) {
        const vesk_uv::CurvedIslandParts slits = vesk_uv::SlitConesBesideBorders(m, partedHem, parts.partedFace);
        EXPECT_EQ(SeamCount(m), parts.edges + slits.edges);
        HalfEdgeMesh slitHem;
        EXPECT_TRUE(slitHem.Build(m, {}, false, 0.001f));
        out.slitIslands = slitHem.islandCount;
    }
    out.seams = m.seams;
    omp_set_num_threads(before);
    return out;
}

}  // namespace

TEST(CurvedIslandParts, AnIslandCurvedTooFarIsPartedBeforeTheFlatteningAGentlerOneIsNot) {
    struct Case {
        const char* name;
        int waves;
        double height;
        double noise;
        uint32_t leastPieceFaces;
        bool parted;
    };
    const Case cases[] = {
        {"crests and troughs", 16, 0.04, 0.0, 1, true},
        // 12,100 faces: the turn asks for 14 pieces, the floor allows 2.
        {"crests and troughs in pieces of 5,000 faces at least", 16, 0.04, 0.0, 5000, true},
        {"crests and troughs with noise", 16, 0.04, 0.2, 1, true},
        {"a few gentle waves", 2, 0.05, 0.0, 1, false},
        // Noise drives both noisy sheets' per-corner sums past the bound (553
        // and 1,723 rad at a fifth of a quad); by patches the crests still
        // hold about their clean turn, the gentle waves' noise cancels.
        {"a few gentle waves with noise", 2, 0.05, 0.2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SharedMesh m = WavySheet(110, c.waves, c.height, -1, c.noise);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 1u);
        ASSERT_GT(hem.GetIslandWedges(0).size(), size_t(kUntangleMaxWedges));
        const double turn = vesk_uv::IslandTurnBounds(m, hem, {0u})[0];
        const double patched = vesk_uv::IslandPatchedTurn(m, hem, 0);
        EXPECT_LE(patched, turn * (1.0 + 1e-9));
        if (c.noise > 0.0) {
            EXPECT_GT(turn, vesk_uv::kCurvedIslandTurn);
        }
        EXPECT_EQ(turn > vesk_uv::kCurvedIslandTurn && patched > vesk_uv::kCurvedPatchTurn, c.parted)
            << turn << " " << patched;
        const Parted one = PartAndSlit(m, 1, c.leastPieceFaces);
        EXPECT_EQ(one.partedIslands, c.parted ? 1u : 0u);
        if (c.parted) {
            // Each piece one run of faces, as many as the turn holds the
            // piece's share, none below the floor; the slits part nothing
            // off.
            const double counted = std::min(turn, vesk_uv::kPatchedTurnShare * patched);
            const double byFaces = std::floor(double(hem.faces.size()) / c.leastPieceFaces);
            EXPECT_EQ(one.islands,
                      uint32_t(std::max(2.0, std::min(std::ceil(counted / vesk_uv::kCurvedPieceTurn), byFaces))));
            EXPECT_EQ(one.slitIslands, one.islands);
        } else {
            EXPECT_EQ(one.islands, 1u);
            for (uint8_t s : one.seams) EXPECT_EQ(s, 0);
        }
        const Parted eight = PartAndSlit(m, 8, c.leastPieceFaces);
        EXPECT_EQ(eight.seams, one.seams);
    }
}

// A sharp cone a few rings from a parted piece's border gets a slit from the
// border (the piece stays one island); one deep inside the piece, or in an
// island that was not parted, does not.
TEST(CurvedIslandParts, ASharpConeNextToAPiecesBorderIsSlitOneDeepInsideIsNot) {
    struct Case {
        const char* name;
        int spikeAt;  // quads in from the border
        bool parted;
        bool slit;
    };
    const Case cases[] = {
        {"beside the border", 3, true, true},
        {"deep inside", 30, true, false},
        {"beside the border of an island not parted", 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedMesh m = WavySheet(60, 0, 0.0, c.spikeAt);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 1u);
        const std::vector<uint8_t> parted(hem.faces.size(), c.parted ? 1 : 0);
        const vesk_uv::CurvedIslandParts slits = vesk_uv::SlitConesBesideBorders(m, hem, parted);
        EXPECT_EQ(slits.islands, c.slit ? 1u : 0u);
        EXPECT_EQ(SeamCount(m), slits.edges);
        EXPECT_EQ(slits.edges > 0, c.slit);
        HalfEdgeMesh after;
        ASSERT_TRUE(after.Build(m, {}, false, 0.001f));
        EXPECT_EQ(after.islandCount, 1u);
    }
}

// An island above the huge bound is parted at a lower turn, into pieces of
// less turn each; below that bound, or gentler, it keeps its seams.
TEST(CurvedIslandParts, AHugeIslandIsPartedAtALowerTurnASmallerOrGentlerOneIsNot) {
    struct Case {
        const char* name;
        int waves;
        uint32_t hugeWedges;
        bool parted;
    };
    // 12,321 wedges; eight waves turn 103 rad (by corners and by patches
    // alike), six waves 38.
    const Case cases[] = {
        {"above the huge bound", 8, kUntangleMaxWedges, true},
        {"below the huge bound", 8, vesk_uv::kHugeCurvedIslandWedges, false},
        {"gentler, above the huge bound", 6, kUntangleMaxWedges, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SharedMesh m = WavySheet(110, c.waves, 0.04);
        HalfEdgeMesh hem;
        ASSERT_TRUE(hem.Build(m, {}, false, 0.001f));
        ASSERT_EQ(hem.islandCount, 1u);
        const double turn = vesk_uv::IslandTurnBounds(m, hem, {0u})[0];
        const double patched = vesk_uv::IslandPatchedTurn(m, hem, 0);
        // Between the bounds: the island is the huge bound's alone.
        ASSERT_LT(turn, vesk_uv::kCurvedIslandTurn);
        ASSERT_EQ(patched > vesk_uv::kHugeCurvedPatchTurn && turn > vesk_uv::kHugeCurvedIslandTurn, c.waves == 8)
            << turn << " " << patched;
        auto part = [&](int threads) {
            const int before = omp_get_max_threads();
            omp_set_num_threads(threads);
            SharedMesh copy = m;
            HalfEdgeMesh h;
            EXPECT_TRUE(h.Build(copy, {}, false, 0.001f));
            const vesk_uv::CurvedIslandParts parts =
                vesk_uv::PartCurvedIslands(copy, h, kUntangleMaxWedges, 1, nullptr, c.hugeWedges);
            EXPECT_EQ(SeamCount(copy), parts.edges);
            HalfEdgeMesh after;
            EXPECT_TRUE(after.Build(copy, {}, false, 0.001f));
            omp_set_num_threads(before);
            return std::make_pair(after.islandCount, copy.seams);
        };
        const auto one = part(1);
        if (c.parted) {
            const double counted = std::min(turn, vesk_uv::kPatchedTurnShare * patched);
            EXPECT_EQ(one.first, uint32_t(std::ceil(counted / vesk_uv::kHugeCurvedPieceTurn)));
            EXPECT_GT(one.first, uint32_t(std::ceil(counted / vesk_uv::kCurvedPieceTurn)));
        } else {
            EXPECT_EQ(one.first, 1u);
            for (uint8_t s : one.second) EXPECT_EQ(s, 0);
        }
        EXPECT_EQ(part(8).second, one.second);
    }
}
