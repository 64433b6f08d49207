// Specks: islands so small once packed at the common texel density that
// rounding their corners to floats again turns their triangles over or
// flattens them. Both packs write such an island a little larger about its
// centre, inside its padding, and every triangle runs the way it ran. A
// needle no larger place keeps open has its apex raised off its long side;
// a sliver with no 3D area is kept small, not left to set the tile's scale.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/mesh/border_contacts.h"
#include "core/mesh/exact_orientation.h"
#include "core/packing/uv_packer.h"
#include "core/selection/selection_state.h"
#include "tests/support/mesh_builders.h"

using namespace vesk_uv::packing;
using namespace plyra::test;

namespace {

// A plate of 4 x 4 quads (one island), laid out as it lies.
void AddPlate(Builder& b) {
    for (int y = 0; y <= 4; ++y)
        for (int x = 0; x <= 4; ++x) b.AddVertex(x, y, 0.1 * std::sin(x + 0.5 * y));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) b.polys.push_back({y * 5 + x, y * 5 + x + 1, (y + 1) * 5 + x + 1, (y + 1) * 5 + x});
    for (const auto& poly : b.polys)
        for (int32_t v : poly) {
            b.uvs.push_back(0.2f * b.pos[3 * v]);
            b.uvs.push_back(0.2f * b.pos[3 * v + 1]);
        }
}

// The plate and `specks` separate triangles 1e-9 of its size, each laid out
// as it is in 3D.
SharedMesh PlateAndSpecks(int specks) {
    Builder b;
    AddPlate(b);
    for (int k = 0; k < specks; ++k) {
        const double x = 0.001 * (k + 1), y = -0.001, s = 4e-9;  // near the origin: floats resolve it
        const int32_t a = b.AddVertex(x, y, 0), c = b.AddVertex(x + s, y, 0), d = b.AddVertex(x + 0.4 * s, y + 0.8 * s, 0);
        b.polys.push_back({a, c, d});
        const double local[3][2] = {{0.0, 0.0}, {s, 0.0}, {0.4 * s, 0.8 * s}};
        for (const auto& l : local) {
            b.uvs.push_back(float(0.001 * (k + 1) + l[0]));
            b.uvs.push_back(float(0.002 + l[1]));
        }
    }
    return Finish(b);
}

// Triangles that do not run counter-clockwise (every polygon here is a quad
// of a plate cut either way, or a triangle: fans from the first corner).
int NotCounterClockwise(const SharedMesh& m, const std::vector<float>& uvs) {
    int bad = 0;
    const auto off = PolyOffsets(m);
    for (uint32_t p = 0; p < m.P; ++p) {
        const uint32_t b = off[p], n = off[p + 1] - b;
        auto o = [&](uint32_t i, uint32_t j, uint32_t k) {
            return vesk_uv::ExactOrientation(uvs[2 * i], uvs[2 * i + 1], uvs[2 * j], uvs[2 * j + 1], uvs[2 * k],
                                             uvs[2 * k + 1]);
        };
        if (n == 4) {
            const bool split13 = m.ChooseCanonicalQuadSplit(p, b);
            bad += split13 ? (o(b, b + 1, b + 3) <= 0) + (o(b + 1, b + 2, b + 3) <= 0)
                           : (o(b, b + 1, b + 2) <= 0) + (o(b, b + 2, b + 3) <= 0);
        } else {
            for (uint32_t k = 1; k + 1 < n; ++k) bad += o(b, b + k, b + k + 1) <= 0;
        }
    }
    return bad;
}

PackSettings Settings() {
    PackSettings s;
    s.resolutionX = s.resolutionY = 2048;
    s.paddingPx = 2;
    s.timeLimitSec = 0.5f;
    s.rotationMode = kRotation90;
    s.normalizeTexelDensity = true;
    return s;
}

TEST(PackRounding, BothPacksKeepEveryTriangleOfASpeckTurnedAsItWas) {
    SharedMesh m = PlateAndSpecks(24);
    ASSERT_EQ(NotCounterClockwise(m, m.uvs), 0);
    SelectionState sel;
    sel.BuildTopology(m, false);
    ASSERT_EQ(sel.island_polys.size(), 25u);

    SharedMesh drafted = m;
    const PackResult draft = UVPacker::DraftPack(drafted, sel, {}, {}, Settings(), nullptr);
    ASSERT_TRUE(draft.success) << draft.message;
    EXPECT_EQ(NotCounterClockwise(drafted, drafted.uvs), 0);

    const PackResult final = UVPacker::Pack(m, sel, {}, {}, Settings(), nullptr);
    ASSERT_TRUE(final.success) << final.message;
    ASSERT_EQ(final.uvs.size(), m.uvs.size());
    EXPECT_EQ(NotCounterClockwise(m, final.uvs), 0);
    for (float x : final.uvs) {
        EXPECT_GE(x, 0.0f);
        EXPECT_LE(x, 1.0f);
    }
}

