#version 450 core
// One-pixel wireframe, faded where edges get short on screen.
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

layout(location = 0) out vec4 oColor;

void main() {
    float lpx = u_avg_edge_len_3d * max(1.0, u_viewport_h) * 0.5 * max(0.01, u_proj_y) / max(CameraDistance, 1e-4);
    float fade = mix(0.35, 1.0, smoothstep(0.5, 8.0, lpx));
    oColor = vec4(WireColor.rgb, max(0.25, WireColor.a * fade));
}
