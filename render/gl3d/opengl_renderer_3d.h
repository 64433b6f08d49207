#pragma once
// The OpenGL 4.5 3D renderer: draws one mesh into its own offscreen target
// (RGBA8 colour, 32-bit float depth). The target holds premultiplied colour
// over a transparent clear when settings are given, so a GUI shows it with
// blend factors (ONE, ONE_MINUS_SRC_ALPHA).
//
// The per-mesh triangle data (polygon table, index triples, rest records,
// shared UVs, island norms) lives in the context's shared entry, which the
// 2D renderer of the same context uses too; the renderer keeps the corner
// streams, meshlets, wire and overlay buffers of its own.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "render/gl3d/frame_constants_3d.h"
#include "render/gl3d/opengl_shaders_3d.h"
#include "render/gl3d/preview_lane_3d.h"
#include "render/gl3d/surface_lanes_3d.h"
#include "render/gl3d/mesh_streams_3d.h"
#include "render/gl3d/meshlet_runs_3d.h"
#include "render/gl3d/preview_triangles_3d.h"
#include "render/renderer_3d.h"
#include "render/shared_mesh_gpu.h"

namespace vesk_uv::render {

class OpenGLContext;

// The share of the triangles in view from which the surface is drawn whole
// rather than culled. Triangles outside the view cost the software
// rasteriser only their vertices and a clip test, so the runs of the visible
// meshlets pay for the indirect draw only once they leave out a fifth of the
// mesh or more (measured on a million triangles from all to a third in
// view: break-even near 0.85, a tenth saved at 0.7).
inline constexpr double kDefaultWholeDrawShare = 0.8;

// The surface drawn whole from this many triangles on is drawn by lanes
// (see surface_lanes_3d.h); below it one context's setup is quick enough.
inline constexpr uint64_t kSurfaceLaneMinTriangles = 262144;
// How many lanes a renderer takes is its context's (RasterPaths): none
// on a GPU or on fewer than four cores.

// A selection of this many selected edges and vertex dots or more is drawn
// inside the surface's own shading (selected_band_3d.glsl): each widened
// line or dot costs the software rasteriser about a microsecond of setup
// (1.4 million edges and half a million dots after Select All on a million
// triangles: over two seconds an image), a GPU a geometry stage each; in
// the surface they cost only the pixels of the triangles that hold them.
// Fewer are drawn as the widened overlay, which also reaches past the
// surface's silhouette.
inline constexpr uint64_t kSelectionInSurfaceMinPrimitives = 16384;
// Up to this many wire indices the wire is widened; more are drawn as thin
// lines.
inline constexpr uint32_t kThinWireIndices = 6000000;
// The wire of a surface drawn with its wire is drawn inside the surface's
// shading the same way from this many edges on, while it would be widened
// (up to half of kThinWireIndices): 1.4 million widened edges cost a
// million-triangle image on the software rasteriser 600 ms beside the
// surface's 120.
inline constexpr uint64_t kWireInSurfaceMinEdges = 262144;

// An import preview of this many triangles or more is drawn by the preview
// lane from the call on; smaller ones by the next RenderScene.
inline constexpr uint64_t kPreviewLaneMinTriangles = 65536;
// The edge of a preview's clustering cell in pixels at the framing's
// target distance.
inline constexpr float kPreviewCellPixels = 2.0f;

// A GL buffer and its capacity in bytes.
struct GlBuffer {
    GLuint name = 0;
    uint64_t capacity = 0;
};

class OpenGLRenderer3D final : public IRenderer3D {
public:
    explicit OpenGLRenderer3D(OpenGLContext* context) : context_(context) {}
    ~OpenGLRenderer3D() override;
    OpenGLRenderer3D(const OpenGLRenderer3D&) = delete;
    OpenGLRenderer3D& operator=(const OpenGLRenderer3D&) = delete;

    bool Init(OpenGLContext* context);
    bool Init() override;
    void Cleanup() override;
    bool EnsureRenderTarget(int width, int height) override;
    bool ReleaseRenderTarget();
    void ReleaseMeshResources();

