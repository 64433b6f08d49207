// Image reductions and the texture-size cap.
#include "render/image_downsample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk_uv::render {

namespace {

// Source pixels behind one output pixel, as half-open ranges: x1 and y1 are not included.
struct Box {
    uint32_t x0, x1, y0, y1;
};

// Neighbouring boxes meet without gap or overlap when shrinking: 10 columns reduced to 4 give 0-2,
// 2-5, 5-7 and 7-10. The lower limit of b.x0 + 1 keeps a box at least one pixel wide, so the
// callers never divide by zero, and the 64-bit products cannot overflow.
Box SourceBox(uint32_t x, uint32_t y, uint32_t W, uint32_t H, uint32_t w, uint32_t h) {
    Box b;
    b.x0 = uint32_t(uint64_t(x) * W / w);
    b.x1 = std::min<uint32_t>(W, std::max<uint32_t>(b.x0 + 1, uint32_t(uint64_t(x + 1) * W / w)));
    b.y0 = uint32_t(uint64_t(y) * H / h);
    b.y1 = std::min<uint32_t>(H, std::max<uint32_t>(b.y0 + 1, uint32_t(uint64_t(y + 1) * H / h)));
    return b;
}

void CopyImage(const uint8_t* src, uint32_t w, uint32_t h, uint32_t& outW, uint32_t& outH,
               std::vector<uint8_t>& out) {
    outW = w;
    outH = h;
    out.assign(src, src + size_t(w) * h * 4);
}

uint64_t EstimateUnder(const TextureExtent& e, uint32_t cap) {
    if (e.width == 0 || e.height == 0) return 0;
    uint32_t w = e.width, h = e.height;
    // A cap at or above the longer side is passed over, because FitToMaxSide would enlarge the
    // image to it.
    if (cap > 0 && cap < std::max(w, h)) FitToMaxSide(e.width, e.height, cap, w, h);
    return EstimateTextureBytes(w, h);
}

}  // namespace

// 2000 x 1000 under a cap of 512 becomes 512 x 256. For 4096 x 3 under 256 the short side comes to
// 3 * 256 / 4096 = 0 and is raised to 1. Both sides must be nonzero, as the longer one is the
// divisor.
void FitToMaxSide(uint32_t w, uint32_t h, uint32_t cap, uint32_t& outW, uint32_t& outH) {
    if (w >= h) {
        outW = cap;
        outH = std::max<uint32_t>(1, uint32_t(uint64_t(h) * cap / w));
    } else {
        outW = std::max<uint32_t>(1, uint32_t(uint64_t(w) * cap / h));
        outH = cap;
    }
}

void DownsampleRGBA8(const uint8_t* src, uint32_t w, uint32_t h, uint32_t maxSide, bool normalMap,
                     uint32_t& outW, uint32_t& outH, std::vector<uint8_t>& out) {
    // Empty or null input leaves a 0 x 0 image with no bytes. `src` must not point into `out`,
    // which is cleared before the source is read.
    outW = outH = 0;
    out.clear();
    if (src == nullptr || w == 0 || h == 0) return;
    if (maxSide == 0 || maxSide >= std::max(w, h)) {
        CopyImage(src, w, h, outW, outH, out);
        return;
    }
    uint32_t ow, oh;
    FitToMaxSide(w, h, maxSide, ow, oh);
    out.assign(size_t(ow) * oh * 4, 0);
    const int64_t rows = oh;
#pragma omp parallel for schedule(static) if (oh >= 64)
    // Each row writes its own part of `out` and only reads `src`, so the rows can run on different
    // threads in any order.
    for (int64_t yy = 0; yy < rows; ++yy) {
        const uint32_t y = uint32_t(yy);
        for (uint32_t x = 0; x < ow; ++x) {
            const Box b = SourceBox(x, y, w, h, ow, oh);
            const uint64_t n = uint64_t(b.x1 - b.x0) * (b.y1 - b.y0);
            uint8_t* o = &out[(size_t(y) * ow + x) * 4];
            if (!normalMap) {
                uint64_t s[4] = {0, 0, 0, 0};
                for (uint32_t r = b.y0; r < b.y1; ++r)
                    for (uint32_t c = b.x0; c < b.x1; ++c)
                        for (int k = 0; k < 4; ++k) s[k] += src[(size_t(r) * w + c) * 4 + size_t(k)];
                // Adding half the count rounds to nearest: a sum of 11 over 4 pixels gives (11 +
                // 2) / 4 = 3.
                for (int k = 0; k < 4; ++k) o[k] = uint8_t((s[k] + n / 2) / n);
            } else {
                float sx = 0, sy = 0, sz = 0;
                uint64_t sa = 0;
                for (uint32_t r = b.y0; r < b.y1; ++r)
                    for (uint32_t c = b.x0; c < b.x1; ++c) {
                        const uint8_t* p = &src[(size_t(r) * w + c) * 4];
                        // Bytes 0 to 255 stand for components from -1 to 1. The sums are not
                        // divided by n, since normalising takes the length out anyway.
                        sx += float(p[0]) / 255.0f * 2.0f - 1.0f;
                        sy += float(p[1]) / 255.0f * 2.0f - 1.0f;
                        sz += float(p[2]) / 255.0f * 2.0f - 1.0f;
                        sa += p[3];
                    }
                const float len = std::sqrt(sx * sx + sy * sy + sz * sz);
                // Opposed normals can cancel to almost nothing, which has no direction to
                // normalise; the pixel then gets the encoding of (0, 0, 1).
                if (len > 1e-6f) {
                    const float inv = 1.0f / len;
                    const float s[3] = {sx, sy, sz};
                    for (int k = 0; k < 3; ++k) {
                        // The last 0.5 rounds to nearest: a component of 0 gives 128, and 1 gives
                        // 255.5, which the clamp brings to 255 before the cast.
                        float v = (s[k] * inv * 0.5f + 0.5f) * 255.0f + 0.5f;
                        v = std::clamp(v, 0.0f, 255.0f);
                        o[k] = uint8_t(v);
                    }
                } else {
                    o[0] = 128;
                    o[1] = 128;
                    o[2] = 255;
                }
                // Alpha is a plain mean, cut down to a whole number: a sum of 11 over 4 gives 2.
                o[3] = uint8_t(sa / n);
            }
        }
    }
    outW = ow;
    outH = oh;
}

