#pragma once
// OpenGL contexts through EGL, for the renderer and the compute backend
// alike: a headless display (Mesa's surfaceless platform, no X server
// needed), core-profile contexts of a given version that may share objects
// with another, what the calling thread has current and how to put it back,
// entry-point lookup, and a small registry that tells whether the render
// context and the compute context share one object namespace.
//
// Contexts are described by plain records; the EGL handles stay opaque so
// that callers need no EGL header. All functions return false or null on
// failure and never abort.
//
// EGL shares objects only within one display: a context made while a
// window's context is current is made on the window's display and shares
// with it; headless contexts live on the surfaceless display.

#include <cstdint>

namespace plyra::platform {

// One OpenGL context and where it is drawn. `share_group` is the same for
// contexts that share buffers and textures; 0 for "no context".
struct GlContextRecord {
    void* display = nullptr;       // EGLDisplay
    void* config = nullptr;        // EGLConfig
    void* context = nullptr;       // EGLContext
    void* surface = nullptr;       // EGLSurface drawn to; null for a surfaceless context
    void* read_surface = nullptr;  // EGLSurface read from; null: the same as `surface`
    uint64_t share_group = 0;
    int major = 0;
    int minor = 0;
    bool owns_context = false;  // made by CreateGlContext, destroyed by DestroyGlContext
    bool owns_surface = false;  // a pbuffer made with it
};

// The process's headless display, initialised on first use; null when EGL
// has no surfaceless platform. It is never terminated: every headless
// context of the process lives on it.
void* HeadlessGlDisplay();

// A new core-profile context of version major.minor on `display`, sharing
// objects with `share` when it is given (its display must be the same); the
// new context joins the share group of `share`. With `pbuffer_width` > 0 a
// pbuffer surface of that size is made for it (so that it has a default
// framebuffer); otherwise it is surfaceless. On failure the record stays
// empty and `error` (when given, at least 128 bytes) says why.
bool CreateGlContext(void* display, int major, int minor, const GlContextRecord* share, int pbuffer_width,
                     int pbuffer_height, GlContextRecord* out, char* error = nullptr);

// The newest core context the driver gives, 4.6 and then 4.5, surfaceless,
// otherwise as CreateGlContext.
bool CreateCoreGlContext(void* display, const GlContextRecord* share, GlContextRecord* out, char* error = nullptr);

// Adopts a context made elsewhere (a window's). A context this layer has
// seen before keeps its share group; a new one gets `share_group`, or a
// group of its own when that is 0.
GlContextRecord AdoptGlContext(void* display, void* context, void* surface, uint64_t share_group = 0);

// Drops what the layer remembers of a context that is about to be destroyed
// elsewhere (a window's), so that a later context at the same address is
// not taken for it.
void ForgetGlContext(void* context);

// Destroys a context made by CreateGlContext (and its pbuffer), releasing it
// first when it is current. Adopted contexts are only released. The record
// is emptied.
void DestroyGlContext(GlContextRecord* record);

// What the calling thread has current, as an adopted record (with its draw
// and read surfaces); empty when nothing is.
GlContextRecord CurrentGlContext();
// Only the current context's handle (cheap, no bookkeeping); null when none.
void* CurrentGlContextHandle();

// Makes the context current on the calling thread (no call when it already
// is). A null context releases whatever is current.
bool MakeGlContextCurrent(const GlContextRecord& record);
bool IsGlContextCurrent(const GlContextRecord& record);
void ReleaseCurrentGlContext();
// Makes a record taken by CurrentGlContext current again; for an empty one
// releases whatever the thread has current (on `fallback_display` when the
// thread has no current display).
bool RestoreGlContext(const GlContextRecord& was, void* fallback_display);

// The OpenGL or EGL entry point of that name; null for a null name. Note
// that Mesa returns stubs for unknown names, so a non-null result proves
// nothing.
void* GetGlProcAddress(const char* name);

// Presents the context's surface; sets the swap interval first when
// `interval` >= 0.
bool SwapGlBuffers(const GlContextRecord& record, int interval);

// The registry of the two contexts that may share objects: the render
// context (window or headless) and the compute context. Either side
// publishes its record while it lives and withdraws it (a null record or
// share group 0) when it goes.
void PublishRenderGlContext(const GlContextRecord& record);
void PublishComputeGlContext(const GlContextRecord& record);
GlContextRecord PublishedRenderGlContext();
GlContextRecord PublishedComputeGlContext();
// True when both contexts exist and share one object namespace.
bool RenderAndComputeShareObjects();

}  // namespace plyra::platform
