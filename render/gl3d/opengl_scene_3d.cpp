// RenderScene of the OpenGL 3D renderer: frame constants, the change key,
// meshlet culling, and the surface, wire, line and dot passes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/stream_hash.h"
#include "core/selection/camera3d.h"
#include "render/gl3d/opengl_renderer_3d.h"
#include "render/gl3d/surface_target_state_3d.h"
#include "render/opengl_context.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"

namespace vesk_uv::render {

namespace {

void Theme(const char* token, float out[4]) {
    const ImVec4 c = ui::ThemeManager::Instance().GetColor(token);
    out[0] = c.x;
    out[1] = c.y;
    out[2] = c.z;
    out[3] = c.w;
}
void Copy4(const float* src, float out[4]) { std::memcpy(out, src, 16); }

// A line or dot widened by the geometry stage costs the rasteriser's setup
// about four triangles (measured in the window on a million triangles).
constexpr uint64_t kWidenedCost = 4;
constexpr uint32_t kDecimatedWireIndices = 14000000;

}  // namespace

void OpenGLRenderer3D::MakeSceneConstants(const Camera3D& camera, ShadingMode mode, int width, int height,
                                          const SceneDrawArgs& args, ConstantBuffer3D& cb, GLuint& colourTex,
                                          GLuint& normalTex, float clear[4]) const {
    const AppSettings* st = args.settings;

    const Mat4 V = camera.GetViewMatrix();
    const Mat4 P = camera.GetProjMatrix(width, height);
    const Mat4 VP = Mat4::Multiply(V, P);
    const Vec3 eye = camera.GetEyePos();
    const float wp = float(std::max(width, 1)), hp = float(std::max(height, 1));

    std::memset(&cb, 0, sizeof cb);
    std::memcpy(cb.WorldViewProj, &VP.m[0][0], 64);
    cb.EyePos[0] = eye.x;
    cb.EyePos[1] = eye.y;
    cb.EyePos[2] = eye.z;
    cb.EyePos[3] = 1.0f;
    Theme("vp3d_clay_surface", cb.SolidColor);
    if (mode == ShadingMode::Wireframe) {
        Theme("text_primary", cb.WireColor);
        cb.WireColor[3] = 1.0f;
    } else {
        Theme("vp3d_wireframe", cb.WireColor);
        if (st != nullptr) cb.WireColor[3] *= std::clamp(0.15f + st->wireframe_opacity, 0.2f, 1.0f);
    }
    cb.OverlayMode = args.overlayMode;
    cb.TargetTexelDensity = args.targetTexelDensity;
    cb.TextureResolution = args.textureResolution;
    cb.StretchSensitivity = args.stretchSensitivity;
    if (args.colMeshHoles != nullptr) Copy4(args.colMeshHoles, cb.ColMeshHoles);
    else Theme("uv_mesh_hole", cb.ColMeshHoles);
    if (args.colIslandBorder != nullptr) Copy4(args.colIslandBorder, cb.ColIslandBorder);
    else Theme("uv_island_border", cb.ColIslandBorder);
    cb.ViewportSize[0] = wp;
    cb.ViewportSize[1] = hp;
    cb.LineWidthPx = 1.0f;
    cb.CheckerRepeat = st != nullptr ? st->checker_repeat : 16.0f;
    cb.NormalMapMode = (st != nullptr && normalTex_ != 0) ? st->normal_map_mode : 0;
    cb.NormalMapStrength = st != nullptr ? st->normal_map_strength : 1.0f;
    cb.ColorByObject = st != nullptr && st->color_by_object ? 1 : 0;
    Theme("uv_checker_a", cb.ColCheckerA);
    Theme("uv_checker_b", cb.ColCheckerB);
    Theme("vp3d_seam", cb.ColSeamLine);
    cb.ShellSelectionOpacity = st != nullptr ? st->shell_selection_opacity : 0.65f;
    cb.WireframeThicknessPx = st != nullptr ? std::clamp(st->wireframe_thickness, 0.5f, 4.0f) : 1.6f;
    cb.CameraDistance = std::max(camera.distance, 0.0001f);
    if (!camera.hasSceneBounds) {
        cb.SceneRadius = 2.0f;
    } else {
        const float r = std::max(camera.sceneRadius, 0.001f);
        cb.SceneRadius = r > 0.05f ? r : 0.05f;
    }
    Copy4(baseColor_, cb.MaterialBaseColor);
    cb.UseMaterialBaseColor = useBaseColor_ ? 1 : 0;
    cb.ObjectColorCount = counts_.objectColors;
    Theme("vp3d_selection", cb.ColSelection3D);
    Theme("vp3d_live_wire", cb.ColLiveWireConf3D);
    Theme("vp3d_live_wire_preview", cb.ColLiveWirePrev3D);
    Theme("gizmo_center", cb.ColVertUnselected3D);
    cb.ColVertUnselected3D[3] = 0.9f;
    Theme("gizmo_active", cb.ColVertSelected3D);
    cb.u_viewport_h = hp;
    cb.u_proj_y = P.m[1][1];
    cb.u_dpi_scale = std::isfinite(args.dpiScale) && args.dpiScale > 0.25f && args.dpiScale < 8.0f ? args.dpiScale : 1.0f;
    cb.u_model_s_px = cb.SceneRadius * hp * P.m[1][1] / cb.CameraDistance;
    cb.u_avg_edge_len_3d = avgEdgeLen_;

    // Textures.
    bool useAlbedo = false;
    if (cb.OverlayMode == 0 && st != nullptr && st->show_texture_3d) {
        const int tdm = st->texture_display_mode;
        if (tdm == 1) {
            cb.TextureMode = 1;
        } else if (tdm == 2) {
            if (args.customTexture != 0) cb.TextureMode = 2;
        } else if (tdm >= 3) {
            if (albedoTex_ != 0) {
                cb.TextureMode = 3;
                cb.AlbedoIsSRGB = albedoSRGB_ ? 1 : 0;
                useAlbedo = true;
            } else if (args.customTexture != 0) {
                cb.TextureMode = 3;
            }
        }
    }
    colourTex = useAlbedo                ? albedoTex_
                : args.customTexture != 0 ? GLuint(args.customTexture)
                                          : context_->FallbackWhiteTexture();
    normalTex = normalTex_ != 0 ? normalTex_ : context_->FallbackWhiteTexture();

    clear[0] = clear[1] = clear[2] = clear[3] = 0.0f;
    if (st == nullptr) {
        Theme("vp3d_bg_bottom", clear);
        clear[3] = 1.0f;
    }
}

uint64_t OpenGLRenderer3D::SceneInputsKey(const ConstantBuffer3D& cb, const float clear[4], ShadingMode mode,
                                          int width, int height, const SceneDrawArgs& args, GLuint colourTex,
                                          GLuint normalTex) const {
    StreamHash change;
    change.Value(cb);
    change.Bytes(clear, 4 * sizeof(float));
    const uint8_t flags[] = {uint8_t(args.showBordersAndHoles), uint8_t(args.xray),   uint8_t(args.showSeams),
                             uint8_t(args.showVertexDots),      uint8_t(args.showSelectedVertexDots),
                             uint8_t(visibleDots_),             uint8_t(visibleEdges_), uint8_t(localUV_),
                             uint8_t(cullingEnabled_)};
    change.Value(int32_t(mode));
    change.Value(int32_t(width));
    change.Value(int32_t(height));
    change.Value(flags);
    const float widths[] = {args.seamWidth, args.islandBorderWidth, args.meshHoleWidth, args.selectedEdgeWidth,
                            args.liveWireWidth};
    change.Value(widths);
    change.Value(colourTex);
    change.Value(normalTex);
    change.Value(visibleKey_);
    change.Value(counts_);
    return change.Finish();
}

void OpenGLRenderer3D::RenderScene(const Camera3D& camera, ShadingMode mode, int width, int height,
                                   const SceneDrawArgs& args) {
    // A changed selection's image the lanes still draw into the back
    // target, asked for again unchanged: the shown image stays and this
    // thread does not wait for them.
    if (ImageInFlight() && lanes_ && !lanes_->Done() && !preview_.active && width == width_ && height == height_ &&
        Usable()) {
        ConstantBuffer3D cb;
        GLuint colourTex = 0, normalTex = 0;
        float clear[4];
        MakeSceneConstants(camera, mode, width, height, args, cb, colourTex, normalTex, clear);
        if (SceneInputsKey(cb, clear, mode, width, height, args, colourTex, normalTex) == deferred_.inputsKey) {
            renderedThisFrame_ = false;
            return;
        }
    }
    // Completed here (waiting for the lanes only when asked for something
    // else), it becomes the shown image.
    const bool shownNow = ImageInFlight();
    FinishImage();
    if (!Usable()) return;
    if (!EnsureRenderTarget(width, height)) return;
    if (preview_.active) {
        RenderImportPreview(camera, width, height, args);
        return;
    }
    ConstantBuffer3D cb;
    GLuint colourTex = 0, normalTex = 0;
    float clear[4];
    MakeSceneConstants(camera, mode, width, height, args, cb, colourTex, normalTex, clear);
    const uint64_t inputs = SceneInputsKey(cb, clear, mode, width, height, args, colourTex, normalTex);
    if (SelectionInSurfaceFor(mode, args)) {
        cb.SelectedBandWidthPx = std::max(args.selectedEdgeWidth, 0.5f);
        cb.SelectedBandDots = args.showSelectedVertexDots ? 1.0f : 0.0f;
    }
    lastWireBand_ = WireInSurfaceFor(mode, args);
    if (lastWireBand_) cb.WireBandPx = cb.WireframeThicknessPx;

    // Change key: the inputs and how the selection and wire are drawn.
    StreamHash change;
    change.Value(inputs);
    change.Value(cb);
    const uint64_t key = change.Finish();
    // The shared entry's UVs, rest records and island norms reach only the
    // full surface program: a clay or wire image stays as it is when the 2D
    // view writes them (its first frame of a mesh does).
    const bool plainImage = mode == ShadingMode::Wireframe || (plainSurface_ && shaders_.solidPlain != 0 &&
                                                               cb.OverlayMode == 0 && cb.TextureMode == 0 &&
                                                               cb.NormalMapMode <= 0);
    const uint64_t g = shared_ && !plainImage ? shared_->revision : 0;
    // Whether the lanes can take this image whole, behind the shown one.
    const bool lanesTake = LanesDrawSurfacesOf(counts_.triangles) && plainImage &&
                           (mode == ShadingMode::Shaded || lastWireBand_) && meshlets_.size() == counts_.meshlets &&
                           AllMeshletsInView(cb);
    bool restingImage = false;
    if (!budget_.active && !dirty_ && frameValid_ && key == lastKey_ && g == lastUVRevision_ && colorTex_ != 0) {
        // The camera has come to rest on an image whose pixels the lanes did
        // not keep (they skip them while it moves): this call asks for a
        // deferred one, and in that the lanes draw the same image again
        // behind the shown one, keeping them, so that the first change of
        // selection or colour after an orbit is shaded again, not drawn
        // whole. Tried once per image; a call not deferred gives it up.
        const bool wanted = restingIdsOn_ && key != idleIdsKey_ && lanesTake && reshadeOn_ &&
                            mode != ShadingMode::Wireframe &&
                            shaders_.surfaceReshade != 0 && !CanReshade(cb, mode, width, height);
        if (!wanted || !idleIdsDue_) {
            idleIdsDue_ = wanted;
            renderedThisFrame_ = shownNow;
            return;
        }
        idleIdsDue_ = false;
        idleIdsKey_ = key;
        if (!deferImages_) {
            renderedThisFrame_ = shownNow;
            return;
        }
        restingImage = true;
    }
    idleIdsDue_ = false;

    // UVs written by a compute session from its own context.
    WaitForExternalUVs();

    // Only the shading changed since the shown image (the same camera, size
    // and geometry): its stored pixels are shaded again, whole at once.
    if (CanReshade(cb, mode, width, height) && EnsureBackTarget()) {
        budget_ = BudgetedFrame3D{};
        ScenePassCursor all;
        reshadeSurface_ = true;
        DrawScenePasses(cb, mode, args, colourTex, normalTex, backFbo_, width, height, clear, 0, all);
        reshadeSurface_ = false;
        SwapTargets();
        KeepReshadeSource(cb, colorTex_, depthTex_);
        ImageWhole(cb, key, g, true, true);
        return;
    }

    // A change seen from the camera of the shown image, on a mesh bigger
    // than a frame's budget, is drawn over several frames into the back
    // target while the shown image stays; a new camera, a new size or a new
    // mesh is drawn at once, and so is content that changed again
    // kMostBudgetRestarts times before its image was whole.
    constexpr uint32_t kMostBudgetRestarts = 8;
    const bool sameCamera = frameValid_ &&
                            std::memcmp(cb.WorldViewProj, lastCB_.WorldViewProj, sizeof cb.WorldViewProj) == 0 &&
                            std::memcmp(cb.EyePos, lastCB_.EyePos, sizeof cb.EyePos) == 0 &&
                            std::memcmp(cb.ViewportSize, lastCB_.ViewportSize, sizeof cb.ViewportSize) == 0;
    // The lanes keep the pixels to shade again for an image that stays: not
    // while the camera turns (each frame then pays for the stored pixels,
    // 5-7 % of an orbit's frame at a million triangles, and the next frame
    // would not use them).
    idsWanted_ = sameCamera || !frameValid_ || wholeNext_;
    // Where the lanes draw the surface and the caller draws other views
    // meanwhile (deferred images), a changed clay image seen whole is theirs
    // at once: its surface costs this thread nothing, where the budget's
    // windows would set up a quarter of the mesh on it each frame and show
    // the change only after four or more frames. Wire, culled views and the
    // full program keep the budget.
    const bool laneImage = deferImages_ && (selectionChanged_ || restingImage) && lanesTake;
    const bool budgeted = frameBudget_ > 0 && counts_.triangles > frameBudget_ && sameCamera && !wholeNext_ &&
                          !laneImage &&
                          counts_.meshlets > 0 && meshlets_.size() == counts_.meshlets &&
                          meshletFirstTriBuf_.name != 0 && indirectBuf_.name != 0 &&
                          !(budget_.active && budget_.restarts >= kMostBudgetRestarts) && EnsureBackTarget();
    bool inFlight = false;
    if (!budgeted) {
        budget_ = BudgetedFrame3D{};
        ScenePassCursor all;
        // The lanes' image goes into the back target, so that the frames
        // until it is whole show the last one and none waits for it.
        const bool intoBack = laneImage && EnsureBackTarget();
        DrawScenePasses(cb, mode, args, colourTex, normalTex, intoBack ? backFbo_ : fbo_, width, height, clear, 0,
                        all);
        if (intoBack && deferred_.active) {
            deferred_.intoBack = true;
            deferred_.inputsKey = inputs;
            inFlight = true;
        } else if (intoBack) {
            // Drawn whole here (the lanes could not take it).
            SwapTargets();
        }
    } else {
        if (!budget_.active || budget_.key != key || budget_.revision != g || dirty_) {
            // Changed again before the image was whole: drawn again from the start.
            const uint32_t restarts = budget_.active ? budget_.restarts + 1 : 0;
            budget_ = BudgetedFrame3D{};
            budget_.active = true;
            budget_.restarts = restarts;
            budget_.key = key;
            budget_.revision = g;
        }
        dirty_ = false;
        const bool whole = DrawScenePasses(cb, mode, args, colourTex, normalTex, backFbo_, width, height, clear,
                                           frameBudget_, budget_.cursor);
        if (!whole) {
            renderedThisFrame_ = false;
            return;
        }
        SwapTargets();
        budget_ = BudgetedFrame3D{};
    }
    ImageWhole(cb, key, g, !inFlight || shownNow, false);
    WarmReshade();
}

void OpenGLRenderer3D::ImageWhole(const ConstantBuffer3D& cb, uint64_t key, uint64_t revision, bool shown,
                                  bool reshaded) {
    lastCB_ = cb;
    lastReshaded_ = reshaded;
    dirty_ = false;
    selectionChanged_ = false;
    wholeNext_ = false;
    frameValid_ = true;
    renderedThisFrame_ = shown;
    lastKey_ = key;
    lastUVRevision_ = revision;
}

bool OpenGLRenderer3D::NewBigImageNext() const {
    if (preview_.active) return !preview_.drawn;
    // A clay image whose selection changed is drawn by the lanes too (see
    // RenderScene).
    return LanesDrawSurfacesOf(counts_.triangles) &&
           (wholeNext_ || idleIdsDue_ || (dirty_ && selectionChanged_ && frameValid_ && lastPlain_));
}

void OpenGLRenderer3D::SwapTargets() {
    std::swap(fbo_, backFbo_);
    std::swap(colorTex_, backColorTex_);
    std::swap(depthTex_, backDepthTex_);
}

void OpenGLRenderer3D::EndFrameImages() {
    if (preview_.claimed) EndPreviewDraw();
    if (deferred_.active && !deferred_.intoBack) FinishImage();
}

void OpenGLRenderer3D::FinishImage() {
    if (preview_.claimed) EndPreviewDraw();
    if (!deferred_.active) return;
    DeferredImage3D d = deferred_;
    deferred_.active = false;
    deferred_.intoBack = false;
    if (!lanes_ || !Usable()) {
        // The back target holds no whole image: the next call draws again.
        if (d.intoBack) dirty_ = true;
        return;
    }
    const auto& gl = context_->Window().Procs();
    if (lanes_->End(gl)) {
        // The first lane has merged the surface into the target.
        lastSurfaceLanes_ = lanes_->Lanes();
        if (d.keptIds) KeepReshadeSource(d.cb, d.targetColour, d.targetDepth);
    } else {
        // A lane that could not draw: the render context draws the whole
        // image alone, from now on.
        lanes_.reset();
        lanesFailed_ = true;
        d.cursor = ScenePassCursor{};
    }
    DrawScenePasses(d.cb, d.mode, d.args, d.colourTex, d.normalTex, d.target, d.width, d.height, d.clear, 0,
                    d.cursor);
    if (d.intoBack && d.target == backFbo_) SwapTargets();
    WarmReshade();
}

bool OpenGLRenderer3D::AllMeshletsInView(const ConstantBuffer3D& cb) const {
    if (!cullingEnabled_) return true;
    float planes[6][4];
    ComputeFrustumPlanes(cb.WorldViewProj, planes);
    return wholeDrawWhenAllVisible_ && CentreBoxSurelyInside(planes, meshletCentres_);
}

bool OpenGLRenderer3D::LanesDrawSurfacesOf(uint64_t triangles) const {
    return surfaceLanes_ >= 2 && !lanesFailed_ && triangles >= laneMinTriangles_ && shaders_.surfaceMerge != 0;
}

bool OpenGLRenderer3D::StartSurfaceLanes(uint64_t triangles) {
    if (!lanes_) {
        lanes_ = std::make_unique<SurfaceLanes3D>();
        if (!lanes_->Start(context_->Window().Procs(), surfaceLanes_)) {
            lanes_.reset();
            lanesFailed_ = true;
            return false;
        }
    }
    // The lanes' threads write the heap their draws bin into meanwhile.
    lanes_->SetChunkTriangles(laneChunkTriangles_);
    lanes_->KeepWarmHeap(lanes_->WarmHeapBytesFor(triangles, lanes_->Lanes()));
    return true;
}

bool OpenGLRenderer3D::DrawSurfaceInLanes(const SurfaceLaneInputs& in, bool begin) {
    if (!LanesDrawSurfacesOf(counts_.triangles)) {
        // A mesh the lanes do not draw lets them go: their targets and the
        // heap kept written for their binning were made for a larger one
        // (180 MB held after a million-triangle mesh gave way to a small one).
        if (lanes_ && !lanes_->InFlight()) lanes_.reset();
        return false;
    }
    if (in.firstTris == 0 || meshlets_.size() != counts_.meshlets || meshlets_.empty()) return false;
    // The lanes draw the meshlets' runs: they must be the index list in order.
    uint64_t next = 0;
    for (const MeshletCullBounds& m : meshlets_) {
        if (m.start_index_loc != next || m.base_vertex_loc != 0) return false;
        next += m.index_count;
    }
    if (next != counts_.indices) return false;
    const auto& gl = context_->Window().Procs();
    if (!lanes_ && !StartSurfaceLanes(counts_.triangles)) return false;
    if (begin) return lanes_->Begin(gl, in, meshlets_.data(), meshlets_.size());
    if (!lanes_->Draw(gl, in, meshlets_.data(), meshlets_.size())) {
        // A lane that cannot draw (its context lost) leaves the surface to
        // the render context from now on.
        lanes_.reset();
        lanesFailed_ = true;
        return false;
    }
    lastSurfaceLanes_ = lanes_->Lanes();
    return true;
}

void OpenGLRenderer3D::DrawSurfaceMeshlets(const float (*planes)[4], uint64_t first, uint64_t last) {
    BuildMeshletRunsInRange(planes, meshlets_.data(), first, std::min<uint64_t>(last, meshlets_.size()), windowRuns_);
    if (windowRuns_.empty()) return;
    const auto& gl = context_->Window().Procs();
    gl.glNamedBufferSubData(indirectBuf_.name, 0, GLsizeiptr(windowRuns_.size() * sizeof(MeshletDrawCommand)),
                            windowRuns_.data());
    gl.glBindBuffer(GL_DRAW_INDIRECT_BUFFER, indirectBuf_.name);
    gl.glMultiDrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_INT, nullptr, GLsizei(windowRuns_.size()),
                                   sizeof(MeshletDrawCommand));
    gl.glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
}

