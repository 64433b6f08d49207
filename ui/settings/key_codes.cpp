// Key names and the GLFW mapping of the stored key codes.
#include "ui/settings/key_codes.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <array>

namespace vesk_uv::keys {

namespace {

// Translates stored key codes to names and to GLFW keys, and GLFW keys back to codes. Names come
// straight from this array at index code - 512, so "A" (546) sits at 34 and the order must follow
// the enum. Both key directions come from one pair of tables, filled together on first use and
// read-only afterwards. Each lookup checks its range and answers with a neutral value instead of
// failing.
constexpr const char* kNames[NamedKeyEnd - NamedKeyBegin] = {
    "Tab", "LeftArrow", "RightArrow", "UpArrow", "DownArrow", "PageUp", "PageDown", "Home", "End", "Insert",
    "Delete", "Backspace", "Space", "Enter", "Escape", "LeftCtrl", "LeftShift", "LeftAlt", "LeftSuper",
    "RightCtrl", "RightShift", "RightAlt", "RightSuper", "Menu",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U",
    "V", "W", "X", "Y", "Z",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16",
    "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
    "Apostrophe", "Comma", "Minus", "Period", "Slash", "Semicolon", "Equal", "LeftBracket", "Backslash",
    "RightBracket", "GraveAccent", "CapsLock", "ScrollLock", "NumLock", "PrintScreen", "Pause",
    "Keypad0", "Keypad1", "Keypad2", "Keypad3", "Keypad4", "Keypad5", "Keypad6", "Keypad7", "Keypad8",
    "Keypad9", "KeypadDecimal", "KeypadDivide", "KeypadMultiply", "KeypadSubtract", "KeypadAdd",
    "KeypadEnter", "KeypadEqual", "AppBack", "AppForward", "Oem102",
    "GamepadStart", "GamepadBack", "GamepadFaceLeft", "GamepadFaceRight", "GamepadFaceUp", "GamepadFaceDown",
    "GamepadDpadLeft", "GamepadDpadRight", "GamepadDpadUp", "GamepadDpadDown", "GamepadL1", "GamepadR1",
    "GamepadL2", "GamepadR2", "GamepadL3", "GamepadR3", "GamepadLStickLeft", "GamepadLStickRight",
    "GamepadLStickUp", "GamepadLStickDown", "GamepadRStickLeft", "GamepadRStickRight", "GamepadRStickUp",
    "GamepadRStickDown",
    "MouseLeft", "MouseRight", "MouseMiddle", "MouseX1", "MouseX2", "MouseWheelX", "MouseWheelY",
    "ModCtrl", "ModShift", "ModAlt", "ModSuper",
};
// The array takes its bound from the enum, so this fixes the width of the code range: 667 - 512 =
// 155. It does not count the names written; one left out would shift those after it and leave a
// null at the end.
static_assert(sizeof(kNames) / sizeof(kNames[0]) == 155);

// One code and its GLFW key, for keys outside the runs that the loops below fill.
struct Pair {
    int code;
    int glfw;
};

// Every code from Tab to KeypadEqual has exactly one GLFW key.
constexpr Pair kSingles[] = {
    {Tab, GLFW_KEY_TAB}, {LeftArrow, GLFW_KEY_LEFT}, {RightArrow, GLFW_KEY_RIGHT}, {UpArrow, GLFW_KEY_UP},
    {DownArrow, GLFW_KEY_DOWN}, {PageUp, GLFW_KEY_PAGE_UP}, {PageDown, GLFW_KEY_PAGE_DOWN},
    {Home, GLFW_KEY_HOME}, {End, GLFW_KEY_END}, {Insert, GLFW_KEY_INSERT}, {Delete, GLFW_KEY_DELETE},
    {Backspace, GLFW_KEY_BACKSPACE}, {Space, GLFW_KEY_SPACE}, {Enter, GLFW_KEY_ENTER},
    {Escape, GLFW_KEY_ESCAPE}, {LeftCtrl, GLFW_KEY_LEFT_CONTROL}, {LeftShift, GLFW_KEY_LEFT_SHIFT},
    {LeftAlt, GLFW_KEY_LEFT_ALT}, {LeftSuper, GLFW_KEY_LEFT_SUPER}, {RightCtrl, GLFW_KEY_RIGHT_CONTROL},
    {RightShift, GLFW_KEY_RIGHT_SHIFT}, {RightAlt, GLFW_KEY_RIGHT_ALT}, {RightSuper, GLFW_KEY_RIGHT_SUPER},
    {Menu, GLFW_KEY_MENU}, {Apostrophe, GLFW_KEY_APOSTROPHE}, {Comma, GLFW_KEY_COMMA},
    {Minus, GLFW_KEY_MINUS}, {Period, GLFW_KEY_PERIOD}, {Slash, GLFW_KEY_SLASH},
    {Semicolon, GLFW_KEY_SEMICOLON}, {Equal, GLFW_KEY_EQUAL}, {LeftBracket, GLFW_KEY_LEFT_BRACKET},
    {Backslash, GLFW_KEY_BACKSLASH}, {RightBracket, GLFW_KEY_RIGHT_BRACKET},
    {GraveAccent, GLFW_KEY_GRAVE_ACCENT}, {CapsLock, GLFW_KEY_CAPS_LOCK}, {ScrollLock, GLFW_KEY_SCROLL_LOCK},
    {NumLock, GLFW_KEY_NUM_LOCK}, {PrintScreen, GLFW_KEY_PRINT_SCREEN}, {Pause, GLFW_KEY_PAUSE},
    {KeypadDecimal, GLFW_KEY_KP_DECIMAL}, {KeypadDivide, GLFW_KEY_KP_DIVIDE},
    {KeypadMultiply, GLFW_KEY_KP_MULTIPLY}, {KeypadSubtract, GLFW_KEY_KP_SUBTRACT},
    {KeypadAdd, GLFW_KEY_KP_ADD}, {KeypadEnter, GLFW_KEY_KP_ENTER}, {KeypadEqual, GLFW_KEY_KP_EQUAL},
};

// One more than the highest GLFW key, so that key itself is a valid index.
constexpr int kGlfwTableSize = GLFW_KEY_LAST + 1;

// The two directions of the mapping. Entries without a partner keep their fill value: -1 for a
// code with no keyboard key, 0 (unbound) for a GLFW key with no code.
struct Tables {
    std::array<int, NamedKeyEnd - NamedKeyBegin> to_glfw{};
    std::array<int, kGlfwTableSize> to_code{};
    Tables() {
        to_glfw.fill(-1);
        to_code.fill(0);
        // Writes both directions at once, which keeps them inverse to each other.
        auto add = [this](int code, int glfw) {
            to_glfw[code - NamedKeyBegin] = glfw;
            to_code[glfw] = code;
        };
        for (const Pair& p : kSingles) add(p.code, p.glfw);
        // These loops rely on both enumerations numbering digits, keypad digits, letters and
        // function keys without gaps. For i = 5 this pairs Key5 (541) with GLFW_KEY_5.
        for (int i = 0; i < 10; ++i) add(Key0 + i, GLFW_KEY_0 + i);
        for (int i = 0; i < 10; ++i) add(Keypad0 + i, GLFW_KEY_KP_0 + i);
        for (int i = 0; i < 26; ++i) add(A + i, GLFW_KEY_A + i);
        for (int i = 0; i < 24; ++i) add(F1 + i, GLFW_KEY_F1 + i);
    }
};

// Built on the first call; C++ makes the initialisation of a local static thread-safe.
const Tables& GetTables() {
    static const Tables t;
    return t;
}

}  // namespace

// Accepts codes that can never fire, such as gamepad 632, so a file holding them still loads.
bool IsStorableKeyCode(int code) { return code == 0 || (code >= NamedKeyBegin && code < NamedKeyEnd); }

const char* KeyCodeName(int code) {
    if (code < NamedKeyBegin || code >= NamedKeyEnd) return "?";
    return kNames[code - NamedKeyBegin];
}

int KeyCodeToGlfwKey(int code) {
    if (code < NamedKeyBegin || code >= NamedKeyEnd) return -1;
    return GetTables().to_glfw[code - NamedKeyBegin];
}

// GLFW reports unknown keys as -1, which ends here as 0, as does F25, since the codes stop at F24.
int GlfwKeyToKeyCode(int glfw_key) {
    if (glfw_key < 0 || glfw_key >= kGlfwTableSize) return 0;
    return GetTables().to_code[glfw_key];
}

}  // namespace vesk_uv::keys
