// The import preview of the OpenGL 3D renderer: a mesh read but not yet
// taken by the scene, drawn as its lit surface straight from its own arrays
// (the driver's buffer storage where it takes client memory) and an index
// list cut on the team, clustered where its triangles are far below a
// pixel, by the preview lane from the call on, so that the frame after the
// call finds the image drawn or nearly so.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/stream_hash.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/camera3d.h"
#include "render/gl3d/chunk_fences_3d.h"
#include "render/gl3d/opengl_renderer_3d.h"
#include "render/gl3d/surface_target_state_3d.h"
#include "render/opengl_context.h"

namespace vesk_uv::render {

namespace {

// The edge of a clustering cell in world units: `pixels` at the camera's
// target distance for a target `height` pixels high.
float PreviewCellSize(const Camera3D& camera, int width, int height, float pixels) {
    if (!(pixels > 0.0f) || height <= 0) return 0.0f;
    const Mat4 P = camera.GetProjMatrix(width, height);
    const float cell = pixels * 2.0f * camera.distance / (std::max(P.m[1][1], 1e-6f) * float(height));
    return std::isfinite(cell) && cell > 0.0f ? cell : 0.0f;
}

}  // namespace

OpenGLRenderer3D::PreviewFrame3D OpenGLRenderer3D::PreviewFrameOf(const Camera3D& camera, int width, int height,
                                                                   const SceneDrawArgs& args) const {
    PreviewFrame3D frame;
    ConstantBuffer3D& cb = frame.cb;
    float* clear = frame.clear;
    GLuint colourTex = 0, normalTex = 0;
    MakeSceneConstants(camera, ShadingMode::Shaded, width, height, args, cb, colourTex, normalTex, clear);
    // The colour checker and the 2D view's textures need only UVs; the
    // images of the mesh's own materials come with the scene's intake (the
    // renderer's are the last mesh's), so the preview is lit without them.
    if ((preview_.flags & 4) == 0 || (albedoTex_ != 0 && colourTex == albedoTex_)) cb.TextureMode = 0;
    frame.texture = cb.TextureMode != 0 ? colourTex : 0;
    // The preview's surface reads none of the others: the key holds what it draws.
    cb.ColorByObject = 0;
    cb.NormalMapMode = 0;
    cb.OverlayMode = 0;
    cb.PreviewFlags = preview_.flags & 3;
    StreamHash h;
    h.Value(cb.TextureMode);
    h.Value(cb.CheckerRepeat);
    h.Value(cb.ColCheckerA);
    h.Value(cb.ColCheckerB);
    h.Value(cb.AlbedoIsSRGB);
    h.Value(cb.TextureMode != 0 ? colourTex : 0u);
    h.Value(cb.WorldViewProj);
    h.Value(cb.EyePos);
    h.Value(cb.SolidColor);
    h.Value(cb.MaterialBaseColor);
    h.Value(cb.UseMaterialBaseColor);
    h.Value(cb.ViewportSize);
    h.Value(cb.PreviewFlags);
    for (int i = 0; i < 4; ++i) h.Value(clear[i]);
    h.Value(int32_t(width));
    h.Value(int32_t(height));
    h.Value(preview_.generation);
    frame.key = h.Finish();
    return frame;
}

void OpenGLRenderer3D::PrepareForBigSurface(uint64_t triangles) {
    if (!Usable() || previewLaneFailed_ || triangles < previewLaneMin_) return;
    if (!previewLane_) {
        const auto& gl = context_->Window().Procs();
        if (previewUBO_ == 0) {
            gl.glCreateBuffers(1, &previewUBO_);
            gl.glNamedBufferData(previewUBO_, GLsizeiptr(sizeof(ConstantBuffer3D)), nullptr, GL_DYNAMIC_DRAW);
        }
        previewLane_ = std::make_unique<PreviewLane3D>();
        if (!previewLane_->Start(gl, {shaders_.previewSurface, shaders_.previewTextured}, previewUBO_,
                                 context_->FallbackStorageBuffer(), context_->FallbackWhiteTexture())) {
            previewLane_.reset();
            previewLaneFailed_ = true;
            return;
        }
    }
    previewLane_->KeepWarmHeap(ChunkedDrawHeapBytes(triangles, kPreviewLaneChunksAhead, kPreviewLaneChunkTriangles));
}

bool OpenGLRenderer3D::MakePreviewBuffers(const gl::GlRenderProcs& gl, const SharedMesh& mesh, float cell,
                                          bool wrap) {
    if (!BuildPreviewTriangles3D(mesh, cell, preview_.tris, preview_.scratch)) return false;
    // The mesh's own arrays, the cells and the cut list as the buffers'
    // storage where the driver takes client memory (wrap); copies
    // otherwise. Unclustered, the vertex stage reads the corners' vertices
    // and the positions as storage blocks. Made with the calls of whichever
    // context is current: the buffers are shared objects.
    const auto make = [&](GlBuffer& b, const void* data, uint64_t bytes) {
        b = GlBuffer{};
        if (!CreateBufferOver(gl, b.name, data, bytes, wrap)) return false;
        b.capacity = bytes;
        return true;
    };
    const uint64_t C = preview_.tris.cornerCount;
    const bool normals = (preview_.flags & 2) != 0, uvs = (preview_.flags & 4) != 0;
    const uint64_t posBytes = 12ull * mesh.V;
    return (preview_.tris.clustered
                ? make(preview_.cells, preview_.tris.cellVertices.data(), 4 * kPreviewCellFloats * preview_.tris.cells)
                : FitsStorageBlock(4 * C) && FitsStorageBlock(posBytes) &&
                      make(preview_.loopVerts, mesh.loop_verts->data(), 4 * C) &&
                      make(preview_.positions, mesh.positions->data(), posBytes) &&
                      (!normals || make(preview_.normals, mesh.loop_normals->data(), 12 * C)) &&
                      (!uvs || make(preview_.uvs, mesh.uvs.data(), 8 * C))) &&
           make(preview_.indices, preview_.tris.indices.data(), 4ull * preview_.tris.indices.size());
}

bool OpenGLRenderer3D::ShowImportPreview(const SharedMesh& mesh, const Camera3D& camera, int width, int height,
                                         const SceneDrawArgs& args) {
    FinishImage();
    reshade_.valid = false;
    if (!Usable() || shaders_.previewSurface == 0) return false;
    // Nothing to draw without positions or a polygon of three corners.
    if (mesh.V == 0 || mesh.P == 0 || mesh.positions == nullptr || mesh.positions->size() < 3ull * mesh.V ||
        mesh.loop_verts == nullptr || mesh.poly_sizes == nullptr || mesh.L <= 2ull * mesh.P)
        return false;
    ClearImportPreview();
    // Clustered only where the triangles are many; each cell about
    // kPreviewCellPixels at a height of at least 720 (the size the next
    // frame has is not known for a view that was hidden).
    const uint64_t triangles = uint64_t(mesh.L) - 2ull * mesh.P;
    const bool cluster = previewClusterMin_ > 0 && triangles >= previewClusterMin_;
    const float cell = cluster ? PreviewCellSize(camera, std::max(width, 1), std::max(height, 720), previewCellPixels_)
                               : 0.0f;
    const bool normals = mesh.loop_normals != nullptr && mesh.loop_normals->size() >= 3ull * mesh.L;
    const bool uvs = mesh.uvs.size() >= 2ull * mesh.L;
    preview_.flags = (cell > 0.0f ? 1 : 0) | (normals ? 2 : 0) | (uvs ? 4 : 0);
    ++preview_.generation;
    const auto& gl = context_->Window().Procs();
    if (preview_.vao == 0) {
        gl.glCreateVertexArrays(1, &preview_.vao);
        gl.glEnableVertexArrayAttrib(preview_.vao, 0);
        gl.glEnableVertexArrayAttrib(preview_.vao, 2);
    }
    // Clustered: position, normal and UV in one stream; else the corners'
    // normals (binding 0) and UVs (binding 1).
    const bool cells = cell > 0.0f;
    for (GLuint a : {0u, 1u, 2u}) {
        gl.glVertexArrayAttribFormat(preview_.vao, a, a == 2 ? 2 : 3, GL_FLOAT, GL_FALSE, cells ? 12 * a : 0);
        gl.glVertexArrayAttribBinding(preview_.vao, a, !cells && a == 2 ? 1 : 0);
    }
    if (cells) gl.glEnableVertexArrayAttrib(preview_.vao, 1);
    else gl.glDisableVertexArrayAttrib(preview_.vao, 1);
    // A big preview is cut and drawn on the lane from here on, beside
    // whatever this thread does until the next frame, when the size that
    // frame has is known (a view drawn lately); else cut here and drawn by
    // the next frame.
    const bool lane = triangles >= previewLaneMin_ && !previewLaneFailed_;
    if (lane) PrepareForBigSurface(triangles);
    const bool sized = width > 0 && height > 0;
    if (lane && previewLane_ && (!sized || EnsureRenderTarget(width, height))) {
        preview_.active = true;
        wholeNext_ = true;
        dirty_ = true;
        // Without a size only the cut is made there (no image, no key); the
        // next frame draws.
        PreviewFrame3D frame = PreviewFrameOf(camera, sized ? width : 1, sized ? height : 1, args);
        if (!sized) frame.key = 0;
        const bool wrap = context_->WrapsClientMemory();
        const SharedMesh* m = &mesh;
        if (StartPreviewDraw(frame, sized ? width : 0, sized ? height : 0,
                             [this, m, cell, wrap](const gl::GlRenderProcs& procs) {
                                 return MakePreviewBuffers(procs, *m, cell, wrap);
                             }))
            return true;
        preview_.active = false;
    }
    if (!MakePreviewBuffers(gl, mesh, cell, context_->WrapsClientMemory())) {
        ReleasePreviewBuffers();
        return false;
    }
    preview_.active = true;
    // The image of a later mesh is a new mesh's first.
    wholeNext_ = true;
    dirty_ = true;
    return true;
}

bool OpenGLRenderer3D::StartPreviewDraw(const PreviewFrame3D& frame, int width, int height,
                                        std::function<bool(const gl::GlRenderProcs&)> build) {
    const auto& gl = context_->Window().Procs();
    if (previewUBO_ == 0) {
        gl.glCreateBuffers(1, &previewUBO_);
        gl.glNamedBufferData(previewUBO_, GLsizeiptr(sizeof(ConstantBuffer3D)), nullptr, GL_DYNAMIC_DRAW);
    }
    if (width > 0 && height > 0) gl.glNamedBufferSubData(previewUBO_, 0, sizeof frame.cb, &frame.cb);
    preview_.drawn = false;
    const bool clustered = (preview_.flags & 1) != 0;
    // What every draw of this image takes, on the lane or here.
    PreviewLaneJob job;
    job.program = frame.texture != 0 ? shaders_.previewTextured : shaders_.previewSurface;
    job.texture = frame.texture != 0 ? frame.texture : context_->FallbackWhiteTexture();
    job.sampler = context_->SamplerLinearRepeat();
    job.frameUBO = previewUBO_;
    job.cellStream = clustered;
    job.width = width;
    job.height = height;
    std::memcpy(job.clear, frame.clear, sizeof job.clear);
    const GLuint fallback = context_->FallbackStorageBuffer();
    // What a draw reads of the buffers, once they are made.
    const auto fill = [this, clustered, fallback](PreviewLaneJob& j) {
        j.attributes = clustered              ? preview_.cells.name
                       : preview_.normals.name ? preview_.normals.name
                                               : fallback;
        j.stride = clustered ? GLsizei(4 * kPreviewCellFloats) : preview_.normals.name != 0 ? 12 : 0;
        j.uvs = preview_.uvs.name != 0 ? preview_.uvs.name : fallback;
        j.uvStride = preview_.uvs.name != 0 ? 8 : 0;
        j.storage[0] = preview_.loopVerts.name != 0 ? preview_.loopVerts.name : fallback;
        j.storage[1] = preview_.positions.name != 0 ? preview_.positions.name : fallback;
        j.storage[2] = j.storage[3] = fallback;
        j.indices = preview_.indices.name;
        j.firsts.clear();
        j.counts.clear();
        for (const MeshletCullBounds& m : preview_.tris.chunks) {
            j.firsts.push_back(m.start_index_loc);
            j.counts.push_back(m.index_count);
        }
    };
    const bool onLane = build || (preview_.tris.triangles >= previewLaneMin_ && !previewLaneFailed_);
    if (onLane) PrepareForBigSurface(build ? kPreviewLaneMinTriangles : preview_.tris.triangles);
    if (onLane && previewLane_) {
        PreviewLaneJob laneJob = job;
        if (build) {
            // Cut on the lane: a cut that gives nothing leaves the target cleared.
            const gl::GlRenderProcs* procs = &gl;
            laneJob.prepare = [this, build, fill, procs](PreviewLaneJob& j) {
                preview_.failed = !build(*procs);
                if (preview_.failed) {
                    ReleasePreviewBuffersOnLane(*procs);
                    j.firsts.clear();
                    j.counts.clear();
                    return;
                }
                fill(j);
            };
        } else {
            fill(laneJob);
        }
        // No size: the cut alone.
        laneJob.targetColour = width > 0 ? colorTex_ : 0;
        laneJob.targetDepth = width > 0 ? depthTex_ : 0;
        if (previewLane_ && previewLane_->Begin(gl, std::move(laneJob))) {
            preview_.inFlight = true;
            preview_.flightKey = frame.key;
            lastPreviewOnLane_ = true;
            return true;
        }
    }
    if (build && !build(gl)) return false;
    // The render context alone, chunk after chunk, in the lane's order.
    lastPreviewOnLane_ = false;
    fill(job);
    DrawPreviewSurface3D(gl, fbo_, preview_.vao, job, 0);
    preview_.drawn = true;
    preview_.drawnKey = frame.key;
    return true;
}

void OpenGLRenderer3D::EndPreviewDraw() {
    preview_.claimed = false;
    if (!preview_.inFlight) return;
    preview_.inFlight = false;
    if (!previewLane_ || !Usable()) return;
    if (previewLane_->End(context_->Window().Procs())) {
        // A cut made without a size drew nothing.
        preview_.drawn = preview_.flightKey != 0;
        preview_.drawnKey = preview_.flightKey;
    } else {
        // A lane that could not draw: the render context draws from now on.
        previewLane_.reset();
        previewLaneFailed_ = true;
        preview_.drawn = false;
    }
}

void OpenGLRenderer3D::RenderImportPreview(const Camera3D& camera, int width, int height,
                                           const SceneDrawArgs& args) {
    const PreviewFrame3D frame = PreviewFrameOf(camera, width, height, args);
    const uint64_t key = frame.key;
    if (preview_.inFlight && preview_.flightKey != key) EndPreviewDraw();
    if (!preview_.inFlight) {
        if (preview_.drawn && preview_.drawnKey == key) {
            // Nothing changed since the preview's image was drawn.
            renderedThisFrame_ = false;
            return;
        }
        StartPreviewDraw(frame, width, height);
        if (!preview_.inFlight && !preview_.drawn) {
            renderedThisFrame_ = false;
            return;
        }
    }
    // In flight: this frame's image, ended by FinishImage (at once unless
    // the caller draws other views meanwhile).
    if (preview_.inFlight) {
        preview_.claimed = true;
        if (!deferImages_) EndPreviewDraw();
    }
    frameValid_ = false;
    renderedThisFrame_ = true;
}

void OpenGLRenderer3D::ReleasePreviewBuffersOnLane(const gl::GlRenderProcs& gl) {
    for (GlBuffer* b :
         {&preview_.loopVerts, &preview_.positions, &preview_.normals, &preview_.uvs, &preview_.cells, &preview_.indices}) {
        if (b->name != 0) gl.glDeleteBuffers(1, &b->name);
        *b = GlBuffer{};
    }
}

void OpenGLRenderer3D::ReleasePreviewBuffers() {
    for (GlBuffer* b :
         {&preview_.loopVerts, &preview_.positions, &preview_.normals, &preview_.uvs, &preview_.cells, &preview_.indices})
        Free(*b);
}

void OpenGLRenderer3D::ClearImportPreview() {
    EndPreviewDraw();
    const bool had = preview_.active || preview_.indices.name != 0;
    preview_.active = preview_.drawn = false;
    if (!had) return;
    ReleasePreviewBuffers();
    // The driver may still read the client storage for queued draws; then
    // the arrays go: kept, a big mesh's preview stayed with the window after
    // the mesh itself gave way to a small one.
    if (Usable()) context_->WaitForGpuIdle();
    preview_.tris = PreviewTriangles3D{};
    preview_.scratch = PreviewClusterScratch{};
    dirty_ = true;
    frameValid_ = false;
}

}  // namespace vesk_uv::render
