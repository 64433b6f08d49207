#version 450 core
// The kept corners of the centre pass, one record per corner of each kept
// triangle: placed as the loop vertex stage places its loop (no live
// transform applies to the lean fill), with the polygon's flags and the
// triangle's flipped test passed on flat.
#include "uv_view_constants_2d.glsl"

layout(location = 0) in vec2 aUV;
layout(location = 1) in float aLightAndFlags;
layout(location = 2) in uint aDepthAndFlip;  // island depth key << 16 | flipped

out KeptOut2D {
    flat float lightAndFlags;
    flat uint flipped;
    flat uint tri;
} vo;

void main() {
    vec2 uv = aUV;
    float z = float((aDepthAndFlip >> 16) & 0xFFFFu) / 65535.0;
    vec2 px = vec2(CanvasOffset.x + uv.x * Zoom, CanvasOffset.y + (1.0 - uv.y) * Zoom);
    vec2 vp = max(vec2(1.0), CanvasSize);
    gl_Position = vec4(px.x / vp.x * 2.0 - 1.0, 1.0 - px.y / vp.y * 2.0, z, 1.0);
    vo.lightAndFlags = aLightAndFlags;
    vo.flipped = aDepthAndFlip & 1u;
    vo.tri = uint(gl_VertexID) / 3u;
}
