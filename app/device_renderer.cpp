// The device renderer global.
#include "app/device_renderer.h"

#include <algorithm>
#include <memory>

#include "platform/platform_window.h"

namespace plyra::app {

namespace render = vesk_uv::render;

namespace {
std::unique_ptr<render::IRenderer> g_renderer;

bool TryKind(render::RendererBackendKind kind, GLFWwindow* window, int w, int h) {
    g_renderer = render::CreateRenderer(kind);
    if (!g_renderer) return false;
    if (g_renderer->Init(window, w, h)) return true;
    g_renderer->Cleanup();
    g_renderer.reset();
    return false;
}
}  // namespace

render::IRenderer* DeviceRenderer() { return g_renderer.get(); }

bool CreateDeviceRenderer(GLFWwindow* window, render::RendererBackendMode mode, bool preferOpenGL) {
    int w = 0, h = 0;
    plyra::platform::GetWindowFramebufferSize(window, &w, &h);
    w = std::max(1, w);
    h = std::max(1, h);
    const render::RendererBackendKind kind = render::ResolveRendererBackendKind(mode, preferOpenGL);
    if (TryKind(kind, window, w, h)) return true;
    const render::RendererBackendKind other =
        kind == render::kRendererKindD3D12 ? render::kRendererKindOpenGL : render::kRendererKindD3D12;
    return TryKind(other, window, w, h);
}

void CleanupDeviceRenderer() {
    if (!g_renderer) return;
    g_renderer->Cleanup();
    g_renderer.reset();
}

}  // namespace plyra::app
