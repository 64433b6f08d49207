// The main window's OpenGL render context.
#include "render/gl_window_context.h"

#include <atomic>
#include <cstdio>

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
        owns_context_ = false;
    }

    if (!pf::MakeGlContextCurrent(record_)) return Fail("eglMakeCurrent failed on OpenGL 4.5 Core context");
    if (!LoadProcs()) return Fail("Failed to load required OpenGL 4.5 Core DSA entry points");

    GLint major = 0, minor = 0;
    procs_.glGetIntegerv(GL_MAJOR_VERSION, &major);
    procs_.glGetIntegerv(GL_MINOR_VERSION, &minor);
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

    procs_.glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    procs_.glDepthRangef(0.0f, 1.0f);
    procs_.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    procs_.glPixelStorei(GL_PACK_ALIGNMENT, 1);

    pf::PublishRenderGlContext(record_);
    initialized_ = true;
    return true;
}

void GLWindowContext::Shutdown() {
    initialized_ = false;
    procs_ = GlRenderProcs{};
    if (record_.context != nullptr) {
        if (pf::PublishedRenderGlContext().context == record_.context) pf::PublishRenderGlContext({});
        if (pf::IsGlContextCurrent(record_)) pf::ReleaseCurrentGlContext();
        if (owns_context_) pf::DestroyGlContext(&record_);
    }
    record_ = pf::GlContextRecord{};
    owns_context_ = false;
    swap_interval_ = -1;
}

bool GLWindowContext::MakeCurrent() {
    if (!initialized_) return false;
    return pf::MakeGlContextCurrent(record_);
}

void GLWindowContext::SwapBuffers(bool vsync) {
    if (!initialized_ || offscreen_) return;
    const int want = vsync ? 1 : 0;
    int interval = -1;
    if (swap_interval_ != want) {
        interval = want;
        swap_interval_ = want;
        ++swap_interval_changes_;
    }
    pf::SwapGlBuffers(record_, interval);
}

bool GLWindowContext::ResizeSwapChain(int width, int height) {
    width_ = width > 1 ? width : 1;
    height_ = height > 1 ? height : 1;
    return initialized_;
}

bool GLWindowContext::SharesObjectsWithCompute() const {
    if (!initialized_) return false;
    return pf::PublishedRenderGlContext().context == record_.context && pf::RenderAndComputeShareObjects();
}

}  // namespace vesk_uv::render::gl
