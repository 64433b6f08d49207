// RGBA8 reductions, thumbnails and the texture-size cap.
#include <vector>

#include <gtest/gtest.h>

#include "render/image_downsample.h"

namespace render = vesk_uv::render;

// Pins the results of the RGBA8 reducers and the texture cap calculation on small or computable
// inputs. The reducers return size and pixels through output arguments, with a flag that selects
// normal-map averaging. The cap tests feed texture extents, a requested cap and a memory size, and
// check budget, chosen cap and estimate to the byte.
TEST(ImageDownsample, FlatNormalMapStaysFlat) {
    std::vector<uint8_t> src(128 * 128 * 4);
    for (size_t i = 0; i < src.size(); i += 4) src[i] = 128, src[i + 1] = 128, src[i + 2] = 255, src[i + 3] = 255;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> out;
    render::DownsampleRGBA8(src.data(), 128, 128, 32, true, w, h, out);
    ASSERT_EQ(w, 32u);
    ASSERT_EQ(h, 32u);
    ASSERT_EQ(out.size(), 4096u);
    for (size_t i = 0; i < out.size(); i += 4) {
        EXPECT_EQ(out[i], 128);
        EXPECT_EQ(out[i + 1], 128);
        EXPECT_GT(out[i + 2], 249);
        EXPECT_EQ(out[i + 3], 255);
    }
}

TEST(ImageDownsample, ColourBoxesAndCopies) {
    const std::vector<uint8_t> row{10, 20, 30, 40, 0, 0, 0, 0, 1, 1, 1, 1};  // 3 x 1
    uint32_t w, h;
    std::vector<uint8_t> out;
    // The longer side becomes 2 and the height, 2 * 1 / 3 = 0, is held at 1. Output pixel 0 covers
    // source pixel 0, and output pixel 1 averages source pixels 1 and 2.
    render::DownsampleRGBA8(row.data(), 3, 1, 2, false, w, h, out);
    ASSERT_EQ(w, 2u);
    ASSERT_EQ(h, 1u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{10, 20, 30, 40}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4, out.end()), (std::vector<uint8_t>{1, 1, 1, 1}))
        << "the mean of 0 and 1 rounds half up";
    render::BuildThumbnailRGBA8(row.data(), 3, 1, 2, w, h, out);
    EXPECT_EQ(out[4], 0) << "thumbnails truncate";
    // A limit that already fits and a limit of 0 both give a plain copy, in either mode. For
    // thumbnails, 0 gives an empty image instead.
    for (bool normal : {false, true}) {
        render::DownsampleRGBA8(row.data(), 3, 1, 3, normal, w, h, out);
        EXPECT_EQ(out, row);
        render::DownsampleRGBA8(row.data(), 3, 1, 0, normal, w, h, out);
        EXPECT_EQ(out, row);
    }
    render::BuildThumbnailRGBA8(row.data(), 3, 1, 0, w, h, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(w + h, 0u);
    std::vector<uint8_t> wide(1000 * 10 * 4, 7), half(100 * 50 * 4, 9);
    // 10 * 128 / 1000 = 1.28, cut to a height of 1.
    render::BuildThumbnailRGBA8(wide.data(), 1000, 10, 128, w, h, out);
    EXPECT_EQ(w, 128u);
    EXPECT_EQ(h, 1u);
    // Already within 128, so it is not enlarged.
    render::BuildThumbnailRGBA8(half.data(), 100, 50, 128, w, h, out);
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(h, 50u);
    // Opposite normals cancel: the flat normal with the truncated alpha.
    const std::vector<uint8_t> cancel{255, 128, 128, 1, 0, 127, 127, 2};
    // Alpha averages to 1.5 and is cut to 1, whereas the colour mode above rounds its halves up.
    render::DownsampleRGBA8(cancel.data(), 2, 1, 1, true, w, h, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{128, 128, 255, 1}));
}

