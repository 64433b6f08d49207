// The packing canvas of the GPU library through its exports: strides,
// dilation radii, the square raster, placement scores, stamping across a
// word boundary, readback bounds and refused contour input.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/packing/pack_gpu_variants.h"
#include "tests/core/src/cuda/gpu_library_under_test.h"
#include "tests/core/src/cuda/gpu_pack_contours.h"

using namespace plyra_gpu_test;
using vesk_uv::compute::ComputePackContoursDesc;
using vesk_uv::compute::ComputePackPlacement;
using vesk_uv::compute::ComputePackVariantMeta;

namespace {

// Runs polygon contours through the library's rasterise-and-dilate export, checks the metas and
// bit masks that come back, and puts those masks on and off a square bit canvas. A session carries
// the state between calls: rasterising leaves the masks in it, PackInitCanvas gives it a canvas,
// and a search or a stamp needs both. Variants are numbered cluster by cluster with the angles of
// one cluster side by side, and that number is what a search returns and a stamp takes. The
// exports answer 1 for done and 0 for refused. Expected masks come from small brute-force loops
// here or from the packer's CPU rasteriser.
Contours UnitSquare() {
    Contours c;
    c.AddRing({0, 0, 1, 0, 1, 1, 0, 1});
    c.EndCluster();
    return c;
}

// Masks and canvases are rows of 32-bit words with the lowest bit leftmost, so x = 33 is bit 1 of
// the row's second word. The stride counts words, not bits, and x and y must not be negative,
// since they are cast to unsigned for the index.
bool Bit(const std::vector<uint32_t>& words, uint32_t offset, uint32_t stride, int x, int y) {
    return (words[offset + uint32_t(y) * stride + uint32_t(x) / 32] >> (x % 32)) & 1u;
}

}  // namespace

TEST(GpuPack, CanvasStrideTable) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    ASSERT_NE(s.h, nullptr);
    struct Case {
        int side;
        uint64_t stride;
    };
    // The stride is the row's word count rounded up to a multiple of 8. A side of 256 needs 8
    // words and gets 8; one pixel more needs 9 and gets 16.
    for (const Case& c : {Case{1, 8}, Case{256, 8}, Case{257, 16}, Case{1024, 32}, Case{4096, 128}}) {
        ASSERT_EQ(L.SlimCuda_PackInitCanvas(s, c.side), 1) << c.side;
        const uint64_t words = uint64_t(c.side) * c.stride;
        // The non-zero fill makes the test able to fail: the zeros checked below must have been
        // written by the readback, and the three extra words show a copy that runs past the
        // canvas. For side 257 the canvas is 257 * 16 = 4112 words.
        std::vector<uint32_t> buf(words + 3, 0xABCDEF01u);
        EXPECT_EQ(L.SlimCuda_PackReadbackCanvas(s, buf.data(), words - 1), 0) << c.side;
        ASSERT_EQ(L.SlimCuda_PackReadbackCanvas(s, buf.data(), words + 3), 1) << c.side;
        for (uint64_t k = 0; k < words; ++k) ASSERT_EQ(buf[k], 0u);
        for (uint64_t k = words; k < words + 3; ++k) EXPECT_EQ(buf[k], 0xABCDEF01u) << "extra words untouched";
        // An upload that is one word short is refused as well, so a canvas is never half replaced.
        EXPECT_EQ(L.SlimCuda_PackUploadCanvas(s, buf.data(), words - 1), 0);
    }
    EXPECT_EQ(L.SlimCuda_PackInitCanvas(s, 0), 0);
    EXPECT_EQ(L.SlimCuda_PackInitCanvas(s, -5), 0);
}

