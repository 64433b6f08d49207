#pragma once
// The OpenGL 4.5 UV-view renderer: draws the canvas with direct-state-access
// calls on the device renderer's context, over the API-neutral preparation
// in render/uv2d/ and the shared mesh entry of its context.

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "core/mesh/fresh_array.h"
#include "render/gl_render_procs.h"
#include "render/renderer_2d.h"
#include "render/gl2d/mirror_reads_2d.h"
#include "render/gl2d/spatial_chunks_beside_2d.h"
#include "render/shared_mesh_gpu.h"
#include "render/uv2d/border_quads_2d.h"
#include "render/uv2d/buffer_sink_2d.h"
#include "render/uv2d/import_preview_lists_2d.h"
#include "render/uv2d/island_halo_2d.h"
#include "render/uv2d/overlay_buffers_2d.h"
#include "render/uv2d/twin_on_end_bits_2d.h"
#include "render/uv2d/island_pass_2d.h"
#include "render/uv2d/uv_scale_metrics_2d.h"
#include "render/uv2d/uv_view_constants_2d.h"

namespace vesk_uv::render {

class OpenGLContext;

// The programs of the UV view, in link order.
struct OpenGLShaders2D {
    GLuint main = 0, wire = 0, wireThick = 0, border = 0, overlap = 0, background = 0, haloSdf = 0,
           haloZeroInside = 0, haloMark = 0, haloBand = 0, overlayEdge = 0, overlayMarker = 0;
    // The fill of the common case (shaded, no texture, warning, object
    // colours or live transform) without the code of the other features.
    GLuint mainShaded = 0;
    // The same fill drawn from the centre pass's kept triangles.
    GLuint mainShadedKept = 0;
    // Whether the widened wire shows any line (compute).
    GLuint wireGate = 0;
    // The fill's triangles that may cover a pixel centre, in order (compute).
    GLuint fillCentres = 0;
    // The widened wire from corners written by a compute pass instead of a
    // geometry stage, and that pass; the border quads that may reach the
    // view (compute).
    GLuint wireQuad = 0, wireQuads = 0, borderKeep = 0;
    // The widened wire's program without object colours or the border branch.
    GLuint wireQuadLean = 0;
    // The fill's own wire: the kept triangles' numbers per pixel, then each
    // pixel shaded once from its triangle.
    GLuint fillTriangles = 0, fillWireResolve = 0;
    // The dense whole fill laid down by a compute pass (its form for a mesh
    // with no polygon hidden) and its resolve (the software rasteriser
    // only, as fillCounted).
    GLuint fillWholeLaid = 0, fillWholeLaidShown = 0, fillWholeResolve = 0;
    // Their forms under a live transform, which move the masked corners.
    GLuint fillWholeLaidMoving = 0, fillWholeResolveMoving = 0;
    // A translating move's words joined from the still and the shifted
    // moved ones (compute).
    GLuint fillWholeShift = 0;
    // That resolve for an import preview, which has no rest records, and
    // for one of quads alone, which has no corner list either.
    GLuint fillPreviewResolve = 0, fillPreviewQuadsResolve = 0;
    // Optional (see InitLaid): 0 where they are not linked. The dense whole
    // fill's share the rasteriser draws; the fill the centre pass lays
    // down: the rasteriser's share of it, the pass that covers and shades
    // its tiles, and the lean wire's quads and the overlap stripes over it.
    GLuint fillCounted = 0, fillCountedTiles = 0, fillLaidWalk = 0, wireQuadLeanLaid = 0, overlapLaid = 0;
    // Optional as those: a dense run of selected edges laid into a word a
    // pixel on the rasteriser's threads, and blended over the view at once.
    GLuint overlaySplat = 0, overlaySplatResolve = 0;
    // And the dense selected edges drawn inside a whole laid fill's
    // triangles, from the pixels' triangles the laying pass left.
    GLuint overlayBand = 0;
    // Optional as those: a big layout's island borders and mesh holes laid
    // into two words a pixel, and blended over the view at once.
    GLuint borderSplat = 0, borderSplatResolve = 0;
    GLint startTriLocation = -1, shadedStartTriLocation = -1, haloCollisionLocation = -1;
    GLint gatePassLocation = -1, gateLineCountLocation = -1, gateCommandCountLocation = -1;

    bool Init(const gl::GlRenderProcs& procs, std::string* error);
    bool InitLaid(const gl::GlRenderProcs& procs);
    void Cleanup(const gl::GlRenderProcs* procs);
};

// What the last frame did, for tests and the benchmark.
struct FrameStats2D {
    uint32_t triangleDraws = 0;
    uint64_t trianglesDrawn = 0;
    uint32_t wireDraws = 0;
    uint64_t wireIndicesDrawn = 0;
    bool thickWire = false;
    bool decimatedWire = false;
    bool halo = false;
    bool borders = false;
    bool overlays = false;
    bool previewLeftSidesOut = false;  // a transform preview left a big selection's sides out
    bool shadedFill = false;  // the lean fill program drew the islands
    bool gatedWire = false;   // the widened wire was drawn only if one line is long enough
    bool skippedWire = false; // thin lines too short to leave any colour were not drawn
    bool indexedOverlays = false; // the overlay quads were drawn through the shared-corner index list
    bool centreFill = false;  // the fill drew only the triangles that may cover a pixel centre
    uint64_t borderSegmentsTested = 0;  // border segments the keep pass tested
    bool stackedFill = false; // the fill left out triangles two later ones cover exactly
    bool stackedBorders = false; // the border quads under many exact copies were left out
    bool stackedWire = false; // the wire's lines under many exact copies were left out
    bool quadWire = false;    // the widened wire came from the compute pass's corners
    bool keptBorders = false; // the border quads were drawn from those that may reach the view
    bool fillWire = false;    // the fill drew the wire of the sides inside islands, the quads only the rest
    bool fillLaid = false;    // the centre pass laid the fill's own wire's triangles down itself
    bool wholeLaid = false;   // a dense fill (no wire of its own) was laid down by its own pass
    bool shiftedMove = false; // that fill came from a translating move's kept words, shifted
    bool movedWordsAhead = false; // nothing drawn: a move's words were laid for the next call
    bool keptMoveWords = false; // and those words were laid by an earlier frame
    bool keptLaidWords = false; // a laid fill resolved from an earlier frame's words
    uint64_t splatEdges = 0;  // selected edges laid per pixel instead of drawn as quads
    uint64_t splatTriangles = 0;  // triangles whose selected sides were laid (0: laid from records)
    uint64_t bandEdges = 0;   // selected edges drawn inside the laid fill's triangles
    uint64_t bandRows = 0;    // the view's rows their passes covered (a frame over several calls: each once)
    uint64_t laidBorders = 0; // border segments laid per pixel instead of drawn as quads
};

// What the dense-wire gate's answer was found from. A line's length on
// screen follows its UVs (the shared entry's revision), its loop flags and
// wire lines (counted on every write to their buffers), the zoom and the live
// transform; a pan or a new canvas size moves every line alike and so keeps
// the answer.
struct WireGateKey2D {
    const void* entry = nullptr;
    uint64_t revision = 0;
    uint64_t inputs = 0;
    uint64_t lines = 0;
    float zoom = 0.0f;
    int32_t transformActive = 0;
    uint32_t transformMask = 0;
    float transformRow0[4] = {};
    float transformRow1[4] = {};
    bool operator==(const WireGateKey2D&) const = default;
};

// Triangles [first, first + count) of a renderer's index list.
struct TriangleWindow2D {
    uint64_t first = 0, count = ~uint64_t{0};
    bool Whole() const { return first == 0 && count == ~uint64_t{0}; }
};

class OpenGLRenderer2D final : public IRenderer2D, private IBufferSink2D {
public:
    OpenGLRenderer2D() = default;
    ~OpenGLRenderer2D() override;
    OpenGLRenderer2D(const OpenGLRenderer2D&) = delete;
    OpenGLRenderer2D& operator=(const OpenGLRenderer2D&) = delete;

    bool Init(OpenGLContext* context);
    bool Init() override;
    void Cleanup() override;
    bool EnsureRenderTarget(int width, int height) override;

