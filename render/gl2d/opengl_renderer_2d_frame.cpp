// The OpenGL UV-view frame: skip check, clear, background, islands with the
// stencil counting layers, overlap stripes, wireframe. The parts are drawn
// by one call, or, for a budgeted frame, a few at a time (see
// opengl_renderer_2d_budget.cpp).
#include <algorithm>
#include <cmath>

#include "core/mesh/fresh_array.h"
#include "platform/platform_large_buffer.h"
#include "render/gl3d/frame_constants_3d.h"
#include "render/gl2d/gl_frame_state_2d.h"
#include "render/opengl_context.h"
#include "render/gl2d/opengl_renderer_2d.h"
#include "render/uv2d/spatial_chunks_2d.h"

namespace vesk_uv::render {

void OpenGLRenderer2D::Render2D(const Camera2D& camera, int width, int height, UVOverlayMode mode,
                                bool showWireframe, bool showBorders, bool showBleedHalo, bool showOverlap,
                                bool showBoundsWarning, bool relief3D, float targetTexelDensity,
                                float textureResolution, float bleedMarginUV, float bleedLineWidthPx,
                                float bleedFillOpacity, float wireframeOpacity, float overlapGlowOpacity,
                                float islandBorderWidthPx, const AppSettings* settings, float dpiScale) {
    if (width < 1 || height < 1 || !Current() || !EnsureRenderTarget(width, height)) return;
    if (mask_clear_pending_ && ctx_->FrameCounter() != mask_clear_frame_) FinishTransformMaskClear();
    const MirrorReadsScope2D reads(mirror_reads_, Gl());

    Render2DArgs args{camera,           width,
                      height,           mode,
                      showWireframe,    showBorders,
                      showBleedHalo,    showOverlap,
                      showBoundsWarning, relief3D,
                      targetTexelDensity, textureResolution,
                      bleedMarginUV,    bleedLineWidthPx,
                      bleedFillOpacity, wireframeOpacity,
                      overlapGlowOpacity, islandBorderWidthPx,
                      settings,         dpiScale};
    int texMode = RequestedTextureMode2D(settings);
    GLuint texture = ctx_->FallbackWhiteTexture();
    if (texMode == 2) {
        if (EnsureSymbolChecker())
            texture = checker_tex_;
        else
            texMode = 0;
    } else if (texMode == 3) {
        if (custom_tex_ != 0)
            texture = custom_tex_;
        else
            texMode = 0;
    }
    UV2DFrameState st{&preview_, metrics_.extent, metrics_.meanEdgeLength, object_color_count_, texMode};
    ConstantBufferUV2D block;
    FillConstantBufferUV2D(args, LoadUV2DPaletteFromTheme(), st, block);

    FrameSignatureInput2D sigIn;
    sigIn.block = &block;
    sigIn.width = width;
    sigIn.height = height;
    sigIn.showWireframe = showWireframe;
    sigIn.showBorders = showBorders;
    sigIn.showBleedHalo = showBleedHalo;
    sigIn.texture = texture;
    sigIn.triangleIndexCount = index_count_;
    sigIn.wireIndexCount = wire_count_;
    sigIn.borderVertexCount = border_count_;
    sigIn.haloVertexCount = halo_count_;
    // A dense run's quads (a live relax's frames) need its records.
    if (!run_listed_ && !SplatsSelectedEdges() && !SelectedSidesLeftOut()) RunRecordsListed();
    // Laid per pixel or drawn as quads: a switch between them draws anew.
    sigIn.overlayEdgeVertexCount = uint32_t(6 * OverlaySegments()) ^ (SplatsSelectedEdges() ? 0x80000000u : 0u);
    sigIn.overlayMarkerVertexCount = overlay_marker_count_;
    sigIn.chunkBoundsStale = chunk_bounds_stale_;
    const uint64_t signature = ComputeFrameSignature2D(sigIn);
    if (import_preview_.active) {
        // A mesh read but not yet taken in is shown in place of the held one.
        ImportPreviewState2D& ip = import_preview_;
        if (!rt_dirty_ && cache_valid_ && color_tex_ != 0 && ip.drawnGeneration == ip.generation &&
            ip.drawnSignature == signature) {
            rendered_ = false;
            return;
        }
        DrawImportPreviewFrame(args, block, fbo_);
        ip.drawnSignature = signature;
        // The held geometry's next frame is drawn anew.
        last_signature_ = 0;
        rt_dirty_ = false;
        cache_valid_ = true;
        rendered_ = true;
        shown_ = ShownView2D{true, camera.pan.x, camera.pan.y, camera.zoom, width, height};
        shown_geometry_ = SharedMeshSignature{};
        return;
    }
    const uint64_t revision = shared_ ? shared_->revision : 0;
    move_words_ahead_ = false;
    FrameSkipState2D skip{rt_dirty_, cache_valid_, last_signature_, last_revision_};
    // A frame drawn over several calls goes on until its image is whole.
    if (!budget_.active && CanSkipFrame2D(skip, signature, revision, color_tex_ != 0)) {
        rendered_ = false;
        return;
    }
    const bool geometry = shared_ && shared_->uvBuffer != 0 && shared_->triRestBuffer != 0 &&
                          shared_->indexBuffer != 0 && loop_flags_buf_.name != 0 && packed_buf_.name != 0 &&
                          index_count_ != 0;
    if (geometry) {
        // The same frame but for its camera: a camera move alone restarts a
        // budgeted image without bringing it nearer the drawn-at-once one.
        ConstantBufferUV2D still = block;
        still.CanvasOffset[0] = still.CanvasOffset[1] = still.Zoom = 0.0f;
        sigIn.block = &still;
        const uint64_t content = ComputeFrameSignature2D(sigIn);
        if (StepBudgetedFrame(args, block, texture, signature, content, revision)) return;
        if (LayMoveWordsAhead(args, block, texture)) return;
    }
    stats_ = FrameStats2D{};
    DrawFrameParts(args, block, texture, fbo_, geometry ? kAllFrameParts : kFramePartClear, {});
    last_signature_ = signature;
    last_revision_ = revision;
    rt_dirty_ = false;
    cache_valid_ = true;
    rendered_ = true;
    shown_ = ShownView2D{true, camera.pan.x, camera.pan.y, camera.zoom, width, height};
    shown_geometry_ = signature_;
}

void OpenGLRenderer2D::BindFrameResources(const ConstantBufferUV2D& block, GLuint texture) {
    const auto& gl = Gl();
    const GLuint fallback = ctx_->FallbackStorageBuffer();
    gl.glNamedBufferSubData(ubo_, 0, sizeof block, &block);
    gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo_);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, shared_->uvBuffer);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, shared_->triRestBuffer ? shared_->triRestBuffer : fallback);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, shared_->islNormsBuffer ? shared_->islNormsBuffer : fallback);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, loop_flags_buf_.name);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, object_colors_buf_.name ? object_colors_buf_.name : fallback);
    gl.glMemoryBarrier(GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    gl.glBindTextureUnit(0, texture);
    gl.glBindSampler(0, ctx_->SamplerLinearRepeat());
    gl.glVertexArrayVertexBuffer(vao_main_, 0, shared_->uvBuffer, 0, 8);
    gl.glVertexArrayVertexBuffer(vao_main_, 1, loop_flags_buf_.name, 0, 4);
    gl.glVertexArrayVertexBuffer(vao_main_, 2, packed_buf_.name, 0, 4);
}

