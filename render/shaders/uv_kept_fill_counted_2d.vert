#version 450 core
// The kept triangles the centre pass could not lay down itself (a corner
// beyond the view or a wide triangle), placed as uv_kept_fill_2d.vert
// places them; each corner carries its triangle's number in the kept list.
#include "uv_view_constants_2d.glsl"

layout(location = 0) in vec2 aUV;
layout(location = 2) in uint aTriangle;

out KeptCounted2D {
    flat uint tri;
} vo;

void main() {
    vec2 uv = aUV;
    vec2 px = vec2(CanvasOffset.x + uv.x * Zoom, CanvasOffset.y + (1.0 - uv.y) * Zoom);
    vec2 vp = max(vec2(1.0), CanvasSize);
    gl_Position = vec4(px.x / vp.x * 2.0 - 1.0, 1.0 - px.y / vp.y * 2.0, 0.0, 1.0);
    vo.tri = aTriangle;
}
