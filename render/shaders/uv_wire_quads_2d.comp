#version 450 core
// The widened wire without a geometry stage: each line of the drawn ranges
// is placed as the loop vertex stage places its two ends and widened as
// uv_wire_2d.geom widens it, and the four corners of its quad are written
// for a plain draw. Lines the geometry stage drops (a hidden end, faded out)
// and quads wholly beyond one side of the view are left out; the rest keep
// their order. The software rasteriser runs a geometry stage on its drawing
// thread, line by line, at many times the cost of this pass on all of its
// threads. Passes as in uv_kept_scan_2d.glsl over the ranges' lines one
// after another; pass 2 writes the corners.
#include "uv_view_constants_2d.glsl"

layout(local_size_x = 64) in;

layout(location = 0) uniform uint uPass;
layout(location = 1) uniform uint uLineCount;
layout(location = 2) uniform uint uBlockCount;
layout(location = 3) uniform uint uRangeCount;
// The first line of this part, counted over the ranges one after another.
layout(location = 4) uniform uint uFirstLine;
// Set when the fill drew the lines uv_fill_wire_sides_2d.glsl gives it: only
// the others are left.
layout(location = 5) uniform uint uOuterOnly;

// A drawn range of the wire list: its first line in the list and, counted
// over the ranges one after another, the line it starts at.
struct WireRange {
    uint firstLine;
    uint start;
};
struct WireCorner {
    vec4 position;
    vec4 line;
    float lightAndFlags;
    float edgeAlpha;
};
layout(std430, binding = 1) readonly buffer LoopUVs { vec2 loopUVs[]; };
layout(std430, binding = 4) readonly buffer LoopFlags { float loopFlags[]; };
layout(std430, binding = 15) readonly buffer PackedAttrs { uint packedAttrs[]; };
layout(std430, binding = 6) readonly buffer Wire { uint wire[]; };
// The loop UVs, the packed attributes and the list as buffer textures,
// which the pass reads them through (the blocks give their lengths): the
// software rasteriser fetches a texel for all lanes in one step, where it
// loads a storage buffer's words lane by lane.
layout(binding = 6) uniform samplerBuffer uLoopUVTexels;
layout(binding = 10) uniform usamplerBuffer uPackedTexels;
layout(binding = 11) uniform usamplerBuffer uWireTexels;

uint WireAt(uint k) { return texelFetch(uWireTexels, int(k)).x; }

#include "uv_fill_wire_sides_2d.glsl"
layout(std430, binding = 12) readonly buffer Ranges { WireRange ranges[]; };
layout(std430, binding = 10) buffer Blocks { uint blocks[]; };
layout(std430, binding = 14) buffer Offsets { uint offsets[]; };
layout(std430, binding = 11) writeonly buffer Kept { WireCorner kept[]; };
struct DrawCommand {
    uint count;
    uint instanceCount;
    uint firstIndex;
    int baseVertex;
    uint baseInstance;
};
layout(std430, binding = 13) writeonly buffer Command { DrawCommand command; };

#include "uv_kept_scan_2d.glsl"

vec2 ApplyLiveTransformUV(vec2 uv, int flags) {
    if (TransformActive != 0 && (uint(flags) & TransformFlagMask) != 0u)
        return vec2(dot(TransformRow0.xyz, vec3(uv, 1.0)), dot(TransformRow1.xyz, vec3(uv, 1.0)));
    return uv;
}

// The loop vertex stage (uv_main_2d.vert) for one end: its position and
// its flag value. Loops beyond the buffers read zero, as vertex fetch does.
vec4 EndPosition(uint l, out float lightAndFlags) {
    vec2 aUV = l < uint(loopUVs.length()) ? texelFetch(uLoopUVTexels, int(l)).xy : vec2(0.0);
    float aLightAndFlags = l < uint(loopFlags.length()) ? LoopFlagAt(l) : 0.0;
    uint aPackedAttr = l < uint(packedAttrs.length()) ? texelFetch(uPackedTexels, int(l)).x : 0u;
    int flags = int(floor(aLightAndFlags));
    vec2 uv = ApplyLiveTransformUV(aUV, flags);
    float z = float((aPackedAttr >> 16) & 0xFFFFu) / 65535.0;
    vec2 px = vec2(CanvasOffset.x + uv.x * Zoom, CanvasOffset.y + (1.0 - uv.y) * Zoom);
    vec2 vp = max(vec2(1.0), CanvasSize);
    lightAndFlags = aLightAndFlags;
    return vec4(px.x / vp.x * 2.0 - 1.0, 1.0 - px.y / vp.y * 2.0, z, 1.0);
}