uint64_t OpenGLRenderer2D::DrawFrameParts(const Render2DArgs& args, const ConstantBufferUV2D& block, GLuint texture,
                                          GLuint target, uint32_t parts, TriangleWindow2D fill,
                                          TriangleWindow2D wire, TriangleWindow2D overlays) {
    const auto& gl = Gl();
    const int width = args.width, height = args.height;
    draw_fbo_ = target;
    laid_frame_ = false;
    BeginFrameTarget2D(gl, target, width, height);
    if (parts & kFramePartClear) ClearFrameTarget2D(gl, target);
    uint64_t filled = 0;
    bool fillDrewWire = false;
    wireSpan_ = overlaySpan_ = 0;
    splat_ready_ = 0;
    // A call without the fill keeps the band of the call that laid it (a
    // laid frame's second call).
    if (parts & kFramePartFill) {
        band_frame_ = false;
        band_rows_ahead_ = 0;
    }
    if ((parts & ~uint32_t(kFramePartClear)) != 0) {
        BindFrameResources(block, texture);
        const Camera2D& camera = args.camera;
        const UVRect rect = VisibleUVRect2D(camera.pan.x, camera.pan.y, camera.zoom, width, height);
        const bool culling = !preview_.active && !chunk_bounds_stale_;
        {
            // A capsule reaches its width and its rim past its segment.
            const float reach = (2.0f * block.SelectedEdgeWidthPx * std::max(0.5f, block.DpiScale) + 4.0f) /
                                std::max(camera.zoom, 1e-6f);
            splat_rect_ = {rect.minU - reach, rect.maxU + reach, rect.minV - reach, rect.maxV + reach};
            splat_culling_ = culling && std::isfinite(reach);
        }
        // The dense selected edges are laid before the first draw, when the
        // overlays' window starts with them: those without a twin where the
        // fill may take the rest (if it does not, the whole run is laid
        // after it).
        if ((parts & kFramePartOverlays) && overlays.first == 0 && overlays.count != 0 && SplatsSelectedEdges()) {
            // Under a live transform the band does not serve (it reads the
            // sides where they lie): the whole run is laid.
            const bool fillHere = (parts & kFramePartFill) != 0;
            const bool alone =
                band_ready_ && (fillHere ? fill.Whole() : band_frame_) && block.TransformActive == 0;
            if (DispatchEdgeSplat(alone) || (alone && overlay_alone_.empty())) splat_ready_ = alone ? 1 : 2;
        }
        const bool textured = block.TextureOn2DBackground != 0 && block.TextureMode != 0;

        if (parts & kFramePartBackground) {
            if (textured) {
                AlphaBlend2D(gl);
                gl.glDisable(GL_DEPTH_TEST);
                gl.glDisable(GL_STENCIL_TEST);
                gl.glUseProgram(shaders_.background);
                gl.glBindVertexArray(vao_empty_);
                gl.glDrawArrays(GL_TRIANGLES, 0, 3);
            }
            if (args.showBleedHalo && args.bleedMarginUV > 1e-5f && halo_buf_.name != 0 && halo_count_ != 0 &&
                halo_tex_ != 0 && halo_fbo_ != 0)
                DrawHalo(rect, culling, texture);
        }
        // The wire's and the borders' keep passes, before the first draw.
        wire_ahead_.valid = border_ahead_.valid = false;
        borders_laid_ahead_ = false;
        const bool wireWanted = (parts & kFramePartWire) && args.showWireframe;
        const bool bordersWanted =
            (parts & kFramePartBorders) && args.showBorders && border_buf_.name != 0 && border_count_ != 0;
        if ((parts & kFramePartFill) && (wireWanted || bordersWanted)) {
            keep_ahead_ = true;
            // The fill's own wire leaves the quads only the outer lines,
            // when the fill can take it; a guess the wire's draw checks.
            const bool shadedGuess = ShadedFill(block);
            if (wireWanted)
                DrawWireframe(block, rect, culling, wire,
                              shadedGuess && fill.Whole() && wire.Whole() && WireCanGoInFill(block, rect, culling));
            if (bordersWanted) DrawBorders(block, rect, culling);
            keep_ahead_ = false;
        }
        if (parts & kFramePartFill) {
            // Islands: every fragment counts one layer in the stencil.
            gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            if (textured)
                AlphaBlend2D(gl);
            else
                gl.glDisable(GL_BLEND);
            StencilCounting2D(gl, GL_ALWAYS);
            const bool shaded = ShadedFill(block);
            stats_.shadedFill = shaded;
            // The centre pass serves a whole fill; a window draws its triangles.
            // A whole frame may draw most of its wire in the same pass.
            const bool wireInFill = shaded && fill.Whole() && wire.Whole() && (parts & kFramePartWire) &&
                                    args.showWireframe && WireCanGoInFill(block, rect, culling);
            // Under a live transform a dense view seen whole is laid too, its
            // moved corners where the drawn fill would put them: drawn, its
            // triangles are set up one by one on this thread in every frame
            // of the move.
            const bool moving = !shaded && fill.Whole() && MovingFillCanBeLaid(block);
            if (fill.Whole() && (shaded || moving) &&
                DrawCentreFill(width, height, rect, culling, wireInFill && !moving, moving, block))
                fillDrewWire = wireInFill && !moving;
            else if (!lay_words_only_)
                filled = DrawTriangles(shaded ? shaders_.mainShaded : shaders_.main, rect, culling, true, !textured,
                                       fill);
        }
        if ((parts & kFramePartOverlap) && args.showOverlap) {
            StencilTestOverlay2D(gl, GL_LEQUAL, 2);
            // A laid fill's layers are in its words, not in the stencil.
            const GLuint overlap = laid_frame_ ? shaders_.overlapLaid : shaders_.overlap;
            if (laid_frame_) {
                gl.glDisable(GL_STENCIL_TEST);
                SetLaidLayers(overlap);
            }
            gl.glUseProgram(overlap);
            gl.glBindVertexArray(vao_empty_);
            gl.glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        if ((parts & kFramePartWire) && args.showWireframe)
            wireSpan_ = DrawWireframe(block, rect, culling, wire, fillDrewWire);
        if (parts & (kFramePartBorders | kFramePartOverlays)) {
            AlphaBlend2D(gl);
            gl.glDisable(GL_DEPTH_TEST);
            gl.glDisable(GL_STENCIL_TEST);
            gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            if ((parts & kFramePartBorders) && args.showBorders && border_buf_.name != 0 && border_count_ != 0) {
                DrawBorders(block, rect, culling);
                stats_.borders = true;
            }
            if ((parts & kFramePartBorders) && !(parts & kFramePartOverlays) && band_ahead_ && EdgeBandWanted()) {
                band_rows_ahead_ = height_ / 2;
                DrawEdgeBand(0, band_rows_ahead_);
            }
            if (parts & kFramePartOverlays) overlaySpan_ = DrawOverlays(overlays);
        }
        gl.glBindSampler(0, 0);
        EndFramePasses2D(gl);
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return filled;
}

bool OpenGLRenderer2D::ShadedFill(const ConstantBufferUV2D& block) const {
    return block.OverlayMode == 0 && block.TextureMode == 0 && block.ShowBoundsWarning == 0 &&
           block.ColorByObject == 0 && block.TransformActive == 0 && shaders_.mainShaded != 0;
}

uint64_t OpenGLRenderer2D::DrawTriangles(GLuint program, const UVRect& rect, bool culling, bool count,
                                         bool unblended, TriangleWindow2D window) {
    const auto& gl = Gl();
    gl.glUseProgram(program);
    gl.glVertexArrayElementBuffer(vao_main_, shared_->indexBuffer);
    gl.glBindVertexArray(vao_main_);
    // The start-triangle uniform belongs to the main program; the halo's
    // zero-inside pass needs no triangle index.
    const GLint loc = program == shaders_.main         ? shaders_.startTriLocation
                      : program == shaders_.mainShaded ? shaders_.shadedStartTriLocation
                                                       : -1;
    const uint64_t all = index_count_ / 3;
    const uint64_t lo = std::min(window.first, all), hi = lo + std::min(window.count, all - lo);
    uint64_t drawn = 0;
    const bool stacked = culling && unblended && limits_.leaveOutStacked && !stack_runs_.empty();
    if (stacked) stats_.stackedFill = true;
    // The groups in view that start in the window, those that follow each
    // other drawn as one.
    if (culling && !stacked && !fine_groups_.empty()) {
        const size_t g0 = size_t((lo + kTrianglesPerFineGroup2D - 1) / kTrianglesPerFineGroup2D);
        const size_t g1 = std::min(fine_groups_.size(),
                                   size_t((hi + kTrianglesPerFineGroup2D - 1) / kTrianglesPerFineGroup2D));
        VisibleTriangleRuns2D(std::span(fine_groups_).subspan(std::min(g0, g1), g1 - std::min(g0, g1)), rect,
                              visible_runs_);
    }
    const std::vector<TriChunk2D>& groups = stacked ? stack_runs_ : visible_runs_;
    if (culling && (stacked || !fine_groups_.empty())) {
        // A window takes the groups that start in it.
        for (const TriChunk2D& c : groups) {
            if (c.first < lo || c.first >= hi || !GroupVisible2D(c, rect)) continue;
            if (loc >= 0) gl.glProgramUniform1ui(program, loc, c.first);
            gl.glDrawElements(GL_TRIANGLES, GLsizei(c.count) * 3, GL_UNSIGNED_INT,
                              reinterpret_cast<const void*>(uintptr_t(c.first) * 12));
            drawn += c.count;
            if (count) {
                ++stats_.triangleDraws;
                stats_.trianglesDrawn += c.count;
            }
        }
        if (loc >= 0) gl.glProgramUniform1ui(program, loc, 0);
        return drawn;
    }
    if (hi <= lo) return 0;
    if (loc >= 0) gl.glProgramUniform1ui(program, loc, uint32_t(lo));
    gl.glDrawElements(GL_TRIANGLES, GLsizei((hi - lo) * 3), GL_UNSIGNED_INT,
                      reinterpret_cast<const void*>(uintptr_t(lo) * 12));
    if (loc >= 0 && lo != 0) gl.glProgramUniform1ui(program, loc, 0);
    if (count) {
        ++stats_.triangleDraws;
        stats_.trianglesDrawn += hi - lo;
    }
    return hi - lo;
}

void OpenGLRenderer2D::DrawVertexList(GLuint program, GLuint vao, const SinkBuffer2D& buffer, GLsizei stride,
                                      uint32_t count) {
    const auto& gl = Gl();
    gl.glUseProgram(program);
    gl.glVertexArrayVertexBuffer(vao, 0, buffer.name, 0, stride);
    gl.glBindVertexArray(vao);
    gl.glDrawArrays(GL_TRIANGLES, 0, GLsizei(count));
}

// The five halo passes: the distance field into the halo target, zero
// inside the islands, the marks counting islands per pixel in the stencil,
// then the band where one island reaches and the collision colour where two
// or more do. Depth and stencil are cleared again for the island pass.
void OpenGLRenderer2D::DrawHalo(const UVRect& rect, bool culling, GLuint texture) {
    const auto& gl = Gl();
    gl.glBindFramebuffer(GL_FRAMEBUFFER, halo_fbo_);
    gl.glViewport(0, 0, width_, height_);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const float one[4] = {1, 1, 1, 1};
    gl.glClearNamedFramebufferfv(halo_fbo_, GL_COLOR, 0, one);
    gl.glEnable(GL_BLEND);
    gl.glBlendEquation(GL_MIN);
    gl.glBlendFunc(GL_ONE, GL_ONE);
    gl.glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_FALSE);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_STENCIL_TEST);
    DrawVertexList(shaders_.haloSdf, vao_halo_, halo_buf_, sizeof(HaloVertex), halo_count_);
    // The lowest distance wins: a triangle drawn twice changes nothing.
    DrawTriangles(shaders_.haloZeroInside, rect, culling, false, true);
    gl.glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, draw_fbo_);
    gl.glViewport(0, 0, width_, height_);
    gl.glBlendEquation(GL_FUNC_ADD);
    gl.glDisable(GL_BLEND);
    gl.glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    StencilCounting2D(gl, GL_NOTEQUAL);
    DrawVertexList(shaders_.haloMark, vao_halo_, halo_buf_, sizeof(HaloVertex), halo_count_);
    gl.glBindTextureUnit(0, halo_tex_);
    gl.glBindSampler(0, ctx_->SamplerNearestClamp());
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glBindVertexArray(vao_empty_);
    StencilTestOverlay2D(gl, GL_EQUAL, 1);
    gl.glUseProgram(shaders_.haloBand);
    gl.glProgramUniform1i(shaders_.haloBand, shaders_.haloCollisionLocation, 0);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    StencilTestOverlay2D(gl, GL_LEQUAL, 2);
    gl.glProgramUniform1i(shaders_.haloBand, shaders_.haloCollisionLocation, 1);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    gl.glBindTextureUnit(0, texture);
    gl.glBindSampler(0, ctx_->SamplerLinearRepeat());
    gl.glDepthMask(GL_TRUE);
    gl.glStencilMask(0xFF);
    gl.glClearNamedFramebufferfi(draw_fbo_, GL_DEPTH_STENCIL, 0, 0.0f, 0);
    stats_.halo = true;
}

