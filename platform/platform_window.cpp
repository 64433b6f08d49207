// GLFW main window with an EGL context.
#include "platform/platform_window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_EGL
#include <GLFW/glfw3native.h>

#include <atomic>
#include <cmath>
#include <cstdio>

namespace plyra::platform {

namespace {

// Set by InitWindowSystem and cleared by ShutdownWindowSystem; calls that can be made without a
// window test it before they enter GLFW.
bool g_ready = false;
// Events delivered during the current poll or wait (window thread only).
int g_event_count = 0;
// The window CreateMainWindow made last (window thread only).
GLFWwindow* g_main_window = nullptr;

// The sink travels in the window's user pointer, which is null until SetWindowEventSink and again
// once DestroyMainWindow clears it. The callbacks count their event first, so it counts even with
// no sink to tell.
WindowEventSink* Sink(GLFWwindow* w) { return static_cast<WindowEventSink*>(glfwGetWindowUserPointer(w)); }

void KeyCb(GLFWwindow* w, int key, int scancode, int action, int mods) {
    ++g_event_count;
    if (auto* s = Sink(w)) s->OnKey(key, scancode, action, mods);
}
void CharCb(GLFWwindow* w, unsigned c) {
    ++g_event_count;
    if (auto* s = Sink(w)) s->OnChar(c);
}
void MouseButtonCb(GLFWwindow* w, int button, int action, int mods) {
    ++g_event_count;
    if (auto* s = Sink(w)) s->OnMouseButton(button, action, mods);
}
void ScrollCb(GLFWwindow* w, double dx, double dy) {
    ++g_event_count;
    if (auto* s = Sink(w)) s->OnScroll(dx, dy);
}
void CursorPosCb(GLFWwindow* w, double x, double y) {
    ++g_event_count;
    if (auto* s = Sink(w)) s->OnCursorPos(x, y);
}
void CursorEnterCb(GLFWwindow* w, int entered) {
    ++g_event_count;
    if (auto* s = Sink(w)) s->OnCursorEnter(entered != 0);
}
void FocusCb(GLFWwindow* w, int focused) {
    ++g_event_count;
    if (auto* s = Sink(w)) s->OnFocus(focused != 0);
}
void FramebufferSizeCb(GLFWwindow* w, int width, int height) {
    ++g_event_count;
    if (auto* s = Sink(w)) s->OnFramebufferSize(width, height);
}
void IconifyCb(GLFWwindow* w, int iconified) {
    ++g_event_count;
    if (auto* s = Sink(w)) s->OnIconify(iconified != 0);
}
// The path array is GLFW's and lasts only for this call, so the names are copied. Null and empty
// entries are skipped: of three paths with one empty, the sink gets two, and it can get an empty
// list.
void DropCb(GLFWwindow* w, int count, const char** paths) {
    ++g_event_count;
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i)
        if (paths != nullptr && paths[i] != nullptr && paths[i][0] != '\0') list.emplace_back(paths[i]);
    if (auto* s = Sink(w)) s->OnDrop(list);
}
void CloseCb(GLFWwindow* w) {
    ++g_event_count;
    if (auto* s = Sink(w)) s->OnClose();
}
// The sink has no method for a refresh; counting it still gives the caller of PollWindowEvents or
// WaitWindowEvents a nonzero result when the window needs drawing again.
void RefreshCb(GLFWwindow*) { ++g_event_count; }

// Failures are reported through the return values of the calls; the text
// is kept for the message that goes with them.
thread_local std::string g_last_error;
// GLFW calls this on the thread where the error occurred and may free the text afterwards, hence
// the copy into a string of that thread.
void ErrorCb(int, const char* description) { g_last_error = description != nullptr ? description : ""; }

}  // namespace

bool InitWindowSystem() {
    if (g_ready) return true;
    g_last_error.clear();
    // GLFW accepts the callback before it is initialised; set this early, it also catches the
    // reason for a failing glfwInit.
    glfwSetErrorCallback(ErrorCb);
#ifdef GLFW_PLATFORM
    // glfwInit reads this hint, so it has to come first; headers that do not define the name skip
    // it.
    glfwInitHint(GLFW_PLATFORM, GLFW_PLATFORM_X11);
#endif
    g_ready = glfwInit() == GLFW_TRUE;
    return g_ready;
}

