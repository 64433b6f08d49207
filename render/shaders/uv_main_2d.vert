#version 450 core
// One vertex per loop: the UV (moved by the live transform when the loop is
// masked), the flag-and-light value and the packed tile and depth key.
#include "uv_view_constants_2d.glsl"

vec2 ApplyLiveTransformUV(vec2 uv, int flags) {
    if (TransformActive != 0 && (uint(flags) & TransformFlagMask) != 0u)
        return vec2(dot(TransformRow0.xyz, vec3(uv, 1.0)), dot(TransformRow1.xyz, vec3(uv, 1.0)));
    return uv;
}

layout(location = 0) in vec2 aUV;
layout(location = 1) in float aLightAndFlags;
layout(location = 2) in uint aPackedAttr;

out VsOut2D {
    vec2 uv;
    flat float lightAndFlags;
    flat vec2 tileOrigin;
    float edgeAlpha;
    vec4 line;
} vo;

void main() {
    int flags = int(floor(aLightAndFlags));
    vec2 uv = ApplyLiveTransformUV(aUV, flags);
    vo.tileOrigin = vec2(float(int(aPackedAttr & 0xFFu) - 128), float(int((aPackedAttr >> 8) & 0xFFu) - 128));
    float z = float((aPackedAttr >> 16) & 0xFFFFu) / 65535.0;
    vec2 px = vec2(CanvasOffset.x + uv.x * Zoom, CanvasOffset.y + (1.0 - uv.y) * Zoom);
    vec2 vp = max(vec2(1.0), CanvasSize);
    gl_Position = vec4(px.x / vp.x * 2.0 - 1.0, 1.0 - px.y / vp.y * 2.0, z, 1.0);
    vo.uv = uv;
    vo.lightAndFlags = aLightAndFlags;
    vo.edgeAlpha = smoothstep(2.5, 11.0, AvgEdgeLenUV * Zoom);
    vo.line = vec4(0.0, 0.0, 0.0, -1.0);
}
