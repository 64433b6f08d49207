#pragma once
// The OpenGL device renderer: owns the window GL context, runs the GUI's
// OpenGL renderer backend through a hook table, forwards serious driver
// debug messages to the crash logger, holds the fallback objects the 2D and
// 3D renderers bind when they have nothing else, and offers them the
// buffer, texture and delete functions. Also the shared mesh cache.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/gl_window_context.h"
#include "render/gui_frame_cache.h"
#include "render/gui_window_cache.h"
#include "render/renderer.h"
#include "render/shared_mesh_gpu.h"

namespace vesk_uv::render {

// A new buffer over `size` bytes of `data`, made with `gl` (the calls of
// whichever context is current; buffers are shared objects): the caller's
// memory as its storage when `wrap` (the driver must take client memory, and
// the memory stay alive and unchanged until the buffer is deleted), a copy
// otherwise. False (buffer 0) when it could not be made.
bool CreateBufferOver(const gl::GlRenderProcs& gl, GLuint& buffer, const void* data, uint64_t size, bool wrap);

// The GUI renderer backend as eight hooks; any may be null.
struct OpenGLImGuiHooks {
    bool (*init)(void* window) = nullptr;
    void (*shutdown)() = nullptr;
    void (*newFrame)() = nullptr;
    void (*renderDrawData)(ImDrawData* drawData) = nullptr;
    void (*invalidateDeviceObjects)() = nullptr;
    bool (*createDeviceObjects)() = nullptr;
    void (*destroyFontsTexture)() = nullptr;
    bool (*createFontsTexture)() = nullptr;
};

void SetOpenGLImGuiHooks(const OpenGLImGuiHooks& hooks);
// Installs the Dear ImGui OpenGL 3 backend as the hooks; the shell calls it
// once before any device renderer exists.
void RegisterOpenGLImGuiBridge();

// What the debug-output filter decided for one driver message: whether it
// is recorded, and with which kind ("HIGH", "MEDIUM", "NOTE") and source
// text ("GL_API", "GL_WSI", "GL_SHDR", "GL_3RD", "GL_APP", "GL_OTHER").
struct GlDebugVerdict {
    bool record = false;
    const char* kind = "";
    const char* source = "";
};
GlDebugVerdict ClassifyGlDebugMessage(GLenum source, GLenum type, GLenum severity);

// Test seam: also receives every recorded debug message (any thread).
using GlDebugRecordSink = std::function<void(uint32_t id, const char* kind, const char* source, const char* message)>;
void SetGlDebugRecordSinkForTesting(GlDebugRecordSink sink);

class OpenGLContext final : public IRenderer {
public:
    OpenGLContext();
    ~OpenGLContext() override;

    RendererBackendKind GetBackendKind() const override { return kRendererKindOpenGL; }
    const char* GetBackendName() const override { return backend_name_.c_str(); }
    const std::string& GetLastInitError() const override { return last_init_error_; }
    bool Init(void* window, int width, int height) override;
    void Cleanup() override;
    bool ResizeSwapChain(int width, int height) override;
    void WaitForGpuIdle() override;
    bool BeginFrame() override;
    bool EndFrameAndPresent(ImDrawData* drawData, const float* clearRgba, bool flag) override;
    void PresentSwapChainOnly(bool vsync) override;
    void SetCachedGuiWindow(const char* name) override;
    GuiCacheCounters CachedGuiWindowCounters() const override;
    // How the whole GUI's picture drew its frames (the software rasteriser's
    // path).
    const GuiFrameCacheStats& GuiFrameCounters() const { return gui_frame_cache_.Stats(); }
    bool InitImGuiBackend(void* window) override;
    void ShutdownImGuiBackend() override;
    void ImGuiNewFrame() override;
    void InvalidateImGuiDeviceObjects() override;
    bool CreateImGuiDeviceObjects() override;
    bool RebuildImGuiFontTexture() override;
    void GetRenderTargetImGuiUVs(float& topLeftU, float& topLeftV, float& bottomRightU,
                                 float& bottomRightV) const override;
    std::unique_ptr<IRenderer3D> CreateRenderer3D() override;
    std::unique_ptr<IRenderer2D> CreateRenderer2D() override;