    void UploadMesh(const SharedMesh& mesh, bool local_uv, const SelectionState* state) override;
    void UpdateLocalUVBuffer(const std::vector<float>& uvs, uint32_t cornerCount) override;
    void UpdateSeamBuffers(const SharedMesh& mesh, const SelectionState* state) override;
    void UpdateUVCoordinatesFast(const std::vector<float>& uvs, uint32_t cornerCount, uint32_t first,
                                 uint32_t count) override;
    void UpdateUVMetrics(const SharedMesh& mesh, const SelectionState* state, bool uploadUVs) override;
    bool AreSharedUVsFreshThisFrame() const override;
    void UpdateSelection(const std::vector<uint8_t>& selectedPolys) override;
    void UpdateSelection(const SelectionState& state, const SharedMesh& mesh) override;
    void SetSelectionLinesOnRequest(bool on) override { linesOnRequest_ = on; }
    bool SelectionLinesWanted(ShadingMode mode, bool xray) const override;
    void UpdateSelectionLines(const SelectionState& state, const SharedMesh& mesh) override;
    void UpdateIslandBorders(const std::vector<uint8_t>& borderEdges, const SharedMesh& mesh,
                             const SelectionState* state) override;
    void UpdateLiveWireLines(const std::vector<uint32_t>& confirmedEdges, const std::vector<uint32_t>& previewEdges,
                             const SharedMesh& mesh, const SelectionState* state) override;
    void RenderScene(const Camera3D& camera, ShadingMode mode, int width, int height,
                     const SceneDrawArgs& args) override;
    RenderTextureHandle GetRenderTargetTexture() const override { return colorTex_; }

    bool UploadAlbedoRGBA8(const uint8_t* pixels, uint32_t width, uint32_t height, const char* name,
                           bool srgb) override;
    void ClearAlbedoTexture() override;
    RenderTextureHandle GetAlbedoTexture() const override { return albedoTex_; }
    RenderTextureHandle GetAlbedoThumbnailTexture() const override { return albedoThumbTex_; }
    uint32_t GetAlbedoWidth() const override { return albedoW_; }
    uint32_t GetAlbedoHeight() const override { return albedoH_; }
    const std::string& GetAlbedoName() const override { return albedoName_; }
    bool UploadNormalMapRGBA8(const uint8_t* pixels, uint32_t width, uint32_t height, const char* name) override;
    bool LoadNormalMapFromFileW(const wchar_t* path) override;
    bool LoadNormalMapFromPath(const std::filesystem::path& path) override;
    void ClearNormalMap() override;
    RenderTextureHandle GetNormalMapTexture() const override { return normalTex_; }
    uint32_t GetNormalMapWidth() const override { return normalW_; }
    uint32_t GetNormalMapHeight() const override { return normalH_; }
    const std::string& GetNormalMapName() const override { return normalName_; }
    void SetMaterialBaseColor(float r, float g, float b, float a, bool use) override;
    void UpdateTangents(const std::vector<float>& tangents, uint32_t cornerCount) override;

    // Drawn again from the mesh: the stored pixels are not shaded again.
    void MarkRenderTargetDirty() override {
        dirty_ = true;
        reshade_.valid = false;
    }
    bool WasRenderedThisFrame() const override { return renderedThisFrame_; }
    // The frame loop's end-of-frame reset: without it an idle view would
    // keep claiming new pixels and the shell would never idle.
    void ResetRenderedThisFrameFlag() override { renderedThisFrame_ = false; }
    // The budget applies only where the context's driver sets up triangles
    // on this thread (RasterPaths::frameBudgets); a GPU draws a change in one frame.
    void SetFrameTriangleBudget(uint64_t triangles) override;
    uint64_t FrameTriangleBudget() const override { return frameBudget_; }
    bool FrameInProgress() const override { return budget_.active; }
    // A deferred image leaves its surface to the lanes (the plain program
    // only: it reads none of the buffers the 2D renderer writes, see
    // opengl_scene_3d.cpp); the merge, wire, lines and dots follow in
    // FinishImage on the render context.
    void SetDeferredImages(bool on) override { deferImages_ = on; }
    void FinishImage() override;
    void EndFrameImages() override;
    bool ImageInFlight() const override { return deferred_.active && deferred_.intoBack; }
    bool NewBigImageNext() const override;
    bool ImageDeferred() const { return deferred_.active; }

