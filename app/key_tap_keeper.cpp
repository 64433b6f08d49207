#include "app/key_tap_keeper.h"

#include <algorithm>

namespace plyra::app {

namespace {
constexpr int kPress = 1, kRelease = 0;  // the window system's action codes
}

void KeyTapKeeper::OnKey(int key, int scancode, int action, int mods, const Forward& forward) {
    const bool tracked = key >= 0 && key < kKeys;
    if (tracked && action == kPress) {
        // A new press of a key whose release is still held: the key is down
        // again, so that release no longer stands.
        std::erase_if(held_, [key](const Held& h) { return h.key == key; });
        unseen_press_.set(static_cast<size_t>(key));
    } else if (tracked && action == kRelease && unseen_press_.test(static_cast<size_t>(key))) {
        held_.push_back({key, scancode, mods, false});
        return;
    }
    forward(key, scancode, action, mods);
}

void KeyTapKeeper::BeginGuiFrame(const Forward& forward) {
    // In the order they came, so modifiers go up after the keys they held.
    std::vector<Held> later;
    for (const Held& h : held_) {
        if (h.ready) {
            forward(h.key, h.scancode, kRelease, h.mods);
        } else {
            later.push_back(h);
            later.back().ready = true;
        }
    }
    held_ = std::move(later);
    unseen_press_.reset();
}

}  // namespace plyra::app
