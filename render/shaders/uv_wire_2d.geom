#version 450 core
// Widens each wire line into a screen-space quad with anti-aliased sides
// and round-ish caps; lines too short on screen fade out.
#include "uv_view_constants_2d.glsl"

vec2 ApplyLiveTransformUV(vec2 uv, int flags) {
    if (TransformActive != 0 && (uint(flags) & TransformFlagMask) != 0u)
        return vec2(dot(TransformRow0.xyz, vec3(uv, 1.0)), dot(TransformRow1.xyz, vec3(uv, 1.0)));
    return uv;
}

layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;

in VsOut2D {
    vec2 uv;
    flat float lightAndFlags;
    flat vec2 tileOrigin;
    float edgeAlpha;
    vec4 line;
} gi[];

out VsOut2D {
    vec2 uv;
    flat float lightAndFlags;
    flat vec2 tileOrigin;
    float edgeAlpha;
    vec4 line;
} go;

void main() {
    int f0 = int(floor(gi[0].lightAndFlags)), f1 = int(floor(gi[1].lightAndFlags));
    if ((f0 & 16) != 0 || (f1 & 16) != 0) return;
    vec2 vp = max(vec2(1.0), CanvasSize);
    vec2 p0 = gl_in[0].gl_Position.xy, p1 = gl_in[1].gl_Position.xy;
    vec2 d = (p1 - p0) * vp * 0.5;
    float len = length(d);
    float fade = smoothstep(2.5, 11.0, len);
    if (fade <= 0.004) return;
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
        vec4 p = gl_in[end].gl_Position;
        gl_Position = vec4(p.xy + offsetPx / (vp * 0.5), p.z, p.w);
        go.uv = gi[end].uv;
        go.lightAndFlags = gi[end].lightAndFlags;
        go.tileOrigin = gi[end].tileOrigin;
        go.edgeAlpha = fade;
        go.line = vec4(end == 0 ? -cap : len + cap, side * outer, len, half_);
        EmitVertex();
    }
    EndPrimitive();
}