    // The import preview (opengl_preview_3d.cpp). From `clusterMinTriangles`
    // on its vertices are clustered in cells of about `cellPixels` at the
    // call's framing (0: never); from `laneMinTriangles` drawn triangles on
    // the preview lane draws it from the call on, else the next RenderScene.
    bool ShowImportPreview(const SharedMesh& mesh, const Camera3D& camera, int width, int height,
                           const SceneDrawArgs& args) override;
    void ClearImportPreview() override;
    bool ImportPreviewShown() const override { return preview_.active; }
    void SetPreviewClustering(uint64_t clusterMinTriangles, float cellPixels) {
        previewClusterMin_ = clusterMinTriangles;
        previewCellPixels_ = cellPixels;
    }
    void SetPreviewLaneMinTriangles(uint64_t triangles) { previewLaneMin_ = triangles; }
    // Whether the preview lane drew the last preview image.
    bool LastPreviewOnLane() const { return lastPreviewOnLane_; }
    // What the shown preview draws: its triangles and whether they are clustered.
    uint64_t PreviewTriangleCount() const { return preview_.tris.triangles; }
    bool PreviewClustered() const { return preview_.active && preview_.tris.clustered; }
    // Starts the lanes (when this machine has them) and has their threads
    // write the heap a surface of `triangles` bins into, in the background:
    // a caller about to show a big preview calls it before reading the file.
    void PrepareForBigSurface(uint64_t triangles) override;

    // A compute session that wrote the shared UVs from its own context
    // hands over the fence of its dispatch; the next draw waits on it.
    void CompleteExternalUVWrite(GLsync fence);

