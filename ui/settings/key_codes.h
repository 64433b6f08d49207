#pragma once
// Key codes of bindings and of the settings file. They are the named-key
// numbers of the GUI library's newer key enumeration (Tab = 512 ... 666), so
// files stay exchangeable with builds on that library; the GUI library linked
// here still indexes its key state by GLFW key numbers, so every test of a
// binding goes through the mapping below. Keys are physical positions under
// their US names, as the GLFW backend reports them; no layout translation.

namespace vesk_uv::keys {

enum KeyCode : int {
    None = 0,
    Tab = 512, LeftArrow, RightArrow, UpArrow, DownArrow, PageUp, PageDown, Home, End, Insert, Delete,
    Backspace, Space, Enter, Escape, LeftCtrl, LeftShift, LeftAlt, LeftSuper, RightCtrl, RightShift,
    RightAlt, RightSuper, Menu,
    Key0 = 536, Key1, Key2, Key3, Key4, Key5, Key6, Key7, Key8, Key9,
    A = 546, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    F1 = 572, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
    F21, F22, F23, F24,
    Apostrophe = 596, Comma, Minus, Period, Slash, Semicolon, Equal, LeftBracket, Backslash,
    RightBracket, GraveAccent, CapsLock, ScrollLock, NumLock, PrintScreen, Pause,
    Keypad0 = 612, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
    KeypadDecimal = 622, KeypadDivide, KeypadMultiply, KeypadSubtract, KeypadAdd, KeypadEnter,
    KeypadEqual, AppBack, AppForward, Oem102,
    // 632..655 gamepad, 656..662 mouse, 663..666 modifier placeholders: storable, never fired.
    GamepadStart = 632,
    MouseLeft = 656,
    ReservedForModCtrl = 663,
    ReservedForModSuper = 666,
    NamedKeyBegin = 512,
    NamedKeyEnd = 667,  // one past the last named key
};

// True for 0 (unbound) and the named keys 512..666: what a stored binding may hold.
bool IsStorableKeyCode(int code);

// The library's name of a named key ("Tab", "LeftArrow", "0", "A", "F5",
// "Keypad5", "KeypadAdd", "GraveAccent", "GamepadStart", "MouseLeft", ...);
// "?" for any other number, 0 included.
const char* KeyCodeName(int code);

// The GLFW key of a code, or -1 when the code has no key on a keyboard GLFW
// knows (AppBack, AppForward, gamepad, mouse and modifier placeholders).
int KeyCodeToGlfwKey(int code);

// The code of a GLFW key, or 0 when the GLFW key has no named code.
int GlfwKeyToKeyCode(int glfw_key);

}  // namespace vesk_uv::keys
