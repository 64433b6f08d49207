#pragma once
// The device renderer: the one object that owns the main window's graphics
// device (the window GL context), the frame, the GUI renderer backend,
// upload batching, and the factory of the 2D and 3D renderers that draw the
// UV editor and the 3D viewport into offscreen textures.
//
// Two implementations: OpenGL 4.5 core (OpenGLContext) and Direct3D 12,
// which this platform does not have: its renderer fails to initialise, so
// the start-up falls back to OpenGL.

#include <cstdint>
#include <memory>
#include <string>

#include "render/raster_paths.h"
#include "render/renderer_2d.h"
#include "render/renderer_3d.h"

struct ImDrawData;

namespace vesk_uv::render {

// The API that was asked for. Any value other than 1 and 2 is automatic.
enum RendererBackendMode : int {
    kRendererBackendAuto = 0,
    kRendererBackendD3D12 = 1,
    kRendererBackendOpenGL = 2,
};

// The API of a concrete device renderer; 0 names none.
enum RendererBackendKind : int {
    kRendererKindNone = 0,
    kRendererKindD3D12 = 1,
    kRendererKindOpenGL = 2,
};

class IRenderer {
public:
    // Implementations run Cleanup in their destructor.
    virtual ~IRenderer() = default;

    virtual RendererBackendKind GetBackendKind() const = 0;
    virtual const char* GetBackendName() const = 0;
    // Why the last Init failed; emptied at the start of every Init.
    virtual const std::string& GetLastInitError() const = 0;

    // Creates the device on the native window (null: an offscreen context)
    // with its client size; sizes of 0 or less count as 1. Starts with
    // Cleanup, so it may be repeated. On failure the caller runs Cleanup.
    virtual bool Init(void* window, int width, int height) = 0;
    // Releases every device object; harmless when repeated.
    virtual void Cleanup() = 0;

    // False tells the shell to skip the frame.
    virtual bool ResizeSwapChain(int width, int height) = 0;
    virtual void WaitForGpuIdle() = 0;
    virtual bool BeginFrame() = 0;
    // Binds the back buffer, clears it to the four floats, draws the GUI
    // draw data when given and submits; does not present.
    virtual bool EndFrameAndPresent(ImDrawData* drawData, const float* clearRgba, bool flag) = 0;
    virtual void PresentSwapChainOnly(bool vsync) = 0;

    // The GUI window (by name; "" for none) whose pixels the renderer may
    // keep from frame to frame and composite while its draw lists repeat
    // byte for byte. Counters: frames composited from the kept pixels,
    // frames the window was redrawn into them, frames drawn plainly.
    virtual void SetCachedGuiWindow(const char* name) { (void)name; }
    struct GuiCacheCounters {
        uint64_t hits = 0, rebuilds = 0, uncached = 0;
    };
    virtual GuiCacheCounters CachedGuiWindowCounters() const { return {}; }
    // The drawing paths the device's driver takes (raster_paths.h); none
    // where the device does not draw on the CPU.
    virtual RasterPaths Paths() const { return {}; }

    // Brackets a group of uploads (nesting allowed); nothing on OpenGL.
    virtual void BeginUploadBatch() {}
    virtual void EndUploadBatch() {}

    virtual bool InitImGuiBackend(void* window) = 0;
    virtual void ShutdownImGuiBackend() = 0;
    virtual void ImGuiNewFrame() = 0;
    virtual void InvalidateImGuiDeviceObjects() = 0;
    virtual bool CreateImGuiDeviceObjects() = 0;
    // After the font atlas was rebuilt: replaces the GUI's font texture and
    // keeps every other backend object, whose recorded buffer sizes must
    // stay in step with the buffers themselves. Backends without a narrower
    // call drop and recreate all their objects.
    virtual bool RebuildImGuiFontTexture() {
        InvalidateImGuiDeviceObjects();
        return CreateImGuiDeviceObjects();
    }

    // Texture coordinates with which a GUI image shows an offscreen target
    // of this API upright.
    virtual void GetRenderTargetImGuiUVs(float& topLeftU, float& topLeftV, float& bottomRightU,
                                         float& bottomRightV) const = 0;

    // Renderers bound to this device, already initialised; null when their
    // initialisation fails. Their owners destroy them before this object.
    virtual std::unique_ptr<IRenderer3D> CreateRenderer3D() = 0;
    virtual std::unique_ptr<IRenderer2D> CreateRenderer2D() = 0;
};

// Mode 1 gives 1, mode 2 gives 2, anything else 2 when OpenGL is preferred
// and 1 otherwise.
RendererBackendKind ResolveRendererBackendKind(RendererBackendMode mode, bool preferOpenGL);
// A new, not yet initialised renderer of that kind; null for other kinds.
std::unique_ptr<IRenderer> CreateRenderer(RendererBackendKind kind);
std::unique_ptr<IRenderer> CreateRendererForMode(RendererBackendMode mode, bool preferOpenGL);

std::unique_ptr<IRenderer> CreateD3D12Renderer();
std::unique_ptr<IRenderer> CreateOpenGLRenderer();

// Brackets the uploads of one scope into a batch of `renderer` (none when
// null); the batch closes on every way out of the scope.
class ScopedUploadBatch {
public:
    explicit ScopedUploadBatch(IRenderer* renderer) : renderer_(renderer) {
        if (renderer_ != nullptr) renderer_->BeginUploadBatch();
    }
    ~ScopedUploadBatch() {
        if (renderer_ != nullptr) renderer_->EndUploadBatch();
    }
    ScopedUploadBatch(const ScopedUploadBatch&) = delete;
    ScopedUploadBatch& operator=(const ScopedUploadBatch&) = delete;

private:
    IRenderer* renderer_;
};

}  // namespace vesk_uv::render