    void SetTransformPreview(bool active, float dU, float dV, float pU, float pV, float angleRad, float sU,
                             float sV) override;
    bool IsTransformPreviewActive() const override { return preview_.active; }
    void SetTransformMaskLoops(const std::vector<uint32_t>& loops, bool useSelectedFlag) override;
    void ClearTransformMask() override;

    void Update2DOverlayBuffers(const SharedMesh& mesh, const SelectionState* selection,
                                const UVConstraintManager* constraints, bool suppressCornerOverlays,
                                const float* viewRectUV) override;
    void RebuildBuffers(const SharedMesh& mesh, const SelectionState* selection, const std::vector<float>& polyLight,
                        const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV,
                        float islandBorderWidthPx, const std::unordered_set<uint32_t>* lockedIslands,
                        bool buildBorderQuads, bool buildHalo) override;
    void UpdateSelection(const SelectionState* selection, const SharedMesh& mesh, const std::vector<float>& polyLight,
                         const std::unordered_set<uint32_t>* lockedIslands) override;
    void UpdateUVCoordinatesFast(const std::vector<float>& uvs, uint32_t loopCount, uint32_t firstLoop,
                                 uint32_t count) override;
    float* BeginUVWrite(uint32_t loopCount) override;
    void EndUVWrite(const std::vector<float>& uvs, uint32_t loopCount, uint32_t firstLoop, uint32_t count) override;
    void UpdateUVsOnly(const SharedMesh& mesh, const SelectionState* selection,
                       const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV, float islandBorderWidthPx,
                       bool bordersChanged, bool buildBorderQuads, bool buildHalo, bool uvsOnGpu,
                       bool keepIslandData, bool uvsUnchanged, uint32_t firstLoop, uint32_t loopCount) override;
    void TakeWorkBuiltBeside(const SharedMesh& mesh, const SelectionState* selection,
                             const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV,
                             bool buildBorderQuads, bool buildHalo) override;
    // Makes the twin bits of the dense selection pass ahead (see
    // twin_bits_): a slice a frame, in frames with no update of their own.
    void AdvanceIdleWork(const SharedMesh& mesh, const SelectionState* selection) override;
    void EnsureBorderQuadsUpToDate(const SharedMesh& mesh, const SelectionState* selection,
                                   const std::vector<BorderLoopEdge>& borderEdges, float islandBorderWidthPx) override;
    void EnsureHaloUpToDate(const SharedMesh& mesh, const SelectionState* selection,
                            const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV) override;
    // The buffer builds behind the two operations above; the float and bool
    // of the border build do not change the result (widths come per frame).
    void RebuildBorderQuadsBuffer(const SharedMesh& mesh, const SelectionState* selection,
                                  const std::vector<BorderLoopEdge>& borderEdges, float islandBorderWidthPx, bool);
    void RebuildHaloBuffer(const SharedMesh& mesh, const SelectionState* selection,
                           const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV);
    void MarkBordersDirty() override { border_stale_ = true; }
    void MarkHaloDirty() override { halo_stale_ = true; }
    void InvalidateSharedUVStamps() override;
    void UpdateLiveRelaxOverlays(const SharedMesh& mesh, const SelectionState* selection,
                                 const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV, float value,
                                 bool uploadAllUVs, bool bordersShown, bool haloShown, bool islandStatsDirty,
                                 bool flag) override;

    void Render2D(const Camera2D& camera, int width, int height, UVOverlayMode mode, bool showWireframe,
                  bool showBorders, bool showBleedHalo, bool showOverlap, bool showBoundsWarning, bool relief3D,
                  float targetTexelDensity, float textureResolution, float bleedMarginUV, float bleedLineWidthPx,
                  float bleedFillOpacity, float wireframeOpacity, float overlapGlowOpacity,
                  float islandBorderWidthPx, const AppSettings* settings, float dpiScale) override;

    uint64_t GetRenderTargetTexture() const override { return color_tex_; }
    uint64_t GetCustomTexture() const override { return custom_tex_; }
    uint64_t GetSymbolCheckerTexture() const override { return checker_tex_; }
    bool HasCustomTexture() const override { return custom_tex_ != 0; }
    uint32_t GetCustomTextureWidth() const override { return custom_w_; }
    uint32_t GetCustomTextureHeight() const override { return custom_h_; }
    std::string GetCustomTextureName() const override { return custom_name_; }
    bool UploadRGBA8Texture(const uint8_t* pixels, uint32_t width, uint32_t height, const char* name) override;
    bool LoadTextureFromFileW(const wchar_t* path) override;
    bool LoadTextureFromPath(const std::filesystem::path& path) override;
    void ClearCustomTexture() override;

    uint32_t GetFlippedTriangleCount() const override { return uint32_t(flipped_count_); }
    uint32_t GetOutOfBoundsIslandCount() const override { return uint32_t(out_of_tile_count_); }

    SharedUVInteropInfo GetSharedUVInteropInfo() override;
    uint64_t PrepareExternalUVWrite(bool useFence) override;
    void CompleteExternalUVWrite(uint64_t value) override;
    void MarkRenderTargetDirty() override { rt_dirty_ = true; }
    bool WasRenderedThisFrame() const override { return rendered_; }
    // Without it the flag would stay set through frames that never call
    // Render2D, and "the image changed this frame" would be wrong.
    void ResetRenderedThisFrameFlag() override { rendered_ = false; }

    // A new frame of the view at the shown image's size (new content, or a
    // new camera, whose image the caller shows moved by ShownCamera) is
    // drawn into a second target over several Render2D calls of about this
    // many fill triangles each, the whole image staying shown until the new
    // one is complete (0: always drawn in one call; meshes of up to this
    // many triangles are).
    // Only a driver that sets up triangles on this thread spreads a big
    // change over frames; a GPU draws it in one.
    void SetFrameTriangleBudget(uint64_t triangles) override;
    uint64_t FrameTriangleBudget() const override { return frame_budget_; }
    bool FrameInProgress() const override { return budget_.active || import_preview_.active || move_words_ahead_; }
    bool ShownCamera(float& panX, float& panY, float& zoom) const override {
        if (!shown_.valid || !cache_valid_) return false;
        panX = shown_.panX, panY = shown_.panY, zoom = shown_.zoom;
        return true;
    }
    bool ShowImportPreview(const SharedMesh& mesh, const ImportPreviewLook2D& look) override;
    void ClearImportPreview() override;
    bool ImportPreviewShown() const override { return import_preview_.active; }
    void PrimeImportPreview() override;
    bool ImportPreviewPrimed() const { return import_preview_.primed; }
    // The import preview's triangles (0 while none is shown).
    uint64_t ImportPreviewTriangles() const { return import_preview_.active ? import_preview_.lists.triangles : 0; }
    // Calls the budgeted frame in progress has taken so far.
    uint32_t FrameCallsInProgress() const { return budget_.calls; }

