#version 450 core
// A dense run of selected-edge capsules, one colour, laid into a word a
// pixel instead of drawn: each segment covers the pixel centres of the quad
// overlay_edge_2d.vert would make with the coverage overlay_edge_2d.frag
// would give them, and adds -log(1 - alpha) (fixed point) to each pixel's
// word. Blending segments of one colour one over another leaves
// C * (1 - T) + D * T with T the product of (1 - alpha): the sum in the
// word is -log(T), whatever the order, so the resolve
// (overlay_edge_splat_resolve_2d.frag) gives the same pixels at once. On the
// software rasteriser every quad's corners are shaded and set up on the
// drawing thread; this pass runs on all of its threads.
#include "uv_view_constants_2d.glsl"

vec2 ApplyLiveTransformUV(vec2 uv, int flags) {
    if (TransformActive != 0 && (uint(flags) & TransformFlagMask) != 0u)
        return vec2(dot(TransformRow0.xyz, vec3(uv, 1.0)), dot(TransformRow1.xyz, vec3(uv, 1.0)));
    return uv;
}

layout(local_size_x = 64) in;

// The loop UVs and flags and the segments' records as buffer textures: the
// software rasteriser fetches a texel for all lanes in one step, where it
// loads a storage buffer's words lane by lane.
layout(binding = 6) uniform samplerBuffer uLoopUVTexels;
layout(binding = 8) uniform samplerBuffer uLoopFlagTexels;
layout(binding = 12) uniform usamplerBuffer uEdgeTexels;
layout(std430, binding = 19) coherent buffer Splat { uint splat[]; };

// The segments of the run, the target's size in pixels, the loops.
layout(location = 0) uniform uint uCount;
layout(location = 1) uniform uint uWidth;
layout(location = 2) uniform uint uHeight;
layout(location = 3) uniform uint uLoops;
// With uSides, the run is not a list of records but the selected sides'
// bits (render/uv2d/selected_side_bits_2d.h): uCount triangles of the
// ranges in view, each laying the selected polygon sides it holds (a side
// lies in one triangle of its polygon) in the colour uColor. A zoomed view
// of a big selection so lays what it can see, not every segment.
layout(location = 4) uniform uint uSides;
layout(location = 5) uniform uint uColor;
layout(location = 6) uniform uint uRangeCount;
layout(binding = 7) uniform usamplerBuffer uCornerTexels;
layout(binding = 9) uniform usamplerBuffer uWireSideTexels;
layout(binding = 13) uniform usamplerBuffer uSelectedSideTexels;
// A range of triangles: its first triangle and, counted over the ranges one
// after another, the element it starts at.
struct TriangleRange {
    uint firstTriangle;
    uint start;
};
layout(std430, binding = 21) readonly buffer Ranges { TriangleRange ranges[]; };

#include "overlay_edge_splat_2d.glsl"

// A loop outside the buffers counts as hidden, so a stale index lays nothing.
int FlagsOf(uint l) {
    if (l >= uLoops) return 16;
    return int(floor(texelFetch(uLoopFlagTexels, int(l)).x));
}

vec2 UVOf(uint l, int flags) {
    vec2 uv = l < uLoops ? texelFetch(uLoopUVTexels, int(l)).xy : vec2(0.0);
    return ApplyLiveTransformUV(uv, flags);
}

vec2 ToPx(vec2 uv) { return vec2(CanvasOffset.x + uv.x * Zoom, CanvasOffset.y + (1.0 - uv.y) * Zoom); }

// Narrows span to the x where lo <= k * x + c <= hi.
void ClipSpan(float k, float c, float lo, float hi, inout vec2 span) {
    if (abs(k) < 1e-6) {
        if (c < lo || c > hi) span = vec2(1e30, -1e30);
        return;
    }
    float a = (lo - c) / k, b = (hi - c) / k;
    span = vec2(max(span.x, min(a, b)), min(span.y, max(a, b)));
}

