#version 450 core
// A vertex dot as a screen-space square; unselected dots fade out where
// edges get short on screen.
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

layout(points) in;
layout(triangle_strip, max_vertices = 4) out;
in vec4 vClipRaw[];
noperspective out vec4 vSeg;
noperspective out float vAlpha;

void main() {
    vec4 p = vClipRaw[0];
    if (p.w <= 0.001) return;
    float dpi = max(0.5, u_dpi_scale);
    float ts = smoothstep(40.0, 650.0, u_model_s_px);
    float halfW = mix(1.5, 4.2, ts) * dpi;
    float outer = halfW + 0.65;
    float a = 1.0;
    if (uLineColorMode == 6u) {
        float e = u_avg_edge_len_3d * max(1.0, u_viewport_h) * 0.5 * max(0.01, u_proj_y) / max(p.w, 1e-4);
        a = smoothstep(9.0 * dpi, 14.0 * dpi, e);
        if (a <= 0.004) return;
    }
    float pull = min(0.0022, 0.0028 * max(0.05, SceneRadius) / p.w);
    float zb = max(max(0.0, p.w - p.z) * pull, 7e-7 * p.w);
    p.z = clamp(p.z - zb, 0.0, p.w);
    vec2 px = 2.0 / max(vec2(1.0), ViewportSize) * p.w;
    const vec2 corners[4] = vec2[4](vec2(-1.0, 1.0), vec2(1.0, 1.0), vec2(-1.0, -1.0), vec2(1.0, -1.0));
    for (int i = 0; i < 4; ++i) {
        gl_Position = p + vec4(corners[i] * outer * px, 0.0, 0.0);
        vSeg = vec4(corners[i] * outer, 0.0, halfW);
        vAlpha = a;
        EmitVertex();
    }
    EndPrimitive();
}
