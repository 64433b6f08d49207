#pragma once
// The idle rules of the frame loop. The idle counter counts consecutive
// drawn frames in which nothing happened. At the start of an iteration,
// once it is above 15 (never on the first frame), the frame is skipped after
// a wait unless something is active; at the end of a drawn frame without
// activity it grows, and with idle throttling on and more than 3 idle frames
// the loop waits once more after presenting.

#include <cstdint>

namespace plyra::app {

struct FrameStartState {
    bool first_frame = false;
    // Any of these resets the counter before the decision.
    bool activity = false;  // events handled, bridge or hand-off news
    bool bridge_update_pending = false;
    bool dropped_files = false;
    bool resize_pending = false;
    bool font_rebuild = false;
    bool toast_visible = false;
    // Any of these keeps an idle frame drawn (and resets the counter).
    bool editor_busy = false;  // work, timers or a drag in any view
    bool want_text_input = false;
    bool mouse_down = false;
    bool item_active = false;
    bool item_hovered = false;
    bool popup_open = false;
};

// True: draw this frame. False: wait for events and skip it (the counter is
// left as it is).
bool DecideFrameStart(uint32_t& idle_counter, const FrameStartState& s);

struct FrameEndState {
    bool activity = false;  // the frame-start activity flag
    bool dropped_files = false;
    bool resize_pending = false;
    bool font_rebuild = false;
    bool mouse_down = false;
    bool item_active = false;
    bool want_text_input = false;
    bool editor_busy = false;
    bool animating = false;
    bool view_rendered = false;  // a 2D or 3D view re-rendered this frame
};

// Updates the counter after a presented frame; true when the loop should
// wait once more (throttling on and the counter above 3).
bool AccountFrameEnd(uint32_t& idle_counter, const FrameEndState& s, bool idle_throttle_enabled);

}  // namespace plyra::app
