#version 450 core
// The dense selected edges inside a whole laid fill's triangles: each pixel
// takes the capsules of the selected polygon sides of the triangle the fill
// left on it (uv_fill_whole_laid_2d.comp), with the coverage
// overlay_edge_2d.frag gives them, and a side whose twin across it is
// selected too counts twice, as its two segments would. Seen whole, a dense
// layout's triangles are smaller than a capsule's width: every pixel of a
// selected part is covered by its own triangle's sides. What capsules would
// reach beyond a pixel's own triangle is left to the sides without a
// selected twin (island borders, seams), which are laid as capsules (see
// overlay_edge_splat_2d.comp).
#include "uv_view_constants_2d.glsl"

layout(std430, binding = 1) readonly buffer LoopUVs { vec2 loopUVs[]; };
layout(std430, binding = 4) readonly buffer LoopFlags { float loopFlags[]; };
layout(binding = 6) uniform samplerBuffer uLoopUVTexels;
layout(binding = 7) uniform usamplerBuffer uCornerTexels;
#include "uv_fill_wire_sides_2d.glsl"
// A bit a loop: the side that starts there is selected.
layout(binding = 13) uniform usamplerBuffer uSelectedSideTexels;
layout(std430, binding = 19) readonly buffer LaidTop { uint laidTop[]; };
layout(location = 1) uniform uint uWidth;
layout(location = 2) uniform uint uLaidMark;
layout(location = 3) uniform uint uNumberMask;
layout(location = 4) uniform uint uColor;  // RGBA8, red in the lowest byte
layout(location = 5) uniform uint uHeight;

layout(location = 0) out vec4 outColor;

vec2 ToPx(vec2 uv) { return vec2(CanvasOffset.x + uv.x * Zoom, CanvasOffset.y + (1.0 - uv.y) * Zoom); }

bool SideSelected(uint l) {
    return l < uint(loopUVs.length()) && ((texelFetch(uSelectedSideTexels, int(l >> 5u)).x >> (l & 31u)) & 1u) != 0u;
}

// 1 - alpha of the capsule from a to b at p (as the quad and the fragment
// program of a selected edge give it), raised to `times`.
float Clear(vec2 p, vec2 pa, vec2 pb, float times) {
    vec2 seg = pb - pa;
    float len = length(seg);
    if (!(len >= 0.01)) return 1.0;
    vec2 dir = seg / len;
    vec2 perp = vec2(-dir.y, dir.x);
    float dpi = max(0.5, DpiScale);
    float t = smoothstep(40.0, 650.0, ModelSPx);
    float baseW = max(0.5, SelectedEdgeWidthPx);
    float w = max(0.85, baseW * mix(0.15, 1.0, t)) * dpi;
    float h = w * 0.5;
    float pad = min(0.65, max(0.40, 0.70 * h + 0.15));
    float o = h + pad;
    float e = 0.85 * o;
    float aa = min(0.5, max(0.30, 0.70 * h));
    vec2 q = p - pa;
    float along = dot(q, dir), across = dot(q, perp);
    if (along < -e || along > len + e || abs(across) > o) return 1.0;
    float dist = length(vec2(along - clamp(along, 0.0, len), across));
    float a = unpackUnorm4x8(uColor).a * (1.0 - smoothstep(max(0.0, h - aa), h + aa, dist));
    if (a <= 0.002) return 1.0;
    return pow(1.0 - a, times);
}

void main() {
    uint at = uint(gl_FragCoord.y) * uWidth + uint(gl_FragCoord.x);
    uint top = laidTop[at];
    if (top < uLaidMark) discard;
    uint t = (top & uNumberMask) - 1u;
    uint l[3] = uint[3](texelFetch(uCornerTexels, int(3u * t)).x, texelFetch(uCornerTexels, int(3u * t + 1u)).x,
                        texelFetch(uCornerTexels, int(3u * t + 2u)).x);
    // The pixel's centre in the view's pixels (rows from the top).
    vec2 vp = max(vec2(1.0), CanvasSize);
    vec2 p = vec2(gl_FragCoord.x, float(uHeight) - gl_FragCoord.y) * vp / vec2(float(uWidth), float(uHeight));
    float clear = 1.0;
    for (int k = 0; k < 3; ++k) {
        uint s = l[k], e = l[(k + 1) % 3];
        if (s >= uint(loopUVs.length()) || e >= uint(loopUVs.length())) continue;
        uint ws = WireSideWord(s), we = WireSideWord(e);
        // The polygon side runs from `from` to `to`; a diagonal is none.
        uint from = s, to = e, wf = ws;
        if (!PolygonSide(s, ws, e, we)) {
            if (!PolygonSide(e, we, s, ws)) continue;
            from = e, to = s, wf = we;
        }
        if (!SideSelected(from)) continue;
        vec2 uvTo = texelFetch(uLoopUVTexels, int(to)).xy;
        uint twin = wf & 0x1FFFFFFFu;
        bool both = twin < uint(loopUVs.length()) && SideSelected(twin) && texelFetch(uLoopUVTexels, int(twin)).xy == uvTo;
        clear *= Clear(p, ToPx(texelFetch(uLoopUVTexels, int(from)).xy), ToPx(uvTo), both ? 2.0 : 1.0);
    }
    float a = 1.0 - clear;
    if (a <= 0.002) discard;
    outColor = vec4(unpackUnorm4x8(uColor).rgb, a);
}
