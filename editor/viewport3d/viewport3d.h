#pragma once
// The 3D viewport of the editor: the mesh shown, its orbit camera, the 3D
// renderer it draws with, the links to the shared selection, the UV editor
// and the settings, and the per-view interaction and cache state of the
// "3D Viewport" window. One plain class; the shell makes one per 3D view.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/base/narrow_team.h"
#include "core/history/selection_undo_snapshot.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/camera3d.h"
#include "editor/display_scale.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "render/renderer_3d.h"

class SelectionState;
class UVCanvas;
namespace vesk_uv {
struct AppSettings;
namespace render {
class IRenderer;
}  // namespace render
namespace io {
struct MaterialAsset;
}  // namespace io
}  // namespace vesk_uv

// What the screen-space caches were built for; any change rebuilds them.
struct Viewport3DCacheKey {
    float yaw = 0.0f;
    float pitch = 0.0f;
    float distance = 0.0f;
    float targetX = 0.0f;
    float targetY = 0.0f;
    float targetZ = 0.0f;
    float originX = 0.0f;
    float originY = 0.0f;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t meshId = 0;
    uint32_t polyCount = 0;
    uint32_t vertCount = 0;
    uint64_t hiddenVersion = 0;
    bool xRay = false;
    bool operator==(const Viewport3DCacheKey&) const = default;
};

// One picking ray through a screen point and what it hit first.
struct Viewport3DPickRay {
    bool hit = false;
    float t = 0.0f;
    int poly = -1;
    int vertex = -1;  // the hit polygon's corner nearest the hit point
    int edgeA = -1;
    int edgeB = -1;
};

// Axis-aligned box that only grows by finite points.
struct Viewport3DBox {
    float min[3] = {1e9f, 1e9f, 1e9f};
    float max[3] = {-1e9f, -1e9f, -1e9f};
    bool any = false;
    void Add(const float* p);
    void Add(const Viewport3DBox& b);
    float MaxExtent() const;
};

// The box of the first n points of pos (3 floats each), leaving out those
// whose hidden[i] is set when hidden is given; large counts are split over
// a few threads, the parts' boxes joined (the same box at any count).
Viewport3DBox BoxOfPoints(const float* pos, size_t n, const uint8_t* hidden = nullptr);

// Per-polygon and per-vertex hidden flags of `m` under `selection`'s hidden
// polygons (none when null) and its objects' visibility; false when nothing
// is hidden.
bool BuildVisibilityMasks(const SharedMesh& m, const SelectionState* selection, std::vector<uint8_t>& polyHidden,
                          std::vector<uint8_t>& vertHidden);
// Box of the vertices of `m` not hidden so; `all` (the box of every vertex,
// computed when null) when none is visible.
Viewport3DBox VisibleVertexBox(const SharedMesh& m, const SelectionState* selection,
                               const Viewport3DBox* all = nullptr);

// Floor grid spacing for a camera distance: coarser as the camera backs off.
float Viewport3DGridStep(float cameraDistance);
// Screen position of every vertex for one camera: valid[i] = 1 where vertex i
// lies in front of the camera. Both vectors must already hold V entries with
// valid zeroed; threads <= 0 uses the view's default team.
void ProjectVerticesToScreen(const std::vector<float>& positions, uint32_t V, const Mat4& viewProj,
                             ImVec2 origin, int width, int height, std::vector<ImVec2>& screen,
                             std::vector<uint8_t>& valid, int threads);
// The view's OpenMP loops run beside a solver job's team: keep them small.
constexpr int kViewport3DMaxThreads = 4;
// Runs a view loop of `threads` threads (`parallel`: whether it opens a
// team) where its narrow team leaves the UI thread's own team whole: on
// the view's kept team where the UI thread keeps its team's size
// (core/base/narrow_team.h), here otherwise.
template <class Loop>
void RunViewLoop(int threads, bool parallel, Loop&& loop) {
    if (parallel)
        vesk_uv::RunNarrow(threads, loop);
    else
        loop();
}