    // The colour target's pixels, RGBA8 rows from the top of the image.
    bool ReadColorTarget(std::vector<uint8_t>& rgba);
    // Inspection for tests and the benchmark.
    const FrameStats2D& LastFrameStats() const { return stats_; }
    const std::shared_ptr<OpenGLSharedMeshGpu>& SharedEntry() const { return shared_; }
    uint32_t TriangleIndexCount() const { return index_count_; }
    uint32_t WireIndexCount() const { return wire_count_; }
    uint32_t DecimatedWireIndexCount() const { return decimated_count_; }
    size_t TriangleChunkCount() const { return chunks_.size(); }
    size_t FineTriangleGroupCount() const { return fine_groups_.size(); }
    size_t StackedFillRunCount() const { return stack_runs_.size(); }
    size_t WireCellCount() const { return cells_.size(); }
    bool ChunkBoundsStale() const { return chunk_bounds_stale_; }
    const std::vector<float>& LoopFlagsMirror() const { return loop_flags_; }
    const std::vector<uint32_t>& PackedMirror() const { return packed_; }
    uint64_t UVUploadCount() const { return uv_uploads_; }
    // How many times the dense-wire gate searched the wire lines.
    uint64_t WireGateSearchCount() const { return gate_searches_; }
    uint32_t BorderVertexCount() const { return border_count_; }
    uint32_t HaloVertexCount() const { return halo_count_; }
    // The segments the overlay draws, six vertices each (a dense selection's
    // run counted though its records are not listed).
    uint32_t OverlayEdgeVertexCount() const { return uint32_t(6 * OverlaySegments()); }
    uint32_t OverlayMarkerVertexCount() const { return overlay_marker_count_; }
    bool BorderQuadsStale() const { return border_stale_; }
    bool HaloStale() const { return halo_stale_; }
    const std::vector<BorderQuadVertex>& BorderVertices() const { return border_verts_; }
    const std::vector<HaloVertex>& HaloVertices() const { return halo_verts_; }
    // The wireframe and zoom limits of the frame; tests lower them.
    struct WireLimits {
        uint32_t decimatePolys = 2000000;
        float decimateZoom = 150.0f;
        uint64_t cellIndexLimit = 14000000;
        uint64_t thickIndexLimit = 4000000;
        // A dense view's wire: thin lines too short to leave any colour are
        // not drawn, and the widened wire is first searched for one line
        // long enough to show (tests compare the frames without either).
        bool gateShortWire = true;
        // The overlay quads through an index list naming each quad's two
        // repeated corners once (tests compare the frames without it).
        bool indexOverlayQuads = true;
        // From this many triangles, and this many a pixel of the view in
        // the chunks in view, the shaded fill first keeps those that may
        // cover a pixel centre (0 triangles: never; tests compare the
        // frames). Fewer a pixel, the pass costs more than it saves; since
        // the pass tests each triangle's centres, not its box, it keeps a
        // third of a whole view's triangles at three a pixel, and a 2M-
        // triangle layout seen whole in an 880 x 767 view drew in 205 ms
        // through it against 340 ms without.
        uint64_t centreFillTriangles = 1u << 18;
        uint32_t centreFillPerPixel = 2;
        // The widened wire without the geometry stage, and the border quads
        // through the pass that leaves out those beyond the view, from this
        // many segments (tests compare the frames with either off).
        bool quadWire = true;
        uint32_t keepBordersFrom = 4096;
        // From this many triangles in the groups in view, a whole frame whose
        // wire would be the widened quads draws the lines of the sides inside
        // islands in the centre pass's fill instead, and quads only for the
        // rest (0: never; tests compare the frames).
        uint64_t fillWireTriangles = 1u << 16;
        // The fill's own wire lets the centre pass lay its triangles down
        // (false: the rasteriser draws them all; tests compare the frames).
        bool layFillInPass = true;
        // The most triangles the laying pass lists in a tile of 8 x 8
        // pixels; those that find one full are drawn by the rasteriser
        // (tests make it small to compare the frames).
        uint32_t laidTileList = 64;
        // A dense shaded fill without its own wire is laid down by a pass
        // of its own, each triangle whose box holds at most this many pixel
        // centres a side (the rest are drawn by the rasteriser); 0: the
        // rasteriser draws them all (tests compare the frames).
        uint32_t laidWholeBox = 8;
        // The laying pass takes the fill from this many triangles a covered
        // pixel, fewer than the centre pass needs: it tests each triangle on
        // the rasteriser's threads and leaves it only those its boxes do not
        // hold, so it costs less than the rasteriser's drawing thread
        // wherever most triangles are a few pixels or less (a 1M-triangle
        // layout in a 979 x 875 view, about 1.4 a covered pixel, is drawn
        // laid at once, not over a dozen budgeted frames).
        float laidWholePerPixel = 0.25f;
        // A laid fill under a move that only translates takes the still and
        // the moved triangles' words laid at the move's first frame, the
        // moved ones shifted by the whole pixels the move went on (false:
        // every frame lays them all; tests compare the frames). At 1M the
        // move's first frame, which lays the triangles apart, costs about
        // what laying them whole does, and each later frame's fill a join
        // of the words instead of a million triangles laid.
        bool shiftLaidMoves = true;
        // Where a frame budget holds (a big mesh on the software
        // rasteriser), that first frame only lays the words, the last image
        // staying shown, and the next call draws the move from them: at 1M
        // laying them and drawing the move in one call made the move's first
        // frame about twice any other (false: in one call; tests compare).
        bool moveWordsAhead = true;
        // A frame whose dense whole fill would be laid from what the last
        // laid one was (UVs, hidden polygons, view) resolves those words
        // again (false: lays them anew; tests compare the frames).
        bool keepLaidWords = true;
        // The import preview's fill is laid down on the CPU team (false: by
        // the dense fill's compute pass; tests compare the frames).
        bool previewOnTeam = true;
        // Exactly stacked triangles, border quads and lines under the top
        // layers are left out (tests compare the frames without it).
        bool leaveOutStacked = true;
        // From this many bytes the wire lists and the wire sides are their
        // buffers' storage where the driver allows it (see StoreList; tests
        // lower it, and compare the frames with the most).
        uint64_t listStorageBytes = uint64_t(8) << 20;
        // From this many selected edges, where the software rasteriser draws,
        // their capsules are laid into a word a pixel by a compute pass and
        // blended over the view at once instead of drawn as quads, each of
        // whose corners that rasteriser shades on the drawing thread (0:
        // never; tests compare the frames).
        uint64_t splatSelectedEdges = 16384;
        // From this many border segments, where the software rasteriser
        // draws, the island borders and mesh holes are laid the same way:
        // drawn as quads, 21k segments of a 1M-triangle layout took 8-15 ms
        // of the drawing thread in every full redraw of the view (0: never;
        // tests compare the frames).
        uint64_t layBordersFrom = 16384;
        // Those of them with a selected twin are drawn inside a whole laid
        // fill's triangles, the rest laid as above (false: all laid; tests
        // compare the frames).
        bool bandSelectedEdges = true;
        // A laid frame whose UVs moved (a relax step, a commit) under the
        // dense selected edges laid per pixel is drawn in two calls into the
        // back target, the last image shown meanwhile: the fill and overlap,
        // then the borders and the selected edges (the band reads the fill's
        // words). Each is about half of it: drawn at once, the relax's result
        // frame at 1M took 65-80 ms (false: at once; tests compare the frames).
        bool laidInTwoCalls = true;
        // From this many triangles in view such a frame lays its fill over
        // two calls, the first half and then the rest with the overlap
        // (three calls in all): at 1M the fill alone was 38-51 ms of the
        // first call, and the highest number over a pixel and the count do
        // not depend on which call laid a triangle (0: in one; tests lower it
        // and compare the frames).
        uint64_t laidFillHalvesFrom = uint64_t(1) << 19;
        // And such a frame draws its borders apart from its selected edges,
        // the edges with the image's show in a call of their own (four calls
        // in all): beside a running relax, whose threads the rasteriser's
        // share the cores with, the two passes and their blends in one call
        // made the frame that shows each iterate 40-67 ms at 1M (false: in
        // one; tests compare the frames).
        bool laidBordersApart = true;
        // And such a frame is shown by a call of its own after the one that
        // lays its selected edges (five calls in all): the edges' passes
        // are queued on the rasteriser by that call and done by the next,
        // whose frame then waits only for the view's image being drawn into
        // the window; with them, the frame showing each hold-Space iterate
        // at 1M beside the relax took 40-87 ms (false: shown by that call;
        // tests compare the frames).
        bool laidShowApart = true;
        // And its borders' call draws the lower half of the view's rows of
        // the band of the selected edges inside the fill's triangles after
        // them, the rest of the band and of the edges following in the next
        // call: the band alone was 9-19 ms of the rasteriser's work in the
        // call that lays the edges beside a relax at 1M (false: the band
        // with the rest; tests compare the frames).
        bool laidBandWithBorders = true;
        // So is a laid frame whose content changed under the same camera
        // (Select All, a box's release): its fill is resolved from the kept
        // words in the first call, the selected edges laid in the second;
        // at once such a frame at 1M took 42-51 ms (false: at once; tests
        // compare the frames).
        bool laidChangesInTwoCalls = true;
        // A run drawn from its bits is laid, where the fill does not take it,
        // from the triangles whose groups are in view (false: from its
        // records; tests compare the frames).
        bool splatSidesInView = true;
        // From this many loops the band's twin bits are made ahead in idle
        // frames, this many loops a frame (0: never; tests lower them).
        uint64_t twinBitsMinLoops = uint64_t(1) << 18;
        uint64_t twinBitsSliceLoops = uint64_t(1) << 20;
    };
    WireLimits& Limits() { return limits_; }
    // Large rebuilds build their CPU mirrors on a helper thread; tests turn
    // that off to compare with the serial order.
    void SetBuildAlongsideForTesting(bool allowed) { build_alongside_allowed_ = allowed; }
    // The loops from which UpdateUVsOnly builds the spatial groups beside
    // the frames (0: never).
    void SetChunksBesideMinLoopsForTesting(uint64_t loops) { chunks_beside_min_loops_ = loops; }
    // Blocks until a build beside the frames, if one runs, has finished.
    void WaitForChunksBesideForTesting();
    bool HoldsChunksBesideForTesting() const { return chunks_beside_ != nullptr; }
    // Whether the twin bits made ahead are complete (tests only).
    bool TwinBitsCompleteForTesting() const { return twin_bits_.Complete(); }
    GLuint LoopFlagsBuffer() const { return loop_flags_buf_.name; }
    GLuint PackedBuffer() const { return packed_buf_.name; }
    GLuint WireBuffer() const { return wire_buf_.name; }
    // The wire list and the loop flag and packed mirrors are their buffers'
    // storage (see StoreList).
    bool ListsAreTheirStorage() const { return wire_wrapped_ && loop_flags_wrapped_ && packed_wrapped_; }
    // How often the view waited for every command queued on the context.
    uint64_t ContextWaitCount() const { return context_waits_; }

private:
    bool Ensure(SinkBuffer2D& buffer, uint64_t bytes, const void* data, bool dynamic) override;
    bool Write(SinkBuffer2D& buffer, uint64_t offset, const void* data, uint64_t bytes) override;
    void Release(SinkBuffer2D& buffer) override;
    // A list written by a rebuild and then only read by draws is, where the
    // driver allows it and the list is big, the buffer's storage itself: no
    // fresh driver pages are cleared and nothing is copied. `wrapped` says
    // which it got. Before the list is written again the buffer is released
    // and the draws that read it are waited for (UnwrapList).
    bool StoreList(SinkBuffer2D& buffer, bool& wrapped, std::span<const uint32_t> list, bool dynamic);
    bool StoreList(SinkBuffer2D& buffer, bool& wrapped, const void* list, uint64_t bytes, bool dynamic);
    void UnwrapList(SinkBuffer2D& buffer, bool& wrapped);
    bool WrapsListOf(uint64_t bytes) const;
    // The loop flag and packed mirrors are written in place when they are
    // their buffers' storage: the draws that read them are waited for first.
    void BeforeMirrorsWritten();
    // Every command queued on the context finished.
    void WaitForContext();
    // Whether BuildSpatialChunksCpu builds the wire list (and so may build
    // the decimated one) again.
    bool WireListRebuilt(bool resortWire) const;

