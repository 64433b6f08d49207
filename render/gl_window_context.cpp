// The main window's OpenGL render context.
#include "render/gl_window_context.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/platform_window.h"
#include "render/gl_call_timer.h"

namespace vesk_uv::render::gl {

namespace pf = plyra::platform;

namespace {

std::atomic<GLWindowContext::ProcLookupHook> g_lookup_hook{nullptr};

struct ProcEntry {
    const char* name;
    size_t offset;
    bool optional;
};

const ProcEntry kProcEntries[] = {
#define PLYRA_GL_PROC_ENTRY(name, type, optional) {#name, offsetof(GlRenderProcs, name), optional != 0},
    PLYRA_GL_RENDER_PROCS(PLYRA_GL_PROC_ENTRY)
#undef PLYRA_GL_PROC_ENTRY
};

}  // namespace

void GLWindowContext::SetProcLookupHookForTesting(ProcLookupHook hook) { g_lookup_hook.store(hook); }

GLWindowContext::~GLWindowContext() { Shutdown(); }

void* GLWindowContext::LookupProc(const char* name) const {
    if (name == nullptr) return nullptr;
    void* p = pf::GetGlProcAddress(name);
    // The hook gets the driver's pointer and its answer replaces it, so a test can turn an entry
    // into null. Timing is applied last and so measures whatever the hook returned.
    if (auto hook = g_lookup_hook.load()) p = hook(name, p);
    return TimedGlRenderProc(name, p);
}

bool GLWindowContext::LoadProcs() {
    bool ok = true;
    auto* base = reinterpret_cast<unsigned char*>(&procs_);
    for (const ProcEntry& e : kProcEntries) {
        void* p = LookupProc(e.name);
        *reinterpret_cast<void**>(base + e.offset) = p;
        if (p == nullptr && !e.optional) ok = false;
    }
    return ok;
}

bool GLWindowContext::Fail(const char* text) {
    // Shutdown comes first, so a failed Init leaves no half-made context behind, and the message
    // is set after it. text may be a local buffer of the caller, because last_error_ takes a copy.
    Shutdown();
    last_error_ = text;
    return false;
}

bool GLWindowContext::Init(void* window, int width, int height) {
    Shutdown();
    last_error_.clear();
    width_ = width > 1 ? width : 1;
    height_ = height > 1 ? height : 1;
    offscreen_ = window == nullptr;
    window_ = window;

    if (offscreen_) {
        void* display = pf::HeadlessGlDisplay();
        if (display == nullptr) return Fail("No headless EGL display for an offscreen OpenGL context");
        // Share with the compute context when it already exists on this
        // display; a context made without sharing is used all the same, and
        // SharesObjectsWithCompute then says so.
        const pf::GlContextRecord compute = pf::PublishedComputeGlContext();
        const bool have_compute = compute.context != nullptr && compute.display == display;
        static const int kVersions[2][2] = {{4, 6}, {4, 5}};
        bool made = false;
        // The order tried is 4.6 shared, 4.6 unshared, 4.5 shared, 4.5 unshared, so a newer
        // version wins over sharing. Without a compute context on this display the shared attempts
        // are skipped.
        for (const auto& v : kVersions) {
            if (have_compute && pf::CreateGlContext(display, v[0], v[1], &compute, width_, height_, &record_)) {
                made = true;
                break;
            }
            if (pf::CreateGlContext(display, v[0], v[1], nullptr, width_, height_, &record_)) {
                made = true;
                break;
            }
        }
        if (!made) return Fail("GPU driver does not support OpenGL 4.5 Core Profile");
        owns_context_ = true;
    } else {
        record_ = pf::WindowGlContext(static_cast<GLFWwindow*>(window));
        if (record_.context == nullptr) return Fail("GPU driver does not support OpenGL 4.5 Core Profile");
        // The context belongs to the window: Shutdown releases it from the thread but must not
        // destroy it.
        owns_context_ = false;
    }

    // The version queries below need a current context and a loaded table, which fixes the order
    // of these steps.
    if (!pf::MakeGlContextCurrent(record_)) return Fail("eglMakeCurrent failed on OpenGL 4.5 Core context");
    if (!LoadProcs()) return Fail("Failed to load required OpenGL 4.5 Core DSA entry points");

    GLint major = 0, minor = 0;
    procs_.glGetIntegerv(GL_MAJOR_VERSION, &major);
    procs_.glGetIntegerv(GL_MINOR_VERSION, &minor);
    // 4.4 gives 44 and is refused, 4.5 gives 45 and passes, as does 5.0 with 50. If the queries
    // write nothing, 0.0 is refused too.
    if (major * 10 + minor <= 44) {
        char text[128];
        std::snprintf(text, sizeof text, "OpenGL %d.%d found, but 4.5+ Core is required", major, minor);
        return Fail(text);
    }
    major_ = major;
    minor_ = minor;
    auto str = [&](GLenum e, const char* fallback) {
        const GLubyte* s = procs_.glGetString(e);
        return std::string(s != nullptr ? reinterpret_cast<const char*>(s) : fallback);
    };
    renderer_ = str(GL_RENDERER, "OpenGL 4.5 Core");
    vendor_ = str(GL_VENDOR, "Unknown");
    version_ = str(GL_VERSION, "4.5");

    // Clip-space depth runs from 0 to 1 from here on instead of OpenGL's default -1 to 1, and
    // pixel rows are tightly packed. With the default alignment of 4, a row of 5 one-byte pixels
    // would be taken as 8 bytes.
    procs_.glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    procs_.glDepthRangef(0.0f, 1.0f);
    procs_.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    procs_.glPixelStorei(GL_PACK_ALIGNMENT, 1);

    // Published only when every step has succeeded, so a failed Init does not offer its context to
    // others.
    pf::PublishRenderGlContext(record_);
    initialized_ = true;
    return true;
}

void GLWindowContext::Shutdown() {
    initialized_ = false;
    procs_ = GlRenderProcs{};
    if (record_.context != nullptr) {
        // Withdraws the publication only if it is still this context's; one published since by
        // another context stays. This and the release from the thread come before the destroy,
        // while record_ still names a live context.
        if (pf::PublishedRenderGlContext().context == record_.context) pf::PublishRenderGlContext({});
        if (pf::IsGlContextCurrent(record_)) pf::ReleaseCurrentGlContext();
        if (owns_context_) pf::DestroyGlContext(&record_);
    }
    record_ = pf::GlContextRecord{};
    owns_context_ = false;
    // -1 matches neither 0 nor 1, so the first SwapBuffers after the next Init marks the interval
    // as changed.
    swap_interval_ = -1;
    interval_pending_ = false;
    shared_present_.Close();
    window_ = nullptr;
    driver_width_ = 0;
    driver_height_ = 0;
    shared_present_failure_.clear();
}

bool GLWindowContext::MakeCurrent() {
    if (!initialized_) return false;
    return pf::MakeGlContextCurrent(record_);
}

namespace {

// GL_MESA_pack_invert: a read-back writes the rows from the top down, the
// order of the window system's images.
constexpr GLenum kPackInvert = 0x8758;

// Without glGetStringi, an optional entry, the extension counts as absent. Names are compared
// whole, so a longer name with the same start does not match.
bool HasExtension(const GlRenderProcs& gl, const char* name) {
    if (gl.glGetStringi == nullptr) return false;
    GLint count = 0;
    gl.glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const GLubyte* e = gl.glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
        if (e != nullptr && std::strcmp(reinterpret_cast<const char*>(e), name) == 0) return true;
    }
    return false;
}

}  // namespace

