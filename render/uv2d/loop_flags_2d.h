#pragma once
// The per-loop flag stream of the UV view: one float per loop holding the
// flag integer plus a light term, read by the shaders as floor() and
// fract(). All loops of a polygon carry the same value except the
// transform-mask bit, which is per loop.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "render/uv2d/uv2d_types.h"

class SharedMesh;
class SelectionState;

namespace vesk_uv::render {

// The light term as stored: 0.10..0.98, so the integer part stays the flags.
// Inline, as the next: the passes over every polygon call them.
inline float ClampLoopLight(float light) {
    if (!(light >= 0.1f)) return light > 0.98f ? 0.98f : 0.1f;  // NaN -> 0.1
    return std::min(light, 0.98f);
}
// flags + light, with the light clamped. Far up the float range the sum
// would round up into the next integer and so into the flag bits; then the
// largest float below flags + 1 is stored instead, so floor() still gives
// the flags.
inline float PackLoopFlagValue(uint32_t flags, float light) {
    const float value = float(flags) + ClampLoopLight(light);
    if (uint32_t(std::floor(value)) != flags) return std::nextafter(float(flags + 1u), 0.0f);
    return value;
}
// floor() of a stored value as the shaders read it; 0 for NaN or negative.
// Inline: the passes over every loop call it once per loop.
inline uint32_t LoopFlagBitsOf(float value) {
    if (!(value >= 0.0f)) return 0;
    return uint32_t(std::floor(value));
}

// Per-polygon object index (later objects win where ranges overlap). False
// and out empty when the mesh has at most one object.
bool BuildPolyObjectIndex(const SharedMesh& mesh, std::vector<int32_t>& out);
// One RGBA per object in object order; one palette entry without objects.
void FillObjectColors2D(const SharedMesh& mesh, std::vector<float>& rgba);

// What both flag passes read. firstLoops has P entries (or P + 1).
struct LoopFlagPassInput {
    const SharedMesh* mesh = nullptr;
    const SelectionState* selection = nullptr;
    std::span<const uint32_t> firstLoops;
    const std::vector<float>* polyLight = nullptr;
    const std::vector<uint8_t>* hiddenMask = nullptr;  // empty: nothing hidden
    const std::vector<int32_t>* polyObject = nullptr;  // empty: one object
    const std::unordered_set<uint32_t>* lockedIslands = nullptr;
    // No loop carries the transform-mask bit: the selection pass then need
    // not look at each loop's own value for it.
    bool noMaskBits = false;
};

// The flag integer of polygon p without the flipped and mask bits.
uint32_t PolyFlagBits(const LoopFlagPassInput& in, uint32_t poly);

// Full pass: every polygon of three or more corners writes its loops; the
// flipped bit is kept from the polygon's first loop, the mask bit dropped.
// Polygons of fewer corners keep their loops' values. Parallel from 4,096
// polygons; each polygon writes only its own loops.
void WriteLoopFlags(const LoopFlagPassInput& in, std::vector<float>& loopFlags);
// Selection pass: the same bits, the flipped bit from the first loop and
// the mask bit kept per loop; only differing values are written. Returns
// whether anything changed.
bool RewriteSelectionFlags(const LoopFlagPassInput& in, std::vector<float>& loopFlags);

// Sets or clears the transform-mask bit on one stored value. Inline: a
// G press and its commit call it for every moved loop.
inline float WithTransformMaskBit(float value, bool on) {
    const uint32_t bits = LoopFlagBitsOf(value);
    const float light = value - std::floor(value);
    const uint32_t next = on ? (bits | kLoopFlagTransformMask) : (bits & ~uint32_t(kLoopFlagTransformMask));
    if (next == bits) return value;
    return PackLoopFlagValue(next, light);
}

}  // namespace vesk_uv::render
