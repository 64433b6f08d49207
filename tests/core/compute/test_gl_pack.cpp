// The OpenGL session's packing canvas against the packer's CPU rasteriser
// and a brute-force placement scan.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <tuple>
#include <vector>

#include "core/compute/gl_compute_context.h"
#include "core/compute/opengl_compute_session.h"
#include "core/packing/pack_gpu_variants.h"

using namespace vesk_uv::compute;

namespace {

// Checks the packing calls of an OpenGL session against host-side references: masks against the
// CPU rasteriser, placements against a scan over each position and angle. Contours builds the flat
// arrays that a descriptor points into, and the tests hand that descriptor to both sides.
// Rasterising yields one meta per cluster and angle plus a shared array of mask words, and the
// placement and stamp calls then refer to masks by variant index. That order matters, since the
// canvas width and the variants both come from the rasterise call.
struct Contours {
    std::vector<float> xy;
    std::vector<uint32_t> ringOff{0};
    std::vector<uint32_t> clusterOff{0};
    std::vector<float> angles;

    // Appends one closed ring and records the running point count, so ring r spans ringOff[r] to
    // ringOff[r + 1]. The leading 0 in both offset arrays makes the first span valid.
    void Ring(const std::vector<std::pair<float, float>>& pts) {
        for (auto [x, y] : pts) xy.push_back(x), xy.push_back(y);
        ringOff.push_back(uint32_t(xy.size() / 2));
    }
    void EndCluster() { clusterOff.push_back(uint32_t(ringOff.size() - 1)); }
    // The descriptor holds raw pointers into these vectors, so the object must outlive it and must
    // not grow while it is in use.
    ComputePackContoursDesc Desc() const {
        return ComputePackContoursDesc{uint32_t(clusterOff.size() - 1), uint32_t(ringOff.size() - 1),
                                       uint32_t(xy.size() / 2), uint32_t(angles.size()), xy.data(), ringOff.data(),
                                       clusterOff.data(), angles.data()};
    }
};

// A square frame (square with a square hole), a triangle and a 13-gon.
Contours Shapes() {
    Contours c;
    c.Ring({{0.f, 0.f}, {0.1f, 0.f}, {0.1f, 0.1f}, {0.f, 0.1f}});
    // The hole runs the opposite way round to the outer ring and belongs to the same cluster,
    // because EndCluster comes only after both.
    c.Ring({{0.03f, 0.03f}, {0.03f, 0.07f}, {0.07f, 0.07f}, {0.07f, 0.03f}});
    c.EndCluster();
    c.Ring({{0.f, 0.f}, {0.12f, 0.01f}, {0.02f, 0.05f}});
    c.EndCluster();
    std::vector<std::pair<float, float>> poly;
    for (int k = 0; k < 13; ++k) {
        const double a = 2 * std::numbers::pi * k / 13;
        poly.push_back({float(0.05 + 0.04 * std::cos(a)), float(0.05 + 0.03 * std::sin(a))});
    }
    c.Ring(poly);
    c.EndCluster();
    // Three clusters at three angles give nine variants, numbered cluster * 3 + angle, which the
    // tests below rely on.
    c.angles = {0.f, 0.7f, float(std::numbers::pi / 2)};
    return c;
}

// Bits are packed lowest first within each row: X = 37 reads bit 5 of the row's word 1.
bool MaskBit(const ComputePackVariantMeta& m, const std::vector<uint32_t>& words, int X, int Y) {
    return (words[m.mask_word_offset + size_t(Y) * m.words_per_row + X / 32] >> (X % 32)) & 1u;
}

// True as soon as one set mask bit lies on an occupied canvas bit. There is no bounds check, so
// the caller must keep the whole dilated box inside the canvas.
bool HostCollides(const ComputePackVariantMeta& m, const std::vector<uint32_t>& masks,
                  const std::vector<uint32_t>& canvas, uint32_t wpr, int x, int y) {
    for (int Y = 0; Y < m.dilated_h; ++Y)
        for (int X = 0; X < m.dilated_w; ++X)
            if (MaskBit(m, masks, X, Y) && ((canvas[size_t(y + Y) * wpr + (x + X) / 32] >> ((x + X) % 32)) & 1u))
                return true;
    return false;
}

// A macro because GTEST_SKIP returns from the function it stands in. The closing static_assert
// takes the caller's semicolon.
#define REQUIRE_GL()                                                                          \
    if (!vesk_uv::compute::gl::GLComputeContext::Instance().initialized) GTEST_SKIP() << "no GL"; \
    static_assert(true)

}  // namespace

