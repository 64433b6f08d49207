#pragma once
// Keeps short key taps visible to the GUI. This GUI version reads key state
// once a frame, so a key pressed and released between two frames (a quick
// tap while frames are slow, as on a software rasteriser with a large mesh)
// was never seen as pressed. The keeper holds such a release back until the
// GUI has begun a frame with the key down, and hands it on before the next
// frame: the key is down for exactly one frame, with its modifiers.

#include <bitset>
#include <functional>
#include <vector>

namespace plyra::app {

class KeyTapKeeper {
public:
    // key, scancode, action, mods: as the window system reports them.
    using Forward = std::function<void(int key, int scancode, int action, int mods)>;

    // A window-system key event. Passes it on at once, except the release of
    // a key whose press no GUI frame has seen yet, and any release after
    // such a one (a tapped chord's modifier goes up after its key).
    void OnKey(int key, int scancode, int action, int mods, const Forward& forward);

    // Right before the GUI reads input for a new frame: hands on the releases
    // held back for the frame before, and marks every key pressed so far as
    // seen by this frame.
    void BeginGuiFrame(const Forward& forward);

    // Releases still held: the frame loop must draw the next frame rather
    // than wait, or the key would look held down.
    bool HasHeldReleases() const { return !held_.empty(); }

private:
    struct Held {
        int key, scancode, mods;
        bool ready;  // a GUI frame has seen the key down
    };
    static constexpr int kKeys = 512;  // the GUI's key table size
    std::bitset<kKeys> unseen_press_;
    std::vector<Held> held_;
};

}  // namespace plyra::app
