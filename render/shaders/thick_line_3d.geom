#version 450 core
// Widens each overlay segment into a screen-space quad.
layout(std140, binding = 0) uniform Frame3D {
    mat4 WorldViewProj;
    vec4 EyePos;
    vec4 SolidColor;
    vec4 WireColor;
    int OverlayMode;
    float TargetTexelDensity;
    float TextureResolution;
    float StretchSensitivity;
    vec4 ColMeshHoles;
    vec4 ColIslandBorder;
    vec2 ViewportSize;
    float LineWidthPx;
    int TextureMode;
    float CheckerRepeat;
    int NormalMapMode;
    float NormalMapStrength;
    int ColorByObject;
    vec4 ColCheckerA;
    vec4 ColCheckerB;
    vec4 ColSeamLine;
    float ShellSelectionOpacity;
    float WireframeThicknessPx;
    float CameraDistance;
    float SceneRadius;
    vec4 MaterialBaseColor;
    int AlbedoIsSRGB;
    int UseMaterialBaseColor;
    uint ObjectColorCount;
    int MaterialPad1;
    vec4 ColSelection3D;
    vec4 ColLiveWireConf3D;
    vec4 ColLiveWirePrev3D;
    vec4 ColVertUnselected3D;
    vec4 ColVertSelected3D;
    float u_viewport_h;
    float u_proj_y;
    float u_dpi_scale;
    float u_model_s_px;
    float u_avg_edge_len_3d;
    float _AdaptivePad3D_0;
    float _AdaptivePad3D_1;
    float _AdaptivePad3D_2;
};
layout(location = 0) uniform uint uLineColorMode;

vec4 LineColour(uint mode) {
    if (mode == 0u) return ColSeamLine;
    if (mode == 1u) return ColIslandBorder;
    if (mode == 2u) return ColMeshHoles;
    if (mode == 3u) return ColSelection3D;
    if (mode == 4u) return ColLiveWireConf3D;
    if (mode == 6u) return ColVertUnselected3D;
    if (mode == 7u) return ColVertSelected3D;
    return ColLiveWirePrev3D;
}

layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;
in vec4 vClipRaw[];
noperspective out vec4 vSeg;
noperspective out float vAlpha;

const float kWMin = 0.001;

// Clips a segment at w = kWMin; false when both ends lie behind.
bool ClipNear(inout vec4 p0, inout vec4 p1) {
    if (p0.w <= kWMin && p1.w <= kWMin) return false;
    if (p0.w < kWMin) p0 = mix(p0, p1, (kWMin - p0.w) / max(1e-6, p1.w - p0.w));
    else if (p1.w < kWMin) p1 = mix(p1, p0, (kWMin - p1.w) / max(1e-6, p0.w - p1.w));
    return true;
}

vec4 PullLine(vec4 c) {
    float r = max(0.05, SceneRadius);
    float pull = min(0.0016, 0.0020 * r / c.w);
    float zb = max(max(0.0, c.w - c.z) * pull, 4e-7 * c.w);
    c.z = clamp(c.z - zb, 0.0, c.w);
    return c;
}

void main() {
    vec4 p0 = vClipRaw[0], p1 = vClipRaw[1];
    if (!ClipNear(p0, p1)) return;
    vec2 vp = max(vec2(1.0), ViewportSize);
    vec2 a0 = p0.xy / max(kWMin, p0.w), a1 = p1.xy / max(kWMin, p1.w);
    vec2 sd = (a1 - a0) * vp * 0.5;
    float len = length(sd);
    if (len < 0.01) return;
    vec2 dir = sd / len;
    vec2 perp = vec2(-dir.y, dir.x);
    float dpi = max(0.5, u_dpi_scale);
    float ts = smoothstep(40.0, 650.0, u_model_s_px);
    float zoom = mix(0.15, 1.0, ts);
    bool strong = uLineColorMode >= 3u;
    float wpx = max((strong ? 0.85 : 0.65) * dpi, max(0.5, LineWidthPx) * zoom * dpi);
    float halfW = wpx * 0.5;
    float pad = clamp(0.70 * halfW + 0.15, 0.40, 0.65);
    float outer = halfW + pad;
    float cap = 0.85 * outer;
    float a = strong ? 1.0 : mix(0.55, 1.0, ts);
    p0 = PullLine(p0);
    p1 = PullLine(p1);
    vec2 px = 2.0 / vp;
    vec2 s0 = -dir * cap, s1 = dir * cap;
    gl_Position = p0 + vec4((s0 + perp * outer) * px * p0.w, 0.0, 0.0);
    vSeg = vec4(-cap, outer, len, halfW); vAlpha = a; EmitVertex();
    gl_Position = p0 + vec4((s0 - perp * outer) * px * p0.w, 0.0, 0.0);
    vSeg = vec4(-cap, -outer, len, halfW); vAlpha = a; EmitVertex();
    gl_Position = p1 + vec4((s1 + perp * outer) * px * p1.w, 0.0, 0.0);
    vSeg = vec4(len + cap, outer, len, halfW); vAlpha = a; EmitVertex();
    gl_Position = p1 + vec4((s1 - perp * outer) * px * p1.w, 0.0, 0.0);
    vSeg = vec4(len + cap, -outer, len, halfW); vAlpha = a; EmitVertex();
    EndPrimitive();
}
