#version 450 core
// The texture behind the islands, over the unit tile or tiled.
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
