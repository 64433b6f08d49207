// Choosing and making a device renderer.
#include "render/renderer.h"

#include "render/renderer_2d.h"
#include "render/renderer_3d.h"

namespace vesk_uv::render {

RendererBackendKind ResolveRendererBackendKind(RendererBackendMode mode, bool preferOpenGL) {
    if (mode == kRendererBackendD3D12) return kRendererKindD3D12;
    if (mode == kRendererBackendOpenGL) return kRendererKindOpenGL;
    // Only this line reads preferOpenGL, so an explicit mode overrides it.
    return preferOpenGL ? kRendererKindOpenGL : kRendererKindD3D12;
}

std::unique_ptr<IRenderer> CreateRenderer(RendererBackendKind kind) {
    switch (kind) {
        case kRendererKindD3D12:
            return CreateD3D12Renderer();
        case kRendererKindOpenGL:
            return CreateOpenGLRenderer();
        // kRendererKindNone ends here, as does a value outside the enum.
        default:
            return nullptr;
    }
}

// The resolved kind is never kRendererKindNone, so the default case of CreateRenderer is not
// reached from here. Nothing is initialised or retried with the other kind.
std::unique_ptr<IRenderer> CreateRendererForMode(RendererBackendMode mode, bool preferOpenGL) {
    return CreateRenderer(ResolveRendererBackendKind(mode, preferOpenGL));
}

}  // namespace vesk_uv::render