TEST(GpuPack, NoCanvasRefusesEveryCanvasCall) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    std::vector<uint32_t> w(64);
    EXPECT_EQ(L.SlimCuda_PackClearCanvas(s), 0);
    EXPECT_EQ(L.SlimCuda_PackUploadCanvas(s, w.data(), 64), 0);
    EXPECT_EQ(L.SlimCuda_PackReadbackCanvas(s, w.data(), 64), 0);
    // Filled with sevens so that a refused search can be seen to leave the caller's struct alone.
    ComputePackPlacement p{7, 7, 7, 7, 7, {}};
    EXPECT_EQ(L.SlimCuda_PackFindBestPlacement(s, 0, 1, &p), 0);
    EXPECT_EQ(p.x, 7) << "out untouched";
    EXPECT_EQ(L.SlimCuda_PackStampVariant(s, 0, 0, 0, false), 0);
    // The masks do not depend on a canvas: reading zero words succeeds on a fresh session, yet a
    // null destination is refused even for zero words.
    EXPECT_EQ(L.SlimCuda_PackReadbackDilatedMasks(s, w.data(), 0), 1);
    EXPECT_EQ(L.SlimCuda_PackReadbackDilatedMasks(s, nullptr, 0), 0);
}

TEST(GpuPack, PaddingGivesRadius) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    Contours c = UnitSquare();
    const auto d = c.Desc();
    struct Case {
        int padding, radius;
    };
    // The radius is half the padding, rounded down, but at least 1, which is why padding 3, 0 and
    // -3 all give 1. Padding 9 gives 4, so the raw 11 pixels grow to 11 + 2 * 4 = 19.
    for (const Case& k : {Case{-3, 1}, Case{0, 1}, Case{2, 1}, Case{3, 1}, Case{4, 2}, Case{5, 2}, Case{9, 4}}) {
        ComputePackVariantMeta m{};
        uint32_t words = 0;
        ASSERT_EQ(L.SlimCuda_PackRasterizeAndDilate(s, &d, 0.1, 100, k.padding, &m, 1, &words), 1);
        // One unit at 0.1 * 100 = 10 pixels per unit spans pixels 0 to 10, both ends counted,
        // hence 11.
        EXPECT_EQ(m.raw_w, 11);
        EXPECT_EQ(m.dilated_w - m.raw_w, 2 * k.radius) << "padding " << k.padding;
        EXPECT_EQ(m.dilated_h - m.raw_h, 2 * k.radius);
    }
}

TEST(GpuPack, SquareRasterAndDiskDilation) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    Contours c = UnitSquare();
    const auto d = c.Desc();
    ComputePackVariantMeta m{};
    uint32_t words = 0;
    // scale_to_grid = 100 * 0.1 = 10, padding 4 -> radius 2.
    ASSERT_EQ(L.SlimCuda_PackRasterizeAndDilate(s, &d, 0.1, 100, 4, &m, 1, &words), 1);
    EXPECT_EQ(m.local_min_x, 0);
    EXPECT_EQ(m.local_min_y, 0);
    EXPECT_EQ(m.raw_w, 11);
    EXPECT_EQ(m.raw_h, 11);
    EXPECT_EQ(m.dilated_w, 15);
    // Fifteen bits would fit in one word, but the layout gives the row two. Code that walks a mask
    // must use this stride and not derive one from the width.
    EXPECT_EQ(m.words_per_row, 2u);
    EXPECT_EQ(m.raw_words_per_row, 2u);
    EXPECT_EQ(words, 2u * 15u);
    std::vector<uint32_t> mask(words);
    ASSERT_EQ(L.SlimCuda_PackReadbackDilatedMasks(s, mask.data(), words), 1);
    // The vector holds just the 30 words of the mask, so the count has to be refused before any
    // copying starts.
    EXPECT_EQ(L.SlimCuda_PackReadbackDilatedMasks(s, mask.data(), 1u << 20), 0) << "beyond the buffer";
    // Raw rows 0..9 hold columns 0..10 (scanlines 0.5 .. 9.5); row 10 is empty.
    // Dilated by a disk of radius 2: pixel (x, y) set iff some raw pixel is
    // within distance 2 of (x - 2, y - 2).
    for (int y = 0; y < m.dilated_h; ++y)
        for (int x = 0; x < 64; ++x) {
            // Brute-force reference for one pixel: both loops stop at the first raw pixel in
            // reach. x runs to 63 to cover both words of the row, so the unused bits 15 to 63 are
            // checked to be clear too.
            bool want = false;
            for (int ry = 0; ry <= 9 && !want; ++ry)
                for (int rx = 0; rx <= 10 && !want; ++rx) {
                    // The dilated mask starts 2 pixels left of and above the raw one, hence the
                    // shift. Pixel (0, 2) is 2 away from raw (0, 0), and 4 <= 4 sets it; the
                    // corner (0, 0) gives 4 + 4 = 8 and stays clear. Row 14 is empty, because the
                    // nearest raw row, 9, is 3 away.
                    const int dx = x - 2 - rx, dy = y - 2 - ry;
                    want = dx * dx + dy * dy <= 4;
                }
            if (x >= m.dilated_w) want = false;
            ASSERT_EQ(Bit(mask, m.mask_word_offset, m.words_per_row, x, y), want) << x << "," << y;
        }
}

