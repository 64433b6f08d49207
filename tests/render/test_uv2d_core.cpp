// The UV view's CPU preparation, without a GPU: loop flag packing and the
// flag passes, triangle chunks and the wire list with its cells, the island
// pass, the scale metrics, the labelled checker, the constant block's
// transform rows and the frame signature's skip rule.
#include <omp.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>
#include <set>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "core/selection/selection_state.h"
#include "mesh_builders.h"
#include "render/shared_mesh_triangles.h"
#include "render/uv2d/island_pass_2d.h"
#include "render/uv2d/loop_flags_2d.h"
#include "render/uv2d/spatial_chunks_2d.h"
#include "render/uv2d/symbol_checker_2d.h"
#include "render/uv2d/uv_scale_metrics_2d.h"
#include "render/uv2d/uv_view_constants_2d.h"

using namespace vesk_uv::render;
using vesk_uv::FreshArray;
using plyra::test::MakeGrid;
using plyra::test::MakeMesh;

namespace {

std::vector<uint32_t> FirstLoops(const SharedMesh& m) {
    std::vector<uint32_t> scratch;
    auto s = vesk_uv::PolyFirstLoops(m, scratch);
    return std::vector<uint32_t>(s.begin(), s.end());
}

// Each polygon side (f + k, f + (k + 1) mod n) must appear exactly once.
void ExpectEverySideOnce(const SharedMesh& m, std::span<const uint32_t> wire) {
    const auto first = FirstLoops(m);
    std::multiset<std::pair<uint32_t, uint32_t>> seen;
    for (size_t i = 0; i + 1 < wire.size(); i += 2) seen.insert({wire[i], wire[i + 1]});
    size_t expected = 0;
    for (uint32_t p = 0; p < m.P; ++p) {
        const uint32_t n = uint32_t((*m.poly_sizes)[p]);
        if (n < 2) continue;
        for (uint32_t k = 0; k < n; ++k) {
            ++expected;
            ASSERT_EQ(seen.count({first[p] + k, first[p] + (k + 1) % n}), n == 2 ? 2u : 1u) << p << " " << k;
        }
    }
    EXPECT_EQ(wire.size(), 2 * expected);
}

struct ThreadCount {
    explicit ThreadCount(int n) : previous(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(previous); }
    int previous;
};

}  // namespace

TEST(LoopFlagValue, FloorIsTheFlagsAndTheLightIsClamped) {
    struct Case {
        uint32_t flags;
        float light;
        float fraction;  // expected fract, < 0: only check floor
    };
    const Case cases[] = {
        {0, 0.05f, 0.10f},  {1, 1.0f, 0.98f}, {33, 0.5f, 0.5f}, {16383u * 128 + 39, 0.98f, -1},
        {4096u * 128, 0.98f, -1}, {8192u * 128 + 1, 0.95f, -1}, {16383u * 128 + 127, 0.1f, -1}, {2, NAN, 0.10f},
    };
    for (const Case& c : cases) {
        const float v = PackLoopFlagValue(c.flags, c.light);
        EXPECT_EQ(LoopFlagBitsOf(v), c.flags) << c.flags;
        if (c.fraction >= 0) {
            EXPECT_NEAR(v - std::floor(v), c.fraction, 1e-6) << c.flags;
        }
    }
    // The plain sum carries into the flag bits at object 16383: the guard matters.
    const uint32_t big = 16383u * 128;
    EXPECT_NE(uint32_t(std::floor(float(big) + 0.98f)), big);
}

