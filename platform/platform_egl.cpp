/*
 * Creates OpenGL core contexts through EGL and makes them current without a surface. A caller
 * takes the thread's state with EglGetCurrentState, passes it to a create function to share
 * objects, and later hands the same state to EglRestoreCurrent to undo EglMakeContextCurrent. Both
 * create functions run CreateCore, which picks the display, checks its extensions, chooses a
 * config where one is needed and tries the versions in turn. What is current belongs to the
 * calling thread, so saving and restoring must happen on the same one.
 */
#include "platform/platform_egl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

namespace plyra::platform {

namespace {

// Matches whole names in a space-separated list, since one extension name can be the start of
// another: "EGL_EXT_image_dma_buf_import" is found inside
// "EGL_EXT_image_dma_buf_import_modifiers", but the next character is '_', so the search goes on.
// A null list, which eglQueryString returns on failure, holds nothing.
bool HasToken(const char* list, const char* token) {
    if (list == nullptr || token == nullptr) return false;
    const size_t n = std::strlen(token);
    for (const char* p = list; (p = std::strstr(p, token)) != nullptr; p += n) {
        const bool startOk = p == list || p[-1] == ' ';
        const bool endOk = p[n] == '\0' || p[n] == ' ';
        if (startOk && endOk) return true;
    }
    return false;
}

EGLDisplay OpenSurfacelessDisplay() {
    // Without a display this asks for the client extensions, which can be read before any display
    // is initialised.
    const char* clientExt = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!HasToken(clientExt, "EGL_MESA_platform_surfaceless")) return EGL_NO_DISPLAY;
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) return EGL_NO_DISPLAY;
    return getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

}  // namespace

EglCurrentState EglGetCurrentState() {
    EglCurrentState s;
    s.context = eglGetCurrentContext();
    if (s.context == EGL_NO_CONTEXT) {
        s.context = nullptr;
        return s;
    }
    s.display = eglGetCurrentDisplay();
    s.drawSurface = eglGetCurrentSurface(EGL_DRAW);
    s.readSurface = eglGetCurrentSurface(EGL_READ);
    return s;
}

namespace {

// Tries minor versions from minorFirst down to minorLast. After the null check the output record
// is cleared, so a later failure leaves it empty.
bool CreateCore(const EglCurrentState& share, int major, int minorFirst, int minorLast, EglContext* out,
                std::string* errorOut) {
    auto fail = [&](const char* text) {
        if (errorOut) *errorOut = text;
        return false;
    };
    if (out == nullptr) return fail("no output record");
    *out = EglContext{};
    EGLDisplay dpy = EGL_NO_DISPLAY;
    if (share.context != nullptr && share.display != nullptr) {
        // A context is current on this display, so it is already initialised and needs no
        // eglInitialize.
        dpy = static_cast<EGLDisplay>(share.display);
    } else {
        dpy = OpenSurfacelessDisplay();
        if (dpy == EGL_NO_DISPLAY) return fail("eglGetPlatformDisplay failed for the surfaceless display");
        EGLint maj = 0, min = 0;
        // Initialising a display that is already initialised is allowed and has no further effect,
        // so each headless context may pass through here.
        if (eglInitialize(dpy, &maj, &min) != EGL_TRUE)
            return fail("eglInitialize failed for the surfaceless display");
    }
    // The surfaceless display is one per process and shared by every
    // context on it: it is never terminated here.
    const char* ext = eglQueryString(dpy, EGL_EXTENSIONS);
    // EglMakeContextCurrent binds with EGL_NO_SURFACE, which needs this extension.
    if (!HasToken(ext, "EGL_KHR_surfaceless_context")) {
        return fail("EGL display lacks EGL_KHR_surfaceless_context");
    }
    // The bound API is per thread and starts as OpenGL ES; eglCreateContext makes a context for
    // whichever is bound, so this must come first.
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
        return fail("eglBindAPI(EGL_OPENGL_API) failed");
    }
    EGLConfig config = EGL_NO_CONFIG_KHR;
    if (!HasToken(ext, "EGL_KHR_no_config_context")) {
        // The surface type must be named because EGL otherwise asks for window support, which a
        // config without windows may lack.
        const EGLint attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                  EGL_NONE};
        EGLint n = 0;
        if (eglChooseConfig(dpy, attribs, &config, 1, &n) != EGL_TRUE || n < 1) {
            return fail("eglChooseConfig found no OpenGL configuration");
        }
    }
    EGLContext shareCtx = share.context ? static_cast<EGLContext>(share.context) : EGL_NO_CONTEXT;
    EGLContext ctx = EGL_NO_CONTEXT;
    int minor = minorFirst;
    // For 4.6 then 4.5 the range is 6 to 5. The break leaves before the decrement, so minor still
    // names the version that succeeded when it is stored below.
    for (; minor >= minorLast && ctx == EGL_NO_CONTEXT; --minor) {
        const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, major,
                                  EGL_CONTEXT_MINOR_VERSION, minor,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                  EGL_NONE};
        ctx = eglCreateContext(dpy, config, shareCtx, attribs);
        if (ctx != EGL_NO_CONTEXT) break;
    }
    if (ctx == EGL_NO_CONTEXT) {
        return fail("Driver does not support OpenGL 4.5 Core Profile");
    }
    out->display = dpy;
    out->context = ctx;
    out->major = major;
    out->minor = minor;
    return true;
}

}  // namespace