// Selected edges, then the markers. Both lists hold six vertices a quad,
// the first and fourth alike and the third and fifth alike: drawn through
// an index list that names those twice, each quad runs the vertex program
// for four corners instead of six, with the same positions and values, so
// the same pixels. A dense selection has hundreds of thousands of quads and
// the software rasteriser shades vertices on one thread.
uint64_t OpenGLRenderer2D::DrawOverlays(TriangleWindow2D quads) {
    // A transform preview draws the whole view in every frame it moves; the
    // selected sides of a selection bigger than a frame's budget (each
    // quad's corners shaded on this thread) would hold each of those frames
    // for about a second on a million triangles. They are left out while the
    // preview runs (the fill and wire show the moving shape) and drawn again
    // with the frame after it.
    const bool sidesOut = SelectedSidesLeftOut();
    stats_.previewLeftSidesOut = sidesOut;
    const bool edges = OverlayEdgesDrawn();
    const bool markers = overlay_marker_buf_.name != 0 && overlay_marker_count_ != 0;
    // Laid per pixel, the selected edges count as one quad, the first; the
    // edges' quads after it are the list's records from the selected run's
    // end on (a run drawn from its bits is not listed).
    const bool splat = edges && SplatsSelectedEdges();
    const bool band = EdgeBandWanted();
    const int bandFrom = band_rows_ahead_;
    band_rows_ahead_ = 0;
    // Laid whole (not inside the fill) and not from the triangles in view,
    // the run is laid from its records.
    if (splat && !band && quads.first == 0 && quads.count != 0 && !run_listed_ && !SplatsSidesInView())
        RunRecordsListed();
    const bool listed = overlay_edge_buf_.name != 0 && overlay_edge_count_ != 0;
    const uint64_t records = listed ? overlay_edge_count_ / 6 : 0;
    const uint64_t firstQuad = splat ? 1 : 0, firstRecord = splat && run_listed_ ? overlay_selected_edges_ : 0;
    const uint64_t edgeQuads = edges ? firstQuad + records - firstRecord : 0,
                   markerQuads = markers ? overlay_marker_count_ / 6 : 0;
    if (!edges && !markers) return 0;
    stats_.overlays = true;
    const auto& gl = Gl();
    // Quads [lo, hi) of the edges and then the markers, taken one after the
    // other; a list's quads are six vertices each.
    const uint64_t total = edgeQuads + markerQuads;
    const uint64_t lo = std::min(quads.first, total), hi = lo + std::min(quads.count, total - lo);
    // Each draw starts its vertices at its first quad's: the index list
    // needs only as many quads as one draw takes.
    const uint64_t mostQuads = std::min(hi - lo, std::max(edgeQuads, markerQuads));
    const bool indexed = limits_.indexOverlayQuads && gl.glDrawElementsInstancedBaseVertexBaseInstance != nullptr &&
                         mostQuads < 0xFFFFFFFFull / 6 && EnsureOverlayQuadIndices(uint32_t(6 * mostQuads));
    stats_.indexedOverlays = indexed;
    // stride 0: the program reads the buffer's records itself (binding 18).
    auto draw = [&](GLuint program, GLuint vao, const SinkBuffer2D& buffer, GLsizei stride, uint64_t first,
                    uint64_t count) {
        if (count == 0) return;
        if (stride == 0) gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 18, buffer.name);
        if (!indexed) {
            gl.glUseProgram(program);
            if (stride != 0) gl.glVertexArrayVertexBuffer(vao, 0, buffer.name, 0, stride);
            gl.glBindVertexArray(vao);
            gl.glDrawArrays(GL_TRIANGLES, GLint(6 * first), GLsizei(6 * count));
            return;
        }
        gl.glUseProgram(program);
        if (stride != 0) gl.glVertexArrayVertexBuffer(vao, 0, buffer.name, 0, stride);
        gl.glVertexArrayElementBuffer(vao, overlay_quad_index_buf_.name);
        gl.glBindVertexArray(vao);
        gl.glDrawElementsInstancedBaseVertexBaseInstance(GL_TRIANGLES, GLsizei(6 * count), GL_UNSIGNED_INT, nullptr, 1,
                                                         GLint(6 * first), 0);
    };
    if (splat && lo == 0 && hi > 0) {
        // Inside the laid fill's triangles where it was laid in this call,
        // with the segments it cannot draw; otherwise the whole run laid.
        if (band) DrawEdgeBand(bandFrom);
        const int want = band ? 1 : 2;
        if (splat_ready_ == want ? !(band && overlay_alone_.empty()) : DispatchEdgeSplat(band)) ResolveEdgeSplat();
        splat_ready_ = 0;
    }
    const uint64_t edgesFrom = std::max(lo, firstQuad), edgesTo = std::min(hi, edgeQuads);
    if (edges && edgesFrom < edgesTo)
        draw(shaders_.overlayEdge, vao_overlay_edge_, overlay_edge_buf_, 0, edgesFrom - firstQuad + firstRecord,
             edgesTo - edgesFrom);
    if (markers && hi > edgeQuads) {
        const uint64_t first = std::max(lo, edgeQuads) - edgeQuads;
        draw(shaders_.overlayMarker, vao_overlay_marker_, overlay_marker_buf_, sizeof(OverlayMarkerVertex), first,
             hi - std::max(lo, edgeQuads));
    }
    return total;
}