void ShutdownWindowSystem() {
    if (!g_ready) return;
    // This also destroys windows still open, but without ForgetGlContext, so DestroyMainWindow
    // belongs before it.
    glfwTerminate();
    g_ready = false;
}

bool WindowSystemReady() { return g_ready; }

// A later success does not clear the text: it stays until the thread's next error or the next real
// start in InitWindowSystem.
std::string LastWindowSystemError() { return g_last_error; }

bool PrimaryMonitorWorkArea(WorkArea* out) {
    if (!g_ready || out == nullptr) return false;
    GLFWmonitor* m = glfwGetPrimaryMonitor();
    if (m == nullptr) return false;
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetMonitorWorkarea(m, &x, &y, &w, &h);
    // An empty area counts as no monitor; `out` is written only on success.
    if (w <= 0 || h <= 0) return false;
    *out = WorkArea{x, y, w, h};
    return true;
}

int PrimaryMonitorRefreshHz() {
    if (!g_ready) return 0;
    GLFWmonitor* m = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = m != nullptr ? glfwGetVideoMode(m) : nullptr;
    return mode != nullptr && mode->refreshRate > 0 ? mode->refreshRate : 0;
}

GLFWwindow* CreateMainWindow(const WindowRequest& request, std::string* error) {
    if (!g_ready) {
        if (error) *error = "window system not started";
        return nullptr;
    }
    // Render and compute contexts live on one EGL display so that they can
    // share buffers; 4.6 first, then 4.5, core profile, no debug flag.
    static const int kVersions[2][2] = {{4, 6}, {4, 5}};
    for (const auto& v : kVersions) {
        // Hints persist from one glfwCreateWindow to the next, so each pass starts from the
        // defaults.
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
        glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_EGL_CONTEXT_API);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, v[0]);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, v[1]);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_DEPTH_BITS, 24);
        glfwWindowHint(GLFW_STENCIL_BITS, 8);
        // Created hidden, the window is placed and has its callbacks before it can appear;
        // glfwShowWindow below runs only if the request asks for it.
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        GLFWwindow* w = glfwCreateWindow(request.width, request.height, request.title.c_str(), nullptr, nullptr);
        // No 4.6 context: the next pass asks for 4.5, and after that the loop ends in the error
        // below.
        if (w == nullptr) continue;
        glfwSetWindowPos(w, request.x, request.y);
        glfwSetKeyCallback(w, KeyCb);
        glfwSetCharCallback(w, CharCb);
        glfwSetMouseButtonCallback(w, MouseButtonCb);
        glfwSetScrollCallback(w, ScrollCb);
        glfwSetCursorPosCallback(w, CursorPosCb);
        glfwSetCursorEnterCallback(w, CursorEnterCb);
        glfwSetWindowFocusCallback(w, FocusCb);
        glfwSetFramebufferSizeCallback(w, FramebufferSizeCb);
        glfwSetWindowIconifyCallback(w, IconifyCb);
        glfwSetDropCallback(w, DropCb);
        glfwSetWindowCloseCallback(w, CloseCb);
        glfwSetWindowRefreshCallback(w, RefreshCb);
        glfwMakeContextCurrent(w);
        if (request.visible) glfwShowWindow(w);
        g_main_window = w;
        return w;
    }
    if (error) *error = "could not create a window with an OpenGL 4.5 core context";
    return nullptr;
}

void DestroyMainWindow(GLFWwindow* window) {
    if (window == nullptr) return;
    // The context is released only on the calling thread; GLFW requires that it is not current on
    // another one when the window is destroyed.
    if (glfwGetCurrentContext() == window) glfwMakeContextCurrent(nullptr);
    // The context goes with the window: its share group is forgotten.
    ForgetGlContext(reinterpret_cast<void*>(glfwGetEGLContext(window)));
    // The sink is not owned here: the pointer is dropped, nothing is deleted.
    glfwSetWindowUserPointer(window, nullptr);
    if (g_main_window == window) g_main_window = nullptr;
    glfwDestroyWindow(window);
}

