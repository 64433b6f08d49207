// The window's event handlers (the shell's window procedure).
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <imgui.h>

#include "app/key_tap_keeper.h"
#include "app/shell_state.h"
#include "platform/platform_window.h"

namespace plyra::app {

// The last usable framebuffer size. Both stay 0 until OnFramebufferSize accepts a first size, so 0
// means that no resize has been reported yet.
uint32_t g_ResizeWidth = 0;
uint32_t g_ResizeHeight = 0;
// Paths pile up here in drop order, over several drops if need be. The handlers only append, so
// whoever takes them must also clear the list.
std::vector<std::filesystem::path> g_dropped_files;
// Empty in the normal layout, else the visible name of the one panel that
// PanelPassesFullscreenGate lets through.
std::string s_fullscreen_window;
std::string s_last_hovered_workspace;
int s_active_layout_preset = 1;
// A one-shot request: 0 means none, and DrawShellFrame sets it back to 0 once it has rebuilt the
// layout tree.
int s_apply_layout_preset = 0;
int g_startup_renderer_mode = 0;

// Leaving full screen also requests the active preset, so the layout tree is rebuilt from it at
// the next check in DrawShellFrame.
void ToggleFullscreenPanel() {
    if (!s_fullscreen_window.empty()) {
        s_fullscreen_window.clear();
        s_apply_layout_preset = s_active_layout_preset;
    } else {
        // This text is compared for equality with panel names up to their "###", so the fallback
        // has to match a panel's visible name exactly.
        s_fullscreen_window = s_last_hovered_workspace.empty() ? "2D UV Viewport" : s_last_hovered_workspace;
    }
}

namespace {

// The context test comes first because GetIO needs a current context, and window events may arrive
// when there is none.
bool WantsText() { return ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantTextInput; }

class ShellEventSink final : public plyra::platform::WindowEventSink {
public:
    ShellEventSink(GLFWwindow* window, bool* quit) : window_(window), quit_(quit) {}

    void OnKey(int key, int scancode, int action, int mods) override {
        // First press only: auto-repeats reach the GUI (its own shortcut
        // toggles again at the first repeat).
        if ((key == GLFW_KEY_TAB || key == GLFW_KEY_F11) && action == GLFW_PRESS && !WantsText()) {
            // The return keeps this press from the GUI, whose own shortcut on the same keys would
            // otherwise toggle straight back.
            ToggleFullscreenPanel();
            return;
        }
        taps_.OnKey(key, scancode, action, mods, [this](int k, int sc, int a, int m) { ToGui(k, sc, a, m); });
    }
    void BeginGuiFrame() {
        taps_.BeginGuiFrame([this](int k, int sc, int a, int m) { ToGui(k, sc, a, m); });
    }
    bool HasHeldKeys() const { return taps_.HasHeldEvents(); }
    void OnChar(unsigned c) override {
        if (Gui()) ImGui_ImplGlfw_CharCallback(window_, c);
    }
    void OnMouseButton(int button, int action, int mods) override {
        taps_.OnMouseButton(action);
        if (Gui()) ImGui_ImplGlfw_MouseButtonCallback(window_, button, action, mods);
    }
    void OnScroll(double dx, double dy) override {
        if (Gui()) ImGui_ImplGlfw_ScrollCallback(window_, dx, dy);
    }
    void OnCursorPos(double, double) override {}
    void OnCursorEnter(bool entered) override {
        if (Gui()) ImGui_ImplGlfw_CursorEnterCallback(window_, entered ? 1 : 0);
    }
    void OnFocus(bool focused) override {
        if (Gui()) ImGui_ImplGlfw_WindowFocusCallback(window_, focused ? 1 : 0);
    }
    void OnFramebufferSize(int width, int height) override {
        // A minimised window keeps the old size: no zero-sized back buffer.
        if (plyra::platform::IsWindowIconified(window_) || width <= 0 || height <= 0) return;
        g_ResizeWidth = static_cast<uint32_t>(width);
        g_ResizeHeight = static_cast<uint32_t>(height);
    }
    void OnIconify(bool) override {}
    void OnDrop(const std::vector<std::string>& paths) override {
        for (const std::string& p : paths) g_dropped_files.emplace_back(p);
    }
    void OnClose() override {
        if (quit_) *quit_ = true;
    }

private:
    static bool Gui() { return ImGui::GetCurrentContext() != nullptr; }
    void ToGui(int key, int scancode, int action, int mods) {
        if (Gui()) ImGui_ImplGlfw_KeyCallback(window_, key, scancode, action, mods);
    }
    GLFWwindow* window_;
    KeyTapKeeper taps_;
    bool* quit_;
};

ShellEventSink* g_sink = nullptr;

}  // namespace

void InstallShellEventHandlers(GLFWwindow* window, bool* quit) {
    // Removing first deletes an earlier sink, so a second install does not leak it. The quit flag
    // must outlive the sink, which keeps its pointer.
    RemoveShellEventHandlers(window);
    g_sink = new ShellEventSink(window, quit);
    plyra::platform::SetWindowEventSink(window, g_sink);
}

void BeginShellGuiFrameInput() {
    if (g_sink) g_sink->BeginGuiFrame();
}

bool ShellKeyEventsHeld() { return g_sink != nullptr && g_sink->HasHeldKeys(); }

void RemoveShellEventHandlers(GLFWwindow* window) {
    // The window lets go of the sink before it is deleted, else a late event would call a freed
    // object. Calling this with no sink installed is harmless, as deleting null does nothing.
    plyra::platform::SetWindowEventSink(window, nullptr);
    delete g_sink;
    g_sink = nullptr;
}

}  // namespace plyra::app
