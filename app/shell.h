#pragma once
// The application shell: the process entry point as a library, so that the
// program's `main`, the tests and the benchmarks run the same start-up,
// frame loop and shutdown in-process.
//
//   int main(int argc, char** argv) { return plyra::app::RunShell(Args(argc, argv)); }

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct GLFWwindow;

namespace vesk_uv {
struct AppSettings;
}
namespace vesk_uv::render {
class IRenderer;
}

namespace plyra::app {

// What the loop has done so far (read by tests and the benchmark).
struct ShellStats {
    uint64_t iterations = 0;
    uint64_t frames_drawn = 0;
    uint64_t idle_skips = 0;      // iterations that skipped the frame and waited
    uint64_t end_waits = 0;       // waits after a presented idle frame
    uint64_t frames_drawn_idle = 0;  // frames drawn while the counter was above 15
    uint32_t idle_counter = 0;
    uint64_t activations = 0;     // "activate" hand-offs received
    uint64_t goz_requests = 0;    // "goz" hand-offs received
    uint64_t dropped_files = 0;   // dropped files seen by the loop
    uint64_t resizes = 0;         // resizes applied to the back buffer
    uint64_t steps_refused_for_memory = 0;  // frames whose work memory running out refused
    // Wall time of the last frame's shell GUI (menus, bars, shortcuts,
    // panels), in microseconds.
    double shell_gui_us = 0;
    // The last drawn frame, from its start to its present, and of that the
    // UI thread's time inside OpenGL calls and driver waits (0 unless call
    // timing is on: render/gl_call_timer.h), in milliseconds.
    double last_frame_ms = 0;
    double last_frame_gl_ms = 0;
    // The UI thread's CPU time in the last frame, and of that inside OpenGL.
    double last_frame_cpu_ms = 0;
    double last_frame_gl_cpu_ms = 0;
    // Of the last frame: the wall time of drawing the GUI's lists into the
    // back buffer (the views' images among them) and of the buffer swap, in
    // milliseconds: what every frame costs beside the views' own drawing.
    double last_frame_gui_draw_ms = 0;
    double last_frame_swap_ms = 0;
    // The shutdown steps in the order they ran.
    std::vector<std::string> shutdown_steps;
};

// Test and benchmark seams; all optional. They run on the UI thread.
struct ShellHooks {
    // Once the device renderer exists, before the GUI context is made.
    std::function<void(vesk_uv::render::IRenderer* renderer)> on_device;
    // After start-up, before the first frame.
    std::function<void(GLFWwindow* window, vesk_uv::render::IRenderer* renderer)> on_started;
    // In every drawn frame, after the window system's input was read and
    // before the GUI frame begins (benchmarks: scripted pointer and keys).
    std::function<void()> before_gui_frame;
    // Inside every drawn GUI frame, after the shell's own contents.
    std::function<void()> draw_gui;
    // After the frame was rendered into the back buffer, before presenting.
    std::function<void(vesk_uv::render::IRenderer* renderer)> after_render;
    // At the end of every iteration; returning false ends the loop.
    std::function<bool(const ShellStats& stats)> keep_running;
    // Just before shutdown begins.
    std::function<void(const ShellStats& stats)> on_stopping;
    // Tests: stands for the window system's minimised state (a bare X
    // server without a window manager cannot minimise).
    std::function<bool()> window_minimised;
    // Off: the shell draws none of its own GUI (menu, panels, status bar),
    // only `draw_gui` (pixel tests of a known window).
    bool draw_shell_gui = true;
};

// Runs the whole program with this argument vector (argument 0 is the
// program) and returns the process exit code.
int RunShell(const std::vector<std::string>& args, const ShellHooks& hooks = {});

// The shell's stats of the running (or last) RunShell.
const ShellStats& CurrentShellStats();

struct ShellScene;
// The running shell's scene (null outside RunShell's frame loop); UI thread.
ShellScene* CurrentShellScene();

}  // namespace plyra::app
