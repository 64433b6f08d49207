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

namespace {

// The box FrameAll frames once the scene holds `m`: its vertices used by a
// polygon of a visible object, or all of them when every object is shown
// (the scene's new selection hides nothing).
Viewport3DBox FramedBox(const SharedMesh& m, const Viewport3DBox& all) {
    const float* pos = m.positions->data();
    const size_t n = std::min<size_t>(m.V, m.positions->size() / 3);
    bool hidden = false;
    for (const MeshObjectSlice& o : m.objects) hidden = hidden || !o.visible;
    if (!hidden || m.poly_sizes == nullptr || m.loop_verts == nullptr) return all;
    std::vector<uint8_t> vertHidden(n, 1);
    size_t loop = 0;
    const std::vector<int32_t>& sizes = *m.poly_sizes;
    const std::vector<int32_t>& lv = *m.loop_verts;
    const size_t P = std::min<size_t>(m.P, sizes.size());
    for (size_t p = 0; p < P; ++p) {
        const int32_t s = sizes[p];
        if (s <= 0) continue;
        const bool shown = m.IsPolyVisible(uint32_t(p));
        for (int32_t k = 0; k < s && loop + size_t(k) < lv.size(); ++k) {
            const int32_t v = lv[loop + size_t(k)];
            if (shown && v >= 0 && size_t(v) < n) vertHidden[size_t(v)] = 0;
        }
        loop += size_t(s);
    }
    const Viewport3DBox box = BoxOfPoints(pos, n, vertHidden.data());
    return box.any ? box : all;
}

}  // namespace

bool Viewport3D::FramingFor(const SharedMesh& m, Camera3D& cam) {
    if (m.V == 0 || m.positions == nullptr || m.positions->size() < 3) return false;
    const Viewport3DBox all = BoxOfPoints(m.positions->data(), std::min<size_t>(m.V, m.positions->size() / 3));
    if (!all.any) return false;
    const Viewport3DBox box = FramedBox(m, all);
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
    if (canvas && canvas->m_renderer2d) {
        a.customTexture = (settings && settings->texture_display_mode == 2)
                              ? canvas->m_renderer2d->GetSymbolCheckerTexture()
                              : canvas->m_renderer2d->GetCustomTexture();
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
