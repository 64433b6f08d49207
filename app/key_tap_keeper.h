#pragma once
// Keeps short key taps visible to the GUI. This GUI version reads key state
// once a frame, so a key pressed and released between two frames (a quick
// tap while frames are slow, as on a software rasteriser with a large mesh)
// was never seen as pressed, and a chord's modifier let go in the same gap
// (xdotool's `key shift+s` lifts Shift before S) made Shift+S read as S.
// The keeper hands key events on in the order they came, holding back what
// would change a press before a frame has seen it: each frame sees the keys
// as they were at one moment, every tap is down for exactly one frame, and
// later events follow frame by frame.

#include <bitset>
#include <deque>
#include <functional>

namespace plyra::app {

class KeyTapKeeper {
public:
    // key, scancode, action, mods: as the window system reports them.
    using Forward = std::function<void(int key, int scancode, int action, int mods)>;

    // A window-system key event. Passes it on at once, unless it has to wait:
    // a release while a press (of a key or a mouse button) no frame has seen
    // yet is pending, a press while such a click is pending, and any event
    // behind one already waiting.
    void OnKey(int key, int scancode, int action, int mods, const Forward& forward);

    // A mouse button event. The GUI keeps a short click down for a frame by
    // itself; a press here makes the key events after it wait, so that the
    // frame that sees the click sees the modifiers as they were at it.
    void OnMouseButton(int action);

    // Right before the GUI reads input for a new frame. When the frame about
    // to begin sees a press made since the last one, nothing more is handed
    // on; else the waiting events, in order, up to the first that would
    // change a key already changed for this frame, lift a key after a press
    // for this frame, or came after a click.
    void BeginGuiFrame(const Forward& forward);

    // Key events still waiting: the frame loop must draw the next frame
    // rather than wait, or a tapped key would look held down.
    bool HasHeldEvents() const { return !held_.empty(); }

private:
    struct Held {
        int key, scancode, action, mods;
    };
    static constexpr int kKeys = 512;  // the GUI's key table size
    std::bitset<kKeys> unseen_press_;  // pressed since the last frame began
    bool unseen_click_ = false;
    std::deque<Held> held_;
};

}  // namespace plyra::app
