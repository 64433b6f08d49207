#pragma once
// A UV editor window driven frame by frame inside a headless GUI context:
// the editor rig's canvas rendered as the shell renders it, with mouse,
// modifiers, wheel and keys fed per frame.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "editor_fixtures.h"
#include "tests/ui/headless_gui.h"
#include "ui/settings/key_codes.h"

namespace plyra::test {

struct ViewInput {
    ImVec2 pos{-1e9f, -1e9f};  // far off: keep the last position
    bool left = false, right = false, middle = false;
    bool ctrl = false, shift = false, alt = false;
    float wheel = 0.0f;
    int key = 0;  // a key code of ui/settings/key_codes.h held in this frame
};

class ViewRig {
public:
    plyra_test::HeadlessGuiContext gui;
    EditorRig rig;
    bool open = true;
    ImVec2 mouse{400, 300};
    std::function<void()> after_render;
    // The editor window's size; the whole display when left at zero (a
    // second window drawn by after_render may take the rest).
    ImVec2 window{0, 0};

    explicit ViewRig(const IslandGridOptions& o = {}, float w = 1000, float h = 800)
        : gui(w, h, 1.0f / 60.0f), rig(o), size_(w, h) {
        Frame(ViewInput{});  // measures the canvas and frames everything
    }

    UVCanvas& Canvas() { return *rig.canvas; }
    ImVec2 Origin() const { return rig.canvas->CanvasOrigin(); }
    // The screen point of a UV point under the canvas' camera.
    ImVec2 At(float u, float v) const { return rig.canvas->Camera().UVToScreen(u, v, Origin()); }

    void Frame(const ViewInput& in) {
        ImGuiIO& io = ImGui::GetIO();
        if (in.pos.x > -1e8f) mouse = in.pos;
        io.MousePos = mouse;
        io.MouseDown[0] = in.left;
        io.MouseDown[1] = in.right;
        io.MouseDown[2] = in.middle;
        io.KeyCtrl = in.ctrl;
        io.KeyShift = in.shift;
        io.KeyAlt = in.alt;
        io.MouseWheel = in.wheel;
        for (bool& k : io.KeysDown) k = false;
        if (in.key) io.KeysDown[vesk_uv::keys::KeyCodeToGlfwKey(in.key)] = true;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(window.x > 0 && window.y > 0 ? window : size_);
        rig.canvas->Render(rig.bridge, &open, "2D UV Viewport");
        if (after_render) after_render();
        ImGui::Render();
    }
    // Idle frames, e.g. to let the double-click time (0.3 s) pass.
    void Wait(int frames = 20) {
        for (int i = 0; i < frames; ++i) Frame(ViewInput{});
    }
    // Presses a key for one frame and releases it in the next.
    void Key(int key, bool ctrl = false, bool shift = false, bool alt = false) {
        ViewInput in;
        in.key = key, in.ctrl = ctrl, in.shift = shift, in.alt = alt;
        Frame(in);
        in.key = 0;
        Frame(in);
    }
    // The buttons come up in a frame that does not draw the editor (released
    // outside its window, say): the editor never sees the release.
    void ReleaseUnseen() {
        ImGuiIO& io = ImGui::GetIO();
        for (bool& b : io.MouseDown) b = false;
        ImGui::NewFrame();
        ImGui::Render();
    }
    // A left click at p with the given modifiers (press frame, release frame).
    void Click(ImVec2 p, bool shift = false, bool ctrl = false, bool alt = false) {
        ViewInput in;
        in.pos = p, in.shift = shift, in.ctrl = ctrl, in.alt = alt;
        Frame(in);
        in.left = true;
        Frame(in);
        in.left = false;
        Frame(in);
    }
    // A drag with button 0 (or the given template) from a to b in `steps` moves.
    void Drag(ImVec2 a, ImVec2 b, ViewInput tmpl = {}, int steps = 4) {
        tmpl.pos = a;
        const bool r = tmpl.right, m = tmpl.middle;
        tmpl.left = !r && !m;
        ViewInput up = tmpl;
        up.left = up.right = up.middle = false;
        up.pos = a;
        Frame(up);
        Frame(tmpl);
        for (int i = 1; i <= steps; ++i) {
            tmpl.pos = ImVec2(a.x + (b.x - a.x) * float(i) / float(steps), a.y + (b.y - a.y) * float(i) / float(steps));
            Frame(tmpl);
        }
        up.pos = b;
        Frame(up);
        Frame(up);
    }

private:
    ImVec2 size_;
};

// Steps of a selection in the view the pointer tests share.
inline size_t UndoDepth(ViewRig& v) { return v.Canvas().UndoHistory().undo_timeline.size(); }

inline std::vector<uint32_t> SelectedPolys(ViewRig& v) {
    std::vector<uint32_t> out;
    for (uint32_t p = 0; p < v.rig.Mesh().P; ++p)
        if (v.rig.selection.IsPolySelected(p)) out.push_back(p);
    return out;
}

// Island mode, then a click on quad 0 of the default grid (UV 0.1, 0.1):
// island 0 (polygons 0-3) selected.
inline void ClickIsland0(ViewRig& v) {
    v.rig.selection.SetElementMode(SelectionElement::Island, true);
    v.Click(v.At(0.1f, 0.1f));
}

}  // namespace plyra::test