bool GLWindowContext::UseSharedMemoryPresent(std::string* why) {
    if (!initialized_ || offscreen_) {
        if (why) *why = "no window";
        return false;
    }
    if (!HasExtension(procs_, "GL_MESA_pack_invert")) {
        if (why) *why = "the driver cannot read a frame back from the top down";
        return false;
    }
    if (!shared_present_.Open(static_cast<GLFWwindow*>(window_), why)) return false;
    const int hz = pf::PrimaryMonitorRefreshHz();
    // A rate outside 24 to 1000 is taken as 60. 144 Hz gives 6944 microseconds a frame, and a
    // reported 0 gives 16666.
    refresh_period_ = std::chrono::microseconds(1000000 / (hz >= 24 && hz <= 1000 ? hz : 60));
    last_shared_present_ = {};
    return true;
}

std::string GLWindowContext::TakeSharedPresentFailure() {
    std::string s;
    s.swap(shared_present_failure_);
    return s;
}

bool GLWindowContext::PresentThroughSharedMemory() {
    std::string why;
    uint8_t* pixels = shared_present_.Frame(width_, height_, &why);
    if (pixels != nullptr) {
        GLint read_fb = 0;
        procs_.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
        procs_.glBindFramebuffer(GL_READ_FRAMEBUFFER, present_from_);
        procs_.glPixelStorei(kPackInvert, GL_TRUE);
        // The default framebuffer reads from its back buffer (nothing here
        // sets another): the frame just drawn; another from its first
        // colour attachment.
        procs_.glReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        procs_.glPixelStorei(kPackInvert, GL_FALSE);
        procs_.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fb));
        if (shared_present_.Put(&why)) {
            // With vsync, frames come no faster than the monitor shows them
            // (a frame that took longer does not wait): the screen has no
            // vertical blank to wait for here.
            const auto now = std::chrono::steady_clock::now();
            // A zero last time means nothing has been presented yet, so the first frame does not
            // wait. At 60 Hz, a frame 10 ms after the last sleeps about 6.7 ms, and one 20 ms
            // after goes straight on. The clock is read again after the sleep, so a late wake-up
            // moves the next deadline too.
            if (swap_interval_ == 1 && last_shared_present_.time_since_epoch().count() != 0 &&
                now < last_shared_present_ + refresh_period_) {
                std::this_thread::sleep_until(last_shared_present_ + refresh_period_);
                last_shared_present_ = std::chrono::steady_clock::now();
            } else {
                last_shared_present_ = now;
            }
            return true;
        }
    }
    // A failed Frame and a failed Put both end here: the shared path is closed and SwapBuffers
    // presents this same frame through the driver. The reason waits for TakeSharedPresentFailure,
    // which hands it out once.
    shared_present_.Close();
    shared_present_failure_ = why;
    return false;
}

