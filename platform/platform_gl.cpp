// EGL contexts for the renderer and the compute backend.
#include "platform/platform_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace plyra::platform {

namespace {

// GroupOf takes 0 to mean that no group is asked for, so numbering starts at 1.
std::atomic<uint64_t> g_next_share_group{1};

std::mutex g_registry_mutex;
GlContextRecord g_render_record;
GlContextRecord g_compute_record;

// The share group of every context this layer made or adopted, so that a
// window's context adopted twice (once as the compute context's partner,
// once as the render context) is known to be one group.
std::mutex g_groups_mutex;
std::vector<std::pair<void*, uint64_t>> g_groups;

// Returns the group already stored for the context, whatever wanted says: the first registration
// decides. Otherwise it stores wanted, or a new number when wanted is 0. With an empty table and
// the counter at 1, a lone context gets group 1, and a context that shares with it is passed 1 and
// stored under 1 as well.
uint64_t GroupOf(void* context, uint64_t wanted) {
    std::lock_guard<std::mutex> lock(g_groups_mutex);
    for (const auto& e : g_groups)
        if (e.first == context) return e.second;
    const uint64_t group = wanted != 0 ? wanted : g_next_share_group.fetch_add(1);
    g_groups.emplace_back(context, group);
    return group;
}

// A non-null error buffer must hold at least 128 bytes; longer text is cut and still
// null-terminated.
void SetError(char* error, const char* text) {
    if (error != nullptr) std::snprintf(error, 128, "%s", text);
}

// True when the space-separated extension list holds `token` whole.
bool HasToken(const char* list, const char* token) {
    if (list == nullptr || token == nullptr) return false;
    const size_t n = std::strlen(token);
    for (const char* p = list; (p = std::strstr(p, token)) != nullptr; p += n) {
        // The neighbours must be spaces or the ends of the list: "EGL_KHR_image" inside
        // "EGL_KHR_image_base" is followed by '_' and does not count, so the search moves on.
        const bool starts = p == list || p[-1] == ' ';
        const bool ends = p[n] == '\0' || p[n] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

EGLConfig ChooseConfig(EGLDisplay display, bool pbuffer) {
    // The surface type is given even when no bit is needed: left out, EGL would ask for window
    // support, which a surfaceless display may not offer.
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

// The static is set up once, on the first call, and a failure is kept as well: later calls return
// the same result without another try.
void* HeadlessGlDisplay() {
    static EGLDisplay display = [] {
        if (!HasToken(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless"))
            return EGL_NO_DISPLAY;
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

// Checks what the driver must offer, then creates a core-profile context and, when both pbuffer
// sizes are positive, a surface for it. The context is not made current. With a non-null out, a
// failure leaves it empty and puts the reason in error when that is given. share must not be the
// same record as out, because out is cleared first.
bool CreateGlContext(void* display, int major, int minor, const GlContextRecord* share, int pbuffer_width,
                     int pbuffer_height, GlContextRecord* out, char* error) {
    if (out == nullptr) return false;
    *out = GlContextRecord{};
    if (display == nullptr) {
        SetError(error, "no EGL display");
        return false;
    }
    const bool sharing = share != nullptr && share->context != nullptr;
    if (sharing && share->display != display) {
        SetError(error, "shared context lives on another EGL display");
        return false;
    }
    const bool pbuffer = pbuffer_width > 0 && pbuffer_height > 0;
    if (!pbuffer && !HasToken(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) {
        SetError(error, "EGL display lacks EGL_KHR_surfaceless_context");
        return false;
    }
    // eglCreateContext builds for the API bound to this thread, which is OpenGL ES until OpenGL is
    // bound.
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
        SetError(error, "eglBindAPI(EGL_OPENGL_API) failed");
        return false;
    }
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
    EGLContext share_ctx = sharing ? static_cast<EGLContext>(share->context) : EGL_NO_CONTEXT;
    EGLContext ctx = eglCreateContext(display, config, share_ctx, ctx_attribs);
    if (ctx == EGL_NO_CONTEXT) {
        char text[128];
        // CreateCoreGlContext recognises a refused version by the first 16 characters of this
        // text, "eglCreateContext", so the two must change together.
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
    out->owns_context = true;
    out->owns_surface = surface != EGL_NO_SURFACE;
    out->major = major;
    out->minor = minor;
    // GroupOf runs on the partner too, so a partner not seen before is registered and the new
    // context joins its group. Without sharing, 0 asks for a new group.
    const uint64_t group = sharing ? GroupOf(share->context, share->share_group) : 0;
    out->share_group = GroupOf(ctx, group);
    return true;
}

bool CreateCoreGlContext(void* display, const GlContextRecord* share, GlContextRecord* out, char* error) {
    static const int kVersions[2][2] = {{4, 6}, {4, 5}};
    char text[128] = {};
    for (const auto& v : kVersions)
        if (CreateGlContext(display, v[0], v[1], share, 0, 0, out, text)) return true;
    // A refused version says more as the requirement; other failures keep
    // their own text.
    if (std::strncmp(text, "eglCreateContext", 16) == 0)
        SetError(error, "Driver does not support OpenGL 4.5 Core Profile");
    else
        SetError(error, text);
    return false;
}

GlContextRecord AdoptGlContext(void* display, void* context, void* surface, uint64_t share_group) {
    GlContextRecord r;
    if (display == nullptr || context == nullptr) return r;
    r.display = display;
    r.context = context;
    r.surface = surface;
    // The group passed in counts only if the context is new to the table. A window's context must
    // therefore be adopted with its partner's group before CurrentGlContext sees it, or it keeps a
    // group of its own until it is forgotten.
    r.share_group = GroupOf(context, share_group);
    return r;
}

void ForgetGlContext(void* context) {
    if (context == nullptr) return;
    std::lock_guard<std::mutex> lock(g_groups_mutex);
    // A driver may give a later context the same handle, and a stale entry would put that one in
    // the old group.
    g_groups.erase(std::remove_if(g_groups.begin(), g_groups.end(),
                                  [context](const auto& e) { return e.first == context; }),
                   g_groups.end());
}

void DestroyGlContext(GlContextRecord* record) {
    if (record == nullptr) return;
    if (record->context != nullptr) {
        // EGL puts off destroying a context while it is current, so it is released first. The
        // check sees only the calling thread's current context.
        if (eglGetCurrentContext() == record->context) ReleaseCurrentGlContext();
        // A record that does not own its context leaves both the context and its group entry in
        // place; ForgetGlContext drops the entry.
        if (record->owns_context) {
            if (record->owns_surface && record->surface != nullptr)
                eglDestroySurface(record->display, record->surface);
            eglDestroyContext(record->display, record->context);
            ForgetGlContext(record->context);
        }
    }
    *record = GlContextRecord{};
}

GlContextRecord CurrentGlContext() {
    EGLContext ctx = eglGetCurrentContext();
    if (ctx == EGL_NO_CONTEXT) return {};
    const EGLSurface draw = eglGetCurrentSurface(EGL_DRAW);
    const EGLSurface read = eglGetCurrentSurface(EGL_READ);
    GlContextRecord r = AdoptGlContext(eglGetCurrentDisplay(), ctx, draw != EGL_NO_SURFACE ? draw : nullptr);
    // Stored only when it differs, so an unset read surface means that the draw surface serves for
    // both.
    if (read != draw && read != EGL_NO_SURFACE) r.read_surface = read;
    return r;
}

void* CurrentGlContextHandle() {
    EGLContext ctx = eglGetCurrentContext();
    return ctx != EGL_NO_CONTEXT ? ctx : nullptr;
}

// Compares the surfaces as well, since the same context may be current with another window's
// surface.
bool IsGlContextCurrent(const GlContextRecord& record) {
    if (record.context == nullptr) return false;
    const EGLSurface draw = record.surface != nullptr ? record.surface : EGL_NO_SURFACE;
    const EGLSurface read = record.read_surface != nullptr ? record.read_surface : draw;
    return eglGetCurrentContext() == record.context && eglGetCurrentSurface(EGL_DRAW) == draw &&
           eglGetCurrentSurface(EGL_READ) == read;
}

bool MakeGlContextCurrent(const GlContextRecord& record) {
    if (record.context == nullptr) {
        ReleaseCurrentGlContext();
        return true;
    }
    if (IsGlContextCurrent(record)) return true;
    // The bound API is per thread, and this may run on a thread other than the one that created
    // the context.
    eglBindAPI(EGL_OPENGL_API);
    const EGLSurface draw = record.surface != nullptr ? record.surface : EGL_NO_SURFACE;
    const EGLSurface read = record.read_surface != nullptr ? record.read_surface : draw;
    return eglMakeCurrent(record.display, draw, read, record.context) == EGL_TRUE;
}

void ReleaseCurrentGlContext() {
    EGLDisplay d = eglGetCurrentDisplay();
    if (d != EGL_NO_DISPLAY) eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// Puts back what CurrentGlContext returned earlier. For an empty record it releases whatever is
// current, using the fallback display when the thread has none; with neither there is nothing to
// release and the result is true.
bool RestoreGlContext(const GlContextRecord& was, void* fallback_display) {
    if (was.context != nullptr && was.display != nullptr) return MakeGlContextCurrent(was);
    EGLDisplay d = eglGetCurrentDisplay();
    if (d == EGL_NO_DISPLAY) d = static_cast<EGLDisplay>(fallback_display);
    if (d == EGL_NO_DISPLAY) return true;
    return eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
}

void* GetGlProcAddress(const char* name) {
    if (name == nullptr) return nullptr;
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

bool SwapGlBuffers(const GlContextRecord& record, int interval) {
    if (record.context == nullptr || record.surface == nullptr) return false;
    // The interval applies to the surface current on the calling thread, so the record should be
    // current. A negative value leaves the setting alone.
    if (interval >= 0) eglSwapInterval(record.display, interval);
    return eglSwapBuffers(record.display, record.surface) == EGL_TRUE;
}

// Keeps a copy: later changes to the caller's record do not show until it is published again, and
// publishing a record without a context withdraws the old one.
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
    // Two empty records do not count as sharing. Render and compute records both in group 3 share
    // if their displays match; groups 3 and 4 do not.
    return g_render_record.context != nullptr && g_compute_record.context != nullptr &&
           g_render_record.display == g_compute_record.display && g_render_record.share_group != 0 &&
           g_render_record.share_group == g_compute_record.share_group;
}

}  // namespace plyra::platform