TEST(GpuPack, VariantTooLargeHasNoMask) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    Contours c = UnitSquare();
    const auto d = c.Desc();
    ComputePackVariantMeta m{};
    uint32_t words = 7;
    // dilated width = 11 + 2 = 13: fits a grid of 13, not of 12.
    ASSERT_EQ(L.SlimCuda_PackRasterizeAndDilate(s, &d, 10.0 / 13.0, 13, 0, &m, 1, &words), 1);
    EXPECT_EQ(m.dilated_w, 13);
    EXPECT_NE(m.words_per_row, 0u);
    // The call still succeeds when a variant is too large; a zero row stride is the mark of a
    // missing mask. The same m and words are used again on purpose: they hold non-zero strides and
    // a word count from the first call, so the zeros below must come from this one.
    ASSERT_EQ(L.SlimCuda_PackRasterizeAndDilate(s, &d, 10.0 / 12.0, 12, 0, &m, 1, &words), 1);
    EXPECT_EQ(m.words_per_row, 0u);
    EXPECT_EQ(m.raw_words_per_row, 0u);
    EXPECT_EQ(m.mask_word_offset, 0u);
    EXPECT_EQ(words, 0u);
    // With a canvas in place and index 0 in range, the refused stamp is down to the variant
    // itself, which is 13 pixels wide and has no mask words.
    ASSERT_EQ(L.SlimCuda_PackInitCanvas(s, 12), 1);
    EXPECT_EQ(L.SlimCuda_PackStampVariant(s, 0, 0, 0, false), 0);
}

TEST(GpuPack, ClusterWithoutRingsOfThreeHasEmptyMask) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    Contours c;
    // Two points enclose no area, so nothing is filled, but they still count for the bounds: the
    // meta reports the full 11 pixels and mask words are laid out for it.
    c.AddRing({0, 0, 1, 1});
    c.EndCluster();
    const auto d = c.Desc();
    ComputePackVariantMeta m{};
    uint32_t words = 0;
    ASSERT_EQ(L.SlimCuda_PackRasterizeAndDilate(s, &d, 0.1, 100, 0, &m, 1, &words), 1);
    EXPECT_EQ(m.raw_w, 11);
    // Without this the loop over the mask would pass on an empty vector and prove nothing.
    ASSERT_GT(words, 0u);
    std::vector<uint32_t> mask(words);
    ASSERT_EQ(L.SlimCuda_PackReadbackDilatedMasks(s, mask.data(), words), 1);
    for (uint32_t w : mask) EXPECT_EQ(w, 0u);
}

