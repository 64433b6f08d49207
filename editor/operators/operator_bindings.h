#pragma once
// The registry's view of the real 3D view and of the shared selection: each
// call forwards to the operation or field of the same name. The selection's
// mesh operations get the live mesh the 3D view holds (the one the UV editor
// edits).

#include "ui/operators/operator_targets.h"

class SelectionState;
class Viewport3D;

namespace vesk_uv {

// Not final: a shell with more than one 3D view on the same selection
// refreshes all of them where the registry refreshes "the" view.
class View3DOperatorTargets : public OperatorView3D {
public:
    explicit View3DOperatorTargets(Viewport3D& view) : view_(view) {}
    void UpdateSelectionVisuals() override;
    void UpdateUVMetrics(bool fast) override;
    void FrameSelected() override;
    void FrameAll() override;
    void CenterOrbitOnMesh() override;
    bool XRay() const override;
    void SetXRay(bool on) override;
    void SetOverlayMode(int mode) override;
    void SetViewPreset(int preset) override;
    void Zoom(float factor) override;
    bool UndoLastLiveWirePoint() override;
    void CancelLiveWire() override;
    bool HasRenderer() const override;
    RendererTexture AlbedoThumbnail() const override;
    RendererTexture NormalMap() const override;
    size_t UniqueMaterialTextureCount() const override;
    uint32_t EffectiveMaterialMaxRes() const override;
    void ApplyMaterialAsset(const io::MaterialAsset* material) override;
    void RecomputeAndUploadTangents() override;

private:
    Viewport3D& view_;
};

class SelectionOperatorTargets final : public OperatorSelection {
public:
    SelectionOperatorTargets(SelectionState& selection, Viewport3D& view) : selection_(selection), view_(view) {}
    SelectionUndoSnapshot Capture() const override;
    void Restore(const SelectionUndoSnapshot& snapshot) override;
    void SetElementMode(SelectionElement mode, bool deselect) override;
    void SetShapeTool(SelectionShape shape) override;
    void SetBoxSelectMode(BoxSelectMode mode) override;
    // Without a mesh the mesh operations do nothing.
    void SelectAll() override;
    void DeselectAll() override;
    void InvertSelection() override;
    void ConvertSelectionToLoops(bool triangle_aware) override;
    void ConvertSelectionToRings(bool triangle_aware) override;

private:
    SelectionState& selection_;
    Viewport3D& view_;
};

}  // namespace vesk_uv