class Viewport3D final : public LinkedView3D {
public:
    explicit Viewport3D(std::shared_ptr<SharedMesh> mesh);
    ~Viewport3D();
    Viewport3D(const Viewport3D&) = delete;
    Viewport3D& operator=(const Viewport3D&) = delete;
    Viewport3D(Viewport3D&&) = delete;
    Viewport3D& operator=(Viewport3D&&) = delete;

    bool Init(vesk_uv::render::IRenderer* context);
    void Cleanup();
    void UpdateMesh(const SharedMesh& mesh, bool keepView);
    // Shows `mesh`, read but not yet taken by the scene, framed as FrameAll
    // will frame it after the intake, from the next frame until UpdateMesh
    // or ClearImportPreview. `mesh` stays alive and unchanged until then.
    // False: this view can not show it (nothing changed; the scene then
    // takes the mesh at once).
    bool ShowImportPreview(const SharedMesh& mesh);
    void ClearImportPreview();
    bool ImportPreviewShown() const { return previewMesh != nullptr && renderer && renderer->ImportPreviewShown(); }
    // The camera FrameAll gives `mesh` once the scene holds it: the scene's
    // bounds from all its points, the focus on the visible ones; false when
    // it has no finite position.
    static bool FramingFor(const SharedMesh& mesh, Camera3D& camera);
    // Starts what a big preview draws with (the 3D renderer's lanes and
    // their heap) in the background: a caller about to read a big mesh
    // calls it first, so that the preview does not wait for them.
    void PrepareForBigImport(uint64_t triangles);
    void SetUVCanvas(UVCanvas* canvas);
    // The main loop keeps frames busy while this holds (no idle throttling).
    bool IsInteractiveDragActive() const;
    // A change of a big mesh is being drawn over several frames (the view
    // drew in the last frame, so it goes on drawing).
    bool ImageInProgress() const override;
    // About this many triangles a frame draw a change seen from the same
    // camera (llvmpipe sets up triangles on the calling thread: about 20 ms).
    static constexpr uint64_t kFrameTriangleBudget = 250000;
    int renderedFrame = -1;
    // The last frame whose image waited for the UV view's (WaitsForUVViewImage),
    // and how many frames in a row up to it waited, kMostUVViewWaits at most.
    int waitedForUVViewFrame = -1;
    int uvViewWaits = 0;
    static constexpr int kMostUVViewWaits = 3;
    // Whether this frame's image waits for the next because the UV view drew
    // its own in it (a big mesh on a renderer with a frame budget), at a
    // view of `width` x `height` in frame `frame`.
    bool WaitsForUVViewImage(int width, int height, int frame) const;
    // 0 Textured + Normal, 1 UV Checker, 2 Stretch Heatmap, 3 Solid
    // Wireframe; -1 while the Texel or Winding overlay shows, which no
    // preset looks like (it hides the textures the first two name).
    int GetShadingPreset() const;
    void SetShadingPreset(int preset);
    static const char* ShadingPresetName(int preset);
    // What the preset combo reads: the preset, or the overlay shown instead.
    const char* ShadingPresetLabel() const;