namespace {

// The dense selected edges' pass: the software rasteriser sets each work
// group up on its own (tens of microseconds), so a few hundred take all of
// its threads and no more are made.
constexpr uint64_t kSplatGroups = 512;
// Frames after a solver's last write into the view's buffer that still count
// as its run: its writes come every few frames, and a selected run switching
// between laid and drawn in between would draw the view anew each time.
constexpr uint64_t kRelaxQuietFrames = 30;
// The unit the pass reads the segments' records from.
constexpr GLuint kEdgeTexelUnit = 12;
// The unit the band reads the selected sides' bits from.
constexpr GLuint kBandBitsTexelUnit = 13;

}  // namespace

bool OpenGLRenderer2D::SelectedSidesLeftOut() const {
    return preview_.active && frame_budget_ > 0 && OverlaySegments() > frame_budget_;
}

bool OpenGLRenderer2D::RelaxRunning() const {
    return relax_frame_ != 0 && ctx_ != nullptr && ctx_->FrameCounter() <= relax_frame_ + kRelaxQuietFrames;
}

bool OpenGLRenderer2D::SelectedRunIsDense() const {
    return software_raster_ && limits_.splatSelectedEdges != 0 &&
           overlay_selected_edges_ >= limits_.splatSelectedEdges &&
           (!run_listed_ || overlay_selected_edges_ <= overlay_edge_count_ / 6) &&
           shaders_.overlaySplat != 0 && shaders_.overlaySplatResolve != 0;
}

