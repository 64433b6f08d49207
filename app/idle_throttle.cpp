// Idle rules of the frame loop.
#include "app/idle_throttle.h"

namespace plyra::app {

bool DecideFrameStart(uint32_t& idle_counter, const FrameStartState& s) {
    if (s.activity || s.bridge_update_pending || s.dropped_files || s.resize_pending || s.font_rebuild ||
        s.toast_visible)
        idle_counter = 0;
    // A quiet run is still drawn while the counter is 15 or less; from 16 on, the states below
    // decide.
    if (s.first_frame || idle_counter <= 15) return true;
    if (s.editor_busy || s.toast_visible || s.want_text_input || s.mouse_down || s.item_active ||
        s.item_hovered || s.popup_open) {
        idle_counter = 0;
        return true;
    }
    // The counter stays above 15, so the next quiet iteration comes straight back to this test
    // instead of drawing another run of frames.
    return false;
}

bool AccountFrameEnd(uint32_t& idle_counter, const FrameEndState& s, bool idle_throttle_enabled) {
    const bool active = s.activity || s.dropped_files || s.resize_pending || s.font_rebuild || s.mouse_down ||
                        s.item_active || s.want_text_input || s.editor_busy || s.animating || s.view_rendered;
    if (active) {
        idle_counter = 0;
        return false;
    }
    ++idle_counter;
    // This frame is already counted: after three quiet frames the fourth takes the counter from 3
    // to 4 and is the first to ask for the wait.
    return idle_throttle_enabled && idle_counter > 3;
}

}  // namespace plyra::app
