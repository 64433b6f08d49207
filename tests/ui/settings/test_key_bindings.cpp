// The key-code module, binding texts and binding matching through a
// headless GUI context (no display: the font atlas is built in memory).
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "tests/ui/headless_gui.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/key_codes.h"

namespace vesk_uv {
namespace {

using namespace keys;

// Each mapped key comes back from its own code, so no two keys share a code. With 628 - 512 + 1 =
// 117 keys counted for 117 codes, none of the codes is left without a key either.
TEST(KeyCodes, EveryMappedGlfwKeyRoundTrips) {
    int mapped = 0;
    for (int g = 0; g <= GLFW_KEY_LAST; ++g) {
        const int code = GlfwKeyToKeyCode(g);
        // Code 0 stands for no mapping. GLFW's key numbers have gaps, so many values of g stop
        // here and must not be counted.
        if (code == 0) continue;
        ++mapped;
        EXPECT_GE(code, 512);
        EXPECT_LE(code, 628);
        EXPECT_EQ(KeyCodeToGlfwKey(code), g) << code;
    }
    // Every code from Tab to KeypadEqual has a key; none above.
    EXPECT_EQ(mapped, 628 - 512 + 1);
    for (int code = 512; code <= 628; ++code) EXPECT_EQ(GlfwKeyToKeyCode(KeyCodeToGlfwKey(code)), code) << code;
    // These codes can be named and stored, yet no GLFW key produces them; -1 marks that.
    for (int code = 629; code <= 666; ++code) EXPECT_EQ(KeyCodeToGlfwKey(code), -1) << code;
    // WORLD_1 is a real GLFW key without a code. The next two numbers lie below and above GLFW's
    // key range, so a table lookup has to check both ends before it indexes.
    EXPECT_EQ(GlfwKeyToKeyCode(GLFW_KEY_WORLD_1), 0);
    EXPECT_EQ(GlfwKeyToKeyCode(-1), 0);
    EXPECT_EQ(GlfwKeyToKeyCode(100000), 0);
}

TEST(KeyCodes, NamesAndNumbers) {
    for (int code = 512; code <= 631; ++code) {
        const std::string n = KeyCodeName(code);
        EXPECT_FALSE(n.empty());
        EXPECT_NE(n, "?") << code;
    }
    // The samples sit at the ends of runs, where an offset error shows: 536 to 545 are the digits,
    // 546 + 25 = 571 is Z, and 572 + 23 = 595 is F24. Numbers just outside 512 to 666 give "?".
    const struct {
        int code;
        const char* name;
    } table[] = {
        {512, "Tab"},          {513, "LeftArrow"},   {519, "Home"},        {523, "Backspace"}, {524, "Space"},
        {536, "0"},            {545, "9"},           {546, "A"},           {571, "Z"},         {572, "F1"},
        {595, "F24"},          {597, "Comma"},       {603, "LeftBracket"}, {606, "GraveAccent"},
        {612, "Keypad0"},      {617, "Keypad5"},     {625, "KeypadSubtract"}, {626, "KeypadAdd"},
        {628, "KeypadEqual"},  {629, "AppBack"},     {631, "Oem102"},      {632, "GamepadStart"},
        {656, "MouseLeft"},    {666, "ModSuper"},    {0, "?"},             {511, "?"},         {667, "?"},
        {-5, "?"},
    };
    for (const auto& row : table) EXPECT_STREQ(KeyCodeName(row.code), row.name) << row.code;
    // 0 is storable because it is the value of an unbound key. 666 is storable too, although no
    // GLFW key maps to it; the limit is the range of named codes, not of keys that can fire.
    EXPECT_TRUE(IsStorableKeyCode(0));
    EXPECT_TRUE(IsStorableKeyCode(512));
    EXPECT_TRUE(IsStorableKeyCode(666));
    EXPECT_FALSE(IsStorableKeyCode(511));
    EXPECT_FALSE(IsStorableKeyCode(667));
    EXPECT_FALSE(IsStorableKeyCode(90000));
    EXPECT_EQ(KeyCodeToGlfwKey(A), GLFW_KEY_A);
    EXPECT_EQ(KeyCodeToGlfwKey(Keypad5), GLFW_KEY_KP_5);
    EXPECT_EQ(KeyCodeToGlfwKey(F12), GLFW_KEY_F12);
}

TEST(BindingText, KeysAndMouse) {
    // The flags are ctrl, shift, alt, and the text lists them in that order. Key 0 hides its
    // modifiers, while an unknown code such as 700 keeps them and shows "?". Some keys print their
    // symbol instead of their name: GraveAccent becomes "~".
    const struct {
        KeyBind b;
        const char* text;
    } keys_table[] = {
        {{0, true, true, true}, "Unbound"},
        {{Comma, false, false, true}, "Alt+,"},
        {{A, true, true, false}, "Ctrl+Shift+A"},
        {{GraveAccent, false, false, false}, "~"},
        {{S, true, true, true}, "Ctrl+Shift+Alt+S"},
        {{KeypadAdd, false, false, false}, "KeypadAdd"},
        {{700, false, true, false}, "Shift+?"},
    };
    for (const auto& row : keys_table) EXPECT_EQ(row.b.ToString(), row.text);
    // Buttons 0 to 4 have names. A number on either side of that range reads as "Disabled", and
    // its modifiers are dropped.
    const struct {
        MouseBind b;
        const char* text;
    } mouse_table[] = {
        {{5, true, false, false}, "Disabled"}, {{-1, false, false, false}, "Disabled"},
        {{2, false, true, true}, "Shift+Alt+MMB"}, {{1, true, true, false}, "Ctrl+Shift+RMB"},
        {{3, false, false, false}, "Mouse4"},  {{4, false, false, false}, "Mouse5"},
        {{0, false, false, false}, "LMB"},
    };
    for (const auto& row : mouse_table) EXPECT_EQ(row.b.ToString(), row.text);
}

// A GUI context without a window: frames run on a fixed display size and
// input is fed through the input record, as the GLFW backend would.
class HeadlessGui : public ::testing::Test {
protected:
    plyra_test::HeadlessGuiContext gui_;
    // One frame with every key up.
    void Frame() {
        // A frame with the keys up ends any hold, so the next Begin() with a key counts as a new
        // press. The modifier flags are left as they were.
        for (bool& d : ImGui::GetIO().KeysDown) d = false;
        ImGui::NewFrame();
        ImGui::EndFrame();
    }
    // Starts a frame with this input state; the caller tests, then EndFrame().
    void Begin(int glfw_key_down, bool ctrl, bool shift, bool alt, bool super = false) {
        // Input goes in before NewFrame(), which works out from KeysDown how long each key has
        // been held. A negative key number means that no key is down.
        ImGuiIO& io = ImGui::GetIO();
        for (bool& d : io.KeysDown) d = false;
        if (glfw_key_down >= 0) io.KeysDown[glfw_key_down] = true;
        io.KeyCtrl = ctrl;
        io.KeyShift = shift;
        io.KeyAlt = alt;
        io.KeySuper = super;
        ImGui::NewFrame();
    }
};

TEST_F(HeadlessGui, ExactModifierRule) {
    // Ctrl, Shift and Alt must match the binding exactly: Ctrl+Shift+S fires neither binding
    // below. Super is left out of the comparison, so Ctrl+Super+S still fires Ctrl+S.
    const KeyBind ctrl_s{S, true, false, false};
    const KeyBind plain_s{S, false, false, false};
    const KeyBind unbound{};
    const struct {
        bool ctrl, shift, alt, super;
        bool ctrl_s_fires, plain_s_fires;
    } table[] = {
        {true, false, false, false, true, false},  {true, true, false, false, false, false},
        {false, false, false, false, false, true}, {true, false, false, true, true, false},
        {false, false, true, false, false, false},
    };
    for (const auto& row : table) {
        // Without this release S would stay held from the row before and would not count as a new
        // press.
        Frame();  // key up
        Begin(GLFW_KEY_S, row.ctrl, row.shift, row.alt, row.super);
        const ImGuiIO& io = ImGui::GetIO();
        EXPECT_EQ(ctrl_s.IsTriggered(io), row.ctrl_s_fires);
        EXPECT_EQ(plain_s.IsTriggered(io), row.plain_s_fires);
        EXPECT_FALSE(unbound.IsTriggered(io));
        ImGui::EndFrame();
    }
}

TEST_F(HeadlessGui, RepeatOnlyWhenAsked) {
    const KeyBind k{K, false, false, false};
    Frame();
    Begin(GLFW_KEY_K, false, false, false);
    EXPECT_TRUE(k.IsTriggered(ImGui::GetIO(), false));
    ImGui::EndFrame();
    // The first press has already fired above and the key is not released, so the plain count must
    // stay at zero.
    int fired_plain = 0, fired_repeat = 0;
    for (int f = 0; f < 60; ++f) {  // one second held: past the repeat delay
        Begin(GLFW_KEY_K, false, false, false);
        fired_plain += k.IsTriggered(ImGui::GetIO(), false) ? 1 : 0;
        fired_repeat += k.IsTriggered(ImGui::GetIO(), true) ? 1 : 0;
        ImGui::EndFrame();
    }
    EXPECT_EQ(fired_plain, 0);
    EXPECT_GT(fired_repeat, 0);
}

TEST_F(HeadlessGui, CodesWithoutKeysNeverFire) {
    Frame();
    // A key without a code is held down while bindings without a key are asked. Their GLFW key is
    // -1, which must be turned away before it can index KeysDown.
    Begin(GLFW_KEY_WORLD_1, false, false, false);
    EXPECT_FALSE((KeyBind{Oem102, false, false, false}.IsTriggered(ImGui::GetIO())));
    EXPECT_FALSE((KeyBind{AppBack, false, false, false}.IsTriggered(ImGui::GetIO())));
    EXPECT_FALSE((KeyBind{MouseLeft, false, false, false}.IsTriggered(ImGui::GetIO())));
    ImGui::EndFrame();
}

TEST_F(HeadlessGui, CameraButtonTests) {
    AppSettings s;
    ImGuiIO& io = ImGui::GetIO();
    // The binding question does not look at the button's state.
    const struct {
        bool is3d;
        int button;
        bool ctrl, shift, alt;
        bool expect;
    } any_table[] = {
        {true, 0, false, false, true, true},  {true, 0, false, false, false, false},
        {true, 0, false, true, true, false},  {false, 2, false, false, false, true},
        {false, 2, true, false, false, true}, {false, 2, false, true, false, false},
        {true, -1, false, false, false, false},
    };
    // These are the default bindings: in 3D the left button needs Alt and nothing else, in 2D the
    // middle button works plain or with Ctrl but not with Shift. Button -1 matches nothing.
    for (const auto& row : any_table) {
        io.KeyCtrl = row.ctrl;
        io.KeyShift = row.shift;
        io.KeyAlt = row.alt;
        EXPECT_EQ(s.IsCameraMouseButtonAnyAction(io, row.is3d, row.button), row.expect) << row.button;
    }
    // The held test: a slot bound to the middle button ignores a right-button question.
    io.KeyCtrl = io.KeyShift = io.KeyAlt = false;
    // Slot 6 answers for the 2D view only: with both buttons held, the right one counts in 2D and
    // not in 3D.
    s.cam_mouse[6] = {1, false, false, false};
    io.MouseDown[1] = true;
    io.MouseDown[2] = true;
    ImGui::NewFrame();
    EXPECT_TRUE(s.IsCameraMouseButtonDown(io, false, 1));
    EXPECT_TRUE(s.IsCameraMouseButtonDown(io, true, 2));
    EXPECT_FALSE(s.IsCameraMouseButtonDown(io, true, 1));
    // With a threshold of 0 a held button counts as dragging before the pointer moves. Button 5
    // lies past the five entries of MouseDown and must give false.
    EXPECT_TRUE(s.cam_mouse[0].IsDragging(io, 0.0f));
    EXPECT_FALSE((MouseBind{5, false, false, false}.IsDragging(io, 0.0f)));
    ImGui::EndFrame();
    io.MouseDown[1] = io.MouseDown[2] = false;
    ImGui::NewFrame();
    EXPECT_FALSE(s.IsCameraMouseButtonDown(io, false, 1));
    ImGui::EndFrame();
}

}  // namespace
}  // namespace vesk_uv