TEST(LoopFlagPasses, BitsLightAndObjectIndex) {
    // Three quads and a two-corner polygon.
    SharedMesh m = MakeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 2, 1, 0},
                            {{0, 1, 2, 3}, {1, 4, 5, 2}, {0, 1}, {3, 2, 5}});
    m.uvs.assign(2 * m.L, 0.25f);
    m.objects.resize(3);
    m.objects[0].poly_first = 0, m.objects[0].poly_count = 2;
    m.objects[1].poly_first = 1, m.objects[1].poly_count = 3;  // overlaps object 0, wins on polygon 1
    m.objects[2].poly_first = 3, m.objects[2].poly_count = 1;
    SelectionState sel;
    sel.BuildTopology(m, false);
    sel.SelectPoly(0, true);
    sel.SelectPoly(2, true);
    std::vector<int32_t> objIndex;
    ASSERT_TRUE(BuildPolyObjectIndex(m, objIndex));
    EXPECT_EQ(objIndex, (std::vector<int32_t>{0, 1, 1, 2}));
    std::vector<uint8_t> hidden = {0, 1, 0, 0};
    const std::vector<float> light = {0.05f, 1.0f};
    const auto first = FirstLoops(m);
    sel.poly_island[3] = 7;
    std::unordered_set<uint32_t> locked = {7};
    LoopFlagPassInput in{&m, &sel, first, &light, &hidden, &objIndex, &locked};
    std::vector<float> flags(m.L, 0.85f);
    flags[first[1]] = PackLoopFlagValue(kLoopFlagFlipped, 0.5f);  // set by the island pass
    WriteLoopFlags(in, flags);
    auto bits = [&](uint32_t l) { return LoopFlagBitsOf(flags[l]); };
    EXPECT_EQ(bits(first[0]), 1u);
    EXPECT_NEAR(flags[first[0]] - 1.0f, 0.10f, 1e-6);
    EXPECT_EQ(bits(first[1] + 3), (1u << 7) | 16u | 2u);  // hidden keeps the flipped bit
    EXPECT_NEAR(flags[first[1]] - std::floor(flags[first[1]]), 0.98f, 1e-5);
    EXPECT_EQ(flags[first[2]], 0.85f);  // two corners: untouched although selected
    EXPECT_EQ(bits(first[3]), (2u << 7) | 32u);
    EXPECT_NEAR(flags[first[3]] - std::floor(flags[first[3]]), 0.85f, 1e-5);  // beyond the light vector

    // The selection pass keeps the mask bit per loop and reports no change
    // when nothing moved.
    flags[first[3] + 1] = WithTransformMaskBit(flags[first[3] + 1], true);
    EXPECT_FALSE(RewriteSelectionFlags(in, flags));
    EXPECT_EQ(bits(first[3] + 1), (2u << 7) | 32u | 64u);
    sel.SelectPoly(3, true);
    EXPECT_TRUE(RewriteSelectionFlags(in, flags));
    EXPECT_EQ(bits(first[3] + 1), (2u << 7) | 32u | 64u | 1u);
    EXPECT_EQ(bits(first[3]), (2u << 7) | 32u | 1u);

    // One object: no index; an object index of 20,000 is stored as 16383.
    std::vector<int32_t> far(m.P, 20000);
    LoopFlagPassInput in2{&m, nullptr, first, nullptr, nullptr, &far, nullptr};
    EXPECT_EQ(PolyFlagBits(in2, 0), 16383u << 7);
    SharedMesh one = m;
    one.objects.resize(1);
    EXPECT_FALSE(BuildPolyObjectIndex(one, objIndex));
    EXPECT_TRUE(objIndex.empty());
}

