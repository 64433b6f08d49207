/*
 * Adapts the 3D view and the selection state to the interfaces that operators work through. Most
 * methods forward directly to the view, its camera or the selection object, which are held
 * elsewhere and only referred to here. The renderer and the mesh may be absent, so methods that
 * need one test the pointer on every call and otherwise return an empty value or do nothing.
 */
#include "editor/operators/operator_bindings.h"

#include "core/selection/camera3d.h"
#include "core/selection/selection_state.h"
#include "editor/viewport3d/viewport3d.h"
#include "render/renderer_3d.h"

namespace vesk_uv {

void View3DOperatorTargets::UpdateSelectionVisuals() { view_.UpdateSelectionVisuals(); }
void View3DOperatorTargets::UpdateUVMetrics(bool fast) { view_.UpdateUVMetrics(fast); }
void View3DOperatorTargets::FrameSelected() { view_.FrameSelected(); }
void View3DOperatorTargets::FrameAll() { view_.FrameAll(); }
void View3DOperatorTargets::CenterOrbitOnMesh() { view_.CenterOrbitOnMesh(); }
bool View3DOperatorTargets::XRay() const { return view_.xRay; }
// Writes the view's field and nothing more; no refresh is triggered from here. The overlay mode
// setter below works the same way.
void View3DOperatorTargets::SetXRay(bool on) { view_.xRay = on; }
void View3DOperatorTargets::SetOverlayMode(int mode) { view_.overlayMode = mode; }
void View3DOperatorTargets::SetViewPreset(int preset) {
    // The cast isn't range-checked, so the caller must pass the integer value of an existing
    // CameraViewPreset.
    view_.camera.SetViewPreset(static_cast<CameraViewPreset>(preset));
}
void View3DOperatorTargets::Zoom(float factor) { view_.camera.Zoom(factor); }
bool View3DOperatorTargets::UndoLastLiveWirePoint() { return view_.UndoLastLiveWirePoint(); }
void View3DOperatorTargets::CancelLiveWire() { view_.CancelLiveWire(); }
bool View3DOperatorTargets::HasRenderer() const { return view_.renderer != nullptr; }
OperatorView3D::RendererTexture View3DOperatorTargets::AlbedoThumbnail() const {
    // With no renderer the caller gets a value-initialised RendererTexture, so the result needs
    // checking before use.
    if (!view_.renderer) return {};
    const render::IRenderer3D& r = *view_.renderer;
    // Brace initialisation goes by position: texture, name, width, height must match the member
    // order of RendererTexture.
    return {r.GetAlbedoThumbnailTexture(), r.GetAlbedoName(), r.GetAlbedoWidth(), r.GetAlbedoHeight()};
}
OperatorView3D::RendererTexture View3DOperatorTargets::NormalMap() const {
    if (!view_.renderer) return {};
    const render::IRenderer3D& r = *view_.renderer;
    return {r.GetNormalMapTexture(), r.GetNormalMapName(), r.GetNormalMapWidth(), r.GetNormalMapHeight()};
}
size_t View3DOperatorTargets::UniqueMaterialTextureCount() const {
    // Zero covers the case of no renderer; HasRenderer tells that apart from a renderer that
    // itself reports zero.
    return view_.renderer ? view_.renderer->GetUniqueMaterialTextureCount() : 0;
}
uint32_t View3DOperatorTargets::EffectiveMaterialMaxRes() const {
    return view_.renderer ? view_.renderer->GetEffectiveMaterialMaxRes() : 0;
}
void View3DOperatorTargets::ApplyMaterialAsset(const io::MaterialAsset* material) {
    view_.ApplyMaterialAsset(material);
}
void View3DOperatorTargets::RecomputeAndUploadTangents() { view_.RecomputeAndUploadTangents(); }

// Capturing needs only the selection, so it works with no mesh loaded, whereas Restore also needs
// the mesh.
SelectionUndoSnapshot SelectionOperatorTargets::Capture() const { return SelectionUndoSnapshot::Capture(selection_); }
void SelectionOperatorTargets::Restore(const SelectionUndoSnapshot& snapshot) {
    // With no mesh the snapshot is silently ignored and the current selection stays as it is; the
    // caller gets no sign of it.
    if (view_.mesh) snapshot.Restore(selection_, *view_.mesh, true);
}
void SelectionOperatorTargets::SetElementMode(SelectionElement mode, bool deselect) {
    selection_.SetElementMode(mode, deselect);
}
void SelectionOperatorTargets::SetShapeTool(SelectionShape shape) { selection_.SetShapeTool(shape); }
// Set directly as a field, unlike the element mode and shape tool, which go through methods of the
// selection state.
void SelectionOperatorTargets::SetBoxSelectMode(BoxSelectMode mode) { selection_.box_select_mode = mode; }
void SelectionOperatorTargets::SelectAll() {
    // Selecting all needs the mesh passed in, so without one this does nothing. DeselectAll takes
    // no mesh and therefore runs unconditionally.
    if (view_.mesh) selection_.SelectAll(*view_.mesh);
}
void SelectionOperatorTargets::DeselectAll() { selection_.DeselectAll(); }
void SelectionOperatorTargets::InvertSelection() {
    if (view_.mesh) selection_.InvertSelection(*view_.mesh);
}
void SelectionOperatorTargets::ConvertSelectionToLoops(bool triangle_aware) {
    // The conversion works on the mesh the view holds at the time of the call, and the selection
    // is left untouched if there is none. The ring version follows the same rule.
    if (view_.mesh) selection_.ConvertSelectionToLoops(*view_.mesh, triangle_aware);
}
void SelectionOperatorTargets::ConvertSelectionToRings(bool triangle_aware) {
    if (view_.mesh) selection_.ConvertSelectionToRings(*view_.mesh, triangle_aware);
}

}  // namespace vesk_uv