// The plate, a needle (3 long, a billionth as high, laid out as in 3D near
// the origin where floats still hold its height) and a sliver with no 3D
// area laid out thin and eight times the plate's length.
SharedMesh PlateNeedleAndSliver() {
    Builder b;
    AddPlate(b);
    const int32_t n0 = b.AddVertex(0, -1, 0), n1 = b.AddVertex(3, -1, 0), n2 = b.AddVertex(1.5, -1 + 3e-9, 0);
    b.polys.push_back({n0, n1, n2});
    for (const float uv : {0.001f, 0.001f, 0.601f, 0.001f, 0.301f, 0.0010000006f}) b.uvs.push_back(uv);
    const int32_t s0 = b.AddVertex(0, 5, 0), s1 = b.AddVertex(30, 5, 0), s2 = b.AddVertex(10, 5, 0);
    b.polys.push_back({s0, s1, s2});
    for (const float uv : {0.001f, 0.003f, 6.001f, 0.003f, 2.001f, 0.0030001f}) b.uvs.push_back(uv);
    return Finish(b);
}

// The side of the UV box of the first 16 polygons (the plate).
float PlateSide(const SharedMesh& m, const std::vector<float>& uvs) {
    float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    const auto off = PolyOffsets(m);
    for (uint32_t l = 0; l < off[16]; ++l)
        for (int d = 0; d < 2; ++d) {
            lo[d] = std::min(lo[d], uvs[2 * l + d]);
            hi[d] = std::max(hi[d], uvs[2 * l + d]);
        }
    return std::max(hi[0] - lo[0], hi[1] - lo[1]);
}

TEST(PackRounding, BothPacksKeepANeedleOpenAndASliverWithNoAreaSmall) {
    SharedMesh m = PlateNeedleAndSliver();
    ASSERT_EQ(NotCounterClockwise(m, m.uvs), 0);
    SelectionState sel;
    sel.BuildTopology(m, false);
    ASSERT_EQ(sel.island_polys.size(), 3u);

    SharedMesh drafted = m;
    const PackResult draft = UVPacker::DraftPack(drafted, sel, {}, {}, Settings(), nullptr);
    ASSERT_TRUE(draft.success) << draft.message;
    EXPECT_EQ(NotCounterClockwise(drafted, drafted.uvs), 0);
    EXPECT_EQ(draft.turnedIslands, 0u) << draft.message;
    EXPECT_GT(PlateSide(drafted, drafted.uvs), 0.4f);

    const PackResult final = UVPacker::Pack(drafted, sel, {}, {}, Settings(), nullptr);
    ASSERT_TRUE(final.success) << final.message;
    ASSERT_EQ(final.uvs.size(), m.uvs.size());
    EXPECT_EQ(NotCounterClockwise(m, final.uvs), 0);
    EXPECT_GT(PlateSide(m, final.uvs), 0.4f);
}

// The plate and a small fan whose border runs through two chains of 300
// corners on one 3D point, each laid out 2e-6 of the fan's size from the
// next (near the origin, where floats hold that): packed at the common
// density the fan is about a hundredth of the tile, where a float step is
// longer than ten of those gaps, so the corners would round onto each other
// wherever it lands, too many for lifting a few needles to part them.
SharedMesh PlateAndFanWithFineChains() {
    constexpr int kChain = 300;
    Builder b;
    AddPlate(b);
    const double size = 0.05, gap = 2e-6 * size, at = 0.01;
    struct Corner {
        double u, v;  // laid out
        double x, y;  // in 3D
    };
    std::vector<Corner> ring = {{0, 0, 0, 0}};
    for (int k = 0; k < kChain; ++k) ring.push_back({0.5 * size + k * gap, 0, 0.5 * size, 0});
    ring.push_back({size, 0, size, 0});
    ring.push_back({size, size, size, size});
    ring.push_back({0, size, 0, size});
    for (int k = kChain - 1; k >= 0; --k) ring.push_back({0, 0.5 * size + k * gap, 0, 0.5 * size});
    std::vector<int32_t> ids;
    for (const Corner& c : ring) ids.push_back(b.AddVertex(c.x, c.y - 2.0, 0));
    const int32_t centre = b.AddVertex(0.5 * size, 0.5 * size - 2.0, 0);
    for (size_t i = 0; i < ring.size(); ++i) {
        const size_t j = (i + 1) % ring.size();
        b.polys.push_back({centre, ids[i], ids[j]});
        for (const auto& c : {std::array<double, 2>{0.5 * size, 0.5 * size}, {ring[i].u, ring[i].v}, {ring[j].u, ring[j].v}}) {
            b.uvs.push_back(float(at + c[0]));
            b.uvs.push_back(float(at + c[1]));
        }
    }
    return Finish(b);
}

