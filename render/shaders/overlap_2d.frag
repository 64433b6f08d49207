#version 450 core
// Diagonal stripes where the stencil counted two or more triangle layers.
layout(std140, binding = 0) uniform ConstantBufferUV2D {
    vec2 CanvasOffset;
    vec2 CanvasSize;
    float Zoom;
    int OverlayMode;
    float TargetTexelDensity;
    float TextureResolution;
    float BleedMarginUV;
    int ShowOverlapError;
    int ShowBoundsWarning;
    int Use3DRelief;
    float BleedLineWidthPx;
    float BleedFillOpacity;
    float WireframeOpacity;
    float OverlapGlowOpacity;
    float IslandBorderWidthPx;
    float MeshHoleWidthPx;
    int TextureMode;
    float TextureOpacity;
    float CheckerRepeat;
    float ShellOpacity2D;
    int TextureOn2DBackground;
    int BgTextureTileUDIMs;
    int ColorByObject;
    float StretchSensitivity;
    float ShellSelectionOpacity;
    float WireframeThicknessPx;
    vec4 ColWireframe;
    vec4 ColCheckerA;
    vec4 ColCheckerB;
    vec4 ColBleedLine;
    vec4 ColBleedCollision;
    vec4 ColIslandBorder;
    vec4 ColMeshHoles;
    vec4 ColIslandFace;
    vec4 ColIslandSelected;
    vec4 ColFlippedShell;
    vec4 ColOverlapError;
    vec2 TransformDeltaUV;
    vec2 TransformPivotUV;
    vec2 TransformScale;
    float TransformAngleRad;
    int TransformActive;
    vec4 TransformRow0;
    vec4 TransformRow1;
    float UvUnitsPerPixel;
    float ZoomLineScale;
    uint TransformFlagMask;
    float SelectedEdgeWidthPx;
    vec2 TransformCosSin;
    uint ObjectColorCount;
    uint _PadCosSin;
    vec4 ColPinHard;
    vec4 ColPinSoft;
    vec4 ColConstraintH;
    vec4 ColConstraintV;
    vec4 ColVertSelected2D;
    float DpiScale;
    float ModelSPx;
    float AvgEdgeLenUV;
    float _AdaptivePad2D;
};

vec2 ApplyLiveTransformUV(vec2 uv, int flags) {
    if (TransformActive != 0 && (uint(flags) & TransformFlagMask) != 0u)
        return vec2(dot(TransformRow0.xyz, vec3(uv, 1.0)), dot(TransformRow1.xyz, vec3(uv, 1.0)));
    return uv;
}

layout(location = 0) out vec4 outColor;

void main() {
    vec2 p = vec2(gl_FragCoord.x, CanvasSize.y - gl_FragCoord.y);
    float stripe = step(0.5, fract((p.x + p.y) * 0.12));
    vec3 c = mix(0.75 * ColOverlapError.rgb, ColOverlapError.rgb, stripe);
    outColor = vec4(c, clamp(OverlapGlowOpacity * ColOverlapError.a * 0.50, 0.0, 1.0));
}
