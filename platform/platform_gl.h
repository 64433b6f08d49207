#pragma once
// OpenGL contexts through EGL: a headless display (Mesa's surfaceless
// platform, no X server needed), core-profile contexts of a given version
// that may share objects with another, make-current, entry-point lookup, and
// a small registry that tells whether the render context and the compute
// context share one object namespace.
//
// Contexts are described by plain records; the EGL handles stay opaque so
// that callers need no EGL header. All functions return false or null on
// failure and never abort.

#include <cstdint>

namespace plyra::platform {

// One OpenGL context and where it is drawn. `share_group` is the same for
// contexts that share buffers and textures; 0 for "no context".
struct GlContextRecord {
    void* display = nullptr;  // EGLDisplay
    void* config = nullptr;   // EGLConfig
    void* context = nullptr;  // EGLContext
    void* surface = nullptr;  // EGLSurface; null for a surfaceless context
    uint64_t share_group = 0;
    int major = 0;
    int minor = 0;
    bool owns_surface = false;  // created here (pbuffer), destroyed here
};

// The process's headless display, initialised on first use; null when EGL
// has no surfaceless platform.
void* HeadlessGlDisplay();

// A new core-profile context of version major.minor on `display`, sharing
// objects with `share` when it is given (its display must be the same).
// With `pbuffer_width` > 0 a pbuffer surface of that size is made for it
// (so that it has a default framebuffer); otherwise it is surfaceless.
// On failure the record stays empty and `error` (when given, at least 128
// bytes) says why.
bool CreateGlContext(void* display, int major, int minor, const GlContextRecord* share, int pbuffer_width,
                     int pbuffer_height, GlContextRecord* out, char* error = nullptr);

// Adopts a context made elsewhere (a window's); it gets a share group of its
// own, or `share_group` when the caller knows it shares with that group.
GlContextRecord AdoptGlContext(void* display, void* context, void* surface, uint64_t share_group = 0);

// Destroys a context made by CreateGlContext (and its pbuffer); releases it
// first when it is current. Adopted contexts are only released.
void DestroyGlContext(GlContextRecord* record);

// Makes the context current on the calling thread (no call when it already
// is). A null context releases whatever is current.
bool MakeGlContextCurrent(const GlContextRecord& record);
bool IsGlContextCurrent(const GlContextRecord& record);
void ReleaseCurrentGlContext();

// The entry point of that name; null for a null name. Note that Mesa returns
// stubs for unknown names, so a non-null result proves nothing.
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