bool OpenGLRenderer2D::SplatsSidesInView() const {
    return !run_listed_ && band_ready_ && limits_.splatSidesInView && index_count_ != 0 && band_bits_buf_.name != 0;
}

bool OpenGLRenderer2D::SplatsSelectedEdges() const {
    return SelectedRunIsDense() && !SelectedSidesLeftOut() && !RelaxRunning() &&
           (overlay_edge_buf_.name != 0 || !run_listed_) && width_ > 0 &&
           height_ > 0;
}

bool OpenGLRenderer2D::OverlayEdgesDrawn() const {
    return ((overlay_edge_buf_.name != 0 && overlay_edge_count_ != 0) ||
            (!run_listed_ && overlay_selected_edges_ != 0)) &&
           !SelectedSidesLeftOut();
}

bool OpenGLRenderer2D::EdgeBandWanted() const {
    return OverlayEdgesDrawn() && SplatsSelectedEdges() && band_ready_ && band_frame_ && whole_top_buf_.name != 0;
}

// The selected edges' words: cleared, then each segment adds its share to
// the pixels its capsule covers. The UVs (1) and loop flags (4) are bound
// for the frame already.
bool OpenGLRenderer2D::DispatchEdgeSplat(bool alone) {
    const uint64_t pixels = uint64_t(width_) * uint64_t(height_);
    // The whole run is laid from the triangles in view where its records are
    // not listed, else from its records.
    const bool sides = !alone && SplatsSidesInView();
    if (!alone && !sides && !RunRecordsListed()) return false;
    uint64_t count = alone ? overlay_alone_.size() : overlay_selected_edges_;
    const SinkBuffer2D& list = alone ? overlay_alone_buf_ : overlay_edge_buf_;
    if (sides) {
        splat_ranges_.clear();
        const uint64_t triangles = index_count_ / 3;
        count = 0;
        if (splat_culling_ && !fine_groups_.empty()) {
            VisibleTriangleRuns2D(fine_groups_, splat_rect_, splat_runs_);
            for (const TriChunk2D& g : splat_runs_) {
                splat_ranges_.push_back({g.first, uint32_t(count)});
                count += g.count;
            }
        } else {
            splat_ranges_.push_back({0, 0});
            count = triangles;
        }
        if (count == 0 || count > 0xFFFFFFFFull ||
            !Ensure(splat_ranges_buf_, splat_ranges_.size() * sizeof(CentreFillPlan2D::Range), splat_ranges_.data(),
                    true))
            return false;
    }
    // At most kSplatGroups groups of 64, each lane taking every so many
    // segments.
    const uint32_t groups = uint32_t(std::min<uint64_t>((count + 63) / 64, kSplatGroups));
    if (count == 0 || count > 0xFFFFFFFFull || (!sides && list.name == 0) ||
        !Ensure(splat_buf_, pixels * 4, nullptr, true))
        return false;
    const auto& gl = Gl();
    GLint texels = 0;
    gl.glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
    if ((!sides && count > uint64_t(std::max(texels, 0))) || !BindMeshTexels()) return false;
    GLuint& tex = sides ? band_bits_tex_ : overlay_edge_tex_;
    if (tex == 0) gl.glCreateTextures(GL_TEXTURE_BUFFER, 1, &tex);
    if (tex == 0) {
        UnbindMeshTexels();
        return false;
    }
    if (sides) {
        gl.glTextureBuffer(tex, GL_R32UI, band_bits_buf_.name);
        gl.glBindTextureUnit(kBandBitsTexelUnit, tex);
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 21, splat_ranges_buf_.name);
    } else {
        gl.glTextureBuffer(tex, GL_RGBA32UI, list.name);
        gl.glBindTextureUnit(kEdgeTexelUnit, tex);
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 21, ctx_->FallbackStorageBuffer());
    }
    const GLuint zero = 0;
    gl.glClearNamedBufferSubData(splat_buf_.name, GL_R32UI, 0, GLsizeiptr(pixels * 4), GL_RED_INTEGER,
                                 GL_UNSIGNED_INT, &zero);
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 19, splat_buf_.name, 0, GLsizeiptr(pixels * 4));
    const GLuint p = shaders_.overlaySplat;
    gl.glUseProgram(p);
    gl.glProgramUniform1ui(p, 0, uint32_t(count));
    gl.glProgramUniform1ui(p, 1, uint32_t(width_));
    gl.glProgramUniform1ui(p, 2, uint32_t(height_));
    gl.glProgramUniform1ui(p, 3, uint32_t(std::min<uint64_t>({loop_count_, shared_->uvBufferBytes / 8, loop_flags_.size()})));
    gl.glProgramUniform1ui(p, 4, sides ? 1u : 0u);
    gl.glProgramUniform1ui(p, 5, overlay_selected_color_);
    gl.glProgramUniform1ui(p, 6, uint32_t(splat_ranges_.size()));
    gl.glDispatchCompute(groups, 1, 1);
    gl.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    UnbindMeshTexels();
    gl.glBindTextureUnit(sides ? kBandBitsTexelUnit : kEdgeTexelUnit, 0);
    stats_.splatEdges = sides ? overlay_selected_edges_ : count;
    stats_.splatTriangles = sides ? count : 0;
    return true;
}

