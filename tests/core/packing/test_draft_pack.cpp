#include <gtest/gtest.h>

#include "core/packing/uv_packer.h"
#include "core/selection/selection_state.h"
#include "tests/support/mesh_builders.h"

using namespace vesk_uv::packing;
using namespace plyra::test;

namespace {

struct Scene {
    SharedMesh mesh;
    SelectionState sel;
    // Polygon ranges of the three islands.
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

Scene MakeScene() {
    Builder b;
    AddGrid(b, {.nx = 2, .ny = 2, .ox = 0, .oy = 0, .cell = 1.0, .uvScale = 0.1, .uvOffU = 0.0, .uvOffV = 0.0});
    AddGrid(b, {.nx = 3, .ny = 1, .ox = 10, .oy = 0, .cell = 1.0, .uvScale = 0.1, .uvOffU = 3.0, .uvOffV = 0.0});
    AddGrid(b, {.nx = 1, .ny = 1, .ox = 20, .oy = 0, .cell = 1.0, .uvScale = 0.1, .uvOffU = -4.0, .uvOffV = 2.0});
    Scene s;
    s.mesh = Finish(b);
    s.ranges = {{0, 4}, {4, 3}, {7, 1}};
    SetObjects(s.mesh, s.ranges);
    s.sel.BuildTopology(s.mesh, false);
    return s;
}

struct Bounds {
    float minU = 1e30f, minV = 1e30f, maxU = -1e30f, maxV = -1e30f;
};

Bounds LoopBounds(const SharedMesh& m, uint32_t firstPoly, uint32_t count) {
    Bounds b;
    const auto off = PolyOffsets(m);
    for (uint32_t p = firstPoly; p < firstPoly + count; ++p)
        for (uint32_t l = off[p]; l < off[p + 1]; ++l) {
            b.minU = std::min(b.minU, m.uvs[2 * l]);
            b.maxU = std::max(b.maxU, m.uvs[2 * l]);
            b.minV = std::min(b.minV, m.uvs[2 * l + 1]);
            b.maxV = std::max(b.maxV, m.uvs[2 * l + 1]);
        }
    return b;
}

bool Disjoint(const Bounds& a, const Bounds& b, float gap) {
    return a.maxU + gap <= b.minU + 1e-5f || b.maxU + gap <= a.minU + 1e-5f ||
           a.maxV + gap <= b.minV + 1e-5f || b.maxV + gap <= a.minV + 1e-5f;
}

uint32_t IslandOfPoly(const SelectionState& s, uint32_t poly) { return s.poly_island[poly]; }

PackSettings Settings() {
    PackSettings st;
    st.resolutionX = st.resolutionY = 256;
    st.paddingPx = 8;  // 1/32 of the tile
    return st;
}

}  // namespace

TEST(DraftPack, PacksAllIslandsIntoTheTileAtOneScale) {
    Scene s = MakeScene();
    ASSERT_EQ(s.sel.island_polys.size(), 3u);
    const PackResult r = UVPacker::DraftPack(s.mesh, s.sel, {}, {}, Settings(), nullptr);
    ASSERT_TRUE(r.success);
    EXPECT_NE(r.message.find("Draft Packed 3 island(s) into UDIM 1001"), std::string::npos);
    const float pad = 8.0f / 256.0f;
    std::vector<Bounds> b;
    for (auto& rg : s.ranges) b.push_back(LoopBounds(s.mesh, rg.first, rg.second));
    for (const Bounds& x : b) {
        EXPECT_GE(x.minU, 0.0f); EXPECT_GE(x.minV, 0.0f);
        EXPECT_LE(x.maxU, 1.0f); EXPECT_LE(x.maxV, 1.0f);
    }
    for (size_t i = 0; i < b.size(); ++i)
        for (size_t j = i + 1; j < b.size(); ++j) EXPECT_TRUE(Disjoint(b[i], b[j], pad)) << i << " " << j;
    // One common scale: UV extent per 3D unit is the same for every island.
    const float k0 = (b[0].maxU - b[0].minU) / 2.0f, k1 = (b[1].maxU - b[1].minU) / 3.0f,
                k2 = (b[2].maxU - b[2].minU) / 1.0f;
    EXPECT_NEAR(k0, k1, 1e-4f);
    EXPECT_NEAR(k0, k2, 1e-4f);
    EXPECT_GT(k0, 0.1f);  // the tile is used, not left mostly empty
}

TEST(DraftPack, LockedHiddenAndInvisibleStayPut) {
    // Locked island: unchanged and an obstacle for the others.
    {
        Scene s = MakeScene();
        const std::vector<float> before = s.mesh.uvs;
        // Move the locked island into the tile so that it is an obstacle.
        const auto off = PolyOffsets(s.mesh);
        for (uint32_t l = off[4]; l < off[7]; ++l) { s.mesh.uvs[2 * l] -= 3.8f; s.mesh.uvs[2 * l + 1] += 0.3f; }
        const std::vector<float> locked(s.mesh.uvs.begin() + 2 * off[4], s.mesh.uvs.begin() + 2 * off[7]);
        const PackResult r = UVPacker::DraftPack(s.mesh, s.sel, {}, {IslandOfPoly(s.sel, 4)}, Settings(), nullptr);
        ASSERT_TRUE(r.success);
        EXPECT_TRUE(std::equal(locked.begin(), locked.end(), s.mesh.uvs.begin() + 2 * off[4]));
        const Bounds lb = LoopBounds(s.mesh, 4, 3);
        EXPECT_TRUE(Disjoint(LoopBounds(s.mesh, 0, 4), lb, 0.0f));
        EXPECT_TRUE(Disjoint(LoopBounds(s.mesh, 7, 1), lb, 0.0f));
    }
    // Hidden polygon: its corners keep their UVs.
    {
        Scene s = MakeScene();
        s.sel.poly_hidden.assign(s.mesh.P, 0);
        s.sel.poly_hidden[1] = 1;
        s.sel.hidden_poly_count = 1;
        const std::vector<float> before = s.mesh.uvs;
        ASSERT_TRUE(UVPacker::DraftPack(s.mesh, s.sel, {}, {}, Settings(), nullptr).success);
        const auto off = PolyOffsets(s.mesh);
        for (uint32_t l = off[1]; l < off[2]; ++l) EXPECT_EQ(s.mesh.uvs[2 * l], before[2 * l]);
        EXPECT_NE(s.mesh.uvs[0], before[0]);
    }
    // Invisible object: untouched.
    {
        Scene s = MakeScene();
        s.mesh.objects[2].visible = 0;
        s.mesh.RefreshObjectCache();
        const std::vector<float> before = s.mesh.uvs;
        ASSERT_TRUE(UVPacker::DraftPack(s.mesh, s.sel, {}, {}, Settings(), nullptr).success);
        const auto off = PolyOffsets(s.mesh);
        for (uint32_t l = off[7]; l < off[8]; ++l) EXPECT_EQ(s.mesh.uvs[2 * l], before[2 * l]);
    }
}

TEST(DraftPack, NothingToPack) {
    Scene s = MakeScene();
    const std::vector<float> before = s.mesh.uvs;
    SelectionState empty;
    EXPECT_FALSE(UVPacker::DraftPack(s.mesh, empty, {}, {}, Settings(), nullptr).success);
    // Every island locked: no target.
    const PackResult r = UVPacker::DraftPack(s.mesh, s.sel, {}, {0, 1, 2}, Settings(), nullptr);
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.message.empty());
    EXPECT_EQ(s.mesh.uvs, before);
}