    bool Ready() const;
    bool Current();
    // What every UV upload of loops [first, first + count) leaves behind:
    // stamps, revision, chunk bounds and the scale metrics.
    void NoteUVRangeUploaded(const std::vector<float>& uvs, uint64_t loops, uint64_t first, uint64_t count);
    const gl::GlRenderProcs& Gl() const;
    void ReleaseRenderTarget();
    void ReleaseMeshResources();
    void EnsurePrecomputed3D(const SharedMesh& mesh, const SelectionState* selection);
    // The island pass in two halves: the CPU pass over this renderer's
    // mirrors, then the driver calls storing its results.
    bool IslandPassPossible() const;
    IslandPassResult2D RunIslandPassCpu(const SharedMesh& mesh, const SelectionState* selection, bool refreshIslands);
    void StoreIslandPass(const IslandPassResult2D& r);
    void UpdateIslandNormsAndCounts(const SharedMesh& mesh, const SelectionState* selection, bool refreshIslands);
    // Which wire buffers the CPU half of the chunk rebuild left to store.
    struct WireStores2D {
        bool wire = false, decimated = false, releaseDecimated = false, stackedWire = false;
    };
    WireStores2D BuildSpatialChunksCpu(const SharedMesh& mesh, bool resortWire);
    WireStores2D BuildSpatialChunksCpuWire(const SharedMesh& mesh, bool resortWire);
    void StoreSpatialChunks(const WireStores2D& stores);
    void Rebuild2DSpatialChunks(const SharedMesh& mesh, bool resortWire);
    // The spatial groups of a big mesh built beside the frames (see
    // spatial_chunks_beside_2d.h). Started: true when a build runs or is
    // asked for (the bounds stale meanwhile), false when this mesh builds
    // them here.
    bool StartChunksBeside(const SharedMesh& mesh);
    void PrepareChunksBeside(const SharedMesh& mesh);
    bool ChunksBesideFit(const SharedMesh& mesh) const;
    bool LaunchChunksBeside(const SharedMesh& mesh);
    void AdoptChunksBeside(const SharedMesh& mesh, const SelectionState* selection,
                           const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV,
                           bool buildBorderQuads, bool buildHalo);
    // The UVs moved by another way, or the groups were built here: a build
    // beside of older UVs is dropped.
    void DropChunksBeside();
    // The border lists' group boxes from the UVs they are drawn with.
    void RefreshBorderGroups(const std::vector<float>& uvs);
    void RefreshStackedFillRuns(const SharedMesh& mesh);
    bool EnsureSymbolChecker();
    // Returns the lines of the list it draws from (0: none drawn); a window
    // of them draws the cells that start in it, or that stretch of a whole
    // list.
    // With `outerOnly` the widened quads leave out the sides inside islands
    // (the fill drew them).
    uint64_t DrawWireframe(const ConstantBufferUV2D& block, const UVRect& rect, bool culling,
                           TriangleWindow2D lines = {}, bool outerOnly = false);
    // What the wire of a frame is drawn from and how.
    struct WirePlan2D {
        GLuint buffer = 0;
        bool whole = false, thick = false, stacked = false, decimated = false;
        uint32_t wholeCount = 0;
        std::vector<const WireCell2D*> visible;
    };
    // False when the frame draws no wire.
    bool PlanWireframe(const ConstantBufferUV2D& block, const UVRect& rect, bool culling, WirePlan2D& plan) const;
    // Whether a whole frame's wire would be the lean widened quads over the
    // wire list, so that the fill may draw the sides inside islands.
    bool WireCanGoInFill(const ConstantBufferUV2D& block, const UVRect& rect, bool culling) const;
    // The widened wire's draws, made indirect and given no instance unless
    // a line of the wire buffer is long enough to show. The lines are
    // searched again only when the gate's inputs changed since the last
    // search. False when the buffers for it could not be made (the caller
    // draws as usual).
    bool DrawGatedWire(const ConstantBufferUV2D& block, bool whole, uint32_t wholeCount,
                       const std::vector<const WireCell2D*>& visible);
    WireGateKey2D GateKey(const ConstantBufferUV2D& block) const;
    void DrawHalo(const UVRect& rect, bool culling, GLuint texture);
    // The parts of a frame, in drawing order.
    enum FramePart2D : uint32_t {
        kFramePartClear = 1u,
        kFramePartBackground = 2u,  // the background texture and the halo
        kFramePartFill = 4u,
        kFramePartOverlap = 8u,
        kFramePartWire = 16u,
        kFramePartBorders = 32u,
        kFramePartOverlays = 64u,
        kAllFrameParts = 127u,
    };
    // The frame's uniform block, storage buffers, texture and vertex streams.
    void BindFrameResources(const ConstantBufferUV2D& block, GLuint texture);
    // Draws `parts` of the frame into `target`, the fill only over `fill`,
    // the wire over `wire` (its lines) and the overlays over `overlays`
    // (their quads); returns the fill triangles drawn (the spans of the wire
    // and the overlays are left in wireSpan_ and overlaySpan_).
    uint64_t DrawFrameParts(const Render2DArgs& args, const ConstantBufferUV2D& block, GLuint texture,
                            GLuint target, uint32_t parts, TriangleWindow2D fill, TriangleWindow2D wire = {},
                            TriangleWindow2D overlays = {});
    uint64_t wireSpan_ = 0, overlaySpan_ = 0;
    // One call of a budgeted frame; false when this frame is drawn whole.
    // `content` is the frame's signature without its camera.
    bool StepBudgetedFrame(const Render2DArgs& args, const ConstantBufferUV2D& block, GLuint texture,
                           uint64_t signature, uint64_t content, uint64_t revision);
    // Whether a laid frame of `inView` triangles at this UV revision lays its
    // fill in halves over two calls.
    bool FillHalvesWanted(uint64_t inView, uint64_t revision) const;
    // The first frame of a translating move of a big view: only the still
    // and the moved triangles' words are laid, the shown image staying
    // until the next call draws the move from them (see
    // opengl_renderer_2d_shifted_move.cpp); false when this frame is drawn.
    bool LayMoveWordsAhead(const Render2DArgs& args, const ConstantBufferUV2D& block, GLuint texture);
    // The shown image is of the current geometry.
    bool ShownGeometryIsCurrent() const;
    // One call of a laid frame in two or three calls (budget_.laid).
    bool StepLaidFrame(const Render2DArgs& args, const ConstantBufferUV2D& block, GLuint texture);
    // The budgeted image complete: shown from now on.
    void ShowBackImage();
    // Whether the fill takes the lean shaded program (the centre pass's).
    bool ShadedFill(const ConstantBufferUV2D& block) const;
    // Whether a whole frame of this view leaves the drawing thread little
    // to set up: its fill laid down by the compute passes, and at most a
    // budget's worth of overlay quads. `wholeLaid`, if given, says whether
    // the fill is laid by the whole fill's pass (which may lay into the back
    // target), not with its own wire.
    // `inView`, if given, the triangles the fill's plan tests.
    bool WholeFrameIsLaid(const Render2DArgs& args, const ConstantBufferUV2D& block, bool* wholeLaid = nullptr,
                          uint64_t* inView = nullptr);
    bool EnsureBackTarget();
    void ReleaseBackTarget();
    // A colour and depth-stencil pair of the given size and its framebuffer.
    bool MakeColorTarget(int width, int height, GLuint& color, GLuint& depth, GLuint& fbo);
    // Returns the quads of both lists (edges, then markers); a window of
    // them draws that stretch.
    // With the dense selected edges laid per pixel (see SplatsSelectedEdges)
    // the whole run counts as the first quad.
    uint64_t DrawOverlays(TriangleWindow2D quads = {});
    // Whether this frame lays the selected edges per pixel, and the pass
    // that does (run before the frame's first draw where it can: the
    // software rasteriser finishes all queued rendering at a barrier).
    bool SplatsSelectedEdges() const;
    // Whether the selected run is laid per pixel where a frame draws it.
    bool SelectedRunIsDense() const;
    // The overlay's segments, listed or not.
    uint64_t OverlaySegments() const { return overlay_edge_count_ / 6 + (run_listed_ ? 0 : overlay_selected_edges_); }
    // Lists the dense run's records before the others when they are not
    // (for a frame that draws its quads); false when it cannot.
    bool RunRecordsListed();
    // Whether a transform preview leaves a big selection's sides out.
    bool SelectedSidesLeftOut() const;
    // Lays the selected run, or only its records without a selected twin.
    bool DispatchEdgeSplat(bool alone);
    // The border segments of `list` laid into border_splat_buf_, and those
    // words blended over the view (see opengl_renderer_2d_laid_borders.cpp).
    bool BordersCanBeLaid(uint64_t segments) const;
    bool LayBorders(const SinkBuffer2D& list, uint64_t segments);
    void ResolveLaidBorders();
    // Whether the whole run is laid from the triangles in view (its bits).
    bool SplatsSidesInView() const;
    void ResolveEdgeSplat();
    // The selected edges inside the laid fill's triangles, over the view's
    // rows [fromRow, toRow) counted from the bottom (all by default).
    void DrawEdgeBand(int fromRow = 0, int toRow = INT_MAX);
    // Whether the overlays draw selected edges (a transform preview of a big
    // selection leaves them out), and whether they would draw the band (the
    // dense run laid, the fill's words its own).
    bool OverlayEdgesDrawn() const;
    bool EdgeBandWanted() const;
    // Set around a laid frame's borders call: it draws the lower half of
    // the band after the borders, and the overlays' call after it draws the
    // rows above (the rows drawn ahead: in the target).
    bool band_ahead_ = false;
    int band_rows_ahead_ = 0;
    // What the pass run ahead laid: 0 nothing, 1 the records without a
    // twin, 2 the whole run.
    int splat_ready_ = 0;
    // The last frame a solver wrote the UVs into the view's buffer itself
    // (0: none yet). While one does, it waits for the frame's reads of the
    // buffer before each write (see PrepareExternalUVWrite): the selected run
    // is drawn as it was before, in budgeted windows, and laid again once it
    // stops. Iterates uploaded from the CPU (a relax on its worker, which
    // solves on a copy of its own) wait for no frame: their view is drawn as
    // any UV change is, at once where it is laid, so that the result shows
    // in the frame that takes it, not thirty frames after the last one.
    uint64_t relax_frame_ = 0;
    bool RelaxRunning() const;
    // Whether this call's fill was laid whole, and its pixels' mark and
    // number bits (the band reads them).
    bool band_frame_ = false;
    uint32_t band_mark_ = 0, band_number_mask_ = 0;
    // The quad index list for at least `vertices` overlay vertices.
    bool EnsureOverlayQuadIndices(uint32_t vertices);
    // unblended: the pass draws without blending, so stacked triangles two
    // later ones cover may be left out.
    // Returns the triangles drawn; a window takes the chunks that start in it.
    uint64_t DrawTriangles(GLuint program, const UVRect& rect, bool culling, bool count, bool unblended,
                           TriangleWindow2D window = {});
    // The shaded fill through the centre pass; false when it did not draw.
    // With `withWire` it draws the wire of the sides inside islands too: the
    // kept triangles leave their numbers in triangle_tex_ and the stencil
    // counts layers, then each pixel is shaded from its triangle, with the
    // wire where one layer lies and plain where two or more meet.
    // With `moving` (a live transform) only a dense fill laid whole is
    // served, its masked corners moved; anything else is left to the drawn
    // fill.
    bool DrawCentreFill(int width, int height, const UVRect& rect, bool culling, bool withWire,
                        bool moving, const ConstantBufferUV2D& block);
    // What the centre pass would do with a whole fill: the ranges of the
    // list it tests (each with the triangle it starts at when they are
    // counted one after another), their triangles, its part, and whether it
    // lays the triangles down itself, the dense fill by its own pass or the
    // fill with its own wire (the latter into the shown target only).
    struct CentreFillPlan2D {
        struct Range {
            uint32_t firstTriangle, start;
        };
        std::vector<Range> ranges;
        uint64_t inView = 0, part = 0;
        bool wholeLaid = false, laid = false;
        // The centre pass itself pays (dense enough, or mostly off screen);
        // without it only the laying pass serves the fill.
        bool keep = false;
    };
    // False when the pass does not serve this fill.
    bool PlanCentreFill(int width, int height, const UVRect& rect, bool culling, bool withWire,
                        CentreFillPlan2D& plan);
    void ResolveFillWire();
    void LaidCentreFill(int width, int height, size_t rangeCount, uint64_t count);
    // The shaded fill of a dense view (no wire of its own) over the bound
    // ranges' count triangles (each range starting at a whole four of
    // triangles and of elements), laid down by a compute pass by the
    // software rasteriser's rules, then shaded a pixel at a time with its
    // layers left in the stencil; false when it cannot (nothing drawn).
    // `block` is the frame's; `ranges` a hash of the ranges bound.
    bool LaidWholeFill(int width, int height, size_t rangeCount, uint64_t count, bool moving,
                       const ConstantBufferUV2D& block, uint64_t ranges);
    // Whether this renderer has the laying pass of a dense whole fill.
    bool WholeFillCanBeLaid() const;
    // Triangles a covered pixel from which the laying pass takes the fill.
    double LaidPerPixel() const { return double(limits_.laidWholePerPixel); }
    // Whether a frame under a live transform may lay its fill down so: the
    // shaded fill's case but for the transform, with the moving programs.
    bool MovingFillCanBeLaid(const ConstantBufferUV2D& block) const;
    // What a laid whole fill reads: the loop UVs, the triangles' corners,
    // whether any polygon is hidden, and the resolve program.
    struct LaidSource2D {
        GLuint uvBuffer = 0;
        uint64_t loops = 0;
        GLuint cornerBuffer = 0;
        uint64_t cornerCount = 0;
        bool anyHidden = false;
        GLuint resolve = 0;
        // Under a live transform: the masked corners moved (the loop flags
        // bound at 4 as texels too).
        bool moving = false;
        // A move's triangles laid apart (the moving pass's uLayWhich 1: the
        // still ones into `top` and `more`, the moved ones into `movedTop`
        // and `movedMore`), or all of them into `top` and `more` (0); with
        // this mark, and not resolved (no `top`: the frame's own words and
        // mark, resolved).
        uint32_t layWhich = 0;
        GLuint top = 0, more = 0, movedTop = 0, movedMore = 0;
        uint32_t mark = 0;
        // The triangles are those listed in the buffer bound at 24 (a
        // move's relaid ones), not the ranges'.
        bool listed = false;
        uint32_t listRoom = 0;
        // The resolve leaves the counts (see laid_words_key_).
        bool keepLayers = false;
        // The elements [from, count) of the ranges are laid. `unresolved`:
        // into the frame's words with a new mark, left for a later call;
        // `continued`: with the mark those words were left with, then
        // resolved (a laid fill over two calls).
        uint64_t from = 0;
        bool unresolved = false, continued = false;
    };
    bool LaidWholeFill(int width, int height, size_t rangeCount, uint64_t count, const LaidSource2D& source);
    // Shades each pixel once from the laid words bound at 19 and 20 (the
    // frame's mark, the triangle number's bits below it) and leaves the
    // layers in the stencil.
    // keepLayers 1: the counts are also kept in whole_kept_more_buf_; 2:
    // they are read from there (the words resolved again).
    void ResolveLaidWords(GLuint resolve, int width, uint32_t mark, uint32_t numberMask, int keepLayers = 0);
    // A move that only translates, on the software rasteriser: its fill's
    // words from the still and the moved triangles' words laid at its
    // first frame, the moved ones shifted by whole pixels, then resolved as
    // a laid fill's (see opengl_renderer_2d_shifted_move.cpp); false when
    // the move cannot be drawn so (the fill is then laid whole).
    bool ShiftedMoveFill(int width, int height, size_t rangeCount, uint64_t count, const ConstantBufferUV2D& block,
                         const LaidSource2D& source);
    // The import preview's fill laid down on the team (see
    // render/uv2d/laid_fill_words_2d.h), those it leaves drawn by the
    // rasteriser into the same words, then resolved; false when it cannot.
    bool LaidPreviewFill(int width, int height, const ConstantBufferUV2D& block);
    // The import preview's frame: its fill laid down whole, the overlap
    // stripes over it, into the shown target.
    void DrawImportPreviewFrame(const Render2DArgs& args, const ConstantBufferUV2D& block, GLuint target);
    // Lets go of the preview's UV, corner and flag lists (see UnwrapList).
    void UnwrapImportPreviewLists();
    // The list of the triangles the laying pass leaves to the rasteriser,
    // for a part of this many.
    bool EnsureWholeLeftList(uint64_t triangles);
    // The kept corners (fill_kept_buf_) bound as the keep pass's output and
    // the kept fill's vertices.
    void BindKeptCorners();
    // The kept corners made for at least this many triangles, and bound.
    bool EnsureKeptCorners(uint64_t triangles);
    // Makes the buffers of a whole fill of the mesh's triangles and prepares
    // this thread's heap for its binning (the first frame of a big mesh).
    void PrepareWholeFill();
    bool EnsureTriangleTarget();
    // The laid fill's two words a pixel, at zero when new, and its
    // triangles' records and tile lists for count kept triangles.
    bool EnsureLaidPixels(int width, int height, uint64_t count);
    void SetLaidLayers(GLuint program);
    bool BindMeshTexels();
    void UnbindMeshTexels();
    // The widened wire over the given ranges of the full list through the
    // compute pass's corners; false when it did not draw.
    bool DrawWireQuads(bool objectColors, GLuint lineBuffer, bool whole, uint32_t wholeCount,
                       const std::vector<const WireCell2D*>& visible, bool outerOnly = false);
    // The border pass, through the pass that keeps the quads that may reach
    // the view when there are many.
    // `buffer` holding six indices a quad for at least `quads` quads of four
    // corners, `corner` naming each quad's two triangles; `madeFor` is how
    // many it was made for.
    bool EnsureQuadIndices(SinkBuffer2D& buffer, uint64_t& madeFor, uint64_t quads, const uint32_t (&corner)[6]);
    void DrawBorders(const ConstantBufferUV2D& block, const UVRect& rect, bool culling);
    // The three passes of a keep-in-order compute program over `count`
    // elements in blocks of 64.
    void DispatchKeepPasses(GLuint program, uint64_t count);
    // One part of a list kept by the wire's or the borders' keep program
    // (the range count at location 3, the part's first element at 4).
    void DispatchKeepPart(GLuint program, size_t rangeCount, uint64_t first, uint64_t count);
    void DrawVertexList(GLuint program, GLuint vao, const SinkBuffer2D& buffer, GLsizei stride, uint32_t count);
    // Hidden-polygon mask for the border and halo builds; empty when nothing is hidden.
    void BorderHiddenMask(const SharedMesh& mesh, const SelectionState* selection);
    // Rebuilds the border quads and/or the halo from one hidden mask and one
    // segment list; each rebuilt one is no longer stale.
    void RebuildBordersAndHalo(const SharedMesh& mesh, const SelectionState* selection,
                               const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV, bool quads,
                               bool halo);
    // After a buffer update: of the layers whose `redo` flag is set, the
    // shown ones are rebuilt, the hidden ones dropped and marked stale.
    void BorderOrHaloAfterUpdate(const SharedMesh& mesh, const SelectionState* selection,
                                 const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV,
                                 bool buildBorderQuads, bool redoQuads, bool buildHalo, bool redoHalo);

