#version 450 core
// Wire vertices with their averaged normal for the widened wireframe.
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

layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNorm;
out vec3 vWirePos;
out vec3 vWireNorm;

void main() {
    gl_Position = WorldViewProj * vec4(aPos, 1.0);
    vWirePos = aPos;
    vWireNorm = aNorm;
}
