#pragma once
// The one constant block every UV-view program reads (480 bytes, std140),
// the transform preview that feeds it, and the frame signature by which an
// unchanged canvas skips its frame.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/selection/camera2d.h"
#include "render/uv2d/uv2d_types.h"

namespace vesk_uv {
struct AppSettings;
}

namespace vesk_uv::render {

struct ConstantBufferUV2D {
    float CanvasOffset[2];
    float CanvasSize[2];
    float Zoom;
    int32_t OverlayMode;
    float TargetTexelDensity;
    float TextureResolution;
    float BleedMarginUV;
    int32_t ShowOverlapError;
    int32_t ShowBoundsWarning;
    int32_t Use3DRelief;
    float BleedLineWidthPx;
    float BleedFillOpacity;
    float WireframeOpacity;
    float OverlapGlowOpacity;
    float IslandBorderWidthPx;
    float MeshHoleWidthPx;
    int32_t TextureMode;
    float TextureOpacity;
    float CheckerRepeat;
    float ShellOpacity2D;
    int32_t TextureOn2DBackground;
    int32_t BgTextureTileUDIMs;
    int32_t ColorByObject;
    float StretchSensitivity;
    float ShellSelectionOpacity;
    float WireframeThicknessPx;
    float ColWireframe[4];
    float ColCheckerA[4];
    float ColCheckerB[4];
    float ColBleedLine[4];
    float ColBleedCollision[4];
    float ColIslandBorder[4];
    float ColMeshHoles[4];
    float ColIslandFace[4];
    float ColIslandSelected[4];
    float ColFlippedShell[4];
    float ColOverlapError[4];
    float TransformDeltaUV[2];
    float TransformPivotUV[2];
    float TransformScale[2];
    float TransformAngleRad;
    int32_t TransformActive;
    float TransformRow0[4];
    float TransformRow1[4];
    float UvUnitsPerPixel;
    float ZoomLineScale;
    uint32_t TransformFlagMask;
    float SelectedEdgeWidthPx;
    float TransformCosSin[2];
    uint32_t ObjectColorCount;
    uint32_t _PadCosSin;
    float ColPinHard[4];
    float ColPinSoft[4];
    float ColConstraintH[4];
    float ColConstraintV[4];
    float ColVertSelected2D[4];
    float DpiScale;
    float ModelSPx;
    float AvgEdgeLenUV;
    float _AdaptivePad2D;
};
static_assert(sizeof(ConstantBufferUV2D) == 480);
static_assert(offsetof(ConstantBufferUV2D, ColWireframe) == 112);
static_assert(offsetof(ConstantBufferUV2D, TransformDeltaUV) == 288);
static_assert(offsetof(ConstantBufferUV2D, TransformRow0) == 320);
static_assert(offsetof(ConstantBufferUV2D, UvUnitsPerPixel) == 352);
static_assert(offsetof(ConstantBufferUV2D, ColPinHard) == 384);
static_assert(offsetof(ConstantBufferUV2D, DpiScale) == 464);

// The live transform of the dragged loops.
struct TransformPreview2D {
    bool active = false;
    float delta[2] = {0, 0};
    float pivot[2] = {0, 0};
    float angle = 0;
    float scale[2] = {1, 1};
    float row0[4] = {1, 0, 0, 0};
    float row1[4] = {0, 1, 0, 1};
    uint32_t flagMask = kLoopFlagSelected;  // 1: selected polygons; 64: the masked loops
};

// Stores the parameters and the affine rows: uv' = R(angle) diag(sU, sV)
// (uv - pivot) + pivot + delta; row1[3] is -1 when the map mirrors. The
// identity rows when inactive.
void SetTransformPreviewRows(TransformPreview2D& t, bool active, float dU, float dV, float pU, float pV,
                             float angle, float sU, float sV);

// Render2D's arguments in their declared order.
struct Render2DArgs {
    Camera2D camera;
    int width = 0;
    int height = 0;
    UVOverlayMode mode = kUVOverlayShaded;
    bool showWireframe = false;
    bool showBorders = false;
    bool showBleedHalo = false;
    bool showOverlap = false;
    bool showBoundsWarning = false;
    bool relief3D = false;
    float targetTexelDensity = 0;
    float textureResolution = 2048;
    float bleedMarginUV = 0;
    float bleedLineWidthPx = 0;
    float bleedFillOpacity = 0;
    float wireframeOpacity = 0;
    float overlapGlowOpacity = 0;
    float islandBorderWidthPx = 0;
    const AppSettings* settings = nullptr;
    float dpiScale = 1;
};

// The palette colours the block carries, read from the theme by name.
struct UV2DPalette {
    float wire[4], checkerA[4], checkerB[4], bleedBand[4], bleedCollision[4], islandBorder[4], meshHole[4],
        fillUnselected[4], fillSelected[4], flippedTint[4], overlap[4], pinHard[4], pinSoft[4], constraintH[4],
        constraintV[4], wireSelected[4];
};
UV2DPalette LoadUV2DPaletteFromTheme();

// What else the block needs from the renderer.
struct UV2DFrameState {
    const TransformPreview2D* preview = nullptr;
    float uvExtent = 1.0f;
    float meanEdgeLength = 0.02f;
    uint32_t objectColorCount = 0;
    int textureMode = 0;  // resolved by the renderer from the settings and its textures
};

// The texture mode the settings ask for before the renderer checks which
// textures it has: 0 off, 1 procedural checker, 2 symbol checker, 3 image.
int RequestedTextureMode2D(const AppSettings* settings);

void FillConstantBufferUV2D(const Render2DArgs& a, const UV2DPalette& palette, const UV2DFrameState& s,
                            ConstantBufferUV2D& out);

// The frame signature: a hash of the block, the size, the three pass
// switches, the texture identity, six element counts and the stale byte.
struct FrameSignatureInput2D {
    const ConstantBufferUV2D* block = nullptr;
    int width = 0, height = 0;
    bool showWireframe = false, showBorders = false, showBleedHalo = false;
    uint32_t texture = 0;
    uint32_t triangleIndexCount = 0, wireIndexCount = 0, borderVertexCount = 0, haloVertexCount = 0,
             overlayEdgeVertexCount = 0, overlayMarkerVertexCount = 0;
    bool chunkBoundsStale = false;
};
uint64_t ComputeFrameSignature2D(const FrameSignatureInput2D& in);

// The redraw bookkeeping of a view.
struct FrameSkipState2D {
    bool renderTargetDirty = true;
    bool cacheValid = false;
    uint64_t signature = 0;
    uint64_t revision = 0;
};
// True when the last image still holds: nothing is dirty, the image is
// valid and both the signature and the shared mesh revision are unchanged.
bool CanSkipFrame2D(const FrameSkipState2D& s, uint64_t signature, uint64_t revision, bool targetExists);

}  // namespace vesk_uv::render
