// The device renderer global.
#include "app/device_renderer.h"

#include <algorithm>
#include <memory>
#include <string>

#include "diag/crash_logger.h"
#include "platform/platform_window.h"

namespace plyra::app {

namespace render = vesk_uv::render;
using vesk_uv::diag::CrashLogger;
using vesk_uv::diag::LogLevel;

namespace {
// Sole owner of the renderer. DeviceRenderer hands out a plain pointer, which dangles once
// CleanupDeviceRenderer has run, so callers should fetch it anew instead of storing it beyond
// that.
std::unique_ptr<render::IRenderer> g_renderer;

// False with the renderer's own reason (or why none was made) in `why`.
bool TryKind(render::RendererBackendKind kind, GLFWwindow* window, int w, int h, std::string& why) {
    // The renderer goes into the global before Init, so DeviceRenderer already returns it while
    // Init runs. The assignment would destroy an earlier renderer without its Cleanup, so none may
    // be live when this is called.
    g_renderer = render::CreateRenderer(kind);
    if (!g_renderer) {
        why = "no renderer of this kind is built in";
        return false;
    }
    if (g_renderer->Init(window, w, h)) return true;
    // The reason has to be copied out before the reset destroys the renderer that holds it. After
    // the reset the global is null again, ready for the next kind.
    why = g_renderer->GetLastInitError();
    g_renderer->Cleanup();
    g_renderer.reset();
    return false;
}

const char* KindName(render::RendererBackendKind kind) {
    return kind == render::kRendererKindD3D12 ? "Direct3D 12" : kind == render::kRendererKindOpenGL ? "OpenGL" : "none";
}
}  // namespace

render::IRenderer* DeviceRenderer() { return g_renderer.get(); }

// Tries at most two kinds and returns true with the first that starts. After false the global is
// null.
bool CreateDeviceRenderer(GLFWwindow* window, render::RendererBackendMode mode, bool preferOpenGL) {
    int w = 0, h = 0;
    plyra::platform::GetWindowFramebufferSize(window, &w, &h);
    w = std::max(1, w);
    h = std::max(1, h);
    const render::RendererBackendKind kind = render::ResolveRendererBackendKind(mode, preferOpenGL);
    std::string why;
    if (TryKind(kind, window, w, h, why)) return true;
    // Whatever is not Direct3D 12 falls back to Direct3D 12, so the second try is always a
    // different kind from the first.
    const render::RendererBackendKind other =
        kind == render::kRendererKindD3D12 ? render::kRendererKindOpenGL : render::kRendererKindD3D12;
    // An API the user asked for by name is worth a warning; the automatic
    // choice falling over to the other API is the rule working.
    const bool asked = mode == render::RendererBackendMode(1) || mode == render::RendererBackendMode(2);
    CrashLogger::Log(asked ? LogLevel::Warn : LogLevel::Info, "APP", "Renderer %s%s could not start (%s); trying %s",
                     KindName(kind), asked ? " (asked for)" : "", why.empty() ? "no reason given" : why.c_str(),
                     KindName(other));
    // A second failure overwrites `why`, so the error below gives this kind's reason; the first
    // kind's reason is already in the log.
    if (TryKind(other, window, w, h, why)) return true;
    CrashLogger::Log(LogLevel::Error, "APP", "Renderer %s could not start either (%s)", KindName(other),
                     why.empty() ? "no reason given" : why.c_str());
    return false;
}

// Compares the backend kind's number directly with the mode, so kinds and modes have to keep the
// same numbering. Mode 1 with a null renderer is false; mode 0 is true even then.
bool RendererModeStarted(int mode, const vesk_uv::render::IRenderer* renderer) {
    if (mode != 1 && mode != 2) return true;
    return renderer != nullptr && static_cast<int>(renderer->GetBackendKind()) == mode;
}

void CleanupDeviceRenderer() {
    // Makes a second call, or one after a failed start, do nothing.
    if (!g_renderer) return;
    g_renderer->Cleanup();
    g_renderer.reset();
}

}  // namespace plyra::app