// The segment from loop ia to loop ib, of width scale widthScale and
// colour colorWord (RGBA8).
void LaySegment(uint ia, uint ib, float widthScale, uint colorWord) {
    int fa = FlagsOf(ia), fb = FlagsOf(ib);
    if (((fa | fb) & 16) != 0) return;
    // As the vertex program: from a to b, the quad's half sizes.
    vec2 pa = ToPx(UVOf(ia, fa)), pb = ToPx(UVOf(ib, fb));
    vec2 seg = pb - pa;
    float len = length(seg);
    if (!(len >= 0.01)) return;
    vec2 dir = seg / len;
    vec2 perp = vec2(-dir.y, dir.x);
    float dpi = max(0.5, DpiScale);
    float t = smoothstep(40.0, 650.0, ModelSPx);
    float baseW = max(0.5, SelectedEdgeWidthPx * widthScale);
    float w = max(0.85, baseW * mix(0.15, 1.0, t)) * dpi;
    float h = w * 0.5;
    float pad = min(0.65, max(0.40, 0.70 * h + 0.15));
    float o = h + pad;
    float e = 0.85 * o;
    float aa = min(0.5, max(0.30, 0.70 * h));
    float alpha = unpackUnorm4x8(colorWord).a;
    // The quad's box in the target's pixels (rows from the top), from the
    // view's pixels as the clip transform scales them.
    vec2 vp = max(vec2(1.0), CanvasSize);
    vec2 toTarget = vec2(float(uWidth), float(uHeight)) / vp;
    vec2 c0 = pa - dir * e, c1 = pb + dir * e;
    vec2 lo = min(min(c0 + perp * o, c0 - perp * o), min(c1 + perp * o, c1 - perp * o)) * toTarget;
    vec2 hi = max(max(c0 + perp * o, c0 - perp * o), max(c1 + perp * o, c1 - perp * o)) * toTarget;
    // Pixel centres k + 0.5 within [lo, hi], then along each row those
    // inside the quad: a long segment of a close view touches few of its
    // box's pixels.
    int x0 = max(0, int(ceil(lo.x - 0.5))), x1 = min(int(uWidth) - 1, int(floor(hi.x - 0.5)));
    int y0 = max(0, int(ceil(lo.y - 0.5))), y1 = min(int(uHeight) - 1, int(floor(hi.y - 0.5)));
    if (x1 < x0 || y1 < y0) return;
    vec2 fromTarget = vp / vec2(float(uWidth), float(uHeight));
    for (int y = y0; y <= y1; ++y) {
        float py = (float(y) + 0.5) * fromTarget.y - pa.y;
        vec2 span = vec2(-1e30, 1e30);
        ClipSpan(dir.x, py * dir.y, -e, len + e, span);
        ClipSpan(perp.x, py * perp.y, -o, o, span);
        int xa = max(x0, int(ceil((span.x + pa.x) / fromTarget.x - 0.5 - 1e-3)));
        int xb = min(x1, int(floor((span.y + pa.x) / fromTarget.x - 0.5 + 1e-3)));
        // Rows of the target's storage run from the bottom.
        uint row = (uHeight - 1u - uint(y)) * uWidth;
        for (int x = xa; x <= xb; ++x) {
            vec2 p = vec2((float(x) + 0.5) * fromTarget.x - pa.x, py);
            float along = dot(p, dir), across = dot(p, perp);
            if (along < -e || along > len + e || abs(across) > o) continue;
            float dist = length(vec2(along - clamp(along, 0.0, len), across));
            float a = alpha * (1.0 - smoothstep(max(0.0, h - aa), h + aa, dist));
            if (a <= 0.002) continue;
            uint at = row + uint(x);
            // A pixel already opaque takes no more.
            if (splat[at] >= kSplatOpaque) continue;
            atomicAdd(splat[at], SplatWord(a));
        }
    }
}

void SplatSegment(uint segment) {
    uvec4 rec = texelFetch(uEdgeTexels, int(segment));
    LaySegment(rec.x, rec.y, uintBitsToFloat(rec.z), rec.w);
}

#include "uv_range_of_2d.glsl"

bool SideSelected(uint l) {
    return l < uLoops && ((texelFetch(uSelectedSideTexels, int(l >> 5u)).x >> (l & 31u)) & 1u) != 0u;
}

uint SideWord(uint l) { return l < uLoops ? texelFetch(uWireSideTexels, int(l)).x : 0x1FFFFFFFu; }

// Whether loops s and e of one triangle (their words ws and we) make a side
// of its polygon that runs from s to e.
bool PolygonSide(uint s, uint ws, uint e, uint we) {
    return e == s + 1u || ((ws & (1u << 30)) != 0u && (we & (1u << 29)) != 0u);
}

// The selected polygon sides of element n of the ranges.
void SplatSidesOf(uint n) {
    uint r = RangeOf(n);
    uint t = ranges[r].firstTriangle + (n - ranges[r].start);
    uint l[3] = uint[3](texelFetch(uCornerTexels, int(3u * t)).x, texelFetch(uCornerTexels, int(3u * t + 1u)).x,
                        texelFetch(uCornerTexels, int(3u * t + 2u)).x);
    for (int k = 0; k < 3; ++k) {
        uint s = l[k], e = l[(k + 1) % 3];
        if (s >= uLoops || e >= uLoops) continue;
        uint ws = SideWord(s), we = SideWord(e);
        uint from = s, to = e;
        if (!PolygonSide(s, ws, e, we)) {
            if (!PolygonSide(e, we, s, ws)) continue;
            from = e, to = s;
        }
        if (SideSelected(from)) LaySegment(from, to, 1.0, uColor);
    }
}

// Each invocation takes every so many segments: the software rasteriser
// sets every work group up on its own, at a cost a segment's few pixels do
// not come near.
void main() {
    uint lanes = gl_NumWorkGroups.x * gl_NumWorkGroups.y * 64u;
    uint first = (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * 64u + gl_LocalInvocationID.x;
    uint count = uCount;
    if (uSides != 0u) {
        for (uint n = first; n < count; n += lanes) SplatSidesOf(n);
        return;
    }
    for (uint segment = first; segment < count; segment += lanes) SplatSegment(segment);
}