    // --- read-only views for tests and benchmarks -------------------------
    struct Counts {
        uint32_t polys = 0, corners = 0, triangles = 0, indices = 0, meshlets = 0, wireVerts = 0;
        uint32_t edgeIndices = 0, decimatedIndices = 0, visibleEdgeIndices = 0;
        uint32_t seamPoints = 0, borderPoints = 0, holePoints = 0, selEdgePoints = 0;
        uint32_t liveWirePoints = 0, livePreviewPoints = 0, visibleDots = 0, selectedDots = 0;
        uint32_t objectColors = 0;
    };
    const Counts& GetCounts() const { return counts_; }
    const std::shared_ptr<OpenGLSharedMeshGpu>& SharedEntry() const { return shared_; }
    bool LocalUV() const { return localUV_; }
    GLuint LocalUVBuffer() const { return localUVBuf_.name; }
    GLuint IndirectBuffer() const { return indirectBuf_.name; }
    // The draw commands of the last culled frame, one per run of visible
    // meshlets, as written to the indirect buffer.
    const std::vector<MeshletDrawCommand>& LastDrawRuns() const { return runs_; }
    GLuint SelBuffer() const { return selBuf_.name; }
    GLuint CornerBuffer() const { return pnBuf_.name; }
    GLuint WireVertexBuffer() const { return wireBuf_.name; }
    GLuint EdgeBuffer() const { return edgeBuf_.name; }
    const std::vector<MeshletCullBounds>& MeshletSpheres() const { return meshlets_; }
    bool StreamsWrapped() const { return wrappedStreams_; }
    float AverageEdgeLength() const { return avgEdgeLen_; }
    const ConstantBuffer3D& LastConstants() const { return lastCB_; }
    const std::vector<WireEdgeChunk>& EdgeChunks() const { return chunks_; }
    const std::vector<float>& SelectionCodes() const { return selCodes_; }
    // Whether the last selection is drawn inside the surface's shading
    // (see kSelectionInSurfaceMinPrimitives), and its per-triangle bits
    // (bits 0-2: side k, from corner k to k + 1, is a selected edge; bits
    // 3-5: corner k is a selected vertex).
    bool SelectionInSurface() const { return bandActive_; }
    // Bits 6-8: side k is a mesh edge (the wire's), not a diagonal.
    const std::vector<uint16_t>& SelectionBandBits() const { return bandBits_; }
    // Whether the last frame drew its wire inside the surface.
    bool LastWireInSurface() const { return lastWireBand_; }
    void SetWireInSurfaceMinEdges(uint64_t edges) {
        dirty_ = dirty_ || wireBandMinEdges_ != edges;
        wireBandMinEdges_ = edges;
    }
    // The selected edges and dots from which the selection is drawn inside
    // the surface (tests and benches move it).
    void SetSelectionInSurfaceMinPrimitives(uint64_t primitives) { bandMinPrimitives_ = primitives; }
    // Forces the surface to be drawn without the cull pass (comparison runs).
    void SetCullingEnabled(bool on) { cullingEnabled_ = on; }
    bool LastFrameCulled() const { return lastCulled_; }
    // With it off, a view showing every meshlet still takes the culled
    // indirect draw: pixel comparisons of the two paths.
    // With it off, plain surfaces take the full surface program as well:
    // pixel comparisons of the two programs.
    void SetPlainSurfaceProgram(bool on) {
        dirty_ = dirty_ || plainSurface_ != on;
        plainSurface_ = on;
    }
    bool LastSurfacePlain() const { return lastPlain_; }
    void SetWholeDrawWhenAllVisible(bool on) {
        dirty_ = dirty_ || wholeDrawWhenAllVisible_ != on;
        wholeDrawWhenAllVisible_ = on;
    }
    // The share of the triangles in view from which the surface is drawn
    // whole rather than culled (above 1: every view that drops a meshlet is
    // culled); the bench measures where culling starts to pay.
    void SetWholeDrawShare(double share) {
        dirty_ = dirty_ || wholeDrawShare_ != share;
        wholeDrawShare_ = share;
    }
    double WholeDrawShare() const { return wholeDrawShare_; }
    // Storage blocks larger than the driver's limit take the failure path of
    // their buffer instead of a truncated binding; tests lower the limit.
    void SetStorageBlockLimitForTesting(uint64_t bytes) { storageLimitOverride_ = bytes; }
    void FailLocalUVStoreForTesting(bool fail) { failLocalUVStoreForTesting_ = fail; }
    uint64_t StorageBlockLimit() const;
    uint64_t LastFrameKey() const { return lastKey_; }
    // Lanes that draw a big surface whole (below 2: the render context
    // alone) and the triangle count from which they do.
    void SetSurfaceLanes(int lanes, uint64_t minTriangles);
    // The triangles of a chunk a lane draws at a time (see
    // kSurfaceLaneChunkTriangles); 0 draws each stretch whole.
    void SetSurfaceLaneChunkForTesting(uint64_t triangles);
    // The lanes that drew the last frame's surface; 0 when it was drawn by
    // the render context alone.
    int LastSurfaceLanes() const { return lastSurfaceLanes_; }
    // Whether an image whose camera and geometry stay is shaded again from
    // the shown image's stored pixels (on by default; see ReshadeSource3D),
    // and whether the last whole image was.
    void SetSurfaceReshade(bool on) { reshadeOn_ = on; }
    // Whether the lanes draw a resting camera's image again behind the shown
    // one to keep its pixels (on by default; see RenderScene); the bench
    // measures the first change after an orbit with it off too.
    void SetRestingImagePixels(bool on) { restingIdsOn_ = on; }
    // The programs linked, to tell which a renderer built.
    const OpenGLShaders3D& ShadersForTesting() const { return shaders_; }
    bool LastImageReshaded() const { return lastReshaded_; }

private:
    // Where the drawing of an image stands: its pass (surface, wire, the
    // line passes, the dot passes) and the first primitive of that pass not
    // yet drawn (of the surface: its first meshlet).
    struct ScenePassCursor {
        uint32_t pass = 0;
        uint64_t next = 0;
    };
    // Draws the passes from `cursor` on into `target`: all of them when
    // `budget` is 0, else about `budget` primitives (whole meshlets of the
    // surface). The target is cleared first when the cursor is at the start.
    // True once the last pass is drawn.
    bool DrawScenePasses(ConstantBuffer3D& cb, ShadingMode mode, const SceneDrawArgs& args, GLuint colourTex,
                         GLuint normalTex, GLuint target, int width, int height, const float clear[4],
                         uint64_t budget, ScenePassCursor& cursor);
    // The surface's meshlets [first, last) as runs of draw commands (only
    // those in view when `planes` is given) through the indirect buffer.
    void DrawSurfaceMeshlets(const float (*planes)[4], uint64_t first, uint64_t last);
    // The whole surface drawn by the lanes and merged into the bound target;
    // false (nothing drawn) when lanes are off, the mesh is small or its
    // meshlets do not cover the index list in order. With `begin`, the
    // lanes are only started (true: in flight, the merge left to
    // FinishImage).
    bool DrawSurfaceInLanes(const SurfaceLaneInputs& in, bool begin);
    // Whether a surface of this many triangles is drawn by the lanes, and
    // their start (contexts and threads) unless they run; false when they
    // cannot start, and from then on no surface is.
    bool LanesDrawSurfacesOf(uint64_t triangles) const;
    // Whether the surface seen with these constants is drawn whole, not
    // culled (every meshlet surely in view, or culling off).
    bool AllMeshletsInView(const ConstantBuffer3D& cb) const;
    bool StartSurfaceLanes(uint64_t triangles);
    // The frame constants and textures RenderScene draws with.
    void MakeSceneConstants(const Camera3D& camera, ShadingMode mode, int width, int height,
                            const SceneDrawArgs& args, ConstantBuffer3D& cb, GLuint& colourTex, GLuint& normalTex,
                            float clear[4]) const;
    // RenderScene while a preview shows; the preview's draw into the shown
    // target (on the lanes: started, ended by EndPreviewDraw).
    void RenderImportPreview(const Camera3D& camera, int width, int height, const SceneDrawArgs& args);
    // `build` (the cut and its buffers; false: nothing to draw) runs first,
    // on the lane when the lane draws.
    // What a preview's image shows: the key of it, its frame constants,
    // clear colour and texture (the textured program's when not 0).
    struct PreviewFrame3D {
        uint64_t key = 0;
        ConstantBuffer3D cb{};
        float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        GLuint texture = 0;
    };
    bool StartPreviewDraw(const PreviewFrame3D& frame, int width, int height,
                          std::function<bool(const gl::GlRenderProcs&)> build = {});
    // The cut of `mesh` and its buffers, made with `gl` on whichever context
    // is current; false when there is nothing to draw.
    bool MakePreviewBuffers(const gl::GlRenderProcs& gl, const SharedMesh& mesh, float cell, bool wrap);
    void ReleasePreviewBuffersOnLane(const gl::GlRenderProcs& gl);
    void EndPreviewDraw();
    PreviewFrame3D PreviewFrameOf(const Camera3D& camera, int width, int height, const SceneDrawArgs& args) const;
    void ReleasePreviewBuffers();
    bool EnsureBackTarget();
    void ReleaseBackTarget();
    bool EnsureSurfaceIdTargets();
    void ReleaseSurfaceIdTargets();
    bool CanReshade(const ConstantBuffer3D& cb, ShadingMode mode, int width, int height) const;
    void KeepReshadeSource(const ConstantBuffer3D& cb, GLuint colour, GLuint depth);
    void DrawReshadedSurface(const gl::GlRenderProcs& gl);
    void WarmReshade();
    // The image drawn (or left in flight) for `key`: what the next call
    // compares with; `shown`: whether this call's image shows.
    void ImageWhole(const ConstantBuffer3D& cb, uint64_t key, uint64_t revision, bool shown, bool reshaded);
    // The back target becomes the shown one.
    void SwapTargets();
    // The key of what a RenderScene call asks for, from its frame constants
    // as MakeSceneConstants gives them and the renderer's own state (the
    // image's change key adds how the selection and wire are drawn).
    uint64_t SceneInputsKey(const ConstantBuffer3D& cb, const float clear[4], ShadingMode mode, int width, int height,
                            const SceneDrawArgs& args, GLuint colourTex, GLuint normalTex) const;
    bool Usable() const;
    bool Store(GlBuffer& b, uint64_t bytes, const void* data, GLenum usage);
    // Creates the corner, wire and edge buffers of a mesh with `corners`
    // corners, without contents.
    // `wrapped`: the corner and wire vertex buffers will wrap their CPU
    // streams, so they are not made here.
    void CreateStreamBuffers(const SharedMesh& mesh, uint64_t corners, bool wrapped);
    void ReleaseWrappedStreams();
    void Free(GlBuffer& b);
    void ResetOverlayCounts();
    GLuint ActiveUVBuffer() const;
    void UploadLinePoints(GlBuffer& b, uint32_t& count, const std::vector<float>& points);
    // A point list kept in parts, written into one buffer part after part.
    void UploadLinePointParts(GlBuffer& b, uint32_t& count, const std::vector<std::vector<float>>& parts);
    // The per-triangle bits of the selection's edges and vertices and their
    // buffer; false (nothing drawn in the surface) where the surface program
    // cannot read the corners and index list whole.
    bool BuildSelectionBand(const SelectionState& state, const SharedMesh& mesh);
    // The selected edges' segments and the selected vertices' dots into
    // selEdgeParts_ and selDotParts_ (visible ones only while `hidden` holds
    // hidden polygons); their count of widened primitives.
    uint64_t GatherSelectionLines(const SelectionState& state, const SharedMesh& mesh,
                                  const std::vector<uint8_t>& hidden);
    // The bits' storage for this mesh (kept bits when it has them); false
    // where the surface cannot read the corners and index list whole.
    bool EnsureBandStorage();
    // The wire's side bits, once per mesh; false as EnsureBandStorage.
    bool BuildWireBand();
    // Whether this frame draws the wire inside the surface.
    bool WireInSurfaceFor(ShadingMode mode, const SceneDrawArgs& args);
    // Whether this frame draws the selection inside the surface; otherwise
    // the lines and dots of a selection drawn there until now are written
    // to their buffers first.
    bool SelectionInSurfaceFor(ShadingMode mode, const SceneDrawArgs& args);
    bool UploadIslandNorms(const SharedMesh& mesh, const SelectionState* state, uint64_t stamp);
    void WaitForExternalUVs();
    bool FitsStorageBlock(uint64_t bytes) const;