TEST(TextureCap, BudgetFigures) {
    const std::vector<render::TextureExtent> sixty(60, {4096, 4096});
    // 45% of 8 GiB would exceed 2 GiB, so the budget stops there. Full size needs 60 * 89478486
    // bytes, which is too much; at 2048 it is 60 * 22369622 = 1342177320, which fits.
    auto d = render::ComputeVramSafeTextureResolutionCap(sixty, 0, 8ull << 30);
    EXPECT_EQ(d.budgetBytes, 2147483648ull);
    EXPECT_EQ(d.capPx, 2048u);
    EXPECT_EQ(d.estimatedBytes, 1342177320ull);
    EXPECT_TRUE(d.downscaled);
    // 45% of 4 GiB is 1932735283. A cap of 2048 would need 2684354640 bytes, so it drops to 1024.
    d = render::ComputeVramSafeTextureResolutionCap(std::vector<render::TextureExtent>(120, {4096, 4096}), 0,
                                                    4ull << 30);
    EXPECT_EQ(d.budgetBytes, 1932735283ull);
    EXPECT_EQ(d.capPx, 1024u);
    EXPECT_EQ(d.estimatedBytes, 671088720ull);
    // A negative request turns capping off: the estimate is the full size even though it exceeds
    // the budget.
    d = render::ComputeVramSafeTextureResolutionCap(sixty, -1, 8ull << 30);
    EXPECT_EQ(d.capPx, 0u);
    EXPECT_EQ(d.estimatedBytes, 5368709160ull);
    EXPECT_FALSE(d.downscaled);
    // The cap stops at 256 even though the estimate is still above the budget, so callers can't
    // assume the result fits.
    d = render::ComputeVramSafeTextureResolutionCap(std::vector<render::TextureExtent>(2000, {4096, 4096}), 0,
                                                    1ull << 30);
    EXPECT_EQ(d.capPx, 256u);
    EXPECT_EQ(d.estimatedBytes, 699052000ull);
    EXPECT_EQ(d.budgetBytes, 483183820ull);
    // An unknown memory size of 0 gives 1.5 GiB, while a small known one is raised to 128 MiB.
    EXPECT_EQ(render::ComputeVramSafeTextureResolutionCap({}, 0, 0).budgetBytes, 1610612736ull);
    EXPECT_EQ(render::ComputeVramSafeTextureResolutionCap({}, 0, 100ull << 20).budgetBytes, 134217728ull);
    EXPECT_EQ(render::EstimateTextureBytes(1, 1), 16u);
    // Four bytes a pixel times 4/3 for mipmaps, rounded up, with a minimum of 16: 2 x 2 gives
    // 21.33, so 22.
    EXPECT_EQ(render::EstimateTextureBytes(3, 1), 16u);
    EXPECT_EQ(render::EstimateTextureBytes(2, 2), 22u);
    EXPECT_EQ(render::EstimateTextureBytes(4096, 4096), 89478486u);
    d = render::ComputeVramSafeTextureResolutionCap({{0, 8192}, {4096, 4096}}, 512, 0);
    EXPECT_FALSE(d.downscaled) << "a fixed cap never reports downscaling";
    d = render::ComputeVramSafeTextureResolutionCap(std::vector<render::TextureExtent>(60, {4096, 4096}), 0,
                                                    8ull << 30);
    std::vector<render::TextureExtent> withZero(60, {4096, 4096});
    withZero.push_back({0, 3000});
    const auto z = render::ComputeVramSafeTextureResolutionCap(withZero, 0, 8ull << 30);
    EXPECT_EQ(z.estimatedBytes, d.estimatedBytes) << "a zero side adds nothing";
    // About 358 MB fits the 1.5 GiB default, and a capPx of 0 means no limit.
    const auto fits = render::ComputeVramSafeTextureResolutionCap({{8192, 8192}}, 0, 0);
    EXPECT_EQ(fits.capPx, 0u);
    EXPECT_FALSE(fits.downscaled);
}
