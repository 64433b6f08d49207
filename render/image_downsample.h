#pragma once
// Plain RGBA8 image reductions and the texture-size cap against a video
// memory budget. No GPU objects; callable from any thread.

#include <cstdint>
#include <vector>

namespace vesk_uv::render {

struct TextureExtent {
    uint32_t width = 0;
    uint32_t height = 0;
};

struct TextureCapDecision {
    uint32_t capPx = 0;           // 0: no cap
    uint64_t estimatedBytes = 0;  // all extents under capPx, full mip chains
    uint64_t budgetBytes = 0;
    bool downscaled = false;      // automatic cap that reduced some extent
};

// Size of a w x h image whose longer side is brought to cap (0 < cap <
// max(w, h)); the shorter side keeps the aspect, at least 1.
void FitToMaxSide(uint32_t w, uint32_t h, uint32_t cap, uint32_t& outW, uint32_t& outH);

// Area average so that the longer side is at most maxSide (0 or not smaller:
// a copy). Normal maps average the decoded vectors and renormalise.
void DownsampleRGBA8(const uint8_t* src, uint32_t w, uint32_t h, uint32_t maxSide, bool normalMap,
                     uint32_t& outW, uint32_t& outH, std::vector<uint8_t>& out);

// A preview with truncated box means; maxSide 0 gives no image.
void BuildThumbnailRGBA8(const uint8_t* src, uint32_t w, uint32_t h, uint32_t maxSide, uint32_t& outW,
                         uint32_t& outH, std::vector<uint8_t>& out);

// Full-mip estimate of one extent: max(16, (16 w h + 2) / 3), 0 for an empty one.
uint64_t EstimateTextureBytes(uint32_t w, uint32_t h);

// requestedCap < 0 unlimited, 0 automatic, > 0 fixed; freeBytes 0 unknown.
TextureCapDecision ComputeVramSafeTextureResolutionCap(const std::vector<TextureExtent>& extents,
                                                       int32_t requestedCap, uint64_t freeBytes);

}  // namespace vesk_uv::render
