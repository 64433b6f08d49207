#pragma once
// The 3D viewport of the editor: the mesh shown, its orbit camera, the 3D
// renderer it draws with, the links to the shared selection, the UV editor
// and the settings, and the per-view interaction and cache state of the
// "3D Viewport" window. One plain class; the shell makes one per 3D view.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/history/selection_undo_snapshot.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/camera3d.h"
#include "render/renderer_3d.h"

class SelectionState;
class UVCanvas;
namespace vesk_uv {
struct AppSettings;
namespace render {
class IRenderer;
}  // namespace render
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

// Axis-aligned box that only grows by finite points.
struct Viewport3DBox {
    float min[3] = {1e9f, 1e9f, 1e9f};
    float max[3] = {-1e9f, -1e9f, -1e9f};
    bool any = false;
    void Add(const float* p);
    float MaxExtent() const;
};

class Viewport3D {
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
    void SetUVCanvas(UVCanvas* canvas);
    // The main loop keeps frames busy while this holds (no idle throttling).
    bool IsInteractiveDragActive() const;
    int GetShadingPreset() const;
    void SetShadingPreset(int preset);

    // Keeping the view in step with the UV editor.
    void UpdateSeamsOnly(const SharedMesh& mesh);
    // Deferred to the next frame while the editor still rebuilds its 2D
    // buffers; SyncUVMetricsNow does the work at once.
    void UpdateUVMetrics(bool uvsChanged);
    void SyncUVMetricsNow(bool uvsChanged);
    void SyncUVSetsFromMesh(const SharedMesh& mesh);
    void SyncUVsAndSeamsOnly(const SharedMesh& mesh, bool withUVs);
    void SyncObjectVisibility(const SharedMesh& mesh);
    void UpdateBordersVisuals();
    void UpdateSelectionVisuals();
    void ClearLiveWirePreviewState();
    void SwitchUVChannel(uint32_t uvSetIndex);
    // The canvas's overlay when the settings tie the two views, else our own.
    int EffectiveOverlay() const;

    // Camera framing.
    void FrameAll();
    void FrameSelected();
    void CenterOrbitOnMesh();
    void FocusOnFace(uint32_t poly, float seconds);
    // One frame of the fly-to started by FocusOnFace.
    void StepFlyTo(float dt);
    // The camera part of one frame's input: the drag button, mouse drags
    // (drawn window, hovered or not), and the wheel and keys (hovered only).
    // bindingCapture: the settings window is recording a binding.
    void HandleCameraInput(bool hovered, bool textFocus, bool bindingCapture, int viewportHeight);

    // The "3D Viewport" window of this view for one frame.
    void Render(bool* open, const char* title);
    bool WasRenderedThisFrame() const { return renderer && renderer->WasRenderedThisFrame(); }
    // Asks the shell for one more 3D view on this mesh (read and cleared by
    // the frame loop).
    bool duplicateRequested = false;

    bool interactionActive = false;
    ImVec2 toolbarMin{0.0f, 0.0f};
    ImVec2 toolbarMax{0.0f, 0.0f};
    bool toolbarRectValid = false;
    bool uvMetricsDirty = false;
    bool switchingUVChannel = false;
    Camera3D camera;
    vesk_uv::render::IRenderer* graphicsContext = nullptr;
    std::unique_ptr<vesk_uv::render::IRenderer3D> renderer;
    std::shared_ptr<SharedMesh> mesh;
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

    // The latest synchronisation calls by operation name, oldest first; a
    // short trace (bounded) for checking the editor's side of the protocol.
    std::vector<std::string> call_log;

private:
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