// Border sides of the fan (the polygons after the plate's 16: centre, then
// two ring corners, the side between them on the border) that meet.
size_t FanContacts(const SharedMesh& m, const std::vector<float>& uvs) {
    const auto off = PolyOffsets(m);
    const uint32_t ring = m.P - 16;
    std::vector<vesk_uv::BorderSide> sides;
    for (uint32_t i = 0; i < ring; ++i) {
        const uint32_t l = off[16 + i] + 1;
        sides.push_back({{uvs[2 * l], uvs[2 * l + 1]}, {uvs[2 * l + 2], uvs[2 * l + 3]}, i, (i + 1) % ring});
    }
    return vesk_uv::FindBorderContacts(sides).size();
}

TEST(PackRounding, BothPacksKeepTheSidesOfAFineBorderApart) {
    SharedMesh m = PlateAndFanWithFineChains();
    ASSERT_EQ(NotCounterClockwise(m, m.uvs), 0);
    SelectionState sel;
    sel.BuildTopology(m, false);
    ASSERT_EQ(sel.island_polys.size(), 2u);
    ASSERT_EQ(FanContacts(m, m.uvs), 0u);

    SharedMesh drafted = m;
    const PackResult draft = UVPacker::DraftPack(drafted, sel, {}, {}, Settings(), nullptr);
    ASSERT_TRUE(draft.success) << draft.message;
    EXPECT_EQ(FanContacts(m, drafted.uvs), 0u);
    EXPECT_EQ(draft.crossedIslands, 0u) << draft.message;
    EXPECT_EQ(NotCounterClockwise(drafted, drafted.uvs), 0);
    EXPECT_GT(PlateSide(drafted, drafted.uvs), 0.4f);

    const PackResult final = UVPacker::Pack(drafted, sel, {}, {}, Settings(), nullptr);
    ASSERT_TRUE(final.success) << final.message;
    ASSERT_EQ(final.uvs.size(), m.uvs.size());
    EXPECT_EQ(FanContacts(m, final.uvs), 0u);
    EXPECT_EQ(final.crossedIslands, 0u) << final.message;
    EXPECT_EQ(NotCounterClockwise(m, final.uvs), 0);
}

}  // namespace

// A sheet of 130 x 130 quads (more corners than the islands checked side by
// side take: it is checked with the team on its triangles) with a needle on
// its lower border 2e-10 high where it lies near the origin, beside the
// plate. In the sheet's own frame about its centre no float holds the
// needle's height: its apex is raised off its long side, and the raised
// apex stays in the result (the island is not laid again from its frame).
TEST(PackRounding, TheFinalPackKeepsANeedleOpenOnALargeIsland) {
    Builder b;
    AddPlate(b);
    constexpr int kSide = 130;
    constexpr double kCell = 1e-4;
    const int32_t first = b.AddVertex(0, 0, 0);
    for (int k = 1; k < (kSide + 1) * (kSide + 1); ++k)
        b.AddVertex(k % (kSide + 1), k / (kSide + 1), 0.05 * std::sin(0.1 * k));
    auto at = [&](int x, int y) { return first + y * (kSide + 1) + x; };
    auto uvOf = [&](int32_t v) {
        const int k = v - first;
        b.uvs.push_back(float(kCell * (k % (kSide + 1))));
        b.uvs.push_back(float(kCell * (k / (kSide + 1))));
    };
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            b.polys.push_back({at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
            for (int32_t v : b.polys.back()) uvOf(v);
        }
    const int32_t apex = b.AddVertex(0.5, -2e-6, 0);
    b.polys.push_back({at(1, 0), at(0, 0), apex});
    uvOf(at(1, 0));
    uvOf(at(0, 0));
    b.uvs.push_back(float(0.5 * kCell));
    b.uvs.push_back(-2e-10f);
    SharedMesh m = Finish(b);
    ASSERT_EQ(NotCounterClockwise(m, m.uvs), 0);
    SelectionState sel;
    sel.BuildTopology(m, false);
    ASSERT_EQ(sel.island_polys.size(), 2u);

    // Untimed: the search's own layout, whatever the machine's load.
    PackSettings settings = Settings();
    settings.timeLimitSec = 0.0f;
    const PackResult final = UVPacker::Pack(m, sel, {}, {}, settings, nullptr);
    ASSERT_TRUE(final.success) << final.message;
    ASSERT_EQ(final.uvs.size(), m.uvs.size());
    EXPECT_EQ(final.message.find("draft layout"), std::string::npos) << final.message;
    EXPECT_EQ(final.turnedIslands, 0u) << final.message;
    EXPECT_EQ(NotCounterClockwise(m, final.uvs), 0) << final.message;
    // And the sheet was packed: it spans most of the tile now.
    float lo = 1e30f, hi = -1e30f;
    for (uint32_t l = PolyOffsets(m)[16]; l < m.L; ++l) {
        lo = std::min(lo, final.uvs[2 * l]);
        hi = std::max(hi, final.uvs[2 * l]);
    }
    EXPECT_GT(hi - lo, 0.5f);
}
