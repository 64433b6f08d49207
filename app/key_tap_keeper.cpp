#include "app/key_tap_keeper.h"

#include <algorithm>
#include <cstddef>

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
    } else if (action == kRelease && !held_.empty()) {
        // A key a frame has seen, released after a held one (the modifier
        // of a tapped chord): it waits behind it, or the tapped key would
        // be seen without its modifier.
        held_.push_back({key, scancode, mods, true});
        return;
    }
    forward(key, scancode, action, mods);
}

void KeyTapKeeper::BeginGuiFrame(const Forward& forward) {
    // In the order they came, so modifiers go up after the keys they held:
    // the releases up to the first whose key no frame has seen down yet;
    // that one and all after it wait for the next frame.
    size_t passed = 0;
    while (passed < held_.size() && held_[passed].ready) {
        const Held& h = held_[passed++];
        forward(h.key, h.scancode, kRelease, h.mods);
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(passed));
    for (Held& h : held_) h.ready = true;
    unseen_press_.reset();
}

}  // namespace plyra::app