TEST(LoopFlagPasses, EveryPolygonAsItsOwnBitsAtAnyThreadCount) {
    // 80 x 80 quads (over the team's threshold), with selected, hidden,
    // locked and per-object polygons and mask bits on some loops; each pass
    // must give every loop the value its polygon's bits make.
    SharedMesh m = MakeGrid(80, 80);
    m.uvs.assign(2 * m.L, 0.5f);
    SelectionState sel;
    sel.BuildTopology(m, false);
    for (uint32_t p = 0; p < m.P; p += 3) sel.SelectPoly(p, true);
    std::vector<uint8_t> hidden(m.P, 0);
    for (uint32_t p = 0; p < m.P; p += 7) hidden[p] = 1;
    std::vector<int32_t> objects(m.P);
    for (uint32_t p = 0; p < m.P; ++p) objects[p] = int32_t(p % 5) - 1;  // -1 is stored as 0
    std::vector<float> light(m.P);
    for (uint32_t p = 0; p < m.P; ++p) light[p] = 0.05f + 0.001f * float(p % 1000);
    for (uint32_t p = 0; p < m.P; ++p) sel.poly_island[p] = p / 100;
    const auto first = FirstLoops(m);
    const std::unordered_set<uint32_t> none, some = {3, 17, 40};
    for (const std::unordered_set<uint32_t>* locked : {static_cast<const std::unordered_set<uint32_t>*>(nullptr),
                                                       &none, &some}) {
        LoopFlagPassInput in{&m, &sel, first, &light, &hidden, &objects, locked};
        std::vector<float> reference;
        for (int threads : {1, 4}) {
            omp_set_num_threads(threads);
            std::vector<float> flags(m.L, 0.85f);
            for (uint32_t p = 0; p < m.P; p += 11) flags[first[p]] = PackLoopFlagValue(kLoopFlagFlipped, 0.5f);
            WriteLoopFlags(in, flags);
            for (uint32_t l = 0; l < m.L; l += 5) flags[l] = WithTransformMaskBit(flags[l], true);
            // Once with the masks' values as the pass makes them, then nothing to change.
            RewriteSelectionFlags(in, flags);
            const std::vector<float> written = flags;
            EXPECT_FALSE(RewriteSelectionFlags(in, flags));
            EXPECT_EQ(flags, written);
            for (uint32_t p = 1; p < m.P; p += 3) sel.SelectPoly(p, true);
            EXPECT_TRUE(RewriteSelectionFlags(in, flags));
            for (uint32_t p = 0; p < m.P; ++p) {
                const uint32_t flipped = p % 11 == 0 ? uint32_t(kLoopFlagFlipped) : 0u;
                for (uint32_t l = first[p]; l < first[p] + 4; ++l) {
                    const uint32_t mask = l % 5 == 0 ? uint32_t(kLoopFlagTransformMask) : 0u;
                    ASSERT_EQ(flags[l], PackLoopFlagValue(PolyFlagBits(in, p) | flipped | mask, light[p]))
                        << "polygon " << p << " loop " << l << " locked set " << (locked ? locked->size() : 99);
                }
            }
            if (reference.empty()) reference = flags;
            EXPECT_EQ(flags, reference);
            for (uint32_t p = 1; p < m.P; p += 3) sel.SelectPoly(p, false);
        }
        omp_set_num_threads(omp_get_num_procs());
        // With no mask bit on any loop, the pass told so writes what it
        // writes looking at each loop's own value.
        {
            std::vector<float> looked(m.L, 0.85f);
            WriteLoopFlags(in, looked);
            std::vector<float> told = looked;
            for (uint32_t p = 2; p < m.P; p += 3) sel.SelectPoly(p, true);
            LoopFlagPassInput noMask = in;
            noMask.noMaskBits = true;
            EXPECT_TRUE(RewriteSelectionFlags(in, looked));
            EXPECT_TRUE(RewriteSelectionFlags(noMask, told));
            EXPECT_EQ(told, looked);
            EXPECT_FALSE(RewriteSelectionFlags(noMask, told));
            for (uint32_t p = 2; p < m.P; p += 3) sel.SelectPoly(p, false);
        }
        // The locked bit shows exactly on the locked islands' polygons.
        uint32_t lockedPolys = 0;
        for (uint32_t p = 0; p < m.P; ++p) lockedPolys += (PolyFlagBits(in, p) & kLoopFlagLocked) != 0 ? 1 : 0;
        EXPECT_EQ(lockedPolys, locked == &some ? 300u : 0u);
    }
}

TEST(TriangleChunks, CountsBoundsAndInvalidChunks) {
    const std::vector<float> uvs = {0.0f, 0.0f, 1.0f, 0.5f, 0.25f, 2.0f, NAN, NAN};
    std::vector<TriChunk2D> chunks;
    struct Case {
        uint32_t tris;
        size_t chunks;
        uint32_t lastCount;
    };
    for (const Case& c : {Case{65536, 0, 0}, Case{65537, 2, 1}, Case{3 * 65536 + 5, 4, 5}}) {
        std::vector<TriGpuRestData> t(c.tris);
        for (auto& r : t) r.l0 = 0, r.l1 = 1, r.l2 = 2;
        BuildTriangleChunks2D(t, uvs, chunks);
        ASSERT_EQ(chunks.size(), c.chunks) << c.tris;
        if (c.chunks == 0) continue;
        EXPECT_EQ(chunks.back().count, c.lastCount);
        EXPECT_EQ(chunks.back().first, uint32_t(c.chunks - 1) * 65536u);
        EXPECT_TRUE(chunks[0].valid);
        EXPECT_EQ(chunks[0].maxU, 1.0f);
        EXPECT_EQ(chunks[0].maxV, 2.0f);
    }
    std::vector<TriGpuRestData> t(65537);
    for (auto& r : t) r.l0 = r.l1 = r.l2 = 3;  // NaN UVs only
    BuildTriangleChunks2D(t, uvs, chunks);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_FALSE(chunks[0].valid);
    EXPECT_EQ(chunks[0].minU, 0.0f);
    EXPECT_EQ(chunks[0].maxV, 0.0f);
    EXPECT_TRUE(GroupVisible2D(chunks[0], UVRect{100, 101, 100, 101}));
}