    // Keeping the view in step with the UV editor.
    void UpdateSeamsOnly(const SharedMesh& mesh) override;
    // Deferred to the next frame while the editor still rebuilds its 2D
    // buffers; SyncUVMetricsNow does the work at once.
    void UpdateUVMetrics(bool uvsChanged) override;
    void SyncUVMetricsNow(bool uvsChanged);
    void SyncUVSetsFromMesh(const SharedMesh& mesh) override;
    void SyncUVsAndSeamsOnly(const SharedMesh& mesh, bool withUVs) override;
    void SyncObjectVisibility(const SharedMesh& mesh) override;
    void UpdateBordersVisuals() override;
    // A big mesh's selection reaches the renderer in the view's next frame
    // (ApplySelectionVisuals): the frame of the change already holds the
    // selection's own work and the UV editor's buffers for it.
    void UpdateSelectionVisuals() override;
    // The renderer takes the selection now when a change waits.
    void ApplySelectionVisuals();
    bool SelectionVisualsPending() const { return selectionVisualsPendingFrame >= 0; }
    void ClearLiveWirePreviewState() override;
    // Drops the live-wire path (its edges deselected) and both views' previews.
    void CancelLiveWire();
    // Backspace of the live wire: false when there is no waypoint to take back.
    bool UndoLastLiveWirePoint();
    // Escape of the main loop: ends a marquee, lasso or live-wire path; true
    // when something was cancelled (or this frame's Escape already acted).
    bool CancelActiveInteraction();
    void SwitchUVChannel(uint32_t uvSetIndex);
    vesk_uv::render::IRenderer3D* Renderer3D() const override { return renderer.get(); }
    void SetOverlayMode(int32_t mode) override { overlayMode = mode; }
    void MarkUVMetricsDirty() override { uvMetricsDirty = true; }
    void ClearFocusHighlight(bool stopFlight) override;
    // The canvas's overlay when the settings tie the two views, else our own.
    int EffectiveOverlay() const;

    // The "3D Viewport" window for one frame; open may be null.
    void Render(bool* open, const char* title);

    // Materials of the last import, handed to the renderer.
    void ApplyMaterialAsset(const vesk_uv::io::MaterialAsset* material);
    void ApplyMaterialAssets(const std::vector<vesk_uv::io::MaterialAsset>& materials, std::string* status);
    void ClearMaterialTextures();
    void RecomputeAndUploadTangents();

    // Camera framing.
    void FrameAll();
    void FrameSelected();
    void CenterOrbitOnMesh();
    void FocusOnFace(uint32_t poly, float seconds) override;
    // One frame of the fly-to started by FocusOnFace.
    void StepFlyTo(float dt);
    // The camera part of one frame's input: the drag button, mouse drags
    // (drawn window, hovered or not), and the wheel and keys (hovered only).
    // bindingCapture: the settings window is recording a binding.
    void HandleCameraInput(bool hovered, bool textFocus, bool bindingCapture, int viewportHeight);

    bool WasRenderedThisFrame() const { return renderer && renderer->WasRenderedThisFrame(); }
    // A new big mesh's first image: the shell draws this view before the
    // others with its surface left to the renderer's threads (deferred),
    // and completes it with FinishImage once the others are drawn (a
    // changed selection's image may stay in flight into the next frames:
    // IRenderer3D::EndFrameImages).
    bool NewBigImageNext() const { return renderer && renderer->NewBigImageNext(); }
    void SetDeferredImage(bool on) {
        if (renderer) renderer->SetDeferredImages(on);
    }
    void FinishImage() {
        if (renderer) renderer->EndFrameImages();
    }
    // Asks the shell for one more 3D view on this mesh (read and cleared by
    // the frame loop).
    bool duplicateRequested = false;