bool OpenGLRenderer3D::DrawScenePasses(ConstantBuffer3D& cb, ShadingMode mode, const SceneDrawArgs& args,
                                       GLuint colourTex, GLuint normalTex, GLuint target, int width, int height,
                                       const float clear[4], uint64_t budget, ScenePassCursor& cursor) {
    const auto& gl = context_->Window().Procs();
    const bool windowed = budget > 0;
    uint64_t left = windowed ? budget : ~uint64_t(0);
    // The stretch [from, to) of a pass of `size` primitives, each costing
    // `weight` of the budget, this call draws, the cursor moved past it;
    // false when the pass is behind the cursor or the budget is spent.
    auto take = [&](uint32_t pass, uint64_t size, uint64_t weight, uint64_t& from, uint64_t& to) {
        if (cursor.pass != pass) return false;
        const uint64_t room = windowed ? left / weight : left;
        from = cursor.next;
        to = size - std::min(from, size) > room ? from + room : size;
        if (to < from) to = from;
        if (windowed) left -= std::min(left, (to - from) * weight);
        cursor.next = to;
        if (to >= size) {
            ++cursor.pass;
            cursor.next = 0;
        }
        return to > from;
    };
    // Meshlet culling: the visible meshlets as runs of consecutive indices.
    bool indirect = false;
    const bool surface = mode != ShadingMode::Wireframe;
    float planes[6][4];
    ComputeFrustumPlanes(cb.WorldViewProj, planes);
    if (!reshadeSurface_ && cullingEnabled_ && counts_.meshlets > 0 && counts_.triangles > 9999 &&
        meshlets_.size() == counts_.meshlets && meshletFirstTriBuf_.name != 0 && indirectBuf_.name != 0 && surface &&
        shared_ && pnBuf_.name != 0 && shared_->indexBuffer != 0) {
        indirect = !(wholeDrawWhenAllVisible_ && CentreBoxSurelyInside(planes, meshletCentres_));
        if (indirect) {
            BuildVisibleMeshletRuns(planes, meshlets_.data(), meshlets_.size(), runs_);
            // Runs that hold nearly every triangle save too little to pay
            // for the indirect draw's per-meshlet attribute: the index list
            // is drawn at once instead.
            uint64_t drawn = 0;
            for (const MeshletDrawCommand& run : runs_) drawn += run.count / 3;
            if (wholeDrawWhenAllVisible_ && double(drawn) >= wholeDrawShare_ * double(counts_.triangles)) {
                indirect = false;
                runs_.clear();
            }
        }
        if (indirect && !windowed && !runs_.empty())
            gl.glNamedBufferSubData(indirectBuf_.name, 0, GLsizeiptr(runs_.size() * sizeof(MeshletDrawCommand)),
                                    runs_.data());
    }
    if (cursor.pass == 0) {
        lastCulled_ = indirect;
        lastSurfaceLanes_ = 0;
    }

    // Target and frame state.
    BindSurfaceTarget3D(gl, target, width, height);
    if (cursor.pass == 0 && cursor.next == 0) {
        ClearSurfaceTarget3D(gl, target, clear);
        // A new image of the surface: the stored pixels hold again only
        // once the lanes draw one whole.
        if (!reshadeSurface_) reshade_.valid = false;
    }
    cb.LineWidthPx = 1.0f;
    gl.glNamedBufferSubData(frameUBO_, 0, sizeof cb, &cb);
    gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, frameUBO_);
    const GLuint fallback = context_->FallbackStorageBuffer();
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, objectColorBuf_.name != 0 ? objectColorBuf_.name : fallback);
    // A dense selection or wire drawn in the surface: its bits, the corners
    // and the index list its pixels project.
    const bool band = (cb.SelectedBandWidthPx > 0.0f || cb.WireBandPx > 0.0f) && bandBuf_.name != 0 && shared_ &&
                      shared_->indexBuffer != 0;
    const bool selectionBand = band && cb.SelectedBandWidthPx > 0.0f;
    const GLuint bandStorage[3] = {band ? bandBuf_.name : fallback, band ? pnBuf_.name : fallback,
                                   band ? shared_->indexBuffer : fallback};
    for (GLuint i = 0; i < 3; ++i) gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6 + i, bandStorage[i]);
    gl.glBindTextureUnit(0, colourTex);
    gl.glBindTextureUnit(1, normalTex);
    gl.glBindSampler(0, context_->SamplerLinearRepeat());
    gl.glBindSampler(1, context_->SamplerLinearRepeat());

    // Surface; a window of it is taken by whole meshlets, counted in triangles.
    const GLuint uvBuf = ActiveUVBuffer();
    const bool drawSurface = surface && shared_ && shared_->indexBuffer != 0 && pnBuf_.name != 0 &&
                             selBuf_.name != 0 && uvBuf != 0 && counts_.indices != 0;
    if (cursor.pass == 0) {
        uint64_t firstMeshlet = cursor.next, lastMeshlet = cursor.next;
        if (!drawSurface || !windowed) {
            ++cursor.pass;
            cursor.next = 0;
        } else {
            uint64_t tris = 0;
            while (lastMeshlet < meshlets_.size() && tris < left) {
                const MeshletCullBounds& m = meshlets_[lastMeshlet++];
                if (!indirect || MeshletVisible(planes, m)) tris += m.index_count / 3;
            }
            left -= std::min(left, tris);
            cursor.next = lastMeshlet;
            if (lastMeshlet >= meshlets_.size()) {
                ++cursor.pass;
                cursor.next = 0;
            }
        }
        if (drawSurface && reshadeSurface_) {
            lastPlain_ = true;
            DrawReshadedSurface(gl);
        } else if (drawSurface) {
            gl.glEnable(GL_DEPTH_TEST);
            gl.glDepthFunc(GL_LEQUAL);
            gl.glDepthMask(GL_TRUE);
            gl.glDisable(GL_BLEND);
            gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, uvBuf);
            gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3,
                                shared_->triRestBuffer != 0 ? shared_->triRestBuffer : fallback);
            gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4,
                                shared_->islNormsBuffer != 0 ? shared_->islNormsBuffer : fallback);
            gl.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT);
            // A window draws meshlet runs, whose first triangle the vertex
            // stage reads as the runs of a culled view do.
            const bool runsDraw = indirect || windowed;
            gl.glVertexArrayVertexBuffer(meshVAO_, 0, pnBuf_.name, 0, sizeof(PosNormVertex));
            gl.glVertexArrayVertexBuffer(meshVAO_, 1, uvBuf, 0, 8);
            gl.glVertexArrayVertexBuffer(meshVAO_, 2, selBuf_.name, 0, 4);
            gl.glVertexArrayVertexBuffer(meshVAO_, 3, runsDraw ? meshletFirstTriBuf_.name : fallback, 0, 4);
            gl.glVertexArrayVertexBuffer(meshVAO_, 4, tangentBuf_.name != 0 ? tangentBuf_.name : fallback, 0,
                                         tangentBuf_.name != 0 ? 16 : 0);
            gl.glVertexArrayElementBuffer(meshVAO_, shared_->indexBuffer);
            gl.glBindVertexArray(meshVAO_);
            // Without textures, normal map or heatmap the plain program gives
            // the same pixels from fewer vertex inputs and outputs.
            const bool plain = plainSurface_ && shaders_.solidPlain != 0 && cb.OverlayMode == 0 &&
                               cb.TextureMode == 0 && cb.NormalMapMode <= 0;
            lastPlain_ = plain;
            const GLuint program = !plain ? shaders_.solid : band ? shaders_.solidPlainBand : shaders_.solidPlain;
            gl.glUseProgram(program);
            if (windowed) {
                DrawSurfaceMeshlets(indirect ? planes : nullptr, firstMeshlet, lastMeshlet);
            } else if (indirect) {
                if (!runs_.empty()) {
                    gl.glBindBuffer(GL_DRAW_INDIRECT_BUFFER, indirectBuf_.name);
                    gl.glMultiDrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_INT, nullptr, GLsizei(runs_.size()),
                                                   sizeof(MeshletDrawCommand));
                    gl.glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
                }
            } else {
                SurfaceLaneInputs in;
                in.program = program;
                in.frameUBO = frameUBO_;
                in.storage[0] = uvBuf;
                in.storage[1] = shared_->triRestBuffer != 0 ? shared_->triRestBuffer : fallback;
                in.storage[2] = shared_->islNormsBuffer != 0 ? shared_->islNormsBuffer : fallback;
                in.storage[3] = objectColorBuf_.name != 0 ? objectColorBuf_.name : fallback;
                for (int i = 0; i < 3; ++i) in.storage[4 + i] = bandStorage[i];
                in.colourTex = colourTex;
                in.normalTex = normalTex;
                in.sampler = context_->SamplerLinearRepeat();
                in.corners = pnBuf_.name;
                in.cornerStride = GLsizei(sizeof(PosNormVertex));
                in.uvs = uvBuf;
                in.selection = selBuf_.name;
                in.firstTris = meshletFirstTriBuf_.name;
                in.tangents = tangentBuf_.name != 0 ? tangentBuf_.name : fallback;
                in.tangentStride = tangentBuf_.name != 0 ? 16 : 0;
                in.indices = shared_->indexBuffer;
                in.width = width;
                in.height = height;
                std::memcpy(in.clear, clear, sizeof in.clear);
                in.targetColour = target == fbo_ ? colorTex_ : target == backFbo_ ? backColorTex_ : 0;
                in.targetDepth = target == fbo_ ? depthTex_ : target == backFbo_ ? backDepthTex_ : 0;
                in.mergeProgram = shaders_.surfaceMerge;
                in.mergeLanesLocation = shaders_.surfaceMergeLanes;
                // The plain programs' pixels are kept for shading them again.
                // Only the lanes' programs write them: a render context
                // drawing alone (a GPU's) draws as before.
                const GLuint idsProgram = band ? shaders_.solidPlainBandIds : shaders_.solidPlainIds;
                const bool keepIds = plain && reshadeOn_ && idsWanted_ && shaders_.surfaceReshade != 0 &&
                                     idsProgram != 0 && in.targetColour != 0 &&
                                     LanesDrawSurfacesOf(counts_.triangles) && EnsureSurfaceIdTargets();
                if (keepIds) in.program = idsProgram;
                in.targetIds = keepIds ? surfaceIds_ : 0;
                in.targetNormals = keepIds ? surfaceNormals_ : 0;
                // The plain program reads the renderer's own corner,
                // selection and object colour buffers and the index list,
                // which nothing else writes while the lanes draw; the
                // full one reads the shared UVs and rest records too.
                if (deferImages_ && plain && DrawSurfaceInLanes(in, true)) {
                    deferred_.active = true;
                    deferred_.cb = cb;
                    deferred_.mode = mode;
                    deferred_.args = args;
                    deferred_.colourTex = colourTex;
                    deferred_.normalTex = normalTex;
                    deferred_.target = target;
                    deferred_.width = width;
                    deferred_.height = height;
                    std::memcpy(deferred_.clear, clear, sizeof deferred_.clear);
                    deferred_.cursor = cursor;
                    deferred_.keptIds = keepIds;
                    deferred_.targetColour = in.targetColour;
                    deferred_.targetDepth = in.targetDepth;
                    gl.glBindVertexArray(0);
                    gl.glUseProgram(0);
                    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
                    return false;
                }
                if (!DrawSurfaceInLanes(in, false))
                    gl.glDrawElements(GL_TRIANGLES, GLsizei(counts_.indices), GL_UNSIGNED_INT, nullptr);
                else if (keepIds)
                    KeepReshadeSource(cb, in.targetColour, in.targetDepth);
            }
        }
    }

    // Overlay state for wire, lines and dots.
    gl.glEnable(GL_BLEND);
    gl.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.glBlendEquation(GL_FUNC_ADD);
    gl.glDepthMask(GL_FALSE);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(args.xray ? GL_ALWAYS : GL_LEQUAL);
    auto uploadWidth = [&](float w) {
        cb.LineWidthPx = w;
        gl.glNamedBufferSubData(frameUBO_, 0, sizeof cb, &cb);
        gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, frameUBO_);
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, objectColorBuf_.name != 0 ? objectColorBuf_.name : fallback);
    };

    // Wireframe, in lines of its runs.
    if (cursor.pass == 1) {
        struct Run {
            uint32_t first, count;
        };
        std::vector<Run> runs;
        GLuint edges = 0;
        uint32_t total = 0;
        if ((mode == ShadingMode::ShadedWireframe || mode == ShadingMode::Wireframe) && wireBuf_.name != 0 &&
            !(band && cb.WireBandPx > 0.0f)) {
            if (visibleEdges_) {
                edges = visibleEdgeBuf_.name;
                if (counts_.visibleEdgeIndices > 0) runs.push_back({0, counts_.visibleEdgeIndices});
                total = counts_.visibleEdgeIndices;
            } else if (chunks_.empty()) {
                edges = edgeBuf_.name;
                if (counts_.edgeIndices > 0) runs.push_back({0, counts_.edgeIndices});
                total = counts_.edgeIndices;
            } else {
                for (const WireEdgeChunk& c : chunks_) {
                    const float mn[3] = {c.minX, c.minY, c.minZ}, mx[3] = {c.maxX, c.maxY, c.maxZ};
                    if (BoxOutsideFrustum(planes, mn, mx)) continue;
                    runs.push_back({c.firstIndex, c.indexCount});
                    total += c.indexCount;
                }
                edges = edgeBuf_.name;
                if (total > kDecimatedWireIndices && decimatedBuf_.name != 0) {
                    runs.assign(1, Run{0, counts_.decimatedIndices});
                    edges = decimatedBuf_.name;
                    total = counts_.decimatedIndices;
                }
            }
        }
        if (edges == 0 || runs.empty()) total = 0;
        const bool thick = total <= kThinWireIndices;
        uint64_t from = 0, to = 0;
        if (take(1, total / 2, thick ? kWidenedCost : 1, from, to)) {
            GLuint vao = thick ? posNormVAO_ : posVAO_;
            if (thick) uploadWidth(cb.WireframeThicknessPx);
            gl.glVertexArrayVertexBuffer(vao, 0, wireBuf_.name, 0, sizeof(PosNormVertex));
            gl.glVertexArrayElementBuffer(vao, edges);
            gl.glBindVertexArray(vao);
            gl.glUseProgram(thick ? shaders_.wireThick : shaders_.wireSimple);
            // The window's stretch of the runs, in indices.
            const uint64_t a = 2 * from, b = 2 * to;
            uint64_t at = 0;
            for (const Run& r : runs) {
                const uint64_t lo = std::max<uint64_t>(a, at), hi = std::min<uint64_t>(b, at + r.count);
                if (lo < hi)
                    gl.glDrawElements(GL_LINES, GLsizei(hi - lo), GL_UNSIGNED_INT,
                                      reinterpret_cast<const void*>(uintptr_t(r.first + (lo - at)) * 4));
                at += r.count;
                if (at >= b) break;
            }
        }
    }

    // Overlay lines.
    struct LinePass {
        bool on;
        const GlBuffer* buf;
        uint32_t count;
        float width;
        uint32_t colourMode;
    };
    const LinePass lines[] = {
        {args.showBordersAndHoles, &holeBuf_, counts_.holePoints, args.meshHoleWidth, 2},
        {args.showBordersAndHoles, &borderBuf_, counts_.borderPoints, args.islandBorderWidth, 1},
        {args.showSeams, &seamBuf_, counts_.seamPoints, args.seamWidth, 0},
        {!selectionBand, &selEdgeBuf_, counts_.selEdgePoints, args.selectedEdgeWidth, 3},
        {true, &liveWireBuf_, counts_.liveWirePoints, args.liveWireWidth, 4},
        {true, &livePreviewBuf_, counts_.livePreviewPoints, args.liveWireWidth, 5},
    };
    uint32_t pass = 2;
    for (const LinePass& l : lines) {
        const uint64_t n = (!l.on || l.buf->name == 0) ? 0 : l.count / 2;
        uint64_t from = 0, to = 0;
        if (!take(pass++, n, kWidenedCost, from, to)) continue;
        uploadWidth(std::max(l.width, 0.5f));
        gl.glUseProgram(shaders_.lineThick);
        gl.glProgramUniform1ui(shaders_.lineThick, shaders_.lineThickColorMode, l.colourMode);
        gl.glVertexArrayVertexBuffer(posVAO_, 0, l.buf->name, 0, 12);
        gl.glVertexArrayElementBuffer(posVAO_, 0);
        gl.glBindVertexArray(posVAO_);
        gl.glDrawArrays(GL_LINES, GLint(2 * from), GLsizei(2 * (to - from)));
    }

    // Vertex dots.
    struct DotPass {
        bool on;
        GLuint buf;
        GLsizei stride;
        uint32_t count;
        float size;
        uint32_t colourMode;
    };
    const DotPass dots[] = {
        {args.showVertexDots, visibleDots_ ? visibleDotBuf_.name : wireBuf_.name,
         visibleDots_ ? 12 : GLsizei(sizeof(PosNormVertex)), visibleDots_ ? counts_.visibleDots : counts_.wireVerts,
         4.0f, 6},
        {args.showSelectedVertexDots && !selectionBand, selectedDotBuf_.name, 12, counts_.selectedDots, 6.0f, 7},
    };
    for (const DotPass& d : dots) {
        const uint64_t n = (!d.on || d.buf == 0) ? 0 : d.count;
        uint64_t from = 0, to = 0;
        if (!take(pass++, n, kWidenedCost, from, to)) continue;
        uploadWidth(d.size);
        gl.glUseProgram(shaders_.point);
        gl.glProgramUniform1ui(shaders_.point, shaders_.pointColorMode, d.colourMode);
        gl.glVertexArrayVertexBuffer(posVAO_, 0, d.buf, 0, d.stride);
        gl.glVertexArrayElementBuffer(posVAO_, 0);
        gl.glBindVertexArray(posVAO_);
        gl.glDrawArrays(GL_POINTS, GLint(from), GLsizei(to - from));
    }

    // Finish.
    gl.glBindSampler(0, 0);
    gl.glBindSampler(1, 0);
    gl.glBindVertexArray(0);
    gl.glUseProgram(0);
    gl.glDepthMask(GL_TRUE);
    gl.glDisable(GL_BLEND);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return cursor.pass >= pass;
}

}  // namespace vesk_uv::render
