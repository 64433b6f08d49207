// Camera navigation of the 3D view: orbit, pan and zoom through the camera
// mouse bindings, wheel zoom, and the view-preset and zoom keys with their
// fixed keypad fallbacks.
#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "editor/viewport3d/viewport3d.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/hotkey_actions.h"
#include "ui/settings/input_bindings.h"
#include "ui/settings/key_codes.h"

namespace {

// The match is exact, not a minimum: a binding without modifiers fails while Shift is held, which
// lets the same button serve several camera actions.
bool ModsEqual(const ImGuiIO& io, bool ctrl, bool shift, bool alt) {
    return io.KeyCtrl == ctrl && io.KeyShift == shift && io.KeyAlt == alt;
}

// Shift and Alt are fixed to false here, and callers also check the held modifiers themselves
// before asking.
bool Pressed(const ImGuiIO& io, int key, bool ctrl, bool repeat = false) {
    return vesk_uv::KeyBind{key, ctrl, false, false}.IsTriggered(io, repeat);
}

}  // namespace

// Runs once per frame. Drags come before the hover test, so one can go on after the pointer leaves
// the view; the wheel needs hover, and the keys need hover and no text field in focus.
void Viewport3D::HandleCameraInput(bool hovered, bool textFocus, bool bindingCapture, int viewportHeight) {
    const ImGuiIO& io = ImGui::GetIO();
    const vesk_uv::AppSettings* s = settings;

    // Camera drag button: ends when its button is neither held nor released.
    if (cameraDragButton >= 0 && !io.MouseDown[cameraDragButton] && !ImGui::IsMouseReleased(cameraDragButton))
        cameraDragButton = -1;
    // A button is claimed only when pressed over the view with the exact modifiers of a camera
    // binding. The first claim holds until it ends, so a second button cannot take over.
    if (hovered && s) {
        for (int b = 0; b < 5 && cameraDragButton < 0; ++b) {
            if (!ImGui::IsMouseClicked(b)) continue;
            for (int slot = 0; slot < 6; ++slot) {
                const vesk_uv::MouseBind& mb = s->cam_mouse[slot];
                if (mb.button == b && ModsEqual(io, mb.ctrl, mb.shift, mb.alt)) {
                    cameraDragButton = b;
                    break;
                }
            }
        }
    }

    // Mouse drags, from the first pixel, on the global mouse state.
    const float dx = io.MouseDelta.x, dy = io.MouseDelta.y;
    const bool moved = (dx != 0.0f || dy != 0.0f) && std::isfinite(dx) && std::isfinite(dy);
    if (s) {
        const float pan = std::clamp(s->nav_pan_sensitivity, 0.25f, 3.0f);
        const float zoom = std::clamp(s->nav_zoom_sensitivity, 0.25f, 3.0f);
        const float sign = s->cam_invert_zoom ? -1.0f : 1.0f;
        // Pan (2, 3) and zoom (4, 5) are tried before orbit (0, 1). With a pan and an orbit button
        // held together, the pan wins, and the break keeps it to one action per frame.
        static constexpr int kOrder[6] = {2, 3, 4, 5, 0, 1};
        for (int slot : kOrder) {
            const vesk_uv::MouseBind& mb = s->cam_mouse[slot];
            // Enabled is tested first, so the button of a disabled slot is never used as an index.
            if (!mb.Enabled() || !io.MouseDown[mb.button] || !ModsEqual(io, mb.ctrl, mb.shift, mb.alt)) continue;
            if (moved) {
                if (slot == 2 || slot == 3)
                    camera.Pan(pan * dx, pan * dy, viewportHeight);
                else if (slot == 4 || slot == 5)
                    camera.Zoom(1.0f - sign * zoom * 0.01f * dy);
                else
                    camera.Orbit(dx, dy);
            }
            break;
        }
    } else if (moved) {
        // Without settings, fixed bindings apply: middle orbits, with Shift pans, with Ctrl zooms,
        // and Alt with left orbits. IsMouseDragging waits for ImGui's drag threshold, so these
        // start a few pixels later than the bound drags.
        const bool middle = ImGui::IsMouseDragging(ImGuiMouseButton_Middle);
        if (middle && io.KeyShift)
            camera.Pan(dx, dy, viewportHeight);
        else if (middle && io.KeyCtrl)
            camera.Zoom(1.0f - 0.01f * dy);
        else if (middle || (io.KeyAlt && ImGui::IsMouseDragging(ImGuiMouseButton_Left)))
            camera.Orbit(dx, dy);
    }

    if (!hovered) return;

    // Wheel zoom: one step at sensitivity 1 is a factor of 1.14.
    const float w = io.MouseWheel;
    if (w != 0.0f && std::isfinite(w) && !(s && !s->cam_wheel_zoom_enabled)) {
        // At sensitivity 3 a step is 1.42 instead of 1.14. The wheel amount is the exponent, so
        // two notches give 1.14 * 1.14, about 1.30, and zooming closer uses the reciprocal, which
        // makes equal steps in and out cancel. The clamp keeps tiny touchpad amounts at 0.1 and
        // sudden jumps at 8.
        const float z = s ? std::clamp(s->nav_zoom_sensitivity, 0.25f, 3.0f) : 1.0f;
        const bool closer = (s && s->cam_invert_zoom) ? (w < 0.0f) : (w > 0.0f);
        const float f = std::pow(1.0f + 0.14f * z, std::clamp(std::fabs(w), 0.1f, 8.0f));
        camera.Zoom(closer ? 1.0f / f : f);
    }

    if (textFocus) return;
    const bool noMods = !io.KeyCtrl && !io.KeyShift && !io.KeyAlt;
    // Handled before the settings branch so that it works in both cases, and it repeats while
    // held.
    if (noMods && Pressed(io, vesk_uv::keys::KeypadDecimal, false, true)) FrameSelected();
    if (s) {
        struct PresetKey {
            vesk_uv::HotkeyAction action;
            CameraViewPreset preset;
        };
        static constexpr PresetKey kPresets[] = {
            {vesk_uv::ViewFront, CameraViewPreset::Front}, {vesk_uv::ViewBack, CameraViewPreset::Back},
            {vesk_uv::ViewRight, CameraViewPreset::Right}, {vesk_uv::ViewLeft, CameraViewPreset::Left},
            {vesk_uv::ViewTop, CameraViewPreset::Top},     {vesk_uv::ViewBottom, CameraViewPreset::Bottom},
            {vesk_uv::ViewIso, CameraViewPreset::Default},
        };
        // While a new key binding is being captured the configurable keys are ignored, so the key
        // pressed for it does not also move the camera.
        if (!bindingCapture)
            for (const PresetKey& k : kPresets)
                if (s->hotkeys[k.action].IsTriggered(io)) camera.SetViewPreset(k.preset);
        // Keypad0 always returns to the default view, whatever ViewIso is bound to.
        if (noMods && Pressed(io, vesk_uv::keys::Keypad0, false)) camera.SetViewPreset(CameraViewPreset::Default);
        if (!bindingCapture) {
            if (s->hotkeys[vesk_uv::CenterOrbit].IsTriggered(io)) CenterOrbitOnMesh();
            // 0.8 and 1.25 are reciprocals, so one step in and one step out restore the distance.
            if (s->hotkeys[vesk_uv::ZoomIn].IsTriggered(io)) camera.Zoom(0.8f);
            if (s->hotkeys[vesk_uv::ZoomOut].IsTriggered(io)) camera.Zoom(1.25f);
        }
        // With settings present, the remaining keypad keys below are not read here.
        return;
    }
    if (io.KeyAlt || io.KeyShift) return;
    // Ctrl picks the opposite side: keypad 1 is front and Ctrl with 1 is back. The reset and zoom
    // keys accept no modifier at all.
    const bool c = io.KeyCtrl;
    if (Pressed(io, vesk_uv::keys::Keypad1, c)) camera.SetViewPreset(c ? CameraViewPreset::Back : CameraViewPreset::Front);
    if (Pressed(io, vesk_uv::keys::Keypad3, c)) camera.SetViewPreset(c ? CameraViewPreset::Left : CameraViewPreset::Right);
    if (Pressed(io, vesk_uv::keys::Keypad7, c)) camera.SetViewPreset(c ? CameraViewPreset::Bottom : CameraViewPreset::Top);
    if (!c) {
        if (Pressed(io, vesk_uv::keys::Keypad5, false) || Pressed(io, vesk_uv::keys::Keypad0, false))
            camera.SetViewPreset(CameraViewPreset::Default);
        if (Pressed(io, vesk_uv::keys::KeypadAdd, false)) camera.Zoom(0.8f);
        if (Pressed(io, vesk_uv::keys::KeypadSubtract, false)) camera.Zoom(1.25f);
    }
}