    // The window's content scale, set by the shell (1 when unknown).
    float windowDpiScale = 1.0f;
    // The image item had the pointer in the last drawn frame. A pointer
    // resting on the image asks for no frames (moving it sends events), so
    // the frame loop does not count this item as a hovered widget.
    bool canvasHovered = false;
    // This frame's image rectangle, camera matrix and display scale.
    ImVec2 frameOrigin{0.0f, 0.0f};
    int frameWidth = 50;
    int frameHeight = 50;
    Mat4 frameViewProj = Mat4::Identity();
    float frameDisplayScale = 1.0f;
    bool normalMapLoadedThisFrame = false;
    ImVec2 normalMapPopupAnchor{0.0f, 0.0f};
    bool interactionActive = false;
    ImVec2 toolbarMin{0.0f, 0.0f};
    ImVec2 toolbarMax{0.0f, 0.0f};
    bool toolbarRectValid = false;
    // The toolbar's UV set names and the hash of the names they came from.
    std::vector<std::string> uvSetNames;
    uint64_t uvSetNamesHash = 0;
    bool uvMetricsDirty = false;
    // The frame whose selection change waits for the renderer (-1: none),
    // and the meshes from which a change waits (in corners; smaller ones
    // are taken at once).
    int selectionVisualsPendingFrame = -1;
    // Whether the selection the renderer holds shows its selected vertices' dots.
    bool heldSelectedVertexDots = false;
    uint32_t selectionWaitCorners = 262144;
    bool switchingUVChannel = false;
    Camera3D camera;
    vesk_uv::render::IRenderer* graphicsContext = nullptr;
    std::unique_ptr<vesk_uv::render::IRenderer3D> renderer;
    std::shared_ptr<SharedMesh> mesh;
    // The mesh of the import preview shown, not the view's own (see ShowImportPreview).
    const SharedMesh* previewMesh = nullptr;
    uint32_t lastMeshId = 0xFFFFFFFFu;
    uint32_t lastVertexCount = 0;
    uint32_t lastLoopCount = 0;
    uint32_t lastPolyCount = 0;
    uint32_t lastEdgeCount = 0;
    const MeshTopology3D* lastTopology = nullptr;
    uint64_t lastUVSetRevision = ~uint64_t{0};
    SelectionState* selection = nullptr;
    UVCanvas* canvas = nullptr;
    vesk_uv::AppSettings* settings = nullptr;
    vesk_uv::render::ShadingMode shadingMode = vesk_uv::render::ShadingMode::Shaded;
    int32_t overlayMode = 0;
    int32_t lastEffectiveOverlay = 0;
    bool xRay = false;
    bool showSeams = true;
    bool boxSelecting = false;
    ImVec2 boxStart{0.0f, 0.0f};
    bool selectionDragStarted = false;
    bool cameraLeftDrag = false;
    bool clickConsumed = false;
    ImVec2 pressPos{0.0f, 0.0f};
    bool lassoSelecting = false;
    std::vector<ImVec2> lassoPoints;
    std::vector<uint32_t> liveWireHoverPathEdges;
    std::vector<uint32_t> liveWireHoverPathVerts;
    int32_t liveWireDragWaypoint = -1;
    int32_t liveWireHoverWaypoint = -1;
    int32_t liveWireInsertVertex = -1;
    int32_t liveWireInsertLink = -1;
    int32_t liveWirePressedWaypoint = -1;
    double liveWirePressTime = 0.0;
    bool liveWireEditWaypoints = false;
    bool escapeConsumed = false;
    std::vector<uint32_t> angleGroupPolys;
    int32_t angleGroupSeed = -1;
    float angleGroupAngle = -1.0f;
    int32_t angleGroupFillGaps = -1;
    int32_t hoverEdge = -1;
    int32_t hoverVertex = -1;
    std::vector<uint32_t> pathPreviewEdges;
    std::vector<uint32_t> pathPreviewFaces;
    int32_t pathPreviewEdgeTarget = -1;
    int32_t pathPreviewFaceTarget = -1;
    int32_t hoverFace = -1;
    bool snapValid = false;
    Vec3 snapPoint{0.0f, 0.0f, 0.0f};
    ImVec2 snapScreenPos{0.0f, 0.0f};
    bool snapIsSeamEnd = false;
    std::vector<ImVec2> projectedVerts;
    std::vector<uint8_t> projectedVertValid;
    std::vector<float> tangentScratch;
    std::vector<float> occlusionDepth;
    std::vector<uint8_t> polyFrontFacing;
    SelectionUndoSnapshot pendingSelectionStep;
    bool pendingSelectionStepValid = false;
    int32_t cameraDragButton = -1;
    bool rightButtonCameraUsed = false;
    bool rightClickConsumed = false;
    bool liveWireLinesUploaded = false;
    // What the renderer holds of the live wire, so a resting wire sends nothing.
    bool liveWireSentValid = false;
    std::vector<uint32_t> liveWireSentConfirmed;
    std::vector<uint32_t> liveWireSentPreview;
    uint64_t liveWireSentVisibility = 0;
    std::vector<uint8_t> hiddenPolyMask;
    std::vector<uint8_t> hiddenVertMask;
    bool hiddenMaskActive = false;
    uint64_t hiddenMaskVersion = 0;
    uint32_t hiddenMaskMeshId = 0xFFFFFFFFu;
    uint32_t hiddenMaskPolyCount = 0;
    uint32_t hiddenMaskVertCount = 0;
    Viewport3DCacheKey projectionKey;
    Viewport3DCacheKey occlusionKey;
    bool projectionDirty = true;
    bool occlusionDirty = true;
    bool flyActive = false;
    float flyElapsed = 0.0f;
    float flyDuration = 0.28f;
    Vec3 flyFromTarget{0.0f, 0.0f, 0.0f};
    Vec3 flyToTarget{0.0f, 0.0f, 0.0f};
    float flyFromDistance = 3.5f;
    float flyToDistance = 3.5f;
    int32_t highlightFace = -1;
    float highlightRemaining = 0.0f;
    float highlightDuration = 2.5f;