// The dense selected edges inside the laid fill's triangles, blended as
// the overlays are; reads the pixels' words the laying pass left at 19.
void OpenGLRenderer2D::DrawEdgeBand(int fromRow, int toRow) {
    fromRow = std::max(fromRow, 0);
    toRow = std::min(toRow, height_);
    if (fromRow >= toRow || !BindMeshTexels()) return;
    const auto& gl = Gl();
    if (band_bits_tex_ == 0) gl.glCreateTextures(GL_TEXTURE_BUFFER, 1, &band_bits_tex_);
    if (band_bits_tex_ == 0) {
        UnbindMeshTexels();
        return;
    }
    gl.glTextureBuffer(band_bits_tex_, GL_R32UI, band_bits_buf_.name);
    gl.glBindTextureUnit(kBandBitsTexelUnit, band_bits_tex_);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 16, wire_sides_buf_.name);
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 19, whole_top_buf_.name, 0,
                         GLsizeiptr(uint64_t(width_) * uint64_t(height_) * 4));
    const GLuint p = shaders_.overlayBand;
    gl.glProgramUniform1ui(p, 1, uint32_t(width_));
    gl.glProgramUniform1ui(p, 2, band_mark_);
    gl.glProgramUniform1ui(p, 3, band_number_mask_);
    gl.glProgramUniform1ui(p, 4, overlay_selected_color_);
    gl.glProgramUniform1ui(p, 5, uint32_t(height_));
    gl.glUseProgram(p);
    gl.glBindVertexArray(vao_empty_);
    // Part of the rows: the rasteriser leaves the tiles outside the box.
    const bool part = fromRow > 0 || toRow < height_;
    if (part) {
        gl.glEnable(GL_SCISSOR_TEST);
        gl.glScissor(0, fromRow, width_, toRow - fromRow);
    }
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    if (part) gl.glDisable(GL_SCISSOR_TEST);
    UnbindMeshTexels();
    gl.glBindTextureUnit(kBandBitsTexelUnit, 0);
    stats_.bandEdges = overlay_selected_edges_ - overlay_alone_.size();
    stats_.bandRows += uint64_t(toRow - fromRow);
}

// The words blended over the view in the selected edges' colour; blending
// is the overlays' own.
void OpenGLRenderer2D::ResolveEdgeSplat() {
    const auto& gl = Gl();
    const uint64_t pixels = uint64_t(width_) * uint64_t(height_);
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 19, splat_buf_.name, 0, GLsizeiptr(pixels * 4));
    const GLuint p = shaders_.overlaySplatResolve;
    gl.glProgramUniform1ui(p, 0, uint32_t(width_));
    gl.glProgramUniform1ui(p, 1, overlay_selected_color_);
    gl.glUseProgram(p);
    gl.glBindVertexArray(vao_empty_);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
}

bool OpenGLRenderer2D::EnsureOverlayQuadIndices(uint32_t vertices) {
    if (vertices <= overlay_quad_index_count_ && overlay_quad_index_buf_.name != 0) return true;
    // Grown with room to spare: selections grow a little at a time.
    const uint64_t want = (uint64_t(vertices) + vertices / 4 + 6) / 6 * 6;
    if (want > 0xFFFFFFF0ull) return false;
    // Millions of them for a big selection: written on the team into pages
    // it touches first, not zeroed and filled on this thread.
    vesk_uv::FreshArray<uint32_t> indices;
    plyra::platform::ReserveFreshLarge(indices, size_t(want), plyra::platform::FirstTouch::Team);
    indices.resize(size_t(want));
    static constexpr uint32_t kCorner[6] = {0, 1, 2, 0, 2, 5};
    const int64_t quads = int64_t(want / 6);
#pragma omp parallel for schedule(static) if (quads >= 65536)
    for (int64_t q = 0; q < quads; ++q)
        for (int k = 0; k < 6; ++k) indices[size_t(6 * q + k)] = uint32_t(6 * q + kCorner[k]);
    if (!Ensure(overlay_quad_index_buf_, want * 4, indices.data(), false)) {
        overlay_quad_index_count_ = 0;
        return false;
    }
    overlay_quad_index_count_ = uint32_t(want);
    return true;
}

