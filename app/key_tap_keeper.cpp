#include "app/key_tap_keeper.h"

#include <cstddef>

namespace plyra::app {

namespace {
constexpr int kPress = 1, kRelease = 0;  // the window system's action codes
constexpr int kClick = -1;                // a mouse button went down here
}

void KeyTapKeeper::OnKey(int key, int scancode, int action, int mods, const Forward& forward) {
    // Keys the GUI has no slot for change nothing it reads.
    const bool tracked = key >= 0 && key < kKeys;
    const bool wait = tracked && (!held_.empty() || (action == kPress && unseen_click_) ||
                                  (action == kRelease && (unseen_click_ || unseen_press_.any())));
    if (wait) {
        held_.push_back({key, scancode, action, mods});
        return;
    }
    if (tracked && action == kPress) unseen_press_.set(static_cast<size_t>(key));
    forward(key, scancode, action, mods);
}

void KeyTapKeeper::OnMouseButton(int action) {
    if (action != kPress) return;
    // The GUI has the click already: behind waiting key events, it marks
    // where they part into those it sees the click with and those after.
    if (held_.empty()) unseen_click_ = true;
    else held_.push_back({-1, 0, kClick, 0});
}

void KeyTapKeeper::BeginGuiFrame(const Forward& forward) {
    const bool frame_sees_new_press = unseen_click_ || unseen_press_.any();
    unseen_press_.reset();
    unseen_click_ = false;
    if (frame_sees_new_press) return;
    // This frame's share of the waiting events: what it sees must be one
    // moment of the keyboard, with every press it sees still down.
    std::bitset<kKeys> changed;
    bool pressed = false;
    while (!held_.empty()) {
        const Held h = held_.front();
        if (h.action == kClick) {
            held_.pop_front();
            break;
        }
        const size_t k = static_cast<size_t>(h.key);
        const bool changes = h.action == kPress || h.action == kRelease;
        if (changes && (changed.test(k) || (h.action == kRelease && pressed))) break;
        if (changes) changed.set(k);
        if (h.action == kPress) pressed = true;
        held_.pop_front();
        forward(h.key, h.scancode, h.action, h.mods);
    }
}

}  // namespace plyra::app
