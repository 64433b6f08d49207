#version 450 core
// The texture behind the islands, over the unit tile or tiled.
#include "uv_view_constants_2d.glsl"

vec2 ApplyLiveTransformUV(vec2 uv, int flags) {
    if (TransformActive != 0 && (uint(flags) & TransformFlagMask) != 0u)
        return vec2(dot(TransformRow0.xyz, vec3(uv, 1.0)), dot(TransformRow1.xyz, vec3(uv, 1.0)));
    return uv;
}

layout(binding = 0) uniform sampler2D uCustomTex;
layout(location = 0) out vec4 outColor;

vec3 EvaluateChecker(vec2 uv) {
    float rep = max(1.0, CheckerRepeat);
    vec2 cell = floor(uv * rep);
    vec3 c = (int(abs(cell.x + cell.y)) % 2 == 1) ? ColCheckerB.rgb : ColCheckerA.rgb;
    vec2 sub = fract(uv * rep * 4.0);
    if (max(sub.x, sub.y) >= 0.92) c = mix(c, 0.88 * c, 0.35);
    return c;
}

void main() {
    vec2 p = vec2(gl_FragCoord.x, CanvasSize.y - gl_FragCoord.y);
    float z = max(1e-4, Zoom);
    float u = (p.x - CanvasOffset.x) / z;
    float v = 1.0 - (p.y - CanvasOffset.y) / z;
    if (BgTextureTileUDIMs == 0 && (u < 0.0 || u > 1.0 || v < 0.0 || v > 1.0)) discard;
    vec3 c;
    if (TextureMode == 1) c = EvaluateChecker(vec2(u, v));
    else if (TextureMode == 2) c = textureLod(uCustomTex, vec2(u, 1.0 - v) * max(0.25, CheckerRepeat / 8.0), 0.0).rgb;
    else if (TextureMode >= 3) c = textureLod(uCustomTex, vec2(u, 1.0 - v), 0.0).rgb;
    else discard;
    outColor = vec4(c, clamp(TextureOpacity, 0.0, 1.0));
}
