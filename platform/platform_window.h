#pragma once
// The main window through GLFW on X11, with an EGL context (so that the
// compute context can share objects with it on the same EGL display).
// Window-system calls belong to the thread that called InitWindowSystem.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform_gl.h"

struct GLFWwindow;

namespace plyra::platform {

// What the window reports; the shell installs one sink per window. Every
// call runs on the window thread inside PollWindowEvents/WaitWindowEvents.
class WindowEventSink {
public:
    virtual ~WindowEventSink() = default;
    virtual void OnKey(int key, int scancode, int action, int mods) = 0;
    virtual void OnChar(unsigned codepoint) = 0;
    virtual void OnMouseButton(int button, int action, int mods) = 0;
    virtual void OnScroll(double dx, double dy) = 0;
    virtual void OnCursorPos(double x, double y) = 0;
    virtual void OnCursorEnter(bool entered) = 0;
    virtual void OnFocus(bool focused) = 0;
    virtual void OnFramebufferSize(int width, int height) = 0;
    virtual void OnIconify(bool iconified) = 0;
    virtual void OnDrop(const std::vector<std::string>& paths) = 0;
    virtual void OnClose() = 0;
};

struct WorkArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Starts the window system; false (and nothing started) without a display.
bool InitWindowSystem();
// The window system's own words for its last failure on this thread
// (empty when none), e.g. why the display could not be opened.
std::string LastWindowSystemError();
void ShutdownWindowSystem();
bool WindowSystemReady();

// The primary monitor's work area; false when there is none.
bool PrimaryMonitorWorkArea(WorkArea* out);

struct WindowRequest {
    std::string title;
    int x = 0;
    int y = 0;
    int width = 960;
    int height = 640;
    bool visible = true;
};

// Creates the window with an OpenGL core context through EGL, trying 4.6 and
// then 4.5. The context is left current on the calling thread. Null on
// failure, with the reason in `error`.
GLFWwindow* CreateMainWindow(const WindowRequest& request, std::string* error);
void DestroyMainWindow(GLFWwindow* window);
// The window's content scale (the desktop's DPI scale for it): 1.0 when it
// is unknown or not positive. MainWindowContentScale asks it of the window
// CreateMainWindow made last.
float WindowContentScale(GLFWwindow* window);
float MainWindowContentScale();

// The primary monitor's refresh rate in Hz; 0 when it is unknown (a
// virtual display reports none).
int PrimaryMonitorRefreshHz();

// The window's EGL context as a record (display, context, window surface).
GlContextRecord WindowGlContext(GLFWwindow* window);

void SetWindowEventSink(GLFWwindow* window, WindowEventSink* sink);
void SetWindowTitleUtf8(GLFWwindow* window, const std::string& title);
void GetWindowFramebufferSize(GLFWwindow* window, int* width, int* height);
void GetWindowPosSize(GLFWwindow* window, int* x, int* y, int* width, int* height);
bool IsWindowIconified(GLFWwindow* window);
void MaximizeWindow(GLFWwindow* window);
void ResizeWindow(GLFWwindow* window, int width, int height);
void ShowWindow(GLFWwindow* window);
// Restores a minimised window and asks the window manager for the focus.
void RaiseWindow(GLFWwindow* window);
bool WindowShouldClose(GLFWwindow* window);
void RequestWindowClose(GLFWwindow* window);

// One drain of the event queue; returns the number of events delivered.
int PollWindowEvents();
// Waits for an event, at most `seconds`; then drains the queue like
// PollWindowEvents. Returns the number of events delivered.
int WaitWindowEvents(double seconds);
// Wakes a WaitWindowEvents on the window thread; callable from any thread.
void PostEmptyWindowEvent();

}  // namespace plyra::platform
