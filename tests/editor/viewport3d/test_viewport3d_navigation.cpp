// Camera navigation of the 3D view driven frame by frame through a headless
// GUI context: bindings with their exact modifiers, wheel, keys.
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "editor/viewport3d/viewport3d.h"
#include "mesh_builders.h"
#include "tests/ui/headless_gui.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/key_codes.h"

namespace {

// What is held down during one frame. The default means nothing pressed, so Input{} doubles as the
// release frame; key uses the application's key codes, with 0 for no key.
struct Input {
    bool middle = false, left = false, ctrl = false, shift = false, alt = false;
    float wheel = 0.0f;
    int key = 0;
};

// The GUI context is declared before the view, so it is constructed first and destroyed last. The
// mouse position carries over from one Frame call to the next, while buttons, modifiers, wheel and
// key are rewritten each time.
class NavRig {
public:
    plyra_test::HeadlessGuiContext gui;
    Viewport3D view{nullptr};
    ImVec2 pos{400, 300};
    bool hovered = true;
    bool capture = false;

    // One frame at the current position, then one frame moved by (dx, dy).
    void Frame(const Input& in, float dx = 0.0f, float dy = 0.0f) {
        ImGuiIO& io = ImGui::GetIO();
        // The move is relative to the last frame's position, so ImGui sees it as this frame's
        // mouse delta.
        pos.x += dx;
        pos.y += dy;
        io.MousePos = pos;
        io.MouseDown[0] = in.left;
        io.MouseDown[2] = in.middle;
        io.KeyCtrl = in.ctrl;
        io.KeyShift = in.shift;
        io.KeyAlt = in.alt;
        io.MouseWheel = in.wheel;
        // Without this a key from an earlier call would stay down; a key is held only in frames
        // whose input names it.
        for (bool& k : io.KeysDown) k = false;
        if (in.key) io.KeysDown[vesk_uv::keys::KeyCodeToGlfwKey(in.key)] = true;
        // NewFrame works out clicks, releases and deltas from the IO state, so everything above
        // must be set before it and the camera input handled after it.
        ImGui::NewFrame();
        view.HandleCameraInput(hovered, false, capture, 600);
        ImGui::EndFrame();
    }
    // The button goes down on a still mouse, the move follows in a second frame, and an empty
    // input releases it at the end position. From 400,300 a drag of 30,20 ends at 430,320.
    void Drag(const Input& in, float dx, float dy) {
        Frame(in);
        Frame(in, dx, dy);
        Frame(Input{});
    }
};

}  // namespace

