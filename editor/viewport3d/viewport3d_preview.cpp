// The 3D view's import preview: a mesh read but not yet taken by the scene,
// shown by the renderer as its lit surface under the camera that FrameAll
// will give it, until the scene takes it (UpdateMesh) or the caller ends it.
#include <algorithm>

#include "editor/uv_canvas/uv_canvas.h"
#include "editor/viewport3d/viewport3d.h"
#include "render/renderer_2d.h"
#include "render/renderer_3d.h"
#include "ui/settings/app_settings.h"

namespace render = vesk_uv::render;

bool Viewport3D::FramingFor(const SharedMesh& m, Camera3D& cam) {
    if (m.V == 0 || m.positions == nullptr || m.positions->size() < 3) return false;
    const Viewport3DBox all = BoxOfPoints(m.positions->data(), std::min<size_t>(m.V, m.positions->size() / 3));
    if (!all.any) return false;
    // The scene's new selection hides nothing: only the objects' visibility counts.
    const Viewport3DBox box = ::VisibleVertexBox(m, nullptr, &all);
    cam.SetSceneBounds(all.min[0], all.max[0], all.min[1], all.max[1], all.min[2], all.max[2]);
    cam.FocusOnBounds(box.min[0], box.max[0], box.min[1], box.max[1], box.min[2], box.max[2]);
    return true;
}

bool Viewport3D::ShowImportPreview(const SharedMesh& m) {
    Trace("ShowImportPreview");
    if (!renderer) return false;
    Camera3D cam = camera;
    if (!FramingFor(m, cam)) return false;
    // What the frame's draw will ask for (see Render): the preview reads
    // the settings, the display scale and the 2D view's texture.
    render::SceneDrawArgs a;
    a.settings = settings;
    a.dpiScale = frameDisplayScale;
    if (canvas && canvas->Renderer2D()) {
        a.customTexture = (settings && settings->texture_display_mode == 2)
                              ? canvas->Renderer2D()->GetSymbolCheckerTexture()
                              : canvas->Renderer2D()->GetCustomTexture();
    }
    // The image is started at the size of the last frame's when the view
    // was drawn in it; otherwise the next frame draws it at its own.
    const bool sizeKnown = renderedFrame >= 0 && renderedFrame + 1 >= ImGui::GetFrameCount();
    if (!renderer->ShowImportPreview(m, cam, sizeKnown ? frameWidth : 0, sizeKnown ? frameHeight : 0, a)) return false;
    camera = cam;
    flyActive = false;
    highlightFace = -1;
    highlightRemaining = 0.0f;
    previewMesh = &m;
    return true;
}

void Viewport3D::ClearImportPreview() {
    Trace("ClearImportPreview");
    previewMesh = nullptr;
    if (renderer) renderer->ClearImportPreview();
}

void Viewport3D::PrepareForBigImport(uint64_t triangles) {
    if (renderer) renderer->PrepareForBigSurface(triangles);
}