    OpenGLContext* ctx_ = nullptr;
    OpenGLShaders2D shaders_;
    // A mesh read but not yet taken in, drawn from its own UVs and the
    // lists made for it (kept, with their buffers, for the next import).
    struct ImportPreviewState2D {
        bool active = false;
        ImportPreviewLists2D lists;
        uint64_t loops = 0;
        SinkBuffer2D uvs, corners, flags;
        bool uvsWrapped = false, cornersWrapped = false, flagsWrapped = false;
        const float* uvData = nullptr;
        // The laid words, their buffers, those left to the rasteriser.
        FreshArray<uint32_t> top, more;
        SinkBuffer2D topBuf, moreBuf;
        bool topWrapped = false, moreWrapped = false;
        std::vector<uint32_t> left;
        // Counts previews shown, for the frame's skip test.
        uint64_t generation = 0, drawnGeneration = 0;
        uint64_t drawnSignature = 0;
        bool primed = false;
    } import_preview_;
    GLuint ubo_ = 0;
    GLuint vao_main_ = 0, vao_empty_ = 0, vao_kept_ = 0, vao_wire_quad_ = 0, vao_border_ = 0, vao_halo_ = 0,
           vao_overlay_edge_ = 0, vao_overlay_marker_ = 0;

    GLuint color_tex_ = 0, depth_tex_ = 0, fbo_ = 0, halo_tex_ = 0, halo_fbo_ = 0;
    int width_ = 0, height_ = 0;
    bool rt_dirty_ = true, cache_valid_ = false, rendered_ = false;
    uint64_t last_signature_ = 0, last_revision_ = 0;
    // The target the passes draw into: the shown one, or the back one of a
    // budgeted frame, which becomes the shown one when it is complete.
    GLuint draw_fbo_ = 0;
    GLuint back_color_tex_ = 0, back_depth_tex_ = 0, back_fbo_ = 0;
    // Where the shown image was drawn from.
    struct ShownView2D {
        bool valid = false;
        float panX = 0, panY = 0, zoom = 0;
        int width = 0, height = 0;
        bool operator==(const ShownView2D&) const = default;
    } shown_;
    struct BudgetedFrame2D {
        bool active = false;
        uint64_t signature = 0, revision = 0, content = 0;
        ShownView2D view;       // the camera it is drawn from
        int stage = 0;          // 0 start, 1 fill, 2 overlap and wire, 3 borders (laid: drawn), overlays
                                // (laid: 4 drawn whole, shown by the next call)
        uint64_t next = 0;      // the stage's next triangle or line
        uint32_t calls = 0;     // taken so far
        uint32_t restarts = 0;  // content changes before it was whole
        bool overlays = false;  // stage 3 has begun its overlays
        bool laid = false;      // a laid frame in two calls (fill, then borders and overlays)
        bool halves = false;    // its fill laid over two calls (stage 1: the rest of it)
    } budget_;
    uint64_t frame_budget_ = 0;
    // The geometry (positions and polygons) of the shown image: another mesh
    // is drawn at once, not behind the image of the last one.
    SharedMeshSignature shown_geometry_{};