TEST(DraftPack, ZeroPaddingTerminatesAndKeepsTheBorderMargin) {
    Scene s = MakeScene();
    PackSettings st = Settings();
    st.paddingPx = 0;
    ASSERT_TRUE(UVPacker::DraftPack(s.mesh, s.sel, {}, {}, st, nullptr).success);
    for (auto& rg : s.ranges) {
        const Bounds b = LoopBounds(s.mesh, rg.first, rg.second);
        EXPECT_GE(b.minU, 0.0005f - 1e-6f);
        EXPECT_LE(b.maxU, 1.0f - 0.0005f + 1e-6f);
    }
}

TEST(DraftPack, EqualisesTexelDensityAndTurnsTallIslands) {
    auto make = [] {
        Builder b;
        AddGrid(b, {.nx = 2, .ny = 2, .ox = 0, .oy = 0, .cell = 1.0, .uvScale = 0.1, .uvOffU = 0.0, .uvOffV = 0.0});    // 0.1 UV per unit
        AddGrid(b, {.nx = 1, .ny = 4, .ox = 10, .oy = 0, .cell = 1.0, .uvScale = 0.02, .uvOffU = 0.5, .uvOffV = 0.0});  // 0.02 UV per unit, tall
        return Finish(b);
    };
    SharedMesh m = make();
    SelectionState sel;
    sel.BuildTopology(m, false);
    ASSERT_EQ(sel.island_polys.size(), 2u);
    ASSERT_TRUE(UVPacker::DraftPack(m, sel, {}, {}, Settings(), nullptr).success);
    const Bounds a = LoopBounds(m, 0, 4), t = LoopBounds(m, 4, 4);
    // Same UV length per 3D unit: the 2-unit square and the 4-unit strip.
    const float ka = (a.maxU - a.minU) / 2.0f;
    const float kt = (t.maxU - t.minU) / 4.0f;
    EXPECT_NEAR(ka, kt, 1e-4f);
    EXPECT_GT(t.maxU - t.minU, t.maxV - t.minV) << "the tall strip lies along u";
    PackSettings fixed = Settings();
    fixed.rotationMode = kRotationNone;
    m = make();
    ASSERT_TRUE(UVPacker::DraftPack(m, sel, {}, {}, fixed, nullptr).success);
    const Bounds t2 = LoopBounds(m, 4, 4);
    EXPECT_LT(t2.maxU - t2.minU, t2.maxV - t2.minV) << "no turn in mode 3";
}