// The groups of 256 a frame culls by: each chunk's box is the union of its
// groups' boxes; the visible ones that follow each other make one run.
TEST(TriangleChunks, FineGroupsMakeTheChunksAndVisibleOnesMergeIntoRuns) {
    // 200,000 triangles along a strip: triangle t at u = t / 1000.
    const uint32_t T = 200000;
    std::vector<float> uvs;
    std::vector<TriGpuRestData> t(T);
    for (uint32_t i = 0; i < T; ++i) {
        const float u = float(i) / 1000.0f;
        for (float v : {0.0f, 0.5f, 1.0f}) uvs.insert(uvs.end(), {u, v});
        t[i].l0 = 3 * i, t[i].l1 = 3 * i + 1, t[i].l2 = 3 * i + 2;
    }
    uvs[2 * (3 * 70000)] = NAN;  // one corner without a UV
    std::vector<TriChunk2D> chunks, fine, runs;
    BuildTriangleChunks2D(t, uvs, chunks, &fine);
    ASSERT_EQ(chunks.size(), 4u);
    ASSERT_EQ(fine.size(), size_t((T + 255) / 256));
    EXPECT_EQ(fine.back().count, T % 256);
    for (size_t k = 0; k < chunks.size(); ++k) {
        TriChunk2D u;
        u.minU = u.minV = FLT_MAX;
        u.maxU = u.maxV = -FLT_MAX;
        for (const TriChunk2D& g : fine)
            if (g.first >= chunks[k].first && g.first < chunks[k].first + chunks[k].count) {
                u.minU = std::min(u.minU, g.minU), u.maxU = std::max(u.maxU, g.maxU);
                u.minV = std::min(u.minV, g.minV), u.maxV = std::max(u.maxV, g.maxV);
            }
        EXPECT_EQ(u.minU, chunks[k].minU) << k;
        EXPECT_EQ(u.maxU, chunks[k].maxU) << k;
        EXPECT_EQ(u.minV, chunks[k].minV) << k;
        EXPECT_EQ(u.maxV, chunks[k].maxV) << k;
    }
    // u in [10, 20.5]: triangles 10,000 to 20,500, in one run of whole groups.
    VisibleTriangleRuns2D(fine, UVRect{10.0f, 20.5f, 0.2f, 0.3f}, runs);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_LE(runs[0].first, 10000u);
    EXPECT_GT(runs[0].first + runs[0].count, 20500u);
    EXPECT_EQ(runs[0].first % 256, 0u);
    EXPECT_LE(runs[0].count, 20500u - 10000u + 2 * 256u);
    // The start of the strip: one run from the first triangle; beyond its end: none.
    VisibleTriangleRuns2D(fine, UVRect{-1.0f, 0.1f, 0.0f, 1.0f}, runs);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, 0u);
    VisibleTriangleRuns2D(fine, UVRect{1000.0f, 1001.0f, 0.0f, 1.0f}, runs);
    EXPECT_TRUE(runs.empty());
    // The group holding the missing UV keeps the box of its other corners.
    const TriChunk2D& g = fine[70000 / 256];
    EXPECT_TRUE(g.valid);
    EXPECT_GE(g.minU, 69.0f);
}

TEST(WireList, SmallMeshInPolygonOrderWithoutCells) {
    SharedMesh m = MakeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {{0, 1, 2, 3}, {0}, {1, 2}, {0, 2, 3}});
    m.uvs.assign(2 * m.L, 0.5f);
    FreshArray<uint32_t> wire;
    std::vector<WireCell2D> cells;
    BuildWireList2D(m, FirstLoops(m), wire, cells);
    EXPECT_TRUE(cells.empty());
    EXPECT_EQ(std::vector<uint32_t>(wire.begin(), wire.end()),
              (std::vector<uint32_t>{0, 1, 1, 2, 2, 3, 3, 0, 5, 6, 6, 5, 7, 8, 8, 9, 9, 7}));
}