void GLWindowContext::SwapBuffers(bool vsync) {
    if (!initialized_ || offscreen_) return;
    const int want = vsync ? 1 : 0;
    if (swap_interval_ != want) {
        swap_interval_ = want;
        ++swap_interval_changes_;
        interval_pending_ = true;
    }
    // A present through shared memory has no interval: a changed one waits
    // for the driver's next present.
    const GLuint from = present_from_;
    const bool shared = ReadsNextFrameBack() && PresentThroughSharedMemory();
    // The source framebuffer holds for one present only. It is cleared after the shared path,
    // which reads it, and from keeps the value for the blit below.
    present_from_ = 0;
    if (shared) return;
    if (from != 0 && procs_.glBlitNamedFramebuffer != nullptr) {
        GLint scissor = 0;
        procs_.glGetIntegerv(GL_SCISSOR_TEST, &scissor);
        // A blit is clipped by the scissor box of the framebuffer drawn to, so the test is
        // switched off for it and then put back as it was.
        procs_.glDisable(GL_SCISSOR_TEST);
        procs_.glBlitNamedFramebuffer(from, 0, 0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT,
                                      GL_NEAREST);
        if (scissor != 0) procs_.glEnable(GL_SCISSOR_TEST);
    }
    pf::SwapGlBuffers(record_, interval_pending_ ? swap_interval_ : -1);
    interval_pending_ = false;
    driver_width_ = width_;
    driver_height_ = height_;
}

bool GLWindowContext::ResizeSwapChain(int width, int height) {
    width_ = width > 1 ? width : 1;
    height_ = height > 1 ? height : 1;
    return initialized_;
}

bool GLWindowContext::SharesObjectsWithCompute() const {
    if (!initialized_) return false;
    // The sharing test takes no context, so the publication is checked first: once another context
    // has been published, the answer for this one is false.
    return pf::PublishedRenderGlContext().context == record_.context && pf::RenderAndComputeShareObjects();
}

}  // namespace vesk_uv::render::gl