    // --- picking (valid inside a frame, after the image was laid out) -------
    // More vertices than this: no projection cache, no occlusion grid.
    static constexpr uint32_t kLargeMeshVerts = 60000;
    // Hidden masks, projection cache and occlusion grid for this frame; they
    // are rebuilt only when picking is needed and their key changed.
    void PreparePickingCaches(bool pickingNeeded, int threads = 0);
    bool IsPointUnoccluded(const Vec3& p) const;
    bool IsVertexVisible(uint32_t v, const Vec3& p) const;
    bool IsEdgeVisible(uint32_t a, uint32_t b) const;
    bool IsPolyFrontFacing(uint32_t poly) const;
    // Vertex within 15 px, edge within 14 px, or -1; hitPoly gets the polygon
    // under the cursor (or -1).
    int32_t PickVertexAt(ImVec2 mouse, int32_t* hitPoly);
    int32_t PickEdgeAt(ImVec2 mouse, int32_t* hitPoly, bool scanAll);
    bool PickSeamSnap(ImVec2 point, bool alongEdges, uint32_t& vertex, Vec3& worldPoint, ImVec2& screenPoint,
                      bool& isSeamEnd);
    // What the hover pass found under the mouse this frame.
    void RunHoverPass(bool hovered);
    bool CastPickRay(ImVec2 mouse, float& t, int& poly, int& vertex, int& edgeA, int& edgeB) const;
    Viewport3DPickRay CastPickRay(ImVec2 mouse) const;
    // The same picks on a ray the caller already cast through `mouse`.
    int32_t PickVertexWithRay(ImVec2 mouse, const Viewport3DPickRay& ray);
    int32_t PickEdgeWithRay(ImVec2 mouse, const Viewport3DPickRay& ray, bool scanAll);
    // Another surface lies on the eye's ray before vertex v at p.
    bool EyeRayHidesVertex(uint32_t v, const Vec3& p, const Vec3& eye) const;
    bool VertexPosition(uint32_t v, Vec3& out) const;
    bool ProjectPoint(const Vec3& p, ImVec2& screen, float& depth) const;
    bool ProjectionCacheComplete() const;
    // Cache builds so far (tests check that unchanged keys rebuild nothing).
    uint64_t projectionBuilds = 0;
    uint64_t occlusionBuilds = 0;
    int32_t frameSnapVertex = -1;
    ImVec2 frameMouse{0.0f, 0.0f};
    bool frameHovered = false;
    // The left press that the current gesture started from was over the image.
    bool leftPressInImage = false;

    // Visibility filters of the marquee, lasso and brush.
    void FilterVisibleVertices(std::vector<uint32_t>& list, uint64_t cap, int threads = 0);
    bool IsPolygonVisible(uint32_t poly, const Vec3& centroid, uint32_t firstCorner) const;
    void RemoveBackFacingPolys(std::vector<uint32_t>& list) const;
    bool VertexToScreen(uint32_t v, ImVec2& out) const;
    // Exact eye rays cast by the last FilterVisibleVertices.
    uint64_t lastFilterRays = 0;
    // Brush gathering lists, kept between frames for their capacity.
    std::vector<uint32_t> brushScratch;
    std::vector<uint32_t> brushPolyScratch;

