// The 3D view's window: the scene rendered at the window's size and shown as
// an image, the camera driven by the pointer over it.

#include <imgui.h>

#include <algorithm>

#include "editor/viewport3d.h"
#include "render/gl3d/premultiplied_image.h"
#include "render/opengl_context.h"
#include "render/renderer.h"

namespace render = vesk_uv::render;

void Viewport3D::Render(bool* open, const char* title) {
    const ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    // ImGui needs End even when Begin returns false. The early return also holds the fly-to still,
    // since it is stepped only below.
    if (!ImGui::Begin(title, open, flags)) {
        ImGui::End();
        return;
    }
    // Stepped before drawing, so this frame already shows the moved camera.
    StepFlyTo(ImGui::GetIO().DeltaTime);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const int w = static_cast<int>(avail.x), h = static_cast<int>(avail.y);
    if (renderer && w > 0 && h > 0 && mesh->V > 0) {
        // Must precede RenderScene, or the overlay could be drawn from outdated metrics.
        if (uvMetricsDirty) SyncUVMetricsNow(true);
        render::SceneDrawArgs args;
        args.xray = xRay;
        args.showSeams = showSeams;
        args.overlayMode = EffectiveOverlay();
        args.settings = settings;
        if (renderer->EnsureRenderTarget(w, h)) {
            renderer->RenderScene(camera, shadingMode, w, h, args);
            // The image helper needs an OpenGL context; with another backend the cast yields null
            // and an empty item fills the same space.
            auto* gl = dynamic_cast<render::OpenGLContext*>(graphicsContext);
            if (gl != nullptr) {
                render::DrawPremultipliedImage(*gl, renderer->GetRenderTargetTexture(), avail);
            } else {
                ImGui::Dummy(avail);
            }
        } else {
            ImGui::Dummy(avail);
        }
        // Refers to the last submitted item, so nothing may be submitted between the image or its
        // placeholder and this call.
        const bool hovered = ImGui::IsItemHovered();
        // The scene is already rendered, so camera changes made here appear next frame.
        HandleCameraInput(hovered, ImGui::GetIO().WantTextInput, false, h);
    } else if (mesh->V == 0) {
        ImGui::TextDisabled("No mesh loaded.");
    }
    ImGui::End();
}
