#pragma once
// What the UV editor asks of the 3D view it keeps in step: the few refreshes
// its edits end with, the focus highlight of the flipped-face finder and the
// shared albedo image. The 3D view implements it; the editor's files see
// only this, so the 3D view can drive the editor's commands without the two
// halves including each other.

#include <cstdint>

class SharedMesh;
namespace vesk_uv::render {
class IRenderer3D;
}  // namespace vesk_uv::render

class LinkedView3D {
public:
    virtual void UpdateSeamsOnly(const SharedMesh& mesh) = 0;
    // Deferred to the next frame while the editor still rebuilds its 2D buffers.
    virtual void UpdateUVMetrics(bool uvsChanged) = 0;
    virtual void SyncUVSetsFromMesh(const SharedMesh& mesh) = 0;
    virtual void SyncUVsAndSeamsOnly(const SharedMesh& mesh, bool withUVs) = 0;
    virtual void SyncObjectVisibility(const SharedMesh& mesh) = 0;
    virtual void UpdateBordersVisuals() = 0;
    virtual void UpdateSelectionVisuals() = 0;
    virtual void ClearLiveWirePreviewState() = 0;
    virtual void FocusOnFace(uint32_t poly, float seconds) = 0;
    // The view's renderer, or null before it was made.
    virtual vesk_uv::render::IRenderer3D* Renderer3D() const = 0;
    virtual void SetOverlayMode(int32_t mode) = 0;
    // The metrics are rebuilt at the view's next frame.
    virtual void MarkUVMetricsDirty() = 0;
    // Drops the focused face's highlight; with stopFlight also its fade and
    // the camera's fly-to.
    virtual void ClearFocusHighlight(bool stopFlight) = 0;
    // A change of a big mesh is still being drawn: the view drew in the last
    // frame and goes on, or it waited for the UV view's image and draws next.
    virtual bool ImageInProgress() const = 0;

protected:
    LinkedView3D() = default;
    ~LinkedView3D() = default;
    LinkedView3D(const LinkedView3D&) = default;
    LinkedView3D& operator=(const LinkedView3D&) = default;
};
