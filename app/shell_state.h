#pragma once
// Shell-wide state that the window's event handlers leave for the frame
// loop: a pending resize, the dropped-file queue and the full-screen panel.
// Window thread only; no locking.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct GLFWwindow;

namespace plyra::app {

extern uint32_t g_ResizeWidth;
extern uint32_t g_ResizeHeight;
extern std::vector<std::filesystem::path> g_dropped_files;
extern std::string s_fullscreen_window;
extern std::string s_last_hovered_workspace;
extern int s_active_layout_preset;  // 1..5, studio default first
extern int s_apply_layout_preset;   // 0: no layout to apply
extern int g_startup_renderer_mode;

// The full-screen key (Tab or F11): leaves full screen (and asks for the
// active layout again), or shows the last hovered panel (else the 2D view)
// alone.
void ToggleFullscreenPanel();

// Installs the shell's handlers on the window: the full-screen key is taken
// before the GUI sees it, every other input goes to the GUI backend, and
// resize, drop and close land in the state above. `quit` is set on close.
void InstallShellEventHandlers(GLFWwindow* window, bool* quit);
void RemoveShellEventHandlers(GLFWwindow* window);

// Right before the GUI starts a frame: hands on the key events held back
// so that a tap shorter than a frame is still seen (see KeyTapKeeper).
void BeginShellGuiFrameInput();
// A held-back key event is waiting: the loop draws on instead of idling.
bool ShellKeyEventsHeld();

}  // namespace plyra::app