    std::shared_ptr<OpenGLSharedMeshGpu> shared_;
    SharedMeshSignature signature_{};
    bool have_signature_ = false;
    uint32_t tri_count_ = 0, index_count_ = 0, loop_count_ = 0, poly_count_ = 0;
    std::vector<uint32_t> first_loops_, first_tri_;

    SinkBuffer2D loop_flags_buf_, packed_buf_, object_colors_buf_, wire_buf_, decimated_buf_;
    SinkBuffer2D wire_gate_buf_, wire_commands_buf_;
    // The centre pass: block marks and offsets, kept corners, the draw.
    SinkBuffer2D fill_blocks_buf_, fill_ranges_buf_, fill_kept_buf_, fill_command_buf_;
    // The fill's own wire: the loop side words (see render/uv2d/wire_sides_2d.h,
    // current with the last rebuild when wire_sides_ok_), each kept
    // triangle's record (window corners, sides, flags), and the target of
    // the triangle numbers per pixel (its size in triangle_w_ x triangle_h_).
    FreshArray<uint32_t> wire_sides_;
    bool wire_sides_ok_ = false;
    SinkBuffer2D wire_sides_buf_, kept_sides_buf_;
    SinkBuffer2D laid_top_buf_, laid_more_buf_, laid_corners_buf_, laid_tiles_buf_, laid_layers_buf_;
    // The dense whole fill's two words a pixel (as laid_top_buf_ and
    // laid_more_buf_, with the triangle's own number in the low
    // whole_number_bits_ bits), its frame's mark.
    SinkBuffer2D whole_top_buf_, whole_more_buf_;
    // A translating move's kept words (still, moved), the list of the
    // triangles each frame lays anew (count first), and what the words were
    // laid from: the shared entry, its UVs, the loop flags' writes, the
    // view, the move's translation then and the number bits. `refused`
    // holds a key whose words could not serve (too many to lay anew), so
    // that the move's later frames do not lay them again.
    struct ShiftedMoveKey2D {
        const void* entry = nullptr;
        uint64_t revision = 0, inputs = 0, corners = 0, count = 0;
        int32_t width = 0, height = 0;
        float zoom = 0.0f, offset[2] = {0.0f, 0.0f};
        uint32_t flagMask = 0, bits = 0;
        bool operator==(const ShiftedMoveKey2D&) const = default;
    };
    struct ShiftedMove2D {
        bool valid = false, refused = false;
        ShiftedMoveKey2D key;
        float at[2] = {0.0f, 0.0f};
        uint32_t relaid = 0;
    };
    ShiftedMove2D shifted_move_;
    // LayMoveWordsAhead's call runs (only the words are laid), and whether
    // it laid them; set from such a call until the next draws the move.
    bool lay_words_only_ = false, words_laid_ahead_ = false, move_words_ahead_ = false;
    // What the dense whole fill's words (whole_top_buf_, whole_more_buf_)
    // were last laid from when no transform moved them: the shared entry,
    // its UVs, the hidden polygons' changes, the triangles and ranges laid,
    // the view. A frame whose fill would be laid from the same (a change of
    // the selection alone: Select All, a box's release) resolves those
    // words again instead of laying a million triangles down anew: the
    // words hold each pixel's triangle, whose flags the resolve reads now.
    struct LaidWordsKey2D {
        const void* entry = nullptr;
        uint64_t revision = 0, hidden = 0, corners = 0, count = 0, ranges = 0;
        int32_t width = 0, height = 0;
        float zoom = 0.0f, offset[2] = {0.0f, 0.0f};
        uint32_t bits = 0;
        bool operator==(const LaidWordsKey2D&) const = default;
    };
    LaidWordsKey2D laid_words_key_;
    bool laid_words_kept_ = false;
    // A laid fill over two calls: which part this call lays (0: all, 1:
    // the first half, unresolved; 2: the rest), and what the first left:
    // whether it laid its half (not: the fill was drawn whole), where the
    // rest starts, the count of all, and the words' key once they are whole.
    int laid_half_ = 0;
    bool half_laid_ = false;
    uint64_t half_at_ = 0, half_count_ = 0;
    LaidWordsKey2D half_key_;
    // The counts of those words, as their resolve found them.
    SinkBuffer2D whole_kept_more_buf_;
    // Counts the rebuilds of hidden_mask_ that may have changed it.
    uint64_t hidden_generation_ = 0;
    SinkBuffer2D shift_still_top_, shift_still_more_, shift_moved_top_, shift_moved_more_, shift_relaid_buf_;
    // Those four words as the join of a shifted frame fetches them.
    GLuint shift_word_tex_[4] = {0, 0, 0, 0};
    // The count and numbers of the triangles the laying pass leaves to the
    // rasteriser.
    SinkBuffer2D whole_left_buf_;
    uint32_t whole_mark_ = 0, whole_number_bits_ = 0;
    // The loop UVs and the triangles' corners as the laying passes and the
    // centre pass fetch them (views of the shared mesh's buffers).
    GLuint whole_uv_tex_ = 0, whole_corner_tex_ = 0, whole_corner4_tex_ = 0;
    // The loop flags as the moving laying pass fetches them.
    GLuint whole_flags_tex_ = 0;
    // The loop flags, wire side words and packed attributes, and the wire
    // list the wire's pass tests, as the passes fetch them.
    GLuint mesh_texels_[3] = {0, 0, 0};
    GLuint wire_list_tex_ = 0;
    GLuint triangle_tex_ = 0;
    // The mark of the last frame whose fill the centre pass laid down.
    uint32_t laid_mark_ = 0;
    // Whether this frame's fill was laid down, and its words' size (see
    // SetLaidLayers).
    bool laid_frame_ = false;
    int laid_width_ = 0, laid_height_ = 0;
    // The kept triangles' records, their corners on the rasteriser's grid
    // and the tiles' lists as buffer textures, for the laid fill's walk.
    GLuint laid_views_[3] = {0, 0, 0};
    // The context draws with the software rasteriser whose coverage rules
    // the centre pass follows when it lays the fill down itself.
    bool software_raster_ = false;
    int triangle_w_ = 0, triangle_h_ = 0;
    // The widened wire's pass: the drawn ranges, the corners, the quads'
    // index list, the draw; the kept border quads and their draw. Block marks
    // share fill_blocks_buf_.
    SinkBuffer2D wire_ranges_buf_, wire_quads_buf_, wire_quad_index_buf_, wire_quads_command_buf_;
    SinkBuffer2D border_kept_buf_, border_ranges_buf_, border_command_buf_;
    // The kept border quads' corners as their two triangles: 4k + 0, 1, 2,
    // 0, 2, 3 for quad k, as many quads as the list was made for.
    SinkBuffer2D border_index_buf_;
    uint64_t border_index_quads_ = 0;
    uint64_t wire_quad_index_lines_ = 0;
    // While keep_ahead_ is set, DrawWireframe and DrawBorders run only
    // their keep passes, before the frame's first draw: the software
    // rasteriser ends every barrier by finishing all rendering queued, so
    // a pass run between draws waits for them. Each pass run ahead records
    // what it kept, and its draw takes that only when asked for the same.
    struct KeptAhead2D {
        bool valid = false;
        GLuint list = 0;
        bool outerOnly = false;
        uint64_t count = 0;
        std::vector<uint32_t> ranges;
    };
    bool keep_ahead_ = false;
    KeptAhead2D wire_ahead_, border_ahead_;
    // Writes to the loop flag and wire buffers, for the gate's key; the key
    // of the answer held in wire_gate_buf_, while it holds one.
    uint64_t gate_inputs_ = 0, gate_searches_ = 0;
    WireGateKey2D gate_key_{};
    bool gate_answer_held_ = false;
    uint64_t geometry_capacity_loops_ = 0;
    std::vector<float> loop_flags_;
    std::vector<uint32_t> packed_;
    std::vector<uint8_t> hidden_mask_;
    std::vector<int32_t> poly_object_;
    std::vector<float> object_colors_;
    uint32_t object_color_count_ = 0;
    bool loop_flags_dirty_ = false, packed_dirty_ = false, chunk_bounds_stale_ = false;
    bool border_stale_ = true, halo_stale_ = true;

