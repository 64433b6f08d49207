#pragma once
// The OpenGL render context of the main window: an OpenGL 4.5-or-newer
// core context on the given window, or an offscreen one of its own when it
// is given none, sharing objects with the compute context when that one
// already exists on the same display. It loads the render entry points into
// GlRenderProcs, makes the context current, keeps the swap interval and
// presents.

#include <GL/glcorearb.h>

#include <chrono>
#include <string>

#include "platform/platform_gl.h"
#include "platform/platform_window_present.h"
#include "render/gl_render_procs.h"

struct GLFWwindow;

namespace vesk_uv::render::gl {

class GLWindowContext {
public:
    GLWindowContext() = default;
    ~GLWindowContext();
    GLWindowContext(const GLWindowContext&) = delete;
    GLWindowContext& operator=(const GLWindowContext&) = delete;

    // `window` is the main window (a GLFWwindow whose EGL context this
    // object takes over) or null for an offscreen context. On failure the
    // object is shut down and GetLastError tells why.
    bool Init(void* window, int width, int height);
    void Shutdown();
    bool MakeCurrent();
    void SwapBuffers(bool vsync);
    bool ResizeSwapChain(int width, int height);
    bool LoadProcs();
    void* LookupProc(const char* name) const;

    const GlRenderProcs& Procs() const { return procs_; }
    bool IsInitialized() const { return initialized_; }
    bool IsOffscreen() const { return offscreen_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int MajorVersion() const { return major_; }
    int MinorVersion() const { return minor_; }
    const std::string& RendererText() const { return renderer_; }
    const std::string& VendorText() const { return vendor_; }
    const std::string& VersionText() const { return version_; }
    const std::string& GetLastError() const { return last_error_; }
    // True when the compute context exists and shares objects with this
    // one: only then may GL buffer names of this context be handed to it.
    bool SharesObjectsWithCompute() const;
    const plyra::platform::GlContextRecord& Record() const { return record_; }
    // Swap-interval changes made so far (each differing SwapBuffers flag).
    int SwapIntervalChanges() const { return swap_interval_changes_; }

    // From now on SwapBuffers reads each frame back and hands it to the
    // window system through shared memory, instead of the driver's present
    // (made for a driver that draws on the CPU, whose present sends the
    // whole window through the display connection). False, with the reason
    // in `why`, when the window system or the driver cannot: the driver's
    // present stays.
    bool UseSharedMemoryPresent(std::string* why);
    bool UsesSharedMemoryPresent() const { return shared_present_.IsOpen(); }
    // Whether the next SwapBuffers reads the frame back (unless the window
    // system fails it): the shared-memory present is open and the driver
    // has presented a frame of the window's size.
    bool ReadsNextFrameBack() const {
        return shared_present_.IsOpen() && width_ == driver_width_ && height_ == driver_height_;
    }
    // The next SwapBuffers presents the frame from `framebuffer` (the
    // window's size, its first colour attachment) instead of the default
    // framebuffer's back buffer: read from there, or copied into the back
    // buffer first where the driver presents. 0: the back buffer. Each
    // SwapBuffers forgets it.
    void PresentFrom(GLuint framebuffer) { present_from_ = framebuffer; }
    // Why the shared-memory present stopped in a present, the driver's
    // taking over from that frame on; empty when it did not. Emptied by the
    // call.
    std::string TakeSharedPresentFailure();

    // Test seam: every entry-point lookup passes through the hook, which may
    // replace or hide (return null for) what the driver gave.
    using ProcLookupHook = void* (*)(const char* name, void* found);
    static void SetProcLookupHookForTesting(ProcLookupHook hook);

private:
    bool Fail(const char* text);
    bool PresentThroughSharedMemory();

    plyra::platform::GlContextRecord record_;
    bool owns_context_ = false;
    int swap_interval_ = -1;
    int swap_interval_changes_ = 0;
    bool interval_pending_ = false;  // swap_interval_ not yet given to the driver
    void* window_ = nullptr;
    plyra::platform::SharedMemoryPresent shared_present_;
    // The size of the frame the driver presented last. The driver learns
    // the window's size only in its own present, so a frame of any other
    // size goes through it.
    int driver_width_ = 0;
    int driver_height_ = 0;
    std::string shared_present_failure_;
    GLuint present_from_ = 0;
    // The monitor's frame time, and when the last frame was put there.
    std::chrono::steady_clock::duration refresh_period_{};
    std::chrono::steady_clock::time_point last_shared_present_{};
    GlRenderProcs procs_;
    bool initialized_ = false;
    bool offscreen_ = false;
    int width_ = 1;
    int height_ = 1;
    int major_ = 0;
    int minor_ = 0;
    std::string renderer_;
    std::string vendor_;
    std::string version_;
    std::string last_error_;
};

}  // namespace vesk_uv::render::gl