    // The latest synchronisation calls by operation name, oldest first; a
    // short trace (bounded) for checking the editor's side of the protocol.
    std::vector<std::string> call_log;

private:
    struct ToolbarResult {
        ImVec2 start{0.0f, 0.0f};
        int effectiveOverlay = 0;
    };
    ToolbarResult DrawToolbar();
    void DrawNormalMapPopup();
    void DrawFloorGrid(const Mat4& viewProj, ImVec2 origin, ImVec2 size, int width, int height);
    void UploadTangentsAfterNormalMap();
    // Camera, picking, selection, live wire and commands, after the input
    // surface was laid out.
    void RunInputPass(bool hovered, bool active);
    Viewport3DCacheKey CurrentCacheKey() const;
    bool IsPickingNeeded(bool hovered, bool active) const;
    void HandleCommandKeys(bool hovered);
    void HandleSelectionMouse(bool hovered);
    void RunLiveWireHover(bool hovered);
    bool LiveWireToolActive() const;
    void UploadLiveWireLines();
    void SendEmptyLiveWireLines(const SelectionState* state);
    void MirrorLiveWireEditFlag();
    // Snapped vertex, else the nearest corner of the polygon under the ray;
    // rayHit tells a miss from a hit without a usable vertex.
    int32_t LiveWireTargetVertex(ImVec2 mouse, bool& rayHit) const;
    bool WaypointScreen(uint32_t waypoint, ImVec2& out) const;
    void SelectConfirmedPath();
    void DrawLiveWireOverlay(ImDrawList* dl, float scale);
    bool LeftButtonIsCameraGesture() const;
    void FinishSelectionChange(const SelectionUndoSnapshot& before);
    void ClickSelect(ImVec2 mouse);
    void ShapeDragStep(bool hovered);
    void FinishShapeGesture();
    void LiveWireClick();
    void BoxRelease();
    void LassoRelease();
    void BrushStep();
    bool EditorShowsSameMesh() const;
    void ResetLiveWireForEdit();
    void RefreshAfterSeamEdit(bool weld);
    void Cut3D();
    void Weld3D();
    bool EditorRefusesEdits() const;
    void LiveWireEscapeKey();
    bool VertexScreen(uint32_t v, ImVec2& out) const;
    float DepthToleranceScale() const;
    void RefreshHiddenMasks();
    void BuildOcclusionGrid();
    bool PassesDepthTolerance(ImVec2 screen, float depth) const;
    bool IsPolyHidden(uint32_t poly) const;
    std::span<const uint32_t> PolyLoops(uint32_t poly) const;
    bool PolyHasCorner(int poly, uint32_t v) const;
    bool EdgeEnds(uint32_t e, uint32_t& a, uint32_t& b) const;
    bool EdgeHasVisiblePoly(uint32_t e) const;
    void DrawOverlays();
    // Screen corners of a polygon that is not hidden and projects whole, and
    // whether it faces the eye.
    bool ProjectPolygon(uint32_t poly, std::vector<ImVec2>& pts, bool& frontFacing) const;
    void DrawAngleGroup(ImDrawList* dl);
    void DrawFocusHighlight(ImDrawList* dl, float dpi);
    void DrawContextMenu();
    void TakeSignature(const SharedMesh& m);
    void Trace(const char* op);
    void ResetPerMeshState();
    void MarkCanvasSelectionVisualsDirty();
    // Box of the vertices not hidden by the selection or by object visibility;
    // all vertices when none is visible.
    Viewport3DBox VisibleVertexBox();
    // Per-polygon and per-vertex hidden flags; false when nothing is hidden.
    bool BuildVisibilityMasks(std::vector<uint8_t>& polyHidden, std::vector<uint8_t>& vertHidden) const;
};
