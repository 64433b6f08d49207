// Matching bindings against the GUI library's input state, and their texts.
#include "ui/settings/input_bindings.h"

#include <imgui.h>

#include "ui/settings/key_codes.h"

namespace vesk_uv {

namespace {

// Tests key and mouse bindings against the current input state and turns them into display text.
// Each test first rules out unbound or disabled bindings, then demands an exact modifier match, so
// Ctrl+Shift+Z does not fire a binding on Ctrl+Z. Both text functions share this helper and thus
// the same modifier order.
void AppendModifiers(std::string& s, bool ctrl, bool shift, bool alt) {
    if (ctrl) s += "Ctrl+";
    if (shift) s += "Shift+";
    if (alt) s += "Alt+";
}

}  // namespace

bool ModifiersMatch(const ImGuiIO& io, bool ctrl, bool shift, bool alt) {
    return io.KeyCtrl == ctrl && io.KeyShift == shift && io.KeyAlt == alt;
}

bool KeyBind::IsTriggered(const ImGuiIO& io, bool repeat) const {
    if (key == 0) return false;
    if (!ModifiersMatch(io, ctrl, shift, alt)) return false;
    const int glfw_key = keys::KeyCodeToGlfwKey(key);
    // Gamepad, mouse and modifier codes can be stored but have no keyboard key; -1 must not reach
    // the key state lookup.
    if (glfw_key < 0) return false;
    return ImGui::IsKeyPressed(glfw_key, repeat);
}

std::string KeyBind::ToString() const {
    if (key == 0) return "Unbound";
    std::string s;
    AppendModifiers(s, ctrl, shift, alt);
    if (key == keys::GraveAccent) s += "~";
    else if (key == keys::Comma) s += ",";
    else s += keys::KeyCodeName(key);
    return s;
}

bool MouseBind::IsDragging(const ImGuiIO& io, float threshold) const {
    if (!Enabled()) return false;
    if (!ModifiersMatch(io, ctrl, shift, alt)) return false;
    return ImGui::IsMouseDragging(button, threshold);
}

bool MouseBind::IsHeld(const ImGuiIO& io, int asked) const {
    if (!Enabled() || button != asked) return false;
    if (!ModifiersMatch(io, ctrl, shift, alt)) return false;
    return ImGui::IsMouseDown(button);
}

std::string MouseBind::ToString() const {
    static const char* const kNames[5] = {"LMB", "RMB", "MMB", "Mouse4", "Mouse5"};
    if (!Enabled()) return "Disabled";
    std::string s;
    AppendModifiers(s, ctrl, shift, alt);
    // Enabled() has already limited button to 0..4, which fits the five names.
    s += kNames[button];
    return s;
}

}  // namespace vesk_uv