    std::vector<BorderSegment2D> segments_, halo_segments_;
    BorderJoinScratch2D join_scratch_;
    std::vector<uint8_t> border_mask_;
    std::vector<BorderQuadVertex> border_verts_;
    std::vector<HaloSegOut2D> halo_entries_;
    std::vector<HaloVertex> halo_verts_;
    SinkBuffer2D border_buf_, halo_buf_;
    uint32_t border_count_ = 0, halo_count_ = 0;
    // The border quads without those under kStackedBorderLayers exact copies,
    // drawn while the UVs they were made from stand; none when all are drawn.
    std::vector<uint32_t> border_stack_kept_;
    std::vector<BorderQuadVertex> border_stack_verts_;
    // Both lists' segments in groups with their UV boxes (refreshed with the
    // triangle chunks' and whenever a list is made), and the runs of them
    // near a frame's view.
    std::vector<UVGroupBounds> border_groups_, border_stack_groups_, border_runs_;
    SinkBuffer2D border_stack_buf_;
    uint32_t border_stack_count_ = 0;
    // The same for the wire's lines: the index pairs left.
    std::vector<uint32_t> wire_stack_;
    SinkBuffer2D wire_stack_buf_;
    uint32_t wire_stack_count_ = 0;

    OverlayEdgeList overlay_edges_;
    std::vector<OverlayMarkerVertex> overlay_markers_;
    OverlayDedup2D overlay_dedup_;
    SinkBuffer2D overlay_edge_buf_, overlay_marker_buf_;
    uint32_t overlay_edge_count_ = 0, overlay_marker_count_ = 0;
    SinkBuffer2D overlay_quad_index_buf_;
    uint32_t overlay_quad_index_count_ = 0;
    // The records of the selected edges (the list's first ones, one colour)
    // and the word a pixel they are laid into.
    uint64_t overlay_selected_edges_ = 0;
    uint32_t overlay_selected_color_ = 0;
    // Whether the list holds the run's records: a dense run drawn from its
    // bits leaves them out until a frame draws its quads.
    bool run_listed_ = true;
    SinkBuffer2D splat_buf_;
    // The laid borders' words (the borders', then the holes'), the texture
    // their pass reads the corners through, and whether this frame's were
    // laid before its first draw.
    SinkBuffer2D border_splat_buf_;
    GLuint border_corner_tex_ = 0;
    bool borders_laid_ahead_ = false;
    // The view's rectangle widened by a capsule, and whether the groups' boxes
    // hold, for the run laid from the triangles in view; their ranges.
    UVRect splat_rect_{};
    bool splat_culling_ = false;
    std::vector<TriChunk2D> splat_runs_;
    std::vector<CentreFillPlan2D::Range> splat_ranges_;
    SinkBuffer2D splat_ranges_buf_;
    GLuint overlay_edge_tex_ = 0;
    // The selected run as the fill draws it (see
    // render/uv2d/selected_side_bits_2d.h), current when band_ready_.
    std::vector<uint32_t> band_bits_;
    // The twin-on-end bits of every loop, made ahead for the selection
    // changes of a big mesh drawn by a software rasteriser (the band's
    // only user); twin_revision_ is the shared UV revision they were
    // started at, twin_seen_ the one the last idle frame saw (a start waits
    // for one frame without a change), twin_stale_ set when a selection
    // change found them not matching the UVs. frame_busy_: an update ran
    // since the last idle frame.
    TwinOnEndBits2D twin_bits_;
    uint64_t twin_revision_ = 0, twin_seen_ = 0;
    bool twin_stale_ = false, frame_busy_ = false;
    OverlayEdgeList overlay_alone_;
    SinkBuffer2D band_bits_buf_, overlay_alone_buf_;
    GLuint band_bits_tex_ = 0;
    bool band_ready_ = false;

