#pragma once
// One keyboard or mouse binding: a key code (see ui/settings/key_codes.h) or mouse
// button with the exact Ctrl, Shift and Alt state that must accompany it.
// The Super key takes no part. Plain values, stored in the settings file as
// four comma-separated integers in field order.

#include <string>

struct ImGuiIO;

namespace vesk_uv {

struct KeyBind {
    int key = 0;  // a named key code 512..666; 0 unbound
    bool ctrl = false;
    bool shift = false;
    bool alt = false;

    // True in the frame the key went down with exactly these modifiers
    // (again at the key-repeat rate while held when `repeat`). Codes without
    // a keyboard key never fire.
    bool IsTriggered(const ImGuiIO& io, bool repeat) const;
    bool IsTriggered(const ImGuiIO& io) const { return IsTriggered(io, false); }
    // "Unbound", or the modifiers "Ctrl+", "Shift+", "Alt+" in this order
    // followed by the key's name ("," for Comma, "~" for GraveAccent).
    std::string ToString() const;

    bool operator==(const KeyBind&) const = default;
};

struct MouseBind {
    int button = -1;  // 0 left, 1 right, 2 middle, 3 and 4 extra; anything else disabled
    bool ctrl = false;
    bool shift = false;
    bool alt = false;

    bool Enabled() const { return static_cast<unsigned>(button) <= 4u; }
    // True while the button is dragged beyond `threshold` pixels (negative:
    // the library's threshold) with exactly these modifiers.
    bool IsDragging(const ImGuiIO& io, float threshold) const;
    // True while this binding's button equals `button`, is held, and the
    // modifiers match exactly.
    bool IsHeld(const ImGuiIO& io, int button) const;
    // "Disabled", or the modifiers followed by "LMB", "RMB", "MMB", "Mouse4", "Mouse5".
    std::string ToString() const;

    bool operator==(const MouseBind&) const = default;
};

// True when the Ctrl, Shift and Alt state of `io` equals the three flags.
bool ModifiersMatch(const ImGuiIO& io, bool ctrl, bool shift, bool alt);

}  // namespace vesk_uv
