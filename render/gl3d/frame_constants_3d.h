#pragma once
// The per-frame constant block of the 3D scene (std140, 400 bytes) and the
// view-frustum planes.

#include <cstddef>
#include <cstdint>

namespace vesk_uv::render {

struct ConstantBuffer3D {
    float WorldViewProj[16];
    float EyePos[4];
    float SolidColor[4];
    float WireColor[4];
    int32_t OverlayMode;
    float TargetTexelDensity;
    float TextureResolution;
    float StretchSensitivity;
    float ColMeshHoles[4];
    float ColIslandBorder[4];
    float ViewportSize[2];
    float LineWidthPx;
    int32_t TextureMode;
    float CheckerRepeat;
    int32_t NormalMapMode;
    float NormalMapStrength;
    int32_t ColorByObject;
    float ColCheckerA[4];
    float ColCheckerB[4];
    float ColSeamLine[4];
    float ShellSelectionOpacity;
    float WireframeThicknessPx;
    float CameraDistance;
    float SceneRadius;
    float MaterialBaseColor[4];
    int32_t AlbedoIsSRGB;
    int32_t UseMaterialBaseColor;
    uint32_t ObjectColorCount;
    int32_t PreviewFlags;  // an import preview's inputs: 1 clustered, 2 corner normals
    float ColSelection3D[4];
    float ColLiveWireConf3D[4];
    float ColLiveWirePrev3D[4];
    float ColVertUnselected3D[4];
    float ColVertSelected3D[4];
    float u_viewport_h;
    float u_proj_y;
    float u_dpi_scale;
    float u_model_s_px;
    float u_avg_edge_len_3d;
    // The selected edges and vertex dots drawn inside the surface's own
    // shading (a dense selection, see opengl_renderer_3d.h): the edges'
    // width in pixels (0: not drawn there) and 1 when the dots are too; the
    // wire's thickness when a dense wire is drawn there too (0: not).
    float SelectedBandWidthPx;
    float SelectedBandDots;
    float WireBandPx;
};
static_assert(sizeof(ConstantBuffer3D) == 400);
static_assert(offsetof(ConstantBuffer3D, OverlayMode) == 112);
static_assert(offsetof(ConstantBuffer3D, ViewportSize) == 160);
static_assert(offsetof(ConstantBuffer3D, LineWidthPx) == 168);
static_assert(offsetof(ConstantBuffer3D, ColCheckerA) == 192);
static_assert(offsetof(ConstantBuffer3D, ShellSelectionOpacity) == 240);
static_assert(offsetof(ConstantBuffer3D, MaterialBaseColor) == 256);
static_assert(offsetof(ConstantBuffer3D, ObjectColorCount) == 280);
static_assert(offsetof(ConstantBuffer3D, ColSelection3D) == 288);
static_assert(offsetof(ConstantBuffer3D, ColVertSelected3D) == 352);
static_assert(offsetof(ConstantBuffer3D, u_viewport_h) == 368);
static_assert(offsetof(ConstantBuffer3D, u_avg_edge_len_3d) == 384);

// Left, right, bottom, top, near (clip depth 0..1), far, from a row-vector
// view-projection matrix (16 floats, row after row); each normalised when
// its normal is longer than 1e-8. A point p is inside plane k when
// dot(n, p) + d >= 0.
void ComputeFrustumPlanes(const float viewProj[16], float planes[6][4]);

// A box is outside when, for some plane, its corner farthest along the
// plane normal lies behind it.
bool BoxOutsideFrustum(const float planes[6][4], const float mn[3], const float mx[3]);

struct MeshletCullBounds;

// The box of the meshlet sphere centres; empty until a meshlet is added.
struct MeshletCentreBox {
    double mn[3] = {0.0, 0.0, 0.0};
    double mx[3] = {0.0, 0.0, 0.0};
    bool any = false;
};

// The centres of the meshlets that hold triangles.
MeshletCentreBox CentreBoxOfMeshlets(const MeshletCullBounds* meshlets, uint64_t count);

// True when every point of the box lies inside all six planes by a margin
// far above the rounding of a single-precision plane test: then the cull
// test keeps every meshlet whose centre is in the box, whatever its
// radius. False for an empty box.
bool CentreBoxSurelyInside(const float planes[6][4], const MeshletCentreBox& box);

// Compute dispatch over n items: groups of 64, x = min(groups, 1024),
// y = ceil(groups / 1024) (1 at most 1024 groups); item index x + 65536 y.
void DispatchGroups(uint64_t n, uint32_t& x, uint32_t& y);

}  // namespace vesk_uv::render