    std::vector<TriChunk2D> chunks_;
    // The groups of kTrianglesPerFineGroup2D triangles a frame culls by, and
    // the runs of those a frame sees (kept to reuse their memory).
    std::vector<TriChunk2D> fine_groups_, visible_runs_;
    // The fill's runs without exactly stacked triangles, kept while the
    // layout's areas say it may stack; empty when the whole list is drawn.
    std::vector<TriChunk2D> stack_runs_;
    bool stack_gate_ = false;
    std::vector<WireCell2D> cells_;
    FreshArray<uint32_t> wire_;
    std::vector<uint32_t> decimated_;
    // The lists that are their buffers' storage (see StoreList).
    bool wire_wrapped_ = false, decimated_wrapped_ = false, wire_sides_wrapped_ = false;
    bool loop_flags_wrapped_ = false, packed_wrapped_ = false;
    // The view's queued commands that may read those lists.
    MirrorReads2D mirror_reads_;
    uint64_t context_waits_ = 0;
    uint32_t wire_count_ = 0, decimated_count_ = 0;
    SharedMeshSignature wire_signature_{};
    bool have_wire_signature_ = false;

    IslandTiles2D tiles_;
    int flipped_count_ = 0, out_of_tile_count_ = 0;
    UVScaleMetrics2D metrics_;
    // The geometry the scale metrics' sample edges were picked from: its
    // topology revision (one per geometry in the process) and counts; a
    // revision of 0 names none.
    struct ScaleSampleSource2D {
        uint64_t topologyRevision = 0, polys = 0, loops = 0, firstLoops = 0;
        bool operator==(const ScaleSampleSource2D&) const = default;
    };
    ScaleSampleSource2D ScaleSampleSourceOf(const SharedMesh& mesh) const;
    ScaleSampleSource2D metrics_source_{};

    TransformPreview2D preview_;
    std::vector<uint32_t> masked_loops_;
    bool mask_applied_ = false;
    // The mask's bits are taken off a frame after the preview ends (see
    // ClearTransformMask): pending since the frame counted here.
    bool mask_clear_pending_ = false;
    // Whether some loop flag may carry the mask bit (set with a mask, until
    // its bits are taken off or the flags are written anew).
    bool mask_bits_ = false;
    uint64_t mask_clear_frame_ = 0;
    void FinishTransformMaskClear();

    GLuint custom_tex_ = 0, checker_tex_ = 0;
    uint32_t custom_w_ = 0, custom_h_ = 0;
    std::string custom_name_;
    bool checker_failed_ = false;

    uintptr_t prepare_sync_ = 0;
    bool interop_refusal_logged_ = false;
    uint64_t uv_uploads_ = 0;
    float* uv_write_ = nullptr;  // the UV buffer while lent by BeginUVWrite
    FrameStats2D stats_;
    WireLimits limits_;
    bool build_alongside_allowed_ = true;
    // Every UV change and every build here counts one up; a build beside
    // carries the count it started at and is taken only while it stands.
    std::unique_ptr<SpatialChunksBeside2D> chunks_beside_;
    SpatialChunks2D chunks_taken_;
    uint64_t chunks_serial_ = 0;
    // An UpdateUVsOnly asked for a build while one ran.
    bool chunks_wanted_ = false;
    uint64_t chunks_beside_min_loops_ = kChunksBesideMinLoops;
};

}  // namespace vesk_uv::render