TEST(GlPackCanvas, LayoutAndTransfers) {
    REQUIRE_GL();
    OpenGLComputeSession s;
    // A zero side must be refused and must not leave a canvas behind that could be cleared.
    EXPECT_FALSE(s.PackInitCanvas(0));
    EXPECT_FALSE(s.PackClearCanvas());
    // Rows are rounded up to whole words and then to a multiple of 8 words: 1025 bits need 33
    // words, which become 40, while 1000 bits need 32 and stay there.
    const std::vector<std::pair<int, uint32_t>> sides = {{1000, 32}, {1025, 40}, {1, 8}, {256, 8}};
    for (auto [side, wpr] : sides) {
        ASSERT_TRUE(s.PackInitCanvas(side));
        EXPECT_EQ(s.packCanvasWpr, wpr) << side;
    }
    ASSERT_TRUE(s.PackInitCanvas(100));
    const size_t n = size_t(100) * s.packCanvasWpr;
    // The 7s mark the read buffer, so a refused readback that still wrote to it would show in
    // back[0].
    std::vector<uint32_t> words(n), back(n, 7u);
    std::mt19937 rng(3);
    for (uint32_t& w : words) w = rng();
    EXPECT_FALSE(s.PackUploadCanvas(words.data(), n - 1));
    ASSERT_TRUE(s.PackUploadCanvas(words.data(), n));
    EXPECT_FALSE(s.PackReadbackCanvas(back.data(), n - 1));
    EXPECT_EQ(back[0], 7u);
    ASSERT_TRUE(s.PackReadbackCanvas(back.data(), n));
    EXPECT_EQ(back, words);
    ASSERT_TRUE(s.PackClearCanvas());
    ASSERT_TRUE(s.PackReadbackCanvas(back.data(), n));
    EXPECT_EQ(back, std::vector<uint32_t>(n, 0u));
}

TEST(GlPackCanvas, MasksEqualTheCpuRasteriser) {
    REQUIRE_GL();
    const Contours c = Shapes();
    for (auto [grid, padding] : std::vector<std::pair<int, int>>{{256, 6}, {300, 2}, {128, 11}}) {
        OpenGLComputeSession s;
        std::vector<ComputePackVariantMeta> gm, cm;
        std::vector<uint32_t> gw, cw;
        ASSERT_TRUE(s.PackRasterizeAndDilate(c.Desc(), 1.0, grid, padding, gm, &gw));
        ASSERT_TRUE(vesk_uv::packing::CpuPackRasterizeAndDilate(c.Desc(), 1.0, grid, padding, cm, cw));
        ASSERT_EQ(gm.size(), cm.size());
        for (size_t v = 0; v < gm.size(); ++v) {
            const auto& g = gm[v];
            const auto& h = cm[v];
            // The word offset is left out of the comparison, so the two sides may lay their masks
            // out differently. Each is read through its own offset below.
            EXPECT_EQ(std::tie(g.cluster_idx, g.angle_idx, g.local_min_x, g.local_min_y, g.dilated_w, g.dilated_h,
                               g.words_per_row),
                      std::tie(h.cluster_idx, h.angle_idx, h.local_min_x, h.local_min_y, h.dilated_w, h.dilated_h,
                               h.words_per_row))
                << "variant " << v << " grid " << grid;
            // The smaller of the two sizes bounds the loops, because a failed EXPECT above does
            // not stop the test and the reads must stay inside both arrays.
            for (int Y = 0; Y < std::min(g.dilated_h, h.dilated_h); ++Y)
                for (uint32_t k = 0; k < std::min(g.words_per_row, h.words_per_row); ++k)
                    ASSERT_EQ(gw[g.mask_word_offset + Y * g.words_per_row + k],
                              cw[h.mask_word_offset + Y * h.words_per_row + k])
                        << "variant " << v << " row " << Y << " word " << k << " grid " << grid;
        }
        // The frame keeps its hole when the padding is small against it.
        const auto& f = gm[0];
        // The hole is 0.04 units wide, about 10 pixels at grid 256 but only about 5 at grid 128,
        // where the padding is 11. The centre is therefore checked at 256 only.
        if (grid == 256) {
            EXPECT_FALSE(MaskBit(f, gw, f.dilated_w / 2, f.dilated_h / 2));
        }
    }
}

