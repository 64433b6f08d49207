#pragma once
// A small layer over EGL for OpenGL contexts that need no window: the
// compute backend's own context, and the query of whatever context the
// calling thread has current (the application window's, when the shell made
// its GLFW window with the EGL context API).
//
// Headless, the context lives on Mesa's surfaceless display. When a context
// is current on the creating thread, the new context is created on that
// context's display and shares objects with it: EGL shares only within one
// display, so the window must exist and be current before the compute
// context is made.
//
// Handles are plain pointers (EGLDisplay, EGLContext, EGLSurface) so that
// users need no EGL header.

#include <string>

namespace plyra::platform {

// What is current on the calling thread; all null when nothing is.
struct EglCurrentState {
    void* display = nullptr;
    void* context = nullptr;
    void* drawSurface = nullptr;
    void* readSurface = nullptr;
};

struct EglContext {
    void* display = nullptr;
    void* context = nullptr;
    int major = 0;
    int minor = 0;
};

EglCurrentState EglGetCurrentState();

// Creates an OpenGL core-profile context, 4.6 first and then 4.5, sharing
// with `share.context` when that is non-null (on `share.display`). Does not
// change what is current. On failure `errorOut` receives a sentence.
bool EglCreateCoreContext(const EglCurrentState& share, EglContext* out, std::string* errorOut);

// The same for one exact core version (tests stand in a caller's context).
bool EglCreateCoreContextOfVersion(const EglCurrentState& share, int major, int minor, EglContext* out,
                                   std::string* errorOut);

// Makes the context current without a surface.
bool EglMakeContextCurrent(const EglContext& ctx);

// Makes `state` current again; with a null context releases whatever the
// thread has current on `fallbackDisplay` (or on the state's display).
bool EglRestoreCurrent(const EglCurrentState& state, void* fallbackDisplay);

// Destroys the context (releasing it first when current on this thread).
// The display stays initialised: other contexts of the process may live on
// it. Idempotent.
void EglDestroyContext(EglContext& ctx);

// OpenGL or EGL entry point by name; null when unknown.
void* EglLookupProc(const char* name);

}  // namespace plyra::platform
