// The dense fill's words laid down on the team: each step mirrors the
// laying pass's (LayTriangle in uv_fill_whole_laid_2d.glsl, the grid of
// uv_raster_grid_2d.glsl) in the same single-precision operations, so that
// both leave the same words; the words' maximum and count do not depend on
// the order in which triangles come.
#include "render/uv2d/laid_fill_words_2d.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/platform_out_of_memory.h"
#include "render/uv2d/loop_flags_2d.h"

namespace vesk_uv::render {

namespace {

// Triangles a block of the pass takes.
constexpr uint64_t kLaidBlockTriangles = 16384;

struct Clip2 {
    float x, y;
};
struct Grid2 {
    int32_t x, y;
};

// As ClipOf: the corner's clip position as the fill's vertex stage has it.
inline Clip2 ClipOf(const LaidView2D& v, float u, float w) {
    const float px = v.offsetX + u * v.zoom, py = v.offsetY + (1.0f - w) * v.zoom;
    const float vx = std::max(1.0f, v.canvasW), vy = std::max(1.0f, v.canvasH);
    return {px / vx * 2.0f - 1.0f, 1.0f - py / vy * 2.0f};
}

// clip * hv + hv rounded once, as a fused multiply-add: in double the
// product is exact (hv is half a pixel count) and, for |clip| of at least
// 2^-18, so is the sum, which leaves one rounding to float; nearer the
// view's middle the library's fused step is taken.
inline float FusedSnapSum(float clip, float hv) {
    if (!(std::fabs(clip) >= 0x1p-18f)) return std::fma(clip, hv, hv);
    return float(double(clip) * double(hv) + double(hv));
}

// As SnapOf: onto the grid of 1/256 pixel, ties to even. Within the view
// the value is below 2^22 in size, where adding and taking away 1.5 * 2^23
// rounds it to the nearest whole number, ties to even.
inline int32_t SnapOf(float clip, float hv) {
    const float f = (FusedSnapSum(clip, hv) - 0.5f) * 256.0f;
    constexpr float kRound = 12582912.0f;
    return int32_t((f + kRound) - kRound);
}

inline bool Finite(Clip2 c) { return std::fabs(c.x) < 1e30f && std::fabs(c.y) < 1e30f; }

inline void Cover(uint32_t* top, uint32_t* more, size_t at, uint32_t number, uint32_t mark) {
    std::atomic_ref<uint32_t> word(top[at]);
    uint32_t old = word.load(std::memory_order_relaxed);
    while (old < number && !word.compare_exchange_weak(old, number, std::memory_order_relaxed)) {
    }
    if (old >= mark) std::atomic_ref<uint32_t>(more[at]).fetch_add(1, std::memory_order_relaxed);
}

// 0: covers nothing, 1: laid, 2: left to the rasteriser.
inline int LayTriangle(const LaidView2D& v, const float* uvs, uint64_t loops, const uint32_t* tri, uint32_t number,
                       uint32_t mark, uint32_t* top, uint32_t* more) {
    Clip2 c[3];
    for (int k = 0; k < 3; ++k) {
        const uint64_t l = tri[k];
        c[k] = l < loops ? ClipOf(v, uvs[2 * l], uvs[2 * l + 1]) : ClipOf(v, 0.0f, 0.0f);
    }
    const float leastX = std::min(c[0].x, std::min(c[1].x, c[2].x)), mostX = std::max(c[0].x, std::max(c[1].x, c[2].x));
    const float leastY = std::min(c[0].y, std::min(c[1].y, c[2].y)), mostY = std::max(c[0].y, std::max(c[1].y, c[2].y));
    if (Finite(c[0]) && Finite(c[1]) && Finite(c[2]) && (leastX > 1.0f || leastY > 1.0f || mostX < -1.0f || mostY < -1.0f))
        return 0;
    const float reachX = std::max(std::fabs(c[0].x), std::max(std::fabs(c[1].x), std::fabs(c[2].x)));
    const float reachY = std::max(std::fabs(c[0].y), std::max(std::fabs(c[1].y), std::fabs(c[2].y)));
    if (!(reachX <= 1.0f && reachY <= 1.0f)) return 2;
    const float hx = 0.5f * float(v.width), hy = 0.5f * float(v.height);
    Grid2 p[3];
    for (int k = 0; k < 3; ++k) p[k] = {SnapOf(c[k].x, hx), SnapOf(c[k].y, hy)};
    const int32_t lox = std::min(p[0].x, std::min(p[1].x, p[2].x)), hix = std::max(p[0].x, std::max(p[1].x, p[2].x));
    const int32_t loy = std::min(p[0].y, std::min(p[1].y, p[2].y)), hiy = std::max(p[0].y, std::max(p[1].y, p[2].y));
    const int32_t bx = std::max(lox >> 8, 0), by = std::max(loy >> 8, 0);
    const int32_t ex = std::min((hix - 1) >> 8, v.width - 1), ey = std::min((hiy - 1) >> 8, v.height - 1);
    if (ex < bx || ey < by) return 0;
    if (ex - bx >= v.widestBox || ey - by >= v.widestBox) return 2;
    const int64_t area = int64_t(p[0].x - p[1].x) * (p[2].y - p[0].y) - int64_t(p[2].x - p[0].x) * (p[0].y - p[1].y);
    if (area == 0) return 0;
    if (area < 0) std::swap(p[1], p[2]);
    // Edge k from corner k to the next: its steps and the fill rule's bias.
    int64_t dcdx[3], dcdy[3], row[3], stepX[3], stepY[3];
    for (int k = 0; k < 3; ++k) {
        const int n = (k + 1) % 3;
        dcdx[k] = int64_t(p[k].y) - p[n].y;
        dcdy[k] = int64_t(p[k].x) - p[n].x;
        const int64_t bias = (dcdx[k] < 0 || (dcdx[k] == 0 && dcdy[k] > 0)) ? 1 : 0;
        row[k] = dcdx[k] * (int64_t(p[k].x) - int64_t(bx) * 256) - dcdy[k] * (int64_t(p[k].y) - int64_t(by) * 256) + bias;
        stepX[k] = -256 * dcdx[k];
        stepY[k] = 256 * dcdy[k];
    }
    for (int32_t y = by; y <= ey; ++y) {
        int64_t e0 = row[0], e1 = row[1], e2 = row[2];
        for (int32_t x = bx; x <= ex; ++x) {
            if (e0 > 0 && e1 > 0 && e2 > 0) Cover(top, more, size_t(y) * size_t(v.width) + size_t(x), number, mark);
            e0 += stepX[0], e1 += stepX[1], e2 += stepX[2];
        }
        row[0] += stepY[0], row[1] += stepY[1], row[2] += stepY[2];
    }
    return 1;
}

bool HiddenValue(float f) { return (LoopFlagBitsOf(f) & uint32_t(kLoopFlagHidden)) != 0; }

template <bool Quads>
void LayBlock(const LaidView2D& view, const float* uvs, uint64_t loops, const LaidTriangles2D& tris, uint64_t a,
              uint64_t e, uint32_t mark, uint32_t* top, uint32_t* more, std::vector<uint32_t>& left) {
    for (uint64_t t = a; t < e; ++t) {
        uint32_t own[3];
        const uint32_t* tri = own;
        if constexpr (Quads) {
            QuadTriangleCorners2D(tris.splitBits, t, own);
            if (tris.polyFlags != nullptr && HiddenValue(tris.polyFlags[t >> 1])) continue;
        } else {
            tri = tris.corners + 3 * t;
            if (tris.loopFlags != nullptr && tri[2] < loops && HiddenValue(tris.loopFlags[tri[2]])) continue;
        }
        if (LayTriangle(view, uvs, loops, tri, mark | uint32_t(t + 1), mark, top, more) == 2)
            left.push_back(uint32_t(t));
    }
}

}  // namespace

void LayFillWords2D(const LaidView2D& view, const float* uvs, uint64_t loops, const LaidTriangles2D& tris,
                    uint32_t mark, FreshArray<uint32_t>& top, FreshArray<uint32_t>& more,
                    std::vector<uint32_t>& left) {
    const uint64_t triangles = tris.corners != nullptr || tris.splitBits != nullptr ? tris.count : 0;
    left.clear();
    const size_t pixels = size_t(std::max(view.width, 0)) * size_t(std::max(view.height, 0));
    top.resize(pixels);
    more.resize(pixels);
    if (pixels == 0) return;
    uint32_t* t0 = top.data();
    uint32_t* m0 = more.data();
    const int64_t clearBlocks = int64_t((pixels + 65535) / 65536);
#pragma omp parallel for schedule(static) if (clearBlocks > 4)
    for (int64_t b = 0; b < clearBlocks; ++b) {
        const size_t a = size_t(b) * 65536, e = std::min(pixels, a + 65536);
        std::fill(t0 + a, t0 + e, 0u);
        std::fill(m0 + a, m0 + e, 0u);
    }
    const int64_t blocks = int64_t((triangles + kLaidBlockTriangles - 1) / kLaidBlockTriangles);
    std::vector<std::vector<uint32_t>> blockLeft(static_cast<size_t>(blocks));
    // A block's list of what it left is its allocation: one that runs out
    // ends the fill (the UI thread refuses the frame) instead of the process.
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 4) if (blocks > 1)
    for (int64_t b = 0; b < blocks; ++b) outOfMemory.Run([&] {
        const uint64_t a = uint64_t(b) * kLaidBlockTriangles, e = std::min(triangles, a + kLaidBlockTriangles);
        if (tris.corners != nullptr)
            LayBlock<false>(view, uvs, loops, tris, a, e, mark, t0, m0, blockLeft[size_t(b)]);
        else
            LayBlock<true>(view, uvs, loops, tris, a, e, mark, t0, m0, blockLeft[size_t(b)]);
    });
    outOfMemory.ThrowIfRanOut();
    for (const std::vector<uint32_t>& b : blockLeft) left.insert(left.end(), b.begin(), b.end());
}

}  // namespace vesk_uv::render