TEST(GlPackCanvas, PlacementEqualsBruteForceAndStampsRestore) {
    REQUIRE_GL();
    const Contours c = Shapes();
    OpenGLComputeSession s;
    std::vector<ComputePackVariantMeta> metas;
    std::vector<uint32_t> masks;
    const int S = 96;
    ASSERT_TRUE(s.PackRasterizeAndDilate(c.Desc(), 1.0, S, 4, metas, &masks));
    // Read after rasterising, which has set up the canvas for this grid without a separate
    // PackInitCanvas call.
    const uint32_t wpr = s.packCanvasWpr;

    // Empty canvas: (0, 0), score 0, the lowest angle that fits.
    ComputePackPlacement out{};
    ASSERT_TRUE(s.PackFindBestPlacement(1, 4, out));
    ASSERT_TRUE(out.found);
    // Variant 3 is cluster 1 at angle 0, as 1 * 3 + 0.
    EXPECT_EQ(std::tie(out.x, out.y, out.score, out.variant_index), std::make_tuple(0, 0, 0, 3));

    // Occupied blocks, then an exhaustive search (step 1) against the host.
    std::vector<uint32_t> canvas(size_t(S) * wpr, 0u);
    auto fill = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) canvas[size_t(y) * wpr + x / 32] |= 1u << (x % 32);
    };
    fill(0, 0, 40, 30);
    fill(50, 0, 60, 50);
    fill(10, 45, 30, 70);
    ASSERT_TRUE(s.PackUploadCanvas(canvas.data(), canvas.size()));
    for (uint32_t cl = 0; cl < 3; ++cl) {
        // Ordered as score, y, x, angle, so ties fall to the smaller y first. With the integer
        // score below, (x 1, y 0) and (x 0, y 1) both score 1, and the first one wins. The
        // starting score lies far above any reachable on a 96-pixel canvas.
        std::tuple<int, int, int, int> best{1 << 30, 0, 0, 0};
        for (uint32_t a = 0; a < 3; ++a) {
            const auto& m = metas[cl * 3 + a];
            // A variant without a mask has zero words per row and cannot be placed.
            if (m.words_per_row == 0) continue;
            for (int y = 0; y + m.dilated_h <= S; ++y)
                for (int x = 0; x + m.dilated_w <= S; ++x) {
                    const int score = (y * 115) / 100 + x;
                    // The cheap comparison comes first, so the bit-by-bit collision scan runs only
                    // for candidates that would improve the result.
                    if (std::make_tuple(score, y, x, int(a)) >= best) continue;
                    if (!HostCollides(m, masks, canvas, wpr, x, y)) best = {score, y, x, int(a)};
                }
        }
        ASSERT_TRUE(s.PackFindBestPlacement(cl, 1, out));
        ASSERT_TRUE(out.found) << cl;
        EXPECT_EQ(std::make_tuple(out.score, out.y, out.x, out.variant_index - int(cl * 3)), best) << cl;
        // A coarse search finds a free spot no better than the best.
        ASSERT_TRUE(s.PackFindBestPlacement(cl, 5, out));
        // A step of 5 may skip over the only free positions, so finding nothing is accepted here.
        if (out.found) {
            EXPECT_GE(out.score, std::get<0>(best));
            EXPECT_FALSE(HostCollides(metas[out.variant_index], masks, canvas, wpr, out.x, out.y));
        }
    }

    // Stamp then unstamp at the same place gives the canvas back.
    ASSERT_TRUE(s.PackFindBestPlacement(2, 1, out));
    // The place must be free: with one bit per pixel the canvas cannot record that a pixel was
    // covered twice, so an overlapping stamp could not be undone exactly.
    ASSERT_TRUE(s.PackStampVariant(uint32_t(out.variant_index), out.x, out.y, false));
    std::vector<uint32_t> back(canvas.size());
    ASSERT_TRUE(s.PackReadbackCanvas(back.data(), back.size()));
    EXPECT_NE(back, canvas);
    EXPECT_TRUE(HostCollides(metas[out.variant_index], masks, back, wpr, out.x, out.y));
    ASSERT_TRUE(s.PackStampVariant(uint32_t(out.variant_index), out.x, out.y, true));
    ASSERT_TRUE(s.PackReadbackCanvas(back.data(), back.size()));
    EXPECT_EQ(back, canvas);
    // At x = 95 a mask wider than one pixel would leave the canvas, and 99 is beyond the nine
    // variants. Both are refused.
    EXPECT_FALSE(s.PackStampVariant(uint32_t(out.variant_index), S - 1, 0, false));
    EXPECT_FALSE(s.PackStampVariant(99, 0, 0, false));

    // A full canvas has no place.
    std::vector<uint32_t> full(canvas.size(), 0xFFFFFFFFu);
    ASSERT_TRUE(s.PackUploadCanvas(full.data(), full.size()));
    // Finding no place is a successful call with found unset and marker values in the result. An
    // unknown cluster, as in the last check, makes the call itself fail.
    ASSERT_TRUE(s.PackFindBestPlacement(0, 4, out));
    EXPECT_FALSE(out.found);
    EXPECT_EQ(std::make_tuple(out.x, out.y, out.score, out.variant_index), std::make_tuple(-1, -1, 1000000000, -1));
    EXPECT_FALSE(s.PackFindBestPlacement(3, 4, out));
}

TEST(GlPackCanvas, OversizedShapesGetNoMask) {
    REQUIRE_GL();
    const Contours c = Shapes();
    OpenGLComputeSession s;
    std::vector<ComputePackVariantMeta> metas;
    // Filled beforehand so that the check for an empty array proves old contents are dropped.
    std::vector<uint32_t> masks{1, 2, 3};
    // 0.1 units at 100 pixels per unit and 12 of padding overflow a 16-pixel grid.
    ASSERT_TRUE(s.PackRasterizeAndDilate(c.Desc(), 100.0 / 16, 16, 12, metas, &masks));
    // Variants that do not fit keep their meta entry, so the cluster * 3 + angle numbering still
    // holds. For the square, 10 pixels plus 12 already make 22 against 16.
    ASSERT_EQ(metas.size(), 9u);
    for (const auto& m : metas) EXPECT_EQ(m.words_per_row, 0u);
    EXPECT_TRUE(masks.empty());
    // Only the count in the copied descriptor changes; the pointers still refer to c.
    ComputePackContoursDesc empty = c.Desc();
    empty.angle_count = 0;
    EXPECT_FALSE(s.PackRasterizeAndDilate(empty, 1.0, 64, 2, metas, &masks));
}