    OpenGLContext* context_ = nullptr;
    OpenGLShaders3D shaders_;
    GLuint frameUBO_ = 0;
    GLuint meshVAO_ = 0, posVAO_ = 0, posNormVAO_ = 0;
    std::unique_ptr<SurfaceLanes3D> lanes_;
    int surfaceLanes_ = 0;
    uint64_t laneMinTriangles_ = kSurfaceLaneMinTriangles;
    uint64_t laneChunkTriangles_ = kSurfaceLaneChunkTriangles;
    bool lanesFailed_ = false;
    int lastSurfaceLanes_ = 0;
    // An image whose surface the lanes are drawing: what its remaining
    // passes need.
    struct DeferredImage3D {
        bool active = false;
        ConstantBuffer3D cb{};
        ShadingMode mode = ShadingMode::Shaded;
        SceneDrawArgs args;
        GLuint colourTex = 0, normalTex = 0, target = 0;
        int width = 0, height = 0;
        float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        ScenePassCursor cursor;
        // Drawn into the back target, shown once whole (see EndFrameImages);
        // the key of what RenderScene was asked to show (SceneInputsKey).
        bool intoBack = false;
        uint64_t inputsKey = 0;
        // The lanes keep the surface's ids (ReshadeSource3D) for the target's
        // colour and depth.
        bool keptIds = false;
        GLuint targetColour = 0, targetDepth = 0;
    } deferred_;
    bool deferImages_ = false;
    // What a surface drawn by the lanes with the plain programs leaves for
    // shading it again: each pixel's triangle with its position and normal
    // (surfaceIds_, surfaceNormals_, written by the lanes' merge beside the
    // image's colour and depth). While the shown image is that one (or shaded
    // again from it) and the camera, the size and the geometry stay (no new
    // mesh, no polygon hidden or shown), a changed selection, colour or band
    // gives its pixels by one pass over the target instead of a draw of every
    // triangle. Only the lanes write it, and they exist only on a renderer
    // that rasterises on the CPU: a GPU draws the surface as before.
    struct ReshadeSource3D {
        bool valid = false;
        GLuint colour = 0, depth = 0;  // the image's targets
        float worldViewProj[16] = {};
        float eye[4] = {};
        float viewport[2] = {};
    } reshade_;
    GLuint surfaceIds_ = 0, surfaceNormals_ = 0;
    int surfaceIdsWidth_ = 0, surfaceIdsHeight_ = 0;
    GLuint emptyVAO_ = 0;
    bool reshadeOn_ = true;
    bool reshadeSurface_ = false;  // DrawScenePasses shades the stored pixels
    bool idsWanted_ = true;        // the lanes keep them for this image
    // A resting image's pixels are to be kept by the lanes in the next
    // deferred call (see RenderScene), and the image that was last tried.
    bool restingIdsOn_ = true;
    bool idleIdsDue_ = false;
    uint64_t idleIdsKey_ = 0;
    bool lastReshaded_ = false;
    bool reshadeWarm_ = false;  // the pass's pixel code compiled (WarmReshade)
    struct ImportPreview3D {
        bool active = false;
        bool inFlight = false;  // the lanes draw it
        bool claimed = false;   // the draw in flight is this frame's image: FinishImage ends it
        bool drawn = false;     // the shown target holds it, for drawnKey
        bool failed = false;    // the lane's cut gave nothing to draw
        uint64_t generation = 0;  // previews shown so far: keys of one are not another's
        uint64_t flightKey = 0, drawnKey = 0;
        GlBuffer loopVerts, positions, normals, uvs, cells, indices;
        GLuint vao = 0;
        int32_t flags = 0;  // PreviewFlags of the frame constants (and 4: the mesh has UVs)
        PreviewTriangles3D tris;
        PreviewClusterScratch scratch;
    } preview_;
    GLuint previewUBO_ = 0;  // its own: the lanes may read it while the render context draws
    std::unique_ptr<PreviewLane3D> previewLane_;
    bool previewLaneFailed_ = false;
    bool lastPreviewOnLane_ = false;
    uint64_t previewClusterMin_ = kSurfaceLaneMinTriangles;
    float previewCellPixels_ = kPreviewCellPixels;
    uint64_t previewLaneMin_ = kPreviewLaneMinTriangles;

