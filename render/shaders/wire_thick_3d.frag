#version 450 core
// Anti-aliased widened wireframe.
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

noperspective in vec4 vSeg;
noperspective in float vAlpha;
layout(location = 0) out vec4 oColor;

float Coverage(vec4 seg) {
    float along = clamp(seg.x, 0.0, seg.z);
    float dist = length(vec2(seg.x - along, seg.y));
    float halfW = seg.w;
    float e = clamp(0.70 * halfW, 0.30, 0.50);
    return 1.0 - smoothstep(max(0.0, halfW - e), halfW + e, dist);
}

void main() {
    float alpha = WireColor.a * vAlpha * Coverage(vSeg);
    if (alpha <= 0.002) discard;
    oColor = vec4(WireColor.rgb, alpha);
}