TEST(GpuPack, PlacementPrefersRowsThenStampsAcrossWords) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    // A square of 8 x 8 raw pixels dilated by 1: a 10 x 10 mask.
    Contours c;
    c.AddRing({0, 0, 0.7f, 0, 0.7f, 0.7f, 0, 0.7f});
    c.EndCluster();
    const auto d = c.Desc();
    ComputePackVariantMeta m{};
    uint32_t words = 0;
    ASSERT_EQ(L.SlimCuda_PackRasterizeAndDilate(s, &d, 10.0 / 64.0, 64, 0, &m, 1, &words), 1);
    ASSERT_EQ(m.dilated_w, 10);
    ASSERT_EQ(m.dilated_h, 10);
    ASSERT_EQ(L.SlimCuda_PackInitCanvas(s, 64), 1);
    ComputePackPlacement p{};
    ASSERT_EQ(L.SlimCuda_PackFindBestPlacement(s, 0, 1, &p), 1);
    EXPECT_EQ(p.found, 1);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(p.score, 0);
    EXPECT_EQ(p.variant_index, 0);
    // Occupies the origin, so the next search has to move away from its first answer.
    ASSERT_EQ(L.SlimCuda_PackStampVariant(s, 0, 0, 0, false), 1);
    ASSERT_EQ(L.SlimCuda_PackFindBestPlacement(s, 0, 1, &p), 1);
    // The score is (115 * y) / 100 + x in whole numbers, so a step down costs a little more than a
    // step right. Equal scores go to the smaller y, which keeps row 0 ahead.
    EXPECT_EQ(p.x, 10) << "row 0 at x = 10 scores 10, below column 0 at y = 10 (11)";
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(p.score, 10);
    // Coarse steps find the same best here.
    ASSERT_EQ(L.SlimCuda_PackFindBestPlacement(s, 0, 4, &p), 1);
    // Step 4 tries x = 0, 4, 8 and 12 in row 0. The first free one is 12, and the search of up to
    // 3 pixels around it brings the answer back to 10.
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(L.SlimCuda_PackFindBestPlacement(s, 1, 1, &p), 0) << "cluster index beyond the count";
    EXPECT_EQ(p.x, 10) << "out untouched";

    // Stamp at x = 31: every mask word spills into the next canvas word.
    std::vector<uint32_t> mask(words);
    ASSERT_EQ(L.SlimCuda_PackReadbackDilatedMasks(s, mask.data(), words), 1);
    // A side of 64 has the smallest stride, 8 words, although two would hold the row. The upload
    // below replaces the whole canvas, including the square stamped at the origin, so the expected
    // words can start from this vector.
    std::vector<uint32_t> canvas(64 * 8, 0u);
    canvas[0 * 8 + 1] = 1u << 20;  // an unrelated set bit in a spill word
    const std::vector<uint32_t> before = canvas;
    ASSERT_EQ(L.SlimCuda_PackUploadCanvas(s, canvas.data(), canvas.size()), 1);
    ASSERT_EQ(L.SlimCuda_PackStampVariant(s, 0, 31, 0, false), 1);
    ASSERT_EQ(L.SlimCuda_PackReadbackCanvas(s, canvas.data(), canvas.size()), 1);
    std::vector<uint32_t> want = before;
    // Stamps the mask pixel by pixel as the reference. With the offset of 31, mask column 0 falls
    // on bit 31 of word 0 and column 1 on bit 0 of word 1.
    for (int y = 0; y < m.dilated_h; ++y)
        for (int x = 0; x < m.dilated_w; ++x)
            if (Bit(mask, m.mask_word_offset, m.words_per_row, x, y)) want[y * 8 + (31 + x) / 32] |= 1u << ((31 + x) % 32);
    EXPECT_EQ(canvas, want);
    // Dilated row 1 is ten set pixels: bit 31 of word 0, bits 0..8 of word 1.
    EXPECT_EQ(canvas[1 * 8 + 0], 1u << 31);
    EXPECT_EQ(canvas[1 * 8 + 1], 0x1FFu);
    // The last argument turns the stamp into its removal. The unrelated bit sits in canvas column
    // 32 + 20 = 52, outside the stamped columns 31 to 40, so it must survive even though it shares
    // a word column with the mask.
    ASSERT_EQ(L.SlimCuda_PackStampVariant(s, 0, 31, 0, true), 1);
    ASSERT_EQ(L.SlimCuda_PackReadbackCanvas(s, canvas.data(), canvas.size()), 1);
    EXPECT_EQ(canvas, before) << "unstamping clears exactly the stamped bits";

    // Stamps outside the canvas are refused.
    EXPECT_EQ(L.SlimCuda_PackStampVariant(s, 0, 55, 0, false), 0);
    EXPECT_EQ(L.SlimCuda_PackStampVariant(s, 0, -1, 0, false), 0);
    EXPECT_EQ(L.SlimCuda_PackStampVariant(s, 1, 0, 0, false), 0);

    // A full canvas: found 0 with the not-found values.
    canvas.assign(canvas.size(), 0xFFFFFFFFu);
    ASSERT_EQ(L.SlimCuda_PackUploadCanvas(s, canvas.data(), canvas.size()), 1);
    // A search that finds no room is still a successful call. Callers must look at found before
    // they use the position or the variant index.
    ASSERT_EQ(L.SlimCuda_PackFindBestPlacement(s, 0, 1, &p), 1);
    EXPECT_EQ(p.found, 0);
    EXPECT_EQ(p.x, -1);
    EXPECT_EQ(p.y, -1);
    EXPECT_EQ(p.score, 1000000000);
    EXPECT_EQ(p.variant_index, -1);
}