TEST(Viewport3DNavigation, DefaultBindingsWithExactModifiers) {
    struct Case {
        const char* name;
        Input in;
        bool withSettings;
        bool orbits, pans, zooms;
    };
    Input mmb;
    mmb.middle = true;
    Input shiftMmb = mmb;
    shiftMmb.shift = true;
    Input ctrlMmb = mmb;
    ctrlMmb.ctrl = true;
    Input ctrlShiftMmb = shiftMmb;
    ctrlShiftMmb.ctrl = true;
    Input altLmb;
    altLmb.left = true;
    altLmb.alt = true;
    // Ctrl+Shift+middle tells the two binding paths apart: with settings the modifiers must match
    // exactly and nothing happens, without them the drag still pans.
    const Case cases[] = {
        {"middle orbits", mmb, true, true, false, false},
        {"shift middle pans", shiftMmb, true, false, true, false},
        {"ctrl middle zooms", ctrlMmb, true, false, false, true},
        {"alt left orbits", altLmb, true, true, false, false},
        {"ctrl shift middle does nothing", ctrlShiftMmb, true, false, false, false},
        {"ctrl shift middle pans without settings", ctrlShiftMmb, false, false, true, false},
        {"middle orbits without settings", mmb, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NavRig rig;
        vesk_uv::AppSettings settings;
        if (c.withSettings) rig.view.settings = &settings;
        // A copy, because the drag changes the camera in place.
        const Camera3D before = rig.view.camera;
        rig.Drag(c.in, 30.0f, 20.0f);
        const Camera3D& after = rig.view.camera;
        EXPECT_EQ(after.yaw != before.yaw, c.orbits);
        EXPECT_EQ(after.target.x != before.target.x || after.target.z != before.target.z, c.pans);
        // Orbit and pan must leave the distance alone apart from rounding, hence a tolerance
        // instead of a plain comparison.
        EXPECT_EQ(std::fabs(after.distance - before.distance) > 1e-6f, c.zooms);
    }
}

TEST(Viewport3DNavigation, WheelStepsSensitivityAndInversion) {
    struct Case {
        float sensitivity;
        bool invert, enabled, hovered;
        float wheel;
        float factor;  // distance after / before
    };
    // One notch scales the distance by 1.14, so 3.0 becomes about 2.63 or, inverted, 3.42. The
    // extreme sensitivities give 1 + 0.14 * 3 and 1 + 0.14 * 0.25, so 10 acts as 3 and 0 as 0.25.
    // Twenty notches count as eight.
    const Case cases[] = {
        {1.0f, false, true, true, 1.0f, 1.0f / 1.14f},
        {1.0f, true, true, true, 1.0f, 1.14f},
        {1.0f, false, false, true, 1.0f, 1.0f},
        {1.0f, false, true, false, 1.0f, 1.0f},
        {10.0f, false, true, true, -1.0f, 1.42f},
        {0.0f, false, true, true, -1.0f, 1.035f},
        {1.0f, false, true, true, -20.0f, std::pow(1.14f, 8.0f)},
    };
    for (const Case& c : cases) {
        NavRig rig;
        vesk_uv::AppSettings settings;
        settings.nav_zoom_sensitivity = c.sensitivity;
        settings.cam_invert_zoom = c.invert;
        settings.cam_wheel_zoom_enabled = c.enabled;
        rig.view.settings = &settings;
        rig.hovered = c.hovered;
        rig.view.camera.SetDistance(3.0f);
        Input in;
        in.wheel = c.wheel;
        rig.Frame(in);
        EXPECT_NEAR(rig.view.camera.distance, 3.0f * c.factor, 1e-3f) << c.sensitivity << " " << c.wheel;
    }
}

TEST(Viewport3DNavigation, PresetKeysAndKeypadFallbacks) {
    struct Case {
        bool withSettings;
        int key;
        bool ctrl;
        bool capture;
        CameraViewPreset expect;
    };
    using K = vesk_uv::keys::KeyCode;
    // Keypad0 is expected to work even with capture set, unlike the zoom key in the next test.
    const Case cases[] = {
        {true, K::Keypad1, false, false, CameraViewPreset::Front},
        {true, K::Keypad7, true, false, CameraViewPreset::Bottom},
        {true, K::Keypad0, false, true, CameraViewPreset::Default},
        {false, K::Keypad1, true, false, CameraViewPreset::Back},
        {false, K::Keypad3, false, false, CameraViewPreset::Right},
        {false, K::Keypad5, false, false, CameraViewPreset::Default},
    };
    for (const Case& c : cases) {
        NavRig rig;
        vesk_uv::AppSettings settings;
        if (c.withSettings) rig.view.settings = &settings;
        rig.capture = c.capture;
        // Starting angles away from the presets, so that an ignored key shows up as a mismatch.
        rig.view.camera.SetOrbitAngles(12.0f, 5.0f);
        // The expected angles come from the camera's own preset code, so the test checks which
        // preset a key selects, not its numbers.
        Camera3D expect = rig.view.camera;
        expect.SetViewPreset(c.expect);
        Input in;
        in.key = c.key;
        in.ctrl = c.ctrl;
        rig.Frame(in);
        EXPECT_FLOAT_EQ(rig.view.camera.yaw, expect.yaw) << c.key;
        EXPECT_FLOAT_EQ(rig.view.camera.pitch, expect.pitch) << c.key;
    }
}

TEST(Viewport3DNavigation, KeypadZoomAndCaptureBlocksHotkeys) {
    NavRig rig;
    vesk_uv::AppSettings settings;
    rig.view.settings = &settings;
    rig.view.camera.SetDistance(4.0f);
    Input in;
    in.key = vesk_uv::keys::KeypadAdd;
    rig.Frame(in);
    // One press scales the distance by 0.8; a second one getting through would give 2.56.
    EXPECT_NEAR(rig.view.camera.distance, 3.2f, 1e-4f);
    // Releases the key, so the next frame is a fresh press and only capture can be what stops it.
    rig.Frame(Input{});
    rig.capture = true;
    rig.Frame(in);
    EXPECT_NEAR(rig.view.camera.distance, 3.2f, 1e-4f);
}

TEST(Viewport3DNavigation, CameraDragStopsTheFlyTo) {
    NavRig rig;
    vesk_uv::AppSettings settings;
    rig.view.settings = &settings;
    *rig.view.mesh = plyra::test::MakeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0}, {{0, 1, 2}});
    rig.view.FocusOnFace(0, 1.0f);
    Input mmb;
    mmb.middle = true;
    // The press alone, with no movement, must already take over the camera.
    rig.Frame(mmb);
    // 2 is ImGui's index for the middle button, the same slot Frame fills.
    EXPECT_EQ(rig.view.cameraDragButton, 2);
    EXPECT_TRUE(rig.view.IsInteractiveDragActive());
    // Stepping the animation while the button is held must not leave it running.
    rig.view.StepFlyTo(0.05f);
    EXPECT_FALSE(rig.view.flyActive);
    rig.Frame(Input{});  // released this frame: still held as the drag button
    rig.Frame(Input{});
    EXPECT_EQ(rig.view.cameraDragButton, -1);
}
