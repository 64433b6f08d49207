#pragma once
// The 3D viewport of the editor: the mesh shown, its orbit camera and the
// links to the shared selection, the UV editor and the settings. This form
// keeps the view's state and takes every synchronisation call of the UV
// editor; each call is recorded in call_log so that the editor's side can be
// checked before the 3D window draws.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/mesh/shared_mesh.h"
#include "core/selection/camera3d.h"

class SelectionState;
class UVCanvas;
namespace vesk_uv {
struct AppSettings;
namespace render {
class IRenderer;
class IRenderer3D;
}  // namespace render
}  // namespace vesk_uv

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

    // Keeping the view in step with the UV editor.
    void UpdateSeamsOnly(const SharedMesh& mesh);
    void UpdateUVMetrics(bool fast);
    void SyncUVSetsFromMesh(const SharedMesh& mesh);
    void SyncUVsAndSeamsOnly(const SharedMesh& mesh, bool withUVs);
    void SyncObjectVisibility(const SharedMesh& mesh);
    void UpdateBordersVisuals();
    void UpdateSelectionVisuals();
    void ClearLiveWirePreviewState();
    void FocusOnFace(uint32_t poly, float seconds);

    bool uvMetricsDirty = false;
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
    // Flipped-face focus: the polygon highlighted after a focus.
    bool flyActive = false;
    int32_t highlightFace = -1;
    float highlightRemaining = 0.0f;
    float highlightDuration = 2.5f;

    // Every synchronisation call in order, by operation name.
    std::vector<std::string> call_log;

private:
    void TakeSignature(const SharedMesh& m);
};
