// The shaded fill that uv_fill_whole_laid_2d.comp laid down, shaded once a
// pixel: each pixel holds one more than the number of the last triangle
// over it, stamped with the frame's mark, and how many more than one cover
// it. The colour is the one the drawn fill gives that triangle (its
// polygon's flags and light from its last corner, its own flipped test),
// and the layers go to the stencil, as the drawn fill's counting leaves
// them.
#include "uv_view_constants_2d.glsl"
#include "uv_fill_shade_2d.glsl"

#include "tri_rest.glsl"
layout(std430, binding = 1) readonly buffer LoopUVs { vec2 loopUVs[]; };
layout(std430, binding = 2) readonly buffer TriRest { TriGpuRestData triRest[]; };
layout(std430, binding = 4) readonly buffer LoopFlags { float loopFlags[]; };
#ifdef WHOLE_RESOLVE_QUADS
// A quads-only mesh: one flag value a polygon at binding 4, and one bit a
// polygon here, set where the quad is cut along corners 1-3.
layout(std430, binding = 9) readonly buffer SplitBits { uint splitBits[]; };
#else
layout(std430, binding = 9) readonly buffer Triangles { uint corners[]; };
#endif
#ifdef WHOLE_RESOLVE_MOVING
#define TRI_FLIPPED_MOVING 1
#endif
#include "uv_tri_flipped_2d.glsl"

// As the laying pass keeps them; the count goes back to zero here.
layout(std430, binding = 19) readonly buffer LaidTop { uint laidTop[]; };
layout(std430, binding = 20) buffer LaidMore { uint laidMore[]; };
layout(location = 1) uniform uint uWidth;
layout(location = 2) uniform uint uLaidMark;
// The triangle number's bits, below the mark.
layout(location = 3) uniform uint uNumberMask;
// 1: the counts are also kept at binding 21, for a later frame whose words
// would be laid the same, which resolves them again from there (2).
layout(location = 4) uniform uint uKeepLayers;
layout(std430, binding = 21) buffer KeptMore { uint keptMore[]; };
layout(location = 0) out vec4 outColor;

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    uint at = uint(p.y) * uWidth + uint(p.x);
    uint top = laidTop[at];
    if (top < uLaidMark) discard;
    uint more = uKeepLayers == 2u ? keptMore[at] : laidMore[at];
    if (uKeepLayers == 1u) keptMore[at] = more;
    if (more != 0u && uKeepLayers != 2u) laidMore[at] = 0u;
    uint t = (top & uNumberMask) - 1u;
#ifdef WHOLE_RESOLVE_QUADS
    // As QuadTriangleCorners2D numbers and cuts them.
    uint quad = t >> 1u, f = 4u * quad;
    bool split13 = ((splitBits[quad >> 5u] >> (quad & 31u)) & 1u) != 0u;
    bool second = (t & 1u) != 0u;
    uint l0 = second ? (split13 ? f + 1u : f) : f, l1 = second ? f + 2u : f + 1u;
    uint l2 = second ? f + 3u : (split13 ? f + 3u : f + 2u);
    float lightAndFlags = quad < uint(loopFlags.length()) ? loopFlags[quad] : 0.0;
#else
    uint l0 = corners[3u * t], l1 = corners[3u * t + 1u], l2 = corners[3u * t + 2u];
    float lightAndFlags = l2 < uint(loopFlags.length()) ? loopFlags[l2] : 0.0;
#endif
#ifdef WHOLE_RESOLVE_WITHOUT_REST
    // No rest records: every listed triangle is tested.
    bool flipped = CornersFlipped(LoopUVOf(l0), LoopUVOf(l1), LoopUVOf(l2));
#else
    bool flipped = t < uint(triRest.length()) && CornersFlipped(LoopUVOf(l0), LoopUVOf(l1), LoopUVOf(l2));
#endif
    outColor = FillColour(FillShadeOf(), lightAndFlags, flipped, gl_FragCoord.xy);
    gl_FragStencilRefARB = int(min(1u + more, 255u));
}