    // Resource functions of the OpenGL renderers. All return false (and
    // change nothing) when the context is not up or cannot be made current.
    // Where the driver takes client memory, a large buffer's storage is a
    // block of this context's, first written by the OpenMP team: a driver
    // that clears fresh storage would otherwise have the kernel zero
    // hundreds of megabytes of new pages on this thread alone.
    bool CreateOrUpdateBuffer(GLuint& buffer, uint64_t& capacity, uint64_t size, const void* data, GLenum usage,
                              bool freeWhenEmpty);
    // Blocks that large buffers of this context take as their storage, and
    // those of deleted buffers not yet freed (queued draws may read them).
    size_t HostBackedBufferCount() const { return host_blocks_.size(); }
    size_t RetiredHostBlockCount() const { return retired_blocks_.size(); }
    // A buffer whose storage is the caller's memory, where the driver can
    // take it: no clearing of fresh storage and no copy on this thread. The
    // memory must stay alive and unchanged until the buffer is deleted.
    // Replaces what `buffer` named; false (buffer 0) when the driver cannot.
    bool WrapClientMemory(GLuint& buffer, uint64_t& capacity, const void* data, uint64_t size);
    bool WrapsClientMemory() const { return wraps_client_memory_ && !no_wrap_for_testing_; }
    // Comparison runs: every buffer gets storage of the driver's own.
    void SetNoClientMemoryForTesting(bool off) { no_wrap_for_testing_ = off; }
    bool CreateTexture2DRGBA8(uint32_t width, uint32_t height, const void* pixels, bool srgb, GLuint& texture);
    bool CreateRGBA8Texture(uint32_t width, uint32_t height, const void* pixels, GLuint& texture);
    // Delete and zero the name; nothing but the zeroing once the context is
    // gone. The render context is made current first, because vertex arrays
    // and framebuffers are not shared with the compute context.
    void DeleteBufferSafe(GLuint& name);
    void DeleteTextureSafe(GLuint& name);
    void DeleteFramebufferSafe(GLuint& name);
    void DeleteVertexArraySafe(GLuint& name);

    std::shared_ptr<OpenGLSharedMeshGpu> AcquireSharedMeshGpu(const SharedMeshSignature& key);
    size_t SharedMeshCacheSize() const { return mesh_cache_.Size(); }

    gl::GLWindowContext& Window() { return window_; }
    const gl::GLWindowContext& Window() const { return window_; }
    uint64_t FrameCounter() const { return frame_counter_; }
    GLuint FallbackWhiteTexture() const { return fallback_texture_; }
    GLuint FallbackStorageBuffer() const { return fallback_ssbo_; }
    GLuint SamplerLinearRepeat() const { return sampler_linear_repeat_; }
    GLuint SamplerLinearClamp() const { return sampler_linear_clamp_; }
    GLuint SamplerNearestClamp() const { return sampler_nearest_clamp_; }
    const std::shared_ptr<bool>& AliveToken() const { return alive_; }
    bool DebugCallbackInstalled() const { return debug_callback_on_; }
    // Whether GL buffer names of this context may be handed to the compute
    // context (both exist and share objects).
    bool SharesObjectsWithCompute() const { return window_.SharesObjectsWithCompute(); }
    // Fixed when the context starts.
    RasterPaths Paths() const override { return paths_; }
    // Tests: the paths of another driver, for the renderers created after.
    void SetPathsForTesting(const RasterPaths& paths) { paths_ = paths; }

private:
    struct HostBlock {
        void* data = nullptr;
        uint64_t bytes = 0;
    };
    struct RetiredBlock {
        HostBlock block;
        GLsync fence = nullptr;
    };

    bool Current();
    bool FailInit(const char* text);
    bool StoreInHostBlock(GLuint& buffer, uint64_t& capacity, uint64_t bytes, uint64_t size, const void* data,
                          GLenum usage);
    // The block of `name` is freed once the draws queued so far are done.
    void RetireHostBlock(GLuint name);
    // Frees the retired blocks whose draws are done (all of them: after a finish).
    void FreeRetiredBlocks(bool all);
    void FreeAllHostBlocks();

    gl::GLWindowContext window_;
    std::string backend_name_ = "OpenGL 4.5 Core";
    std::string last_init_error_;
    uint64_t frame_counter_ = 1;
    GLuint fallback_texture_ = 0;
    GLuint fallback_ssbo_ = 0;
    GLuint sampler_linear_repeat_ = 0;
    GLuint sampler_linear_clamp_ = 0;
    GLuint sampler_nearest_clamp_ = 0;
    std::shared_ptr<bool> alive_;
    SharedMeshGpuCache mesh_cache_;
    GuiWindowCache gui_cache_;
    GuiFrameCache gui_frame_cache_;
    RasterPaths paths_;
    bool debug_callback_on_ = false;
    bool wraps_client_memory_ = false;
    bool no_wrap_for_testing_ = false;
    std::unordered_map<GLuint, HostBlock> host_blocks_;
    std::vector<RetiredBlock> retired_blocks_;
};

}  // namespace vesk_uv::render
