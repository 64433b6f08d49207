#version 450 core
// One vertex per loop: the UV (moved by the live transform when the loop is
// masked), the flag-and-light value and the packed tile and depth key.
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

layout(location = 0) in vec2 aUV;
layout(location = 1) in float aLightAndFlags;
layout(location = 2) in uint aPackedAttr;

out VsOut2D {
    vec2 uv;
    flat float lightAndFlags;
    flat vec2 tileOrigin;
    float edgeAlpha;
    vec4 line;
} vo;

void main() {
    int flags = int(floor(aLightAndFlags));
    vec2 uv = ApplyLiveTransformUV(aUV, flags);
    vo.tileOrigin = vec2(float(int(aPackedAttr & 0xFFu) - 128), float(int((aPackedAttr >> 8) & 0xFFu) - 128));
    float z = float((aPackedAttr >> 16) & 0xFFFFu) / 65535.0;
    vec2 px = vec2(CanvasOffset.x + uv.x * Zoom, CanvasOffset.y + (1.0 - uv.y) * Zoom);
    vec2 vp = max(vec2(1.0), CanvasSize);
    gl_Position = vec4(px.x / vp.x * 2.0 - 1.0, 1.0 - px.y / vp.y * 2.0, z, 1.0);
    vo.uv = uv;
    vo.lightAndFlags = aLightAndFlags;
    vo.edgeAlpha = smoothstep(2.5, 11.0, AvgEdgeLenUV * Zoom);
    vo.line = vec4(0.0, 0.0, 0.0, -1.0);
}