bool OpenGLRenderer2D::ReadColorTarget(std::vector<uint8_t>& rgba) {
    rgba.clear();
    if (fbo_ == 0 || !Current()) return false;
    const auto& gl = Gl();
    std::vector<uint8_t> rows(size_t(width_) * size_t(height_) * 4);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // GL rows start at the bottom.
    rgba.resize(rows.size());
    const size_t stride = size_t(width_) * 4;
    for (int y = 0; y < height_; ++y)
        std::copy_n(&rows[size_t(height_ - 1 - y) * stride], stride, &rgba[size_t(y) * stride]);
    return true;
}

bool OpenGLRenderer2D::PlanWireframe(const ConstantBufferUV2D& block, const UVRect& rect, bool culling,
                                     WirePlan2D& plan) const {
    plan = WirePlan2D{};
    const bool cellsUsable = culling && !cells_.empty();
    auto cellPath = [&]() {
        uint64_t sum = 0;
        for (const WireCell2D& c : cells_)
            if (GroupVisible2D(c, rect)) {
                plan.visible.push_back(&c);
                sum += c.count;
            }
        if (plan.visible.empty()) return;
        if (sum > limits_.cellIndexLimit && decimated_buf_.name != 0 && decimated_count_ != 0) {
            plan.visible.clear();
            plan.buffer = decimated_buf_.name;
            plan.whole = true;
            plan.wholeCount = decimated_count_;
            plan.decimated = true;
            return;
        }
        plan.buffer = wire_buf_.name;
        plan.thick = block.WireframeThicknessPx > 0.35f && sum <= limits_.thickIndexLimit;
    };
    // A stacked layout draws its lines without those under many exact copies,
    // while the UVs they were found from stand.
    const bool stackedWire =
        culling && limits_.leaveOutStacked && wire_stack_count_ != 0 && wire_stack_buf_.name != 0;
    if (stackedWire) {
        plan.buffer = wire_stack_buf_.name;
        plan.whole = true;
        plan.wholeCount = wire_stack_count_;
        plan.thick = block.WireframeThicknessPx > 0.35f && plan.wholeCount <= limits_.thickIndexLimit;
        plan.stacked = true;
    } else if (block.Zoom <= limits_.decimateZoom && poly_count_ > limits_.decimatePolys) {
        if (decimated_buf_.name == 0 || decimated_count_ == 0) return false;
        if (!cellsUsable) {
            plan.buffer = decimated_buf_.name;
            plan.whole = true;
            plan.wholeCount = decimated_count_;
            plan.decimated = true;
        } else {
            cellPath();
        }
    } else if (cellsUsable) {
        cellPath();
    } else {
        if (wire_buf_.name == 0 || wire_count_ == 0) return false;
        plan.buffer = wire_buf_.name;
        plan.whole = true;
        plan.wholeCount = wire_count_;
        plan.thick = block.WireframeThicknessPx > 0.35f && wire_count_ <= limits_.thickIndexLimit;
    }
    return plan.buffer != 0 && (plan.whole || !plan.visible.empty());
}

bool OpenGLRenderer2D::WireCanGoInFill(const ConstantBufferUV2D& block, const UVRect& rect, bool culling) const {
    if (limits_.fillWireTriangles == 0 || !wire_sides_ok_ || wire_sides_buf_.name == 0 || !hidden_mask_.empty() ||
        !limits_.quadWire || shaders_.wireQuadLean == 0 || shaders_.wireQuads == 0 || shaders_.fillTriangles == 0 ||
        shaders_.fillWireResolve == 0 ||
        block.ColorByObject != 0 || block.TransformActive != 0)
        return false;
    WirePlan2D plan;
    if (!PlanWireframe(block, rect, culling, plan) || plan.stacked || plan.decimated || !plan.thick ||
        plan.buffer != wire_buf_.name)
        return false;
    // The dense wire's gate and skip are the quads' own business.
    return !(limits_.gateShortWire && block.AvgEdgeLenUV * block.Zoom < 2.5f);
}