bool EglCreateCoreContext(const EglCurrentState& share, EglContext* out, std::string* errorOut) {
    return CreateCore(share, 4, 6, 5, out, errorOut);
}

bool EglCreateCoreContextOfVersion(const EglCurrentState& share, int major, int minor, EglContext* out,
                                   std::string* errorOut) {
    // Equal bounds allow a single attempt, with no fall back to a lower version.
    return CreateCore(share, major, minor, minor, out, errorOut);
}

bool EglMakeContextCurrent(const EglContext& ctx) {
    if (ctx.display == nullptr || ctx.context == nullptr) return false;
    return eglMakeCurrent(static_cast<EGLDisplay>(ctx.display), EGL_NO_SURFACE, EGL_NO_SURFACE,
                          static_cast<EGLContext>(ctx.context)) == EGL_TRUE;
}

bool EglRestoreCurrent(const EglCurrentState& state, void* fallbackDisplay) {
    if (state.context != nullptr && state.display != nullptr) {
        return eglMakeCurrent(static_cast<EGLDisplay>(state.display),
                              state.drawSurface ? static_cast<EGLSurface>(state.drawSurface) : EGL_NO_SURFACE,
                              state.readSurface ? static_cast<EGLSurface>(state.readSurface) : EGL_NO_SURFACE,
                              static_cast<EGLContext>(state.context)) == EGL_TRUE;
    }
    // Nothing was current when the state was taken. eglMakeCurrent still needs a display to
    // release on: the thread's current one, else the fallback. With neither there is nothing to
    // release, which counts as success.
    EGLDisplay dpy = eglGetCurrentDisplay();
    if (dpy == EGL_NO_DISPLAY) dpy = static_cast<EGLDisplay>(fallbackDisplay);
    if (dpy == EGL_NO_DISPLAY) return true;
    return eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
}

void EglDestroyContext(EglContext& ctx) {
    if (ctx.display != nullptr && ctx.context != nullptr) {
        EGLDisplay dpy = static_cast<EGLDisplay>(ctx.display);
        // EGL only marks a current context for deletion and keeps it alive until it is released,
        // so it is released first. One current on another thread lives on until that thread lets
        // it go.
        if (eglGetCurrentContext() == static_cast<EGLContext>(ctx.context))
            eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(dpy, static_cast<EGLContext>(ctx.context));
    }
    // The emptied record makes a second call do nothing.
    ctx = EglContext{};
}

void* EglLookupProc(const char* name) {
    if (name == nullptr) return nullptr;
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

}  // namespace plyra::platform
