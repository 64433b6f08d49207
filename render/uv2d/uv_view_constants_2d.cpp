// The UV-view constant block and the frame signature.
#include "render/uv2d/uv_view_constants_2d.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/stream_hash.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"

namespace vesk_uv::render {

// Builds the data that the UV view's programs read and decides whether a frame needs drawing
// again. The transform preview, the theme palette, the frame arguments and the renderer's state
// all meet in FillConstantBufferUV2D, which writes every field of the block afresh.
// ComputeFrameSignature2D then hashes that finished block with the sizes, switches and counts, and
// CanSkipFrame2D compares the hash with the stored one. So the preview rows and the palette have
// to be set before the block is filled, and the block before it is hashed. Apart from the theme
// manager, the functions work only on what they are passed.
void SetTransformPreviewRows(TransformPreview2D& t, bool active, float dU, float dV, float pU, float pV,
                             float angle, float sU, float sV) {
    t.active = active;
    t.delta[0] = dU;
    t.delta[1] = dV;
    t.pivot[0] = pU;
    t.pivot[1] = pV;
    t.angle = angle;
    t.scale[0] = sU;
    t.scale[1] = sV;
    // An inactive preview still keeps the parameters stored above; only the rows fall back to
    // identity, with 1 in row1[3] for a map that does not mirror.
    if (!active) {
        const float r0[4] = {1, 0, 0, 0}, r1[4] = {0, 1, 0, 1};
        std::memcpy(t.row0, r0, sizeof r0);
        std::memcpy(t.row1, r1, sizeof r1);
        return;
    }
    const float c = std::cos(angle), s = std::sin(angle);
    // The pivot is folded into the translation so that it maps to itself plus the delta. With
    // angle 0, sU 2, pU 0.5 and dU 0, tU is 0.5 - 1 = -0.5, and u = 0.5 gives 2 * 0.5 - 0.5 = 0.5
    // again.
    const float tU = dU + pU - (sU * c * pU - sV * s * pV);
    const float tV = dV + pV - (sU * s * pU + sV * c * pV);
    // This reduces to sU * sV, so one negative scale mirrors and two do not: (-1, 1) gives -1,
    // (-1, -1) gives 1, a plain half turn.
    const float det = (sU * c) * (sV * c) - (-sV * s) * (sU * s);
    t.row0[0] = sU * c;
    t.row0[1] = -sV * s;
    t.row0[2] = tU;
    t.row0[3] = 0;
    t.row1[0] = sU * s;
    t.row1[1] = sV * c;
    t.row1[2] = tV;
    t.row1[3] = det < 0 ? -1.0f : 1.0f;
}

namespace {

void Copy4(float out[4], const ImVec4& c) {
    out[0] = c.x;
    out[1] = c.y;
    out[2] = c.z;
    out[3] = c.w;
}

}  // namespace

UV2DPalette LoadUV2DPaletteFromTheme() {
    const ui::ThemeManager& t = ui::ThemeManager::Instance();
    UV2DPalette p{};
    Copy4(p.wire, t.GetColor("uv_wire_unselected"));
    Copy4(p.checkerA, t.GetColor("uv_checker_a"));
    Copy4(p.checkerB, t.GetColor("uv_checker_b"));
    Copy4(p.bleedBand, t.GetColor("uv_bleed_band"));
    Copy4(p.bleedCollision, t.GetColor("uv_bleed_collision"));
    Copy4(p.islandBorder, t.GetColor("uv_island_border"));
    Copy4(p.meshHole, t.GetColor("uv_mesh_hole"));
    Copy4(p.fillUnselected, t.GetColor("uv_fill_unselected"));
    Copy4(p.fillSelected, t.GetColor("uv_fill_selected"));
    Copy4(p.flippedTint, t.GetColor("uv_flipped_tint"));
    Copy4(p.overlap, t.GetColor("uv_overlap_highlight"));
    Copy4(p.pinHard, t.GetColor("uv_pin_hard"));
    Copy4(p.pinSoft, t.GetColor("uv_pin_soft"));
    Copy4(p.constraintH, t.GetColor("uv_constraint_h"));
    Copy4(p.constraintV, t.GetColor("uv_constraint_v"));
    Copy4(p.wireSelected, t.GetColor("uv_wire_selected"));
    return p;
}

int RequestedTextureMode2D(const AppSettings* s) {
    if (s == nullptr || !s->show_texture_2d) return 0;
    if (s->texture_display_mode <= 0) return 0;
    // Modes above 3 become 3, so a stored 7 asks for the image; zero and negative values have
    // already returned 0.
    return std::min(s->texture_display_mode, 3);
}

void FillConstantBufferUV2D(const Render2DArgs& a, const UV2DPalette& pal, const UV2DFrameState& st,
                            ConstantBufferUV2D& b) {
    // The two pad fields are never assigned below, and ComputeFrameSignature2D hashes the block
    // byte by byte. Without the clear, leftover bytes there could change the signature of an
    // unchanged frame.
    std::memset(&b, 0, sizeof b);
    const AppSettings* s = a.settings;
    b.CanvasOffset[0] = a.camera.pan.x;
    b.CanvasOffset[1] = a.camera.pan.y;
    b.CanvasSize[0] = float(a.width);
    b.CanvasSize[1] = float(a.height);
    b.Zoom = a.camera.zoom;
    b.OverlayMode = int32_t(a.mode);
    b.TargetTexelDensity = a.targetTexelDensity;
    b.TextureResolution = a.textureResolution;
    b.BleedMarginUV = a.bleedMarginUV;
    b.ShowOverlapError = a.showOverlap ? 1 : 0;
    b.ShowBoundsWarning = a.showBoundsWarning ? 1 : 0;
    b.Use3DRelief = a.relief3D ? 1 : 0;
    // Where the settings exist they win over the argument of the same meaning; the argument, or a
    // literal where there is none, serves only when settings is null.
    b.BleedLineWidthPx = s ? s->bleed_line_width : a.bleedLineWidthPx;
    b.BleedFillOpacity = a.bleedFillOpacity;
    b.WireframeOpacity = a.wireframeOpacity;
    b.OverlapGlowOpacity = a.overlapGlowOpacity;
    b.IslandBorderWidthPx = s ? s->island_border_width : a.islandBorderWidthPx;
    b.MeshHoleWidthPx = s ? s->mesh_hole_width : 3.5f;
    // Taken from the frame state and not from the settings, because the renderer has already
    // matched the wish against the textures it has.
    b.TextureMode = st.textureMode;
    b.TextureOpacity = s ? s->texture_opacity_2d : 0.9f;
    b.CheckerRepeat = s ? s->checker_repeat : 16.0f;
    b.ShellOpacity2D = s ? s->shell_opacity_2d : 0.62f;
    b.TextureOn2DBackground = s ? (s->texture_on_2d_background ? 1 : 0) : 1;
    b.BgTextureTileUDIMs = s ? (s->bg_texture_tile_udims ? 1 : 0) : 0;
    b.ColorByObject = s ? (s->color_by_object ? 1 : 0) : 0;
    b.StretchSensitivity = s ? s->stretch_sensitivity : 1.0f;
    b.ShellSelectionOpacity = s ? s->shell_selection_opacity : 0.65f;
    b.WireframeThicknessPx = s ? std::clamp(s->wireframe_thickness, 0.5f, 4.0f) : 1.6f;
    std::memcpy(b.ColWireframe, pal.wire, 16);
    std::memcpy(b.ColCheckerA, pal.checkerA, 16);
    std::memcpy(b.ColCheckerB, pal.checkerB, 16);
    std::memcpy(b.ColBleedLine, pal.bleedBand, 16);
    std::memcpy(b.ColBleedCollision, pal.bleedCollision, 16);
    std::memcpy(b.ColIslandBorder, pal.islandBorder, 16);
    std::memcpy(b.ColMeshHoles, pal.meshHole, 16);
    std::memcpy(b.ColIslandFace, pal.fillUnselected, 16);
    std::memcpy(b.ColIslandSelected, pal.fillSelected, 16);
    std::memcpy(b.ColFlippedShell, pal.flippedTint, 16);
    // The tint's strength goes into the alpha of the block's copy, so the palette stays reusable.
    // A theme alpha of 0.8 with intensity 0.5 gives 0.4; switching flipped UVs off gives 0.
    float k = 0.2f;
    if (s) k = s->show_flipped_uvs ? std::clamp(s->flipped_uv_intensity, 0.0f, 1.0f) : 0.0f;
    b.ColFlippedShell[3] *= k;
    std::memcpy(b.ColOverlapError, pal.overlap, 16);
    // Stands in for a null preview. It must outlive the reference t, which is read to the end of
    // the function.
    TransformPreview2D identity;
    const TransformPreview2D& t = st.preview ? *st.preview : identity;
    b.TransformDeltaUV[0] = t.delta[0];
    b.TransformDeltaUV[1] = t.delta[1];
    b.TransformPivotUV[0] = t.pivot[0];
    b.TransformPivotUV[1] = t.pivot[1];
    b.TransformScale[0] = t.scale[0];
    b.TransformScale[1] = t.scale[1];
    b.TransformAngleRad = t.angle;
    b.TransformActive = t.active ? 1 : 0;
    std::memcpy(b.TransformRow0, t.row0, 16);
    std::memcpy(b.TransformRow1, t.row1, 16);
    // Keeps the division finite: a zoom of 0 yields 10,000 UV units per pixel. Zoom itself was
    // stored unclamped above.
    const float zoomSafe = std::max(a.camera.zoom, 0.0001f);
    b.UvUnitsPerPixel = 1.0f / zoomSafe;
    b.ZoomLineScale = 1.0f;
    b.TransformFlagMask = t.flagMask;
    b.SelectedEdgeWidthPx = s ? s->selected_edge_width : 3.5f;
    b.TransformCosSin[0] = std::cos(t.angle);
    b.TransformCosSin[1] = std::sin(t.angle);
    b.ObjectColorCount = st.objectColorCount;
    std::memcpy(b.ColPinHard, pal.pinHard, 16);
    std::memcpy(b.ColPinSoft, pal.pinSoft, 16);
    std::memcpy(b.ColConstraintH, pal.constraintH, 16);
    std::memcpy(b.ColConstraintV, pal.constraintV, 16);
    std::memcpy(b.ColVertSelected2D, pal.wireSelected, 16);
    // Both limits are exclusive, and NaN, infinity or a scale outside them falls back to 1.
    b.DpiScale = (std::isfinite(a.dpiScale) && a.dpiScale > 0.25f && a.dpiScale < 8.0f) ? a.dpiScale : 1.0f;
    // The larger axis by magnitude stands for the whole scale, so a mirrored (-2, 1) counts as 2,
    // and the 0.05 floor keeps a collapse to zero from giving a zero size.
    const float sc = t.active ? std::max({std::abs(t.scale[0]), std::abs(t.scale[1]), 0.05f}) : 1.0f;
    // The extent is clamped in UV units before the zoom is applied: extent 1 at scale 2 is cut to
    // 1.5, which at zoom 800 makes 1200. The mean edge length below takes the same scale but no
    // clamp.
    b.ModelSPx = std::clamp(st.uvExtent * sc, 0.05f, 1.5f) * zoomSafe;
    b.AvgEdgeLenUV = st.meanEdgeLength * sc;
}

uint64_t ComputeFrameSignature2D(const FrameSignatureInput2D& in) {
    StreamHash f;
    // A null block is left out of the hash, so the signature then rests on the remaining fields
    // alone.
    if (in.block) f.Bytes(in.block, sizeof(ConstantBufferUV2D));
    f.Value(uint32_t(in.width));
    f.Value(uint32_t(in.height));
    for (bool b : {in.showWireframe, in.showBorders, in.showBleedHalo}) f.Value(uint8_t(b ? 1 : 0));
    f.Value(in.texture);
    // Only the counts are hashed, not the contents of the buffers; CanSkipFrame2D compares the
    // mesh revision as well.
    for (uint32_t v : {in.triangleIndexCount, in.wireIndexCount, in.borderVertexCount, in.haloVertexCount,
                       in.overlayEdgeVertexCount, in.overlayMarkerVertexCount})
        f.Value(v);
    f.Value(uint8_t(in.chunkBoundsStale ? 1 : 0));
    return f.Finish();
}

bool CanSkipFrame2D(const FrameSkipState2D& s, uint64_t signature, uint64_t revision, bool targetExists) {
    // The defaults of FrameSkipState2D, dirty and not valid, make the first call return false
    // whatever the signature is.
    return !s.renderTargetDirty && s.cacheValid && s.signature == signature && s.revision == revision &&
           targetExists;
}

}  // namespace vesk_uv::render