void BuildThumbnailRGBA8(const uint8_t* src, uint32_t w, uint32_t h, uint32_t maxSide, uint32_t& outW,
                         uint32_t& outH, std::vector<uint8_t>& out) {
    outW = outH = 0;
    out.clear();
    if (src == nullptr || w == 0 || h == 0 || maxSide == 0) return;
    if (maxSide >= std::max(w, h)) {
        CopyImage(src, w, h, outW, outH, out);
        return;
    }
    uint32_t ow, oh;
    FitToMaxSide(w, h, maxSide, ow, oh);
    out.assign(size_t(ow) * oh * 4, 0);
    for (uint32_t y = 0; y < oh; ++y)
        for (uint32_t x = 0; x < ow; ++x) {
            const Box b = SourceBox(x, y, w, h, ow, oh);
            const uint64_t n = uint64_t(b.x1 - b.x0) * (b.y1 - b.y0);
            uint64_t s[4] = {0, 0, 0, 0};
            for (uint32_t r = b.y0; r < b.y1; ++r)
                for (uint32_t c = b.x0; c < b.x1; ++c)
                    for (int k = 0; k < 4; ++k) s[k] += src[(size_t(r) * w + c) * 4 + size_t(k)];
            // No rounding term here, so a sum of 11 over 4 gives 2 where DownsampleRGBA8 gives 3
            // for colour.
            for (int k = 0; k < 4; ++k) out[(size_t(y) * ow + x) * 4 + size_t(k)] = uint8_t(s[k] / n);
        }
    outW = ow;
    outH = oh;
}

uint64_t EstimateTextureBytes(uint32_t w, uint32_t h) {
    if (w == 0 || h == 0) return 0;
    // Four bytes a pixel, times 4/3 for the smaller mip levels, rounded up: 1024 x 1024 gives
    // 5,592,406. A 1 x 1 image comes to 6 and is raised to 16.
    return std::max<uint64_t>(16, (16ull * w * h + 2) / 3);
}

TextureCapDecision ComputeVramSafeTextureResolutionCap(const std::vector<TextureExtent>& extents,
                                                       int32_t requestedCap, uint64_t freeBytes) {
    TextureCapDecision d;
    // The budget is 1.5 GiB when the free memory is unknown, otherwise 45 percent of it, held
    // between 128 MiB and 2 GiB. The middle test compares before dividing by 100: 200,000,000 free
    // bytes get the 128 MiB floor, 1,000,000,000 get 450,000,000.
    if (freeBytes == 0) d.budgetBytes = 1610612736ull;
    else if (freeBytes * 45 < 13421772800ull) d.budgetBytes = 134217728ull;
    else d.budgetBytes = std::min<uint64_t>(freeBytes * 45 / 100, 2147483648ull);
    auto total = [&](uint32_t cap) {
        uint64_t t = 0;
        for (const TextureExtent& e : extents) t += EstimateUnder(e, cap);
        return t;
    };
    // Unlimited: capPx stays 0 and the estimate is reported without being held against the budget.
    if (requestedCap < 0) {
        d.estimatedBytes = total(0);
        return d;
    }
    // A fixed cap is taken as given, even over the budget, and leaves `downscaled` false.
    if (requestedCap > 0) {
        d.capPx = uint32_t(requestedCap);
        d.estimatedBytes = total(d.capPx);
        return d;
    }
    if (extents.empty()) return d;
    static constexpr uint32_t kCandidates[] = {0, 4096, 2048, 1024, 512, 256};
    // Tried from no cap down to the smallest; the first that fits wins, and 256 is taken even if
    // it does not. One 8192 x 8192 extent against 134,217,728 bytes needs 357,913,942 uncapped and
    // 89,478,486 at 4096, so the cap is 4096.
    for (uint32_t c : kCandidates) {
        const uint64_t t = total(c);
        if (t <= d.budgetBytes || c == 256) {
            d.capPx = c;
            d.estimatedBytes = t;
            break;
        }
    }
    if (d.capPx != 0)
        for (const TextureExtent& e : extents)
            if (e.width > d.capPx || e.height > d.capPx) d.downscaled = true;
    return d;
}

}  // namespace vesk_uv::render
