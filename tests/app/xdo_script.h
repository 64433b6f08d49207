#pragma once
// Input for a running shell window on the virtual display, sent through
// xdotool a few frames apart, and screenshots of the display.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "io/image_decode.h"

namespace plyra_test {

inline void Xdo(const std::string& args) { std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()); }

// The GUI reads key and button state once a frame: a key pressed and
// released in one call is never seen. Commands separated by "|" are sent
// frames apart (`XdoScript::Advance`).
// "keydown shift keydown ctrl" for "shift+ctrl": one key per command, so
// that the release lets go of each.
inline std::string XdoKeys(const char* verb, const char* mods) {
    std::string out, rest = mods;
    for (size_t plus; (plus = rest.find('+')) != std::string::npos; rest = rest.substr(plus + 1))
        out += std::string(verb) + " " + rest.substr(0, plus) + " ";
    return out + verb + " " + rest;
}
// A click at `at`, with modifiers ("shift", "shift+ctrl") held around it.
inline std::string XdoClick(const std::string& at, int button = 1, const char* mods = nullptr) {
    const std::string b = std::to_string(button);
    std::string c = "mousemove " + at + "|";
    if (mods) c += XdoKeys("keydown", mods) + "|";
    c.append("mousedown ").append(b).append("|mouseup ").append(b);
    if (mods) c.append("|").append(XdoKeys("keyup", mods));
    return c;
}
// A left drag from a to b in three frames, with modifiers held throughout.
inline std::string XdoDrag(const std::string& a, const std::string& b, const char* mods = nullptr) {
    std::string c = "mousemove " + a + "|";
    if (mods) c += XdoKeys("keydown", mods) + "|";
    c.append("mousedown 1|mousemove ").append(b).append("|mousemove ").append(b).append("|mouseup 1");
    if (mods) c.append("|").append(XdoKeys("keyup", mods));
    return c;
}
inline std::string XdoKey(const char* key) { return std::string("keydown ") + key + "|keyup " + key; }

// Screen coordinates for xdotool of a point in the window at (wx, wy).
inline std::string XdoAt(float x, float y, int wx, int wy) {
    return std::to_string(int(x + 0.5f) + wx) + " " + std::to_string(int(y + 0.5f) + wy);
}
// The screen point dx, dy pixels from `at` ("x y").
inline std::string XdoOffset(const std::string& at, int dx, int dy) {
    int x = 0, y = 0;
    std::sscanf(at.c_str(), "%d %d", &x, &y);
    return std::to_string(x + dx) + " " + std::to_string(y + dy);
}

// One step of a scripted session: an action, then a check some frames
// after the action's last input.
struct XdoStep {
    const char* name;
    std::function<void()> act;
    std::function<void()> check;
};

// Runs steps from the shell's end-of-iteration hook.
struct XdoScript {
    std::vector<XdoStep> steps;
    std::string pending;  // the current action's input still to send
    size_t step = 0;
    bool acted = false;
    uint64_t due = 3;  // frames drawn before the next move
    int gap = 3;

    // A condition the script waits for before it goes on (set by a check),
    // at most until a frame count.
    std::function<bool()> waiting;
    uint64_t wait_until = 0;

    void Input(const std::string& s) { pending = s; }
    // The script stands still until `f` holds, at most `frames` frames from
    // `frames_drawn`.
    void WaitFor(std::function<bool()> f, uint64_t frames_drawn, uint64_t frames) {
        waiting = std::move(f);
        wait_until = frames_drawn + frames;
    }
    // False once every step has run.
    bool Advance(uint64_t frames_drawn) {
        if (waiting) {
            if (!waiting() && frames_drawn < wait_until) return true;
            waiting = nullptr;
        }
        if (step >= steps.size()) return false;
        if (frames_drawn < due) return true;
        if (!acted) {
            pending.clear();
            steps[step].act();
            acted = true;
        } else if (!pending.empty()) {
            const size_t bar = pending.find('|');
            const std::string part = pending.substr(0, bar);
            Xdo(part);
            // Clicks of consecutive steps on one spot must not make a double-click.
            if (part.find("mouseup") != std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(350));
            pending = bar == std::string::npos ? std::string() : pending.substr(bar + 1);
        } else {
            SCOPED_TRACE(steps[step].name);
            steps[step].check();
            acted = false;
            ++step;
        }
        due = frames_drawn + static_cast<uint64_t>(gap);
        return true;
    }
};