TEST(WireList, CellScatterHasEverySideOnceAndIgnoresThreadCount) {
    // 250 x 200 quads over the unit square, plus one island far away.
    SharedMesh m = MakeGrid(250, 200);
    const auto first = FirstLoops(m);
    for (uint32_t q = 0; q < 2; ++q)
        for (uint32_t k = 0; k < 4; ++k) m.uvs[2 * (first[q] + k)] += 500.0f;
    FreshArray<uint32_t> wire1, wire8;
    std::vector<WireCell2D> cells1, cells8;
    {
        ThreadCount t(1);
        BuildWireList2D(m, first, wire1, cells1);
    }
    {
        ThreadCount t(8);
        BuildWireList2D(m, first, wire8, cells8);
    }
    EXPECT_EQ(wire1, wire8);
    ASSERT_EQ(cells1.size(), cells8.size());
    for (size_t i = 0; i < cells1.size(); ++i) {
        EXPECT_EQ(cells1[i].first, cells8[i].first);
        EXPECT_EQ(cells1[i].count, cells8[i].count);
        EXPECT_EQ(cells1[i].maxU, cells8[i].maxU);
    }
    ExpectEverySideOnce(m, wire8);
    // The robust bounds keep the grid on the unit square: the moved island
    // alone lands in the last cell, whose box lets it be culled.
    const UVRect g = WireGridBounds2D(m, first);
    EXPECT_LT(g.maxU, 10.0f);  // mean + 2.5 sigma, far below 500
    const WireCell2D& last = cells8.back();
    EXPECT_EQ(last.count, 2u * 8u);
    EXPECT_GE(last.minU, 500.0f);
    EXPECT_FALSE(GroupVisible2D(last, UVRect{0, 1, 0, 1}));
}

TEST(WireList, DecimationRule) {
    EXPECT_FALSE(WantsDecimatedWireList(1000000, 14000000));
    EXPECT_TRUE(WantsDecimatedWireList(1000000, 14000002));
    EXPECT_TRUE(WantsDecimatedWireList(1000001, 2));
    EXPECT_FALSE(WantsDecimatedWireList(1000001, 0));
    std::vector<uint32_t> wire(18), dec;
    for (uint32_t i = 0; i < 18; ++i) wire[i] = i;
    BuildDecimatedWireList(wire, dec);
    EXPECT_EQ(dec, (std::vector<uint32_t>{0, 1, 8, 9, 16, 17}));
}

TEST(VisibleRect, PanZoomAndMargin) {
    const UVRect r = VisibleUVRect2D(100, 50, 200, 400, 300);
    EXPECT_NEAR(r.minU, -0.5f - 0.02f, 1e-6);
    EXPECT_NEAR(r.maxU, 1.5f + 0.02f, 1e-6);
    EXPECT_NEAR(r.minV, 1 - 1.25f - 0.02f, 1e-6);
    EXPECT_NEAR(r.maxV, 1.25f + 0.02f, 1e-6);
    UVGroupBounds g;
    g.count = 1;
    g.valid = true;
    g.minU = 1.53f, g.maxU = 2, g.minV = 0, g.maxV = 1;
    EXPECT_FALSE(GroupVisible2D(g, r));
    g.minU = 1.5f;
    EXPECT_TRUE(GroupVisible2D(g, r));
    g.count = 0;
    EXPECT_FALSE(GroupVisible2D(g, r));
}

