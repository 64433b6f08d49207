#version 450 core
// The border quads that may reach the view, in their order. Every segment's
// six corners lie within 1.75 times its outer half width of its two end
// points (the mitre never reaches further), so a segment whose ends, widened
// by that and a pixel more, lie beyond one side of the view draws nothing
// there and is left out. The software rasteriser runs the border vertex
// stage on its drawing thread, this pass on all of its threads. Passes as in
// uv_kept_scan_2d.glsl; pass 2 copies the kept segments' four distinct
// corners (the six less the two that repeat), which the draw indexes as the
// same two triangles: the vertex stage runs a third fewer times.
#include "uv_view_constants_2d.glsl"

layout(local_size_x = 64) in;

layout(location = 0) uniform uint uPass;
layout(location = 1) uniform uint uSegmentCount;
layout(location = 2) uniform uint uBlockCount;
// The segments tested are the ranges' one after another (a view tests only
// the groups near it); this part starts at uFirstElement of them.
layout(location = 3) uniform uint uRangeCount;
layout(location = 4) uniform uint uFirstElement;

struct BorderCorner {
    uint lCurr;
    uint lOther;
    uint lAdj;
    float side;
    float endSign;
    float lightAndFlags;
    float islandZ;
};
layout(std430, binding = 1) readonly buffer LoopUVs { vec2 loopUVs[]; };
layout(std430, binding = 4) readonly buffer LoopFlags { float loopFlags[]; };
layout(std430, binding = 12) readonly buffer Corners { BorderCorner corners[]; };
// A range of segments: its first segment and, counted over the ranges one
// after another, the element it starts at.
struct SegmentRange {
    uint firstSegment;
    uint start;
};
layout(std430, binding = 16) readonly buffer Ranges { SegmentRange ranges[]; };
layout(std430, binding = 10) buffer Blocks { uint blocks[]; };
layout(std430, binding = 14) buffer Offsets { uint offsets[]; };
layout(std430, binding = 11) writeonly buffer Kept { BorderCorner kept[]; };
struct DrawCommand {
    uint count;
    uint instanceCount;
    uint firstIndex;
    uint baseVertex;
    uint baseInstance;
};
layout(std430, binding = 13) writeonly buffer Command { DrawCommand command; };

#include "uv_kept_scan_2d.glsl"

vec2 ApplyLiveTransformUV(vec2 uv, int flags) {
    if (TransformActive != 0 && (uint(flags) & TransformFlagMask) != 0u)
        return vec2(dot(TransformRow0.xyz, vec3(uv, 1.0)), dot(TransformRow1.xyz, vec3(uv, 1.0)));
    return uv;
}

int FlagsOf(uint l) {
    if (l >= uint(loopFlags.length())) return 16;
    return int(floor(loopFlags[l]));
}

vec2 PxOf(uint l) {
    vec2 uv = l < uint(loopUVs.length()) ? loopUVs[l] : vec2(0.0);
    uv = ApplyLiveTransformUV(uv, FlagsOf(l));
    return vec2(CanvasOffset.x + uv.x * Zoom, CanvasOffset.y + (1.0 - uv.y) * Zoom);
}

bool MayReachView(uint s) {
    BorderCorner c = corners[6u * s];
    vec2 a = PxOf(c.lCurr), b = PxOf(c.lOther);
    float base = (int(floor(c.lightAndFlags)) & 8) != 0 ? MeshHoleWidthPx : IslandBorderWidthPx;
    float t = smoothstep(40.0, 650.0, ModelSPx);
    float w = max(0.65, max(0.5, base) * mix(0.15, 1.0, t)) * max(0.5, DpiScale);
    float outer = w * 0.5 + 0.65;
    float m = 1.75 * outer + 1.0;
    vec2 lo = min(a, b) - m, hi = max(a, b) + m;
    vec2 vp = max(vec2(1.0), CanvasSize);
    // Not finite: every test fails and the segment is kept.
    return !(hi.x < 0.0 || hi.y < 0.0 || lo.x > vp.x || lo.y > vp.y);
}

#include "uv_range_of_2d.glsl"

// The segment of element n, with r the range of an element at or before it
// (moved on as n passes the next range's start).
uint SegmentOf(uint n, inout uint r) {
    while (r + 1u < uRangeCount && ranges[r + 1u].start <= n) ++r;
    return ranges[r].firstSegment + (n - ranges[r].start);
}

void main() {
    uint inv = gl_GlobalInvocationID.x + 65536u * gl_GlobalInvocationID.y;
    if (uPass == 1u) {
        if (gl_WorkGroupID.x != 0u || gl_WorkGroupID.y != 0u) return;
        uint n = ScanKeptBlocks();
        if (gl_LocalInvocationID.x == 0u) command = DrawCommand(6u * n, 1u, 0u, 0u, 0u);
        return;
    }
    if (inv >= uBlockCount) return;
    uint first = inv * 64u;
    uint r = RangeOf(uFirstElement + first);
    if (uPass == 0u) {
        uint lo = 0u, hi = 0u;
        for (uint k = 0u; k < 64u; ++k) {
            if (first + k >= uSegmentCount) break;
            if (!MayReachView(SegmentOf(uFirstElement + first + k, r))) continue;
            if (k < 32u) lo |= 1u << k;
            else hi |= 1u << (k - 32u);
        }
        blocks[2u * inv] = lo;
        blocks[2u * inv + 1u] = hi;
        return;
    }
    uint at = offsets[inv];
    for (uint part = 0u; part < 2u; ++part) {
        uint bits = blocks[2u * inv + part];
        while (bits != 0u) {
            int k = findLSB(bits);
            bits &= bits - 1u;
            uint s = SegmentOf(uFirstElement + first + 32u * part + uint(k), r);
            // Corners 3 and 4 repeat 0 and 2.
            kept[4u * at] = corners[6u * s];
            kept[4u * at + 1u] = corners[6u * s + 1u];
            kept[4u * at + 2u] = corners[6u * s + 2u];
            kept[4u * at + 3u] = corners[6u * s + 5u];
            ++at;
        }
    }
}