// Finds an item of a GUI window as a user's eye would: the pointer moves
// along a row of the window, a step each call (once a frame), until the GUI
// reports the item hovered. `id` 0 names the window's menu-bar entry
// `menu`. The row is the window's first toolbar row, or its middle for a
// menu bar.
struct ItemScan {
    const char* window;
    const char* label;  // "" with `menu`: an entry of the window's menu bar
    const char* menu = "";
    ImVec2 at{-1, -1};
    float x = -1;
    bool moved = false;

    ImGuiID Id() const {
        const ImGuiWindow* w = ImGui::FindWindowByName(window);
        if (w == nullptr) return 0;
        return label[0] ? ImHashStr(label, 0, w->ID) : ImHashStr(menu, 0, ImHashStr("##menubar", 0, w->ID));
    }
    // True once found (`at`, window coordinates); false meanwhile, and when
    // the row has been crossed without finding it (`x` then past `limit`).
    bool Step(int wx, int wy, float limit = 1600.0f) {
        const ImGuiWindow* w = ImGui::FindWindowByName(window);
        if (w == nullptr) return false;
        if (moved && GImGui->HoveredId == Id()) {
            at = ImGui::GetIO().MousePos;
            return true;
        }
        if (x > limit) return false;
        const float y = label[0] ? w->Pos.y + w->TitleBarHeight() + ImGui::GetFrameHeight() * 0.5f + 6.0f
                                 : w->Pos.y + w->Size.y * 0.5f;
        if (x < 0) x = w->Pos.x + 4;
        x += 7;
        Xdo("mousemove " + XdoAt(x, y, wx, wy));
        moved = true;
        return false;
    }
};

// A screenshot of the whole display.
inline bool Screenshot(const std::filesystem::path& file, vesk_uv::render::DecodedImageRGBA8& img) {
    std::filesystem::remove(file);
    std::system(("import -window root '" + file.string() + "' >/dev/null 2>&1").c_str());
    return vesk_uv::render::LoadImageFileRGBA8Path(file, img);
}

// Summed channel difference of two screenshots at one pixel.
inline int PixelDistance(const vesk_uv::render::DecodedImageRGBA8& a, const vesk_uv::render::DecodedImageRGBA8& b,
                         int x, int y) {
    if (x < 0 || y < 0 || x >= int(a.width) || y >= int(a.height) || x >= int(b.width) || y >= int(b.height))
        return 0;
    const size_t at = (size_t(y) * a.width + size_t(x)) * 4, bt = (size_t(y) * b.width + size_t(x)) * 4;
    int d = 0;
    for (int c = 0; c < 3; ++c) d += std::abs(int(a.pixels[at + c]) - int(b.pixels[bt + c]));
    return d;
}

// The share of a 24 x 24 grid of samples over the rectangle (screen
// coordinates) that differ by more than 40 between the two screenshots.
inline float ChangedShare(const vesk_uv::render::DecodedImageRGBA8& a, const vesk_uv::render::DecodedImageRGBA8& b,
                          float x0, float y0, float x1, float y1) {
    int changed = 0, n = 0;
    for (int j = 1; j < 24; ++j)
        for (int i = 1; i < 24; ++i) {
            const int x = int(x0 + (x1 - x0) * float(i) / 24.0f), y = int(y0 + (y1 - y0) * float(j) / 24.0f);
            ++n;
            if (PixelDistance(a, b, x, y) > 40) ++changed;
        }
    return n > 0 ? float(changed) / float(n) : 0.0f;
}

}  // namespace plyra_test