TEST(GpuPack, RotationsAreVariantsOfOneCluster) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    // A 2:1 rectangle; at 90 degrees it is tall. Two clusters, two angles.
    Contours c;
    c.AddRing({0, 0, 2, 0, 2, 1, 0, 1});
    c.EndCluster();
    c.AddRing({0, 0, 1, 0, 1, 1, 0, 1});
    c.EndCluster();
    c.angles = {0.0f, float(M_PI / 2)};
    const auto d = c.Desc();
    std::vector<ComputePackVariantMeta> m(4);
    uint32_t words = 0;
    // Two clusters at two angles make four variants, so room for three metas is refused.
    EXPECT_EQ(L.SlimCuda_PackRasterizeAndDilate(s, &d, 0.05, 100, 0, m.data(), 3, &words), 0) << "capacity";
    ASSERT_EQ(L.SlimCuda_PackRasterizeAndDilate(s, &d, 0.05, 100, 0, m.data(), 4, &words), 1);
    EXPECT_EQ(m[0].cluster_idx, 0u);
    EXPECT_EQ(m[1].angle_idx, 1u);
    EXPECT_EQ(m[2].cluster_idx, 1u);
    EXPECT_GT(m[0].raw_w, m[0].raw_h);
    EXPECT_LT(m[1].raw_w, m[1].raw_h);
    // Masks lie back to back in variant order: the next one starts after dilated_h rows of
    // words_per_row words.
    EXPECT_EQ(m[1].mask_word_offset, m[0].mask_word_offset + m[0].words_per_row * uint32_t(m[0].dilated_h));
}

// Contours from outside: bad offsets, non-finite points and coordinates
// beyond 2^30 pixels are refused before anything reaches the device.
TEST(GpuPack, HostileContoursAreRefused) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        Contours c;
        double scale;
    };
    std::vector<Case> cases;
    {
        Contours c = UnitSquare();
        // The square has 4 points, while these offsets claim 9.
        c.ring_off = {0, 9};
        cases.push_back({"ring offset past the points", c, 0.1});
    }
    {
        Contours c = UnitSquare();
        c.cluster_off = {0, 2};
        cases.push_back({"cluster offset past the rings", c, 0.1});
    }
    {
        Contours c;
        c.AddRing({0, 0, 1, 0, 1, 1});
        c.AddRing({0, 0, 1, 0, 1, 1});
        c.ring_off = {0, 3, 1};
        c.EndCluster();
        // Both offsets stay within the 6 points, so the order alone is wrong: the second ring
        // would start at 4 and end at 3.
        c.ring_off = {0, 4, 3};
        c.cluster_off = {0, 2};
        cases.push_back({"falling ring offsets", c, 0.1});
    }
    {
        Contours c;
        c.AddRing({0, 0, nan, 0, 1, 1});
        c.EndCluster();
        cases.push_back({"NaN point", c, 0.1});
    }
    {
        Contours c;
        // The limit applies to pixels, not to the input: 1e9 itself is below 2^30, but at 1.0 *
        // 1000 pixels per unit it becomes 1e12.
        c.AddRing({0, 0, 1e9f, 0, 1, 1});
        c.EndCluster();
        cases.push_back({"beyond 2^30 pixels", c, 1.0});
    }
    {
        Contours c = UnitSquare();
        c.angles = {nan};
        cases.push_back({"NaN angle", c, 0.1});
    }
    for (const Case& k : cases) {
        const auto d = k.c.Desc();
        // One meta more than needed, so that a 0 cannot be blamed on the capacity.
        std::vector<ComputePackVariantMeta> m(d.cluster_count * d.angle_count + 1);
        uint32_t words = 0;
        EXPECT_EQ(L.SlimCuda_PackRasterizeAndDilate(s, &d, k.scale, 1000, 0, m.data(), uint32_t(m.size()), &words), 0)
            << k.what;
    }
    // From here the contours are good and a single argument is wrong in each call. The angle count
    // comes last because it changes d for whatever follows.
    Contours ok = UnitSquare();
    auto d = ok.Desc();
    ComputePackVariantMeta m{};
    uint32_t words = 0;
    EXPECT_EQ(L.SlimCuda_PackRasterizeAndDilate(s, &d, 0.1, 0, 0, &m, 1, &words), 0) << "grid 0";
    EXPECT_EQ(L.SlimCuda_PackRasterizeAndDilate(s, &d, 0.0, 100, 0, &m, 1, &words), 0) << "scale 0";
    EXPECT_EQ(L.SlimCuda_PackRasterizeAndDilate(s, &d, 0.1, 100, 0, nullptr, 1, &words), 0);
    EXPECT_EQ(L.SlimCuda_PackRasterizeAndDilate(s, &d, 0.1, 100, 0, &m, 1, nullptr), 0);
    d.angle_count = 0;
    EXPECT_EQ(L.SlimCuda_PackRasterizeAndDilate(s, &d, 0.1, 100, 0, &m, 1, &words), 0);
}