TEST(IslandPass, TilesFlipsHiddenAndCounts) {
    // Four separate quads (four islands): one in tile (0,0), one around
    // u = 1.25 (tile 0), one around u = 1.26 (tile 1), one collapsed.
    plyra::test::Builder b;
    const float centres[4] = {0.5f, 1.25f, 1.26f, 0.3f};
    for (int i = 0; i < 4; ++i) {
        const int32_t v0 = b.AddVertex(3 * i, 0, 0), v1 = b.AddVertex(3 * i + 1, 0, 0),
                      v2 = b.AddVertex(3 * i + 1, 1, 0), v3 = b.AddVertex(3 * i, 1, 0);
        b.polys.push_back({v0, v1, v2, v3});
        // The first corner carries the island's tile sample.
        const float c = centres[i], h = i == 3 ? 0.0f : 0.2f;
        b.uvs.insert(b.uvs.end(), {c, 0.4f, c + h, 0.4f, c + h, 0.4f + h, c, 0.4f + h});
    }
    SharedMesh m = plyra::test::Finish(b);
    SelectionState sel;
    sel.BuildTopology(m, false);
    ASSERT_EQ(sel.island_polys.size(), 4u);
    std::vector<SharedCachedPoly> polys;
    std::vector<uint32_t> indices;
    std::vector<TriGpuRestData> tris;
    ASSERT_EQ(BuildSharedMeshTriangles(m, nullptr, polys, indices, tris), 8u);
    std::vector<uint32_t> first, firstTri;
    for (const auto& p : polys) first.push_back(p.firstCorner), firstTri.push_back(p.triBase);
    std::vector<float> flags(m.L, 0.85f);
    std::vector<uint32_t> packed(m.L, kPackedAttrReset2D);
    IslandTiles2D tiles;
    IslandPassResult2D r = RunIslandPass2D(m, &sel, first, firstTri, tris, flags, packed, tiles, true);
    EXPECT_EQ(r.islandCount, 4u);
    const uint32_t isl[4] = {sel.GetPolyIsland(0), sel.GetPolyIsland(1), sel.GetPolyIsland(2), sel.GetPolyIsland(3)};
    EXPECT_EQ(tiles.tileU[isl[1]], 0.0f);
    EXPECT_EQ(tiles.tileU[isl[2]], 1.0f);
    EXPECT_EQ(packed[first[2]] & 0xFF, 129u);
    EXPECT_EQ(packed[first[2]] >> 16, IslandDepthKey(isl[2]));
    EXPECT_EQ(tris[4].island_id, isl[2]);
    EXPECT_EQ(r.flippedCount, 1);
    EXPECT_EQ(LoopFlagBitsOf(flags[first[3]]) & 2u, 2u);
    EXPECT_EQ(LoopFlagBitsOf(flags[first[0]]) & 2u, 0u);
    EXPECT_EQ(r.outOfTileCount, 1);  // the island at 1.25 reaches past u = 1
    EXPECT_TRUE(r.loopFlagsChanged && r.packedChanged && r.triIslandsChanged);
    // Unit squares of area 1 in 3D over UV area 0.04: the factor is 25.
    EXPECT_NEAR(r.islandNorms[isl[0]], 25.0f, 1e-3);
    EXPECT_EQ(r.islandNorms[isl[3]], 1.0f);
    // Hidden: still flagged, no longer counted; a second pass changes nothing.
    sel.poly_hidden.assign(m.P, 0);
    sel.poly_hidden[3] = 1;
    sel.hidden_poly_count = 1;
    r = RunIslandPass2D(m, &sel, first, firstTri, tris, flags, packed, tiles, true);
    EXPECT_EQ(r.flippedCount, 0);
    EXPECT_EQ(LoopFlagBitsOf(flags[first[3]]) & 2u, 2u);
    EXPECT_FALSE(r.loopFlagsChanged || r.packedChanged || r.triIslandsChanged);
    // Without a selection: one island for everything.
    r = RunIslandPass2D(m, nullptr, first, firstTri, tris, flags, packed, tiles, true);
    EXPECT_EQ(r.islandCount, 1u);
    EXPECT_EQ(tris[7].island_id, 0u);
}

TEST(IslandPass, AreaFactorsAreEachIslandsSumsAtAnyThreadCount) {
    // Three strips of unit quads, each its own island with its own UV
    // scale, their polygons interleaved in runs of varied length so that
    // runs of one island cross the pass's chunks.
    constexpr int kStrips = 3, kQuads = 7000;
    const float scale[kStrips] = {0.001f, 0.0003f, 0.002f};
    plyra::test::Builder b;
    int32_t base[kStrips];
    for (int s = 0; s < kStrips; ++s) {
        base[s] = int32_t(b.pos.size() / 3);
        for (int x = 0; x <= kQuads; ++x) {
            b.AddVertex(x, 0, 10 * s);
            b.AddVertex(x, 1, 10 * s);
        }
    }
    int next[kStrips] = {0, 0, 0};
    uint32_t firstPoly[kStrips] = {0, 0, 0};
    uint32_t lcg = 12345u;
    for (int placed = 0; placed < kStrips * kQuads;) {
        lcg = lcg * 1664525u + 1013904223u;
        const int s = int((lcg >> 16) % uint32_t(kStrips));
        const int run = 1 + int((lcg >> 4) % 3000u);
        for (int k = 0; k < run && next[s] < kQuads; ++k, ++placed) {
            const int x = next[s]++;
            if (x == 0) firstPoly[s] = uint32_t(b.polys.size());
            const int32_t v = base[s] + 2 * x;
            b.polys.push_back({v, v + 2, v + 3, v + 1});
            const float h = scale[s], u0 = h * float(x), u1 = h * float(x + 1);
            b.uvs.insert(b.uvs.end(), {u0, 0.0f, u1, 0.0f, u1, h, u0, h});
        }
    }
    SharedMesh m = plyra::test::Finish(b);
    SelectionState sel;
    sel.BuildTopology(m, false);
    ASSERT_EQ(sel.island_polys.size(), size_t(kStrips));
    std::vector<SharedCachedPoly> polys;
    std::vector<uint32_t> indices;
    std::vector<TriGpuRestData> tris;
    ASSERT_EQ(BuildSharedMeshTriangles(m, nullptr, polys, indices, tris), size_t(2 * kStrips * kQuads));
    std::vector<uint32_t> first, firstTri;
    for (const auto& p : polys) first.push_back(p.firstCorner), firstTri.push_back(p.triBase);
    const int was = omp_get_max_threads();
    std::vector<std::vector<float>> norms;
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        std::vector<float> flags(m.L, 0.85f);
        std::vector<uint32_t> packed(m.L, kPackedAttrReset2D);
        std::vector<TriGpuRestData> t = tris;
        IslandTiles2D tiles;
        const IslandPassResult2D r = RunIslandPass2D(m, &sel, first, firstTri, t, flags, packed, tiles, true);
        EXPECT_EQ(r.flippedCount, 0);
        ASSERT_EQ(r.islandNorms.size(), size_t(kStrips));
        norms.push_back(r.islandNorms);
    }
    omp_set_num_threads(was);
    EXPECT_EQ(norms[0], norms[1]);
    // Unit quads over h x h squares: the factor is 1 / h^2 per island.
    for (int s = 0; s < kStrips; ++s) {
        const double want = 1.0 / (double(scale[s]) * double(scale[s]));
        EXPECT_NEAR(norms[0][sel.GetPolyIsland(firstPoly[s])], want, 1e-4 * want) << "strip " << s;
    }
}