#include "uv_range_of_2d.glsl"

// The line's place in the wire list, from its place over the ranges, with
// r the range of a line at or before it (moved on as n passes the next
// range's start): a block's lines find their ranges in one walk.
uint ListLine(uint n, inout uint r) {
    while (r + 1u < uRangeCount && ranges[r + 1u].start <= n) ++r;
    return ranges[r].firstLine + (n - ranges[r].start);
}

// The widening of uv_wire_2d.geom; false where it emits nothing.
bool Widen(uint line, out WireCorner q[4]) {
    float lf0, lf1;
    vec4 p[2];
    p[0] = EndPosition(WireAt(2u * line), lf0);
    p[1] = EndPosition(WireAt(2u * line + 1u), lf1);
    int f0 = int(floor(lf0)), f1 = int(floor(lf1));
    if ((f0 & 16) != 0 || (f1 & 16) != 0) return false;
    vec2 vp = max(vec2(1.0), CanvasSize);
    vec2 p0 = p[0].xy, p1 = p[1].xy;
    vec2 d = (p1 - p0) * vp * 0.5;
    float len = length(d);
    float fade = smoothstep(2.5, 11.0, len);
    if (fade <= 0.004) return false;
    vec2 dir = len > 1e-4 ? d / len : vec2(1.0, 0.0);
    vec2 perp = vec2(-dir.y, dir.x);
    float dpi = max(0.5, DpiScale);
    float base = max(0.5, WireframeThicknessPx);
    float zoomFactor = mix(0.35, 1.0, smoothstep(4.0, 24.0, len));
    float width = max(0.55, base * zoomFactor) * dpi;
    float half_ = width * 0.5;
    float aa = min(0.65, max(0.40, half_ * 0.70 + 0.15));
    float outer = half_ + aa;
    float cap = min(outer * 0.45, max(0.15, len * 0.25));
    for (int k = 0; k < 4; ++k) {
        int end = k < 2 ? 0 : 1;
        float side = (k % 2 == 0) ? 1.0 : -1.0;
        vec2 offsetPx = dir * (end == 0 ? -cap : cap) + perp * side * outer;
        vec4 e = p[end];
        q[k].position = vec4(e.xy + offsetPx / (vp * 0.5), e.z, e.w);
        q[k].line = vec4(end == 0 ? -cap : len + cap, side * outer, len, half_);
        q[k].lightAndFlags = end == 0 ? lf0 : lf1;
        q[k].edgeAlpha = fade;
    }
    return true;
}


bool DrawnByFill(uint line) { return uOuterOnly != 0u && FillDrawsSide(WireAt(2u * line), WireAt(2u * line + 1u)); }

bool QuadShows(uint n, inout uint r, out WireCorner q[4]) {
    uint line = ListLine(n, r);
    if (DrawnByFill(line) || !Widen(line, q)) return false;
    // Beyond one side of the view with all four corners: no pixel. Not
    // finite: every test fails and the quad is kept.
    vec2 lo = min(min(q[0].position.xy, q[1].position.xy), min(q[2].position.xy, q[3].position.xy));
    vec2 hi = max(max(q[0].position.xy, q[1].position.xy), max(q[2].position.xy, q[3].position.xy));
    return !(hi.x < -1.0 || hi.y < -1.0 || lo.x > 1.0 || lo.y > 1.0);
}

void main() {
    uint inv = gl_GlobalInvocationID.x + 65536u * gl_GlobalInvocationID.y;
    if (uPass == 1u) {
        if (gl_WorkGroupID.x != 0u || gl_WorkGroupID.y != 0u) return;
        uint n = ScanKeptBlocks();
        if (gl_LocalInvocationID.x == 0u) command = DrawCommand(6u * n, 1u, 0u, 0, 0u);
        return;
    }
    if (inv >= uBlockCount) return;
    uint first = inv * 64u;
    uint r = RangeOf(uFirstLine + first);
    WireCorner q[4];
    if (uPass == 0u) {
        uint lo = 0u, hi = 0u;
        for (uint k = 0u; k < 64u; ++k) {
            if (first + k >= uLineCount) break;
            if (!QuadShows(uFirstLine + first + k, r, q)) continue;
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
            QuadShows(uFirstLine + first + 32u * part + uint(k), r, q);
            for (uint c = 0u; c < 4u; ++c) kept[4u * at + c] = q[c];
            ++at;
        }
    }
}