float WindowContentScale(GLFWwindow* window) {
    if (window == nullptr || !g_ready) return 1.0f;
    float x = 1.0f, y = 1.0f;
    glfwGetWindowContentScale(window, &x, &y);
    // Only the horizontal scale is used. 1.5 is returned as it is; zero, a negative value,
    // infinity or NaN becomes 1.0.
    return std::isfinite(x) && x > 0.0f ? x : 1.0f;
}

float MainWindowContentScale() { return WindowContentScale(g_main_window); }

GlContextRecord WindowGlContext(GLFWwindow* window) {
    if (window == nullptr) return {};
    GlContextRecord r = AdoptGlContext(reinterpret_cast<void*>(glfwGetEGLDisplay()),
                                       reinterpret_cast<void*>(glfwGetEGLContext(window)),
                                       reinterpret_cast<void*>(glfwGetEGLSurface(window)));
    // The window's attributes give the version of the context actually created, which may be
    // higher than the one asked for.
    r.major = glfwGetWindowAttrib(window, GLFW_CONTEXT_VERSION_MAJOR);
    r.minor = glfwGetWindowAttrib(window, GLFW_CONTEXT_VERSION_MINOR);
    return r;
}

// The window keeps the bare pointer, so the sink must stay alive until it is replaced, set to null
// or the window is destroyed.
void SetWindowEventSink(GLFWwindow* window, WindowEventSink* sink) {
    if (window) glfwSetWindowUserPointer(window, sink);
}

void SetWindowTitleUtf8(GLFWwindow* window, const std::string& title) {
    if (window) glfwSetWindowTitle(window, title.c_str());
}

// Without a window both sizes are 0; a null output is skipped. These are pixels, while
// GetWindowPosSize gives screen coordinates, and the two can differ on a scaled desktop.
void GetWindowFramebufferSize(GLFWwindow* window, int* width, int* height) {
    int w = 0, h = 0;
    if (window) glfwGetFramebufferSize(window, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

void GetWindowPosSize(GLFWwindow* window, int* x, int* y, int* width, int* height) {
    int px = 0, py = 0, w = 0, h = 0;
    if (window) {
        glfwGetWindowPos(window, &px, &py);
        glfwGetWindowSize(window, &w, &h);
    }
    if (x) *x = px;
    if (y) *y = py;
    if (width) *width = w;
    if (height) *height = h;
}

bool IsWindowIconified(GLFWwindow* window) {
    return window != nullptr && glfwGetWindowAttrib(window, GLFW_ICONIFIED) == GLFW_TRUE;
}

void MaximizeWindow(GLFWwindow* window) {
    if (window) glfwMaximizeWindow(window);
}

void ResizeWindow(GLFWwindow* window, int width, int height) {
    if (window) glfwSetWindowSize(window, width, height);
}

void ShowWindow(GLFWwindow* window) {
    if (window) glfwShowWindow(window);
}

void RaiseWindow(GLFWwindow* window) {
    if (window == nullptr) return;
    // A minimised window cannot usefully take the focus, so it is restored first.
    if (IsWindowIconified(window)) glfwRestoreWindow(window);
    glfwFocusWindow(window);
}

bool WindowShouldClose(GLFWwindow* window) { return window != nullptr && glfwWindowShouldClose(window); }

// Sets only the flag that WindowShouldClose reads; GLFW does not run CloseCb for it, so the sink's
// OnClose is not called.
void RequestWindowClose(GLFWwindow* window) {
    if (window) glfwSetWindowShouldClose(window, GLFW_TRUE);
}

// The callbacks run inside glfwPollEvents and raise the counter cleared here. It counts callbacks,
// not user actions: a key press that types a letter runs KeyCb and CharCb and counts 2.
int PollWindowEvents() {
    g_event_count = 0;
    if (g_ready) glfwPollEvents();
    return g_event_count;
}

// 0 can mean that the time ran out or that PostEmptyWindowEvent ended the wait. Before the window
// system is started this returns 0 at once, without waiting.
int WaitWindowEvents(double seconds) {
    g_event_count = 0;
    if (g_ready) glfwWaitEventsTimeout(seconds);
    return g_event_count;
}

void PostEmptyWindowEvent() {
    if (g_ready) glfwPostEmptyEvent();
}

}  // namespace plyra::platform
