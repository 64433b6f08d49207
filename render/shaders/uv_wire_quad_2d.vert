#version 450 core
// The corners of the widened wire as uv_wire_quads_2d.comp wrote them: the
// positions and line data the geometry stage would emit, passed on.
layout(location = 0) in vec4 aPosition;
layout(location = 1) in vec4 aLine;
layout(location = 2) in float aLightAndFlags;
layout(location = 3) in float aEdgeAlpha;

out VsOut2D {
    vec2 uv;
    flat float lightAndFlags;
    flat vec2 tileOrigin;
    float edgeAlpha;
    vec4 line;
} vo;

void main() {
    gl_Position = aPosition;
    vo.uv = vec2(0.0);
    vo.lightAndFlags = aLightAndFlags;
    vo.tileOrigin = vec2(0.0);
    vo.edgeAlpha = aEdgeAlpha;
    vo.line = aLine;
}