TEST(ScaleMetrics, ExtentAndMeanEdge) {
    UVScaleMetrics2D s;
    SharedMesh empty;
    UpdateUVScaleMetrics2D(empty, {}, s);
    EXPECT_EQ(s.extent, 1.0f);
    EXPECT_EQ(s.meanEdgeLength, 0.02f);
    SharedMesh g = MakeGrid(4, 2);
    for (size_t l = 0; l < g.L; ++l) {
        g.uvs[2 * l] *= 2.0f;
        g.uvs[2 * l + 1] *= 0.5f;
    }
    g.uvs[0] = NAN;
    const auto first = FirstLoops(g);
    UpdateUVScaleMetrics2D(g, first, s);
    EXPECT_FLOAT_EQ(s.extent, 2.0f);
    EXPECT_NEAR(s.meanEdgeLength, (7 * 0.5f + 8 * 0.25f) / 15, 1e-6);  // 0.5 x 0.25 cells; the NaN edge is left out
    std::fill(g.uvs.begin(), g.uvs.end(), 0.3f);
    UpdateUVScaleMetrics2D(g, first, s);
    EXPECT_EQ(s.extent, 1.0f);
    EXPECT_EQ(s.meanEdgeLength, 0.02f);
}

TEST(SymbolChecker, KnownPixels) {
    std::vector<uint8_t> img;
    GenerateSymbolCheckerRGBA8(img);
    ASSERT_EQ(img.size(), 1024u * 1024u * 4u);
    auto px = [&](int x, int y) {
        const uint8_t* p = &img[(size_t(y) * 1024 + size_t(x)) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(px(0, 0), (std::array<int, 4>{235, 238, 242, 255}));
    EXPECT_EQ(px(20, 100), (std::array<int, 4>{157, 115, 120, 255}));
    EXPECT_EQ(px(64, 82), (std::array<int, 4>{255, 230, 90, 255}));
    EXPECT_EQ(px(7 * 128 + 64, 7 * 128 + 82), (std::array<int, 4>{255, 230, 90, 255}));
    // Cell H8's labels: "H" (two full columns) and "8".
    const int ox = 7 * 128, oy = 7 * 128;
    EXPECT_EQ(px(ox + 34, oy + 32), (std::array<int, 4>{250, 252, 255, 255}));  // H top-left
    EXPECT_EQ(px(ox + 34 + 20, oy + 32 + 15), (std::array<int, 4>{250, 252, 255, 255}));  // H right column
    EXPECT_NE(px(ox + 34 + 10, oy + 32), (std::array<int, 4>{250, 252, 255, 255}));  // H is open on top
    EXPECT_EQ(px(ox + 66 + 5, oy + 32), (std::array<int, 4>{250, 252, 255, 255}));   // 8's top bar
}

TEST(TransformRows, RotationMirrorAndIdentity) {
    TransformPreview2D t;
    SetTransformPreviewRows(t, true, 0, 0, 0.5f, 0.5f, float(std::numbers::pi / 2), 1, 1);
    const float u = t.row0[0] * 1.0f + t.row0[1] * 0.5f + t.row0[2];
    const float v = t.row1[0] * 1.0f + t.row1[1] * 0.5f + t.row1[2];
    EXPECT_NEAR(u, 0.5f, 1e-6);
    EXPECT_NEAR(v, 1.0f, 1e-6);
    EXPECT_EQ(t.row1[3], 1.0f);
    SetTransformPreviewRows(t, true, 0.1f, 0, 0, 0, 0, -1, 1);
    EXPECT_EQ(t.row1[3], -1.0f);
    EXPECT_FLOAT_EQ(t.row0[0], -1.0f);
    EXPECT_FLOAT_EQ(t.row0[2], 0.1f);
    SetTransformPreviewRows(t, false, 0, 0, 0, 0, 0, 1, 1);
    EXPECT_FALSE(t.active);
    EXPECT_EQ(t.row0[0], 1.0f);
    EXPECT_EQ(t.row1[1], 1.0f);
    EXPECT_EQ(t.row1[3], 1.0f);
}

TEST(ConstantBlock, DefaultsClampsAndDpi) {
    Render2DArgs a;
    a.camera.zoom = 200;
    a.width = 10;
    UV2DPalette pal{};
    pal.flippedTint[3] = 1.0f;
    UV2DFrameState st;
    st.uvExtent = 10;
    ConstantBufferUV2D b;
    for (float dpi : {0.2f, 9.0f, NAN}) {
        a.dpiScale = dpi;
        FillConstantBufferUV2D(a, pal, st, b);
        EXPECT_EQ(b.DpiScale, 1.0f);
    }
    EXPECT_FLOAT_EQ(b.ModelSPx, 1.5f * 200);
    EXPECT_FLOAT_EQ(b.ColFlippedShell[3], 0.2f);
    EXPECT_EQ(b.TextureOn2DBackground, 1);
    EXPECT_EQ(b.CheckerRepeat, 16.0f);
    EXPECT_EQ(b.WireframeThicknessPx, 1.6f);
    EXPECT_EQ(b.MeshHoleWidthPx, 3.5f);
    EXPECT_EQ(b.TransformFlagMask, 1u);
    EXPECT_EQ(b.TransformRow1[3], 1.0f);
    EXPECT_FLOAT_EQ(b.UvUnitsPerPixel, 1.0f / 200);
}

TEST(FrameSignature, ChangesWithEveryInputAndDrivesTheSkip) {
    ConstantBufferUV2D block;
    std::memset(&block, 0, sizeof block);
    FrameSignatureInput2D in;
    in.block = &block;
    in.width = 800;
    in.height = 600;
    const uint64_t base = ComputeFrameSignature2D(in);
    EXPECT_EQ(base, ComputeFrameSignature2D(in));
    std::vector<uint64_t> seen = {base};
    auto differs = [&](auto change) {
        FrameSignatureInput2D c = in;
        ConstantBufferUV2D b2 = block;
        c.block = &b2;
        change(c, b2);
        const uint64_t s = ComputeFrameSignature2D(c);
        for (uint64_t o : seen) EXPECT_NE(s, o);
        seen.push_back(s);
    };
    differs([](auto& c, auto&) { c.width = 801; });
    differs([](auto&, auto& b) { b.ColOverlapError[0] = 0.5f; });
    differs([](auto& c, auto&) { c.showWireframe = true; });
    differs([](auto& c, auto&) { c.texture = 7; });
    differs([](auto& c, auto&) { c.haloVertexCount = 12; });
    differs([](auto& c, auto&) { c.chunkBoundsStale = true; });

    FrameSkipState2D s;
    EXPECT_FALSE(CanSkipFrame2D(s, base, 1, true));  // dirty, no image
    s.renderTargetDirty = false;
    s.cacheValid = true;
    s.signature = base;
    s.revision = 1;
    EXPECT_TRUE(CanSkipFrame2D(s, base, 1, true));
    EXPECT_FALSE(CanSkipFrame2D(s, base, 2, true));
    EXPECT_FALSE(CanSkipFrame2D(s, base ^ 1, 1, true));
    EXPECT_FALSE(CanSkipFrame2D(s, base, 1, false));
}