// The packer's own CPU rasteriser on the same contours: metas (but the
// library's own raw-mask offsets) and dilated masks bit for bit.
TEST(GpuPack, MasksMatchTheCpuCanvas) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    Session s;
    const Contours c = MixedShapes(1.6f, {0.0f, float(M_PI / 2), 0.3f, float(M_PI), 2.2f});
    const auto d = c.Desc();
    // These paddings give the radii 1, 1 and 3.
    for (int padding : {0, 3, 6}) {
        const uint32_t V = d.cluster_count * d.angle_count;
        std::vector<ComputePackVariantMeta> gm(V);
        uint32_t words = 0;
        ASSERT_EQ(L.SlimCuda_PackRasterizeAndDilate(s, &d, 1.0, 256, padding, gm.data(), V, &words), 1);
        std::vector<uint32_t> gw(words);
        ASSERT_EQ(L.SlimCuda_PackReadbackDilatedMasks(s, gw.data(), words), 1);
        std::vector<ComputePackVariantMeta> cm;
        std::vector<uint32_t> cw;
        ASSERT_TRUE(vesk_uv::packing::CpuPackRasterizeAndDilate(d, 1.0, 256, padding, cm, cw));
        ASSERT_EQ(cm.size(), gm.size());
        for (uint32_t v = 0; v < V; ++v) {
            // The undilated masks stay inside the library: their offsets are
            // its own, the CPU form has none.
            ComputePackVariantMeta a = cm[v], b = gm[v];
            a.raw_word_offset = b.raw_word_offset = 0;
            // Compares whole structs byte by byte, so both rasterisers must fill in every field
            // alike; a field that one side leaves unset would fail here.
            EXPECT_EQ(std::memcmp(&a, &b, sizeof(ComputePackVariantMeta)), 0)
                << "variant " << v << " padding " << padding << ": raw " << cm[v].raw_w << "x" << cm[v].raw_h << " vs "
                << gm[v].raw_w << "x" << gm[v].raw_h << " min " << cm[v].local_min_x << "," << cm[v].local_min_y
                << " vs " << gm[v].local_min_x << "," << gm[v].local_min_y << " wpr " << cm[v].words_per_row << "/"
                << gm[v].words_per_row << " rwpr " << cm[v].raw_words_per_row << "/" << gm[v].raw_words_per_row
                << " roff " << cm[v].raw_word_offset << "/" << gm[v].raw_word_offset << " moff "
                << cm[v].mask_word_offset << "/" << gm[v].mask_word_offset << " dil " << cm[v].dilated_w << "/"
                << gm[v].dilated_w;
        }
        // The mask offsets were compared with the metas, so the two word arrays share one layout
        // and can be compared whole, length included.
        EXPECT_EQ(cw, gw) << "padding " << padding;
    }
}
