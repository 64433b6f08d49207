// Wire lines (thin, or widened by the geometry stage) and border quads.
// LEAN_WIRE leaves out what the common wire never takes: the border
// branch (loop flags never carry the border bits) and the object colours
// (the program is chosen only without them). The software rasteriser runs
// every branch for each pixel, so unused ones would still cost. LAID_LAYERS
// leaves the line out where a fill the centre pass laid down has two or
// more layers (the stencil of a drawn fill holds them otherwise).
#include "uv_view_constants_2d.glsl"

vec2 ApplyLiveTransformUV(vec2 uv, int flags) {
    if (TransformActive != 0 && (uint(flags) & TransformFlagMask) != 0u)
        return vec2(dot(TransformRow0.xyz, vec3(uv, 1.0)), dot(TransformRow1.xyz, vec3(uv, 1.0)));
    return uv;
}

#ifndef LEAN_WIRE
layout(std430, binding = 5) readonly buffer ObjectColors2D { vec4 objectColors[]; };
#endif

in VsOut2D {
    vec2 uv;
    flat float lightAndFlags;
    flat vec2 tileOrigin;
    float edgeAlpha;
    vec4 line;
} vi;

layout(location = 0) out vec4 outColor;

#ifdef LAID_LAYERS
#include "uv_laid_layers_2d.glsl"
#endif

#ifndef LEAN_WIRE
vec3 GetObjectColor2D(int id) {
    if (id < 0) id = 0;
    if (uint(id) < ObjectColorCount && uint(id) < uint(objectColors.length())) return objectColors[id].rgb;
    float h = fract(float(id) * 0.61803398875 + 0.13);
    vec3 rgb = clamp(abs(fract(h + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
    return mix(vec3(1.0), rgb, 0.58) * 0.88;
}
#endif

float Coverage(float distance, float halfW) {
    float aaEdge = min(0.5, max(0.30, halfW * 0.70));
    return 1.0 - smoothstep(max(0.0, halfW - aaEdge), halfW + aaEdge, distance);
}

void main() {
#ifdef LAID_LAYERS
    // Where the stencil of a drawn fill would count two or more layers.
    if (LaidLayersAt(ivec2(gl_FragCoord.xy)) > 1u) discard;
#endif
    int flags = int(floor(vi.lightAndFlags));
    if ((flags & 16) != 0) discard;
#ifndef LEAN_WIRE
    if ((flags & 12) != 0) {
        float a = clamp(vi.edgeAlpha, 0.0, 1.0) * Coverage(abs(vi.line.x), max(0.32, vi.line.y));
        if (a <= 0.002) discard;
        vec4 c = (flags & 8) != 0 ? ColMeshHoles : ColIslandBorder;
        outColor = vec4(c.rgb, c.a * a);
        return;
    }
#endif
    float ea = clamp(vi.edgeAlpha, 0.0, 1.0);
    if (vi.line.w > 0.0) {
        float along = clamp(vi.line.x, 0.0, vi.line.z);
        float cov = Coverage(length(vec2(vi.line.x - along, vi.line.y)), vi.line.w);
        if (cov <= 0.002) discard;
        ea *= cov;
    }
    bool selected = (flags & 1) != 0;
    if ((flags & 32) != 0) {
        outColor = vec4(selected ? vec3(0.96, 0.45, 0.35) : vec3(0.88, 0.30, 0.35), clamp(WireframeOpacity + 0.45, 0.0, 1.0) * ea);
        return;
    }
    if (selected) {
        outColor = vec4(ColIslandSelected.rgb, clamp(WireframeOpacity + 0.35, 0.0, 1.0) * ea);
        return;
    }
    bool flipped = (flags & 2) != 0;
    if (TransformActive != 0 && (uint(flags) & TransformFlagMask) != 0u && TransformRow1.w < 0.0) flipped = !flipped;
    float flipAlpha = clamp(ColFlippedShell.a, 0.0, 1.0);
    if (flipped && flipAlpha > 0.001) {
        outColor = vec4(mix(ColWireframe.rgb, vec3(0.08), 0.75 * flipAlpha), clamp(WireframeOpacity + 0.35 * flipAlpha, 0.0, 1.0) * ea);
        return;
    }
#ifndef LEAN_WIRE
    if (ColorByObject != 0) {
        outColor = vec4(mix(GetObjectColor2D(flags >> 7), vec3(0.08), 0.35), clamp(WireframeOpacity * ColWireframe.a, 0.0, 1.0) * ea);
        return;
    }
#endif
    outColor = vec4(ColWireframe.rgb, clamp(WireframeOpacity * ColWireframe.a, 0.0, 1.0) * ea);
}