    // Target.
    GLuint fbo_ = 0, colorTex_ = 0, depthTex_ = 0;
    // The target a budgeted image is drawn into; it becomes the shown one
    // once whole.
    GLuint backFbo_ = 0, backColorTex_ = 0, backDepthTex_ = 0;
    int width_ = 0, height_ = 0;
    struct BudgetedFrame3D {
        bool active = false;
        uint64_t key = 0, revision = 0;
        uint32_t restarts = 0;  // content changes since the last whole image
        ScenePassCursor cursor;
    } budget_;
    uint64_t frameBudget_ = 0;
    // A new mesh's first image is drawn at once (the shown one is of another
    // mesh).
    bool wholeNext_ = true;
    std::vector<MeshletDrawCommand> windowRuns_;
    bool dirty_ = true;
    bool frameValid_ = false;
    bool renderedThisFrame_ = false;
    uint64_t lastKey_ = 0;
    uint64_t lastUVRevision_ = 0;
    ConstantBuffer3D lastCB_{};

    // Mesh.
    std::shared_ptr<OpenGLSharedMeshGpu> shared_;
    Counts counts_;
    GlBuffer pnBuf_, selBuf_, tangentBuf_, localUVBuf_, objectColorBuf_;
    GlBuffer meshletFirstTriBuf_, indirectBuf_;
    GlBuffer wireBuf_, edgeBuf_, decimatedBuf_, visibleEdgeBuf_;
    GlBuffer seamBuf_, borderBuf_, holeBuf_, selEdgeBuf_, liveWireBuf_, livePreviewBuf_;
    GlBuffer visibleDotBuf_, selectedDotBuf_;
    std::vector<int32_t> polySizes_;
    std::vector<float> selCodes_;
    // The selected edges' segments and the selected vertices' dots in fixed
    // chunks, kept with their storage from one selection to the next (a
    // million-triangle Select All writes 40 MB of them: fresh pages each
    // time cost the UI thread more than the writing).
    std::vector<std::vector<float>> selEdgeParts_, selDotParts_;
    // The selection drawn inside the surface: its bits, their buffer, and
    // whether its lines and dots still wait to be written for a frame that
    // draws them (a wire-only or see-through image).
    std::vector<uint16_t> bandBits_;
    // The selection's edge and vertex flags as bits for the band's lookups
    // (render/mask_bits.h), kept from one selection change to the next.
    std::vector<uint64_t> bandEdgeSel_, bandVertSel_;
    GlBuffer bandBuf_;
    bool bandActive_ = false;
    bool bandWireBits_ = false;
    // The selection changed since the last whole image: what the lanes draw
    // at once where the caller defers (UV writes, which leave a clay image
    // as it is, keep the budget).
    bool selectionChanged_ = false;
    // The selection state's revision last taken in (the views hand the same
    // selection again with other updates).
    uint64_t seenSelectionRevision_ = 0;
    const SelectionState* seenSelection_ = nullptr;
    bool lastWireBand_ = false;
    uint64_t wireBandMinEdges_ = kWireInSurfaceMinEdges;
    bool bandLinesPending_ = false;
    // The lines and dots of the selection drawn in the surface are not made
    // yet (SetSelectionLinesOnRequest).
    bool linesOnRequest_ = false;
    bool bandLinesStale_ = false;
    uint64_t bandMinPrimitives_ = kSelectionInSurfaceMinPrimitives;
    std::vector<WireEdgeChunk> chunks_;
    std::vector<uint32_t> visibleChunks_;
    std::vector<float> paddedUVs_;
    std::vector<PosNormVertex> wireCPU_;
    std::vector<PosNormVertex> pnCPU_;
    std::vector<int32_t> edgeCPU_;  // the mesh's edge pairs, for the overlays
    // The edge index streams, kept only while edgeBuf_ and decimatedBuf_
    // use them as storage.
    std::vector<uint32_t> edgeCPU32_, decimatedCPU_;
    bool localUV_ = false;
    // pnBuf_, wireBuf_, edgeBuf_ and decimatedBuf_ use pnCPU_, wireCPU_,
    // edgeCPU32_ and decimatedCPU_ as their storage: the buffers go before
    // any of these vectors changes.
    bool wrappedStreams_ = false;
    bool visibleDots_ = false;
    bool visibleEdges_ = false;
    uint64_t visibleKey_ = 0;
    bool selectionValid_ = false;
    float avgEdgeLen_ = 0.05f;
    GLsync pendingUVFence_ = nullptr;
    bool cullingEnabled_ = true;
    bool lastCulled_ = false;
    // The meshlet spheres of the upload, culled each drawn frame, and the
    // runs of the last culled frame.
    std::vector<MeshletCullBounds> meshlets_;
    std::vector<MeshletDrawCommand> runs_;
    // Every meshlet in view makes the cull pass keep them all: one draw of
    // the whole index list then gives the same triangles in the same order
    // without the per-command cost of the driver's indirect draws.
    MeshletCentreBox meshletCentres_;
    bool wholeDrawWhenAllVisible_ = true;
    double wholeDrawShare_ = kDefaultWholeDrawShare;
    bool plainSurface_ = true;
    bool lastPlain_ = false;
    uint64_t storageLimit_ = 128ull << 20;
    uint64_t storageLimitOverride_ = 0;
    bool failLocalUVStoreForTesting_ = false;

    // Textures and material.
    GLuint albedoTex_ = 0, albedoThumbTex_ = 0, normalTex_ = 0;
    uint32_t albedoW_ = 0, albedoH_ = 0, normalW_ = 0, normalH_ = 0;
    bool albedoSRGB_ = true;
    std::string albedoName_, normalName_;
    float baseColor_[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool useBaseColor_ = false;
};

// A renderer bound to the context and initialised; null when Init fails.
std::unique_ptr<IRenderer3D> CreateOpenGLRenderer3D(OpenGLContext* context);

}  // namespace vesk_uv::render
