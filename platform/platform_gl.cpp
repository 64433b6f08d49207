// EGL contexts for the renderer and the compute backend.
#include "platform/platform_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace plyra::platform {

namespace {

std::atomic<uint64_t> g_next_share_group{1};

std::mutex g_registry_mutex;
GlContextRecord g_render_record;
GlContextRecord g_compute_record;

void SetError(char* error, const char* text) {
    if (error != nullptr) std::snprintf(error, 128, "%s", text);
}

EGLConfig ChooseConfig(EGLDisplay display, bool pbuffer) {
    const EGLint attribs[] = {EGL_SURFACE_TYPE,
                              pbuffer ? EGL_PBUFFER_BIT : 0,
                              EGL_RENDERABLE_TYPE,
                              EGL_OPENGL_BIT,
                              EGL_RED_SIZE,
                              8,
                              EGL_GREEN_SIZE,
                              8,
                              EGL_BLUE_SIZE,
                              8,
                              EGL_ALPHA_SIZE,
                              8,
                              EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (eglChooseConfig(display, attribs, &config, 1, &count) != EGL_TRUE || count < 1) return nullptr;
    return config;
}

}  // namespace

void* HeadlessGlDisplay() {
    static EGLDisplay display = [] {
        auto get_platform_display =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (get_platform_display == nullptr) return EGL_NO_DISPLAY;
        EGLDisplay d = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
        EGLint major = 0, minor = 0;
        if (eglInitialize(d, &major, &minor) != EGL_TRUE) return EGL_NO_DISPLAY;
        return d;
    }();
    return display;
}

bool CreateGlContext(void* display, int major, int minor, const GlContextRecord* share, int pbuffer_width,
                     int pbuffer_height, GlContextRecord* out, char* error) {
    if (out == nullptr) return false;
    *out = GlContextRecord{};
    if (display == nullptr) {
        SetError(error, "no EGL display");
        return false;
    }
    if (share != nullptr && share->context != nullptr && share->display != display) {
        SetError(error, "shared context lives on another EGL display");
        return false;
    }
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
        SetError(error, "eglBindAPI(EGL_OPENGL_API) failed");
        return false;
    }
    const bool pbuffer = pbuffer_width > 0 && pbuffer_height > 0;
    EGLConfig config = ChooseConfig(display, pbuffer);
    if (config == nullptr) {
        SetError(error, "eglChooseConfig found no OpenGL configuration");
        return false;
    }
    const EGLint ctx_attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                  major,
                                  EGL_CONTEXT_MINOR_VERSION,
                                  minor,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                  EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                  EGL_NONE};
    EGLContext share_ctx = (share != nullptr && share->context != nullptr) ? share->context : EGL_NO_CONTEXT;
    EGLContext ctx = eglCreateContext(display, config, share_ctx, ctx_attribs);
    if (ctx == EGL_NO_CONTEXT) {
        char text[128];
        std::snprintf(text, sizeof text, "eglCreateContext %d.%d failed (0x%04x)", major, minor,
                      static_cast<unsigned>(eglGetError()));
        SetError(error, text);
        return false;
    }
    EGLSurface surface = EGL_NO_SURFACE;
    if (pbuffer) {
        const EGLint pb_attribs[] = {EGL_WIDTH, pbuffer_width, EGL_HEIGHT, pbuffer_height, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, pb_attribs);
        if (surface == EGL_NO_SURFACE) {
            eglDestroyContext(display, ctx);
            SetError(error, "eglCreatePbufferSurface failed");
            return false;
        }
    }
    out->display = display;
    out->config = config;
    out->context = ctx;
    out->surface = surface;
    out->owns_surface = surface != EGL_NO_SURFACE;
    out->major = major;
    out->minor = minor;
    out->share_group = share_ctx != EGL_NO_CONTEXT ? share->share_group : g_next_share_group.fetch_add(1);
    return true;
}

GlContextRecord AdoptGlContext(void* display, void* context, void* surface, uint64_t share_group) {
    GlContextRecord r;
    if (display == nullptr || context == nullptr) return r;
    r.display = display;
    r.context = context;
    r.surface = surface;
    r.share_group = share_group != 0 ? share_group : g_next_share_group.fetch_add(1);
    return r;
}

void DestroyGlContext(GlContextRecord* record) {
    if (record == nullptr || record->context == nullptr) {
        if (record != nullptr) *record = GlContextRecord{};
        return;
    }
    if (eglGetCurrentContext() == record->context) ReleaseCurrentGlContext();
    if (record->config != nullptr) {
        // Made here: the surface and the context are ours.
        if (record->owns_surface && record->surface != nullptr) eglDestroySurface(record->display, record->surface);
        eglDestroyContext(record->display, record->context);
    }
    *record = GlContextRecord{};
}

bool IsGlContextCurrent(const GlContextRecord& record) {
    if (record.context == nullptr) return false;
    const EGLSurface draw = record.surface != nullptr ? record.surface : EGL_NO_SURFACE;
    return eglGetCurrentContext() == record.context && eglGetCurrentSurface(EGL_DRAW) == draw;
}

bool MakeGlContextCurrent(const GlContextRecord& record) {
    if (record.context == nullptr) {
        ReleaseCurrentGlContext();
        return true;
    }
    if (IsGlContextCurrent(record)) return true;
    eglBindAPI(EGL_OPENGL_API);
    const EGLSurface s = record.surface != nullptr ? record.surface : EGL_NO_SURFACE;
    return eglMakeCurrent(record.display, s, s, record.context) == EGL_TRUE;
}

void ReleaseCurrentGlContext() {
    EGLDisplay d = eglGetCurrentDisplay();
    if (d != EGL_NO_DISPLAY) eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void* GetGlProcAddress(const char* name) {
    if (name == nullptr) return nullptr;
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

bool SwapGlBuffers(const GlContextRecord& record, int interval) {
    if (record.context == nullptr || record.surface == nullptr) return false;
    if (interval >= 0) eglSwapInterval(record.display, interval);
    return eglSwapBuffers(record.display, record.surface) == EGL_TRUE;
}

void PublishRenderGlContext(const GlContextRecord& record) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_render_record = record;
}

void PublishComputeGlContext(const GlContextRecord& record) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_compute_record = record;
}

GlContextRecord PublishedRenderGlContext() {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    return g_render_record;
}

GlContextRecord PublishedComputeGlContext() {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    return g_compute_record;
}

bool RenderAndComputeShareObjects() {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    return g_render_record.context != nullptr && g_compute_record.context != nullptr &&
           g_render_record.display == g_compute_record.display && g_render_record.share_group != 0 &&
           g_render_record.share_group == g_compute_record.share_group;
}

}  // namespace plyra::platform