uint64_t OpenGLRenderer2D::DrawWireframe(const ConstantBufferUV2D& block, const UVRect& rect, bool culling,
                                         TriangleWindow2D lines, bool outerOnly) {
    const auto& gl = Gl();
    WirePlan2D plan;
    if (!PlanWireframe(block, rect, culling, plan)) return 0;
    const GLuint buffer = plan.buffer;
    const bool thick = plan.thick, stackedWire = plan.stacked;
    bool whole = plan.whole;
    const uint32_t wholeCount = plan.wholeCount;
    std::vector<const WireCell2D*>& visible = plan.visible;
    if (plan.decimated) stats_.decimatedWire = true;
    if (plan.stacked) stats_.stackedWire = true;
    // The lines the list spans; a window draws those in [first, first +
    // count) of them: the cells that start there, or that stretch of a
    // whole list.
    const uint64_t span = whole ? wholeCount / 2 : (buffer == wire_buf_.name ? wire_count_ / 2 : decimated_count_ / 2);
    WireCell2D windowCell;
    if (!lines.Whole()) {
        const uint64_t lo = std::min(lines.first, span), hi = lo + std::min(lines.count, span - lo);
        if (whole) {
            windowCell.first = uint32_t(2 * lo);
            windowCell.count = uint32_t(2 * (hi - lo));
            windowCell.valid = true;
            visible.assign(1, &windowCell);
            whole = false;
        } else {
            std::erase_if(visible, [&](const WireCell2D* c) { return c->first / 2 < lo || c->first / 2 >= hi; });
        }
        if (visible.empty() || visible.front()->count == 0) return span;
    }
    StencilTestOverlay2D(gl, GL_GEQUAL, 1);
    stats_.thickWire = thick;
    // The widened wire drops lines shorter than about 2.8 pixels. When even
    // the mean line is shorter than 2.5 pixels, the whole wire may show
    // nothing, and finding that out costs far less than running its vertex
    // stages on every line. (A longer mean means some line shows.)
    const bool dense = block.AvgEdgeLenUV * block.Zoom < 2.5f;
    // Thin lines take their alpha from that mean alone, and below 2.5
    // pixels it is exactly zero: blended, they leave every pixel as it was.
    if (limits_.gateShortWire && !thick && dense) {
        stats_.skippedWire = true;
        return 0;
    }
    const bool gate = limits_.gateShortWire && thick && dense && buffer == wire_buf_.name && shaders_.wireGate != 0;
    // The gate has a pass of its own; nothing else is run ahead.
    if (keep_ahead_ && gate) return span;
    if (gate && DrawGatedWire(block, whole, wholeCount, visible)) return span;
    if (thick && (buffer == wire_buf_.name || stackedWire) &&
        DrawWireQuads(block.ColorByObject != 0, buffer, whole, wholeCount, visible, outerOnly))
        return span;
    if (keep_ahead_) return span;
    // The fill drew the other lines: drawing them all again would draw those twice.
    if (outerOnly) return span;
    gl.glUseProgram(thick ? shaders_.wireThick : shaders_.wire);
    gl.glVertexArrayElementBuffer(vao_main_, buffer);
    gl.glBindVertexArray(vao_main_);
    if (whole) {
        gl.glDrawElements(GL_LINES, GLsizei(wholeCount), GL_UNSIGNED_INT, nullptr);
        ++stats_.wireDraws;
        stats_.wireIndicesDrawn += wholeCount;
        return span;
    }
    for (const WireCell2D* c : visible) {
        gl.glDrawElements(GL_LINES, GLsizei(c->count), GL_UNSIGNED_INT,
                          reinterpret_cast<const void*>(uintptr_t(c->first) * 4));
        ++stats_.wireDraws;
        stats_.wireIndicesDrawn += c->count;
    }
    return span;
}

WireGateKey2D OpenGLRenderer2D::GateKey(const ConstantBufferUV2D& block) const {
    WireGateKey2D key;
    key.entry = shared_.get();
    key.revision = shared_ ? shared_->revision : 0;
    key.inputs = gate_inputs_;
    key.lines = wire_count_ / 2;
    key.zoom = block.Zoom;
    // Without a live transform the shader reads none of its fields.
    if (block.TransformActive != 0) {
        key.transformActive = block.TransformActive;
        key.transformMask = block.TransformFlagMask;
        std::copy_n(block.TransformRow0, 4, key.transformRow0);
        std::copy_n(block.TransformRow1, 4, key.transformRow1);
    }
    return key;
}

bool OpenGLRenderer2D::DrawGatedWire(const ConstantBufferUV2D& block, bool whole, uint32_t wholeCount,
                                     const std::vector<const WireCell2D*>& visible) {
    struct DrawCommand {
        uint32_t count, instanceCount, firstIndex;
        int32_t baseVertex;
        uint32_t baseInstance;
    };
    static_assert(sizeof(DrawCommand) == 20, "the layout of an indirect draw");
    std::vector<DrawCommand> commands;
    if (whole)
        commands.push_back({wholeCount, 1, 0, 0, 0});
    else
        for (const WireCell2D* c : visible) commands.push_back({c->count, 1, c->first, 0, 0});
    // Every line of the buffer is searched: the drawn cells are among them.
    const uint64_t lines = wire_count_ / 2;
    const uint64_t groups = (lines + 255) / 256;
    if (commands.empty() || groups == 0 || groups > 65535) return false;
    const WireGateKey2D key = GateKey(block);
    const bool search = !(gate_answer_held_ && wire_gate_buf_.name != 0 && gate_key_ == key);
    const uint32_t zero[4] = {0, 0, 0, 0};
    if (search) {
        gate_answer_held_ = false;
        if (!Ensure(wire_gate_buf_, sizeof zero, zero, true)) return false;
    }
    if (!Ensure(wire_commands_buf_, commands.size() * sizeof(DrawCommand), commands.data(), true)) return false;
    const auto& gl = Gl();
    // The UVs (1) and loop flags (4) are bound for the frame already.
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, wire_buf_.name);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, wire_gate_buf_.name);
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 8, wire_commands_buf_.name);
    const GLuint program = shaders_.wireGate;
    gl.glUseProgram(program);
    gl.glProgramUniform1ui(program, shaders_.gateLineCountLocation, GLuint(lines));
    gl.glProgramUniform1ui(program, shaders_.gateCommandCountLocation, GLuint(commands.size()));
    if (search) {
        gl.glProgramUniform1ui(program, shaders_.gatePassLocation, 0);
        gl.glDispatchCompute(GLuint(groups), 1, 1);
        gl.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        ++gate_searches_;
        gate_key_ = key;
        gate_answer_held_ = true;
    }
    // The held answer is copied into this frame's commands.
    gl.glProgramUniform1ui(program, shaders_.gatePassLocation, 1);
    gl.glDispatchCompute(1, 1, 1);
    gl.glMemoryBarrier(GL_COMMAND_BARRIER_BIT);

    gl.glUseProgram(shaders_.wireThick);
    gl.glVertexArrayElementBuffer(vao_main_, wire_buf_.name);
    gl.glBindVertexArray(vao_main_);
    gl.glBindBuffer(GL_DRAW_INDIRECT_BUFFER, wire_commands_buf_.name);
    gl.glMultiDrawElementsIndirect(GL_LINES, GL_UNSIGNED_INT, nullptr, GLsizei(commands.size()), 0);
    gl.glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
    stats_.gatedWire = true;
    stats_.wireDraws += uint32_t(commands.size());
    for (const DrawCommand& c : commands) stats_.wireIndicesDrawn += c.count;
    return true;
}

}  // namespace vesk_uv::render
