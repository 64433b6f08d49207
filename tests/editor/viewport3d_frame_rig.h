#pragma once
// A 3D view drawn frame by frame in a headless GUI context with a recording
// renderer: the window is placed at a fixed rectangle, the input is set on
// the GUI's io before each frame, and the frame's draw data is kept.

#include <cmath>
#include <functional>
#include <memory>

#include <imgui.h>
#include <imgui_internal.h>
#include <vector>

#include "core/selection/selection_state.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/viewport3d/viewport3d.h"
#include "editor_fixtures.h"
#include "mesh_builders.h"
#include "recording_renderer_3d.h"
#include "tests/ui/headless_gui.h"
#include "ui/settings/key_codes.h"

namespace plyra::test {

struct Viewport3DFrameRig {
    plyra_test::HeadlessGuiContext gui{1200.0f, 900.0f};
    Render3DLog log;
    RecordingDevice device{&log};
    std::unique_ptr<Viewport3D> view;
    ImVec2 winPos{0.0f, 0.0f};
    ImVec2 winSize{800.0f, 600.0f};
    const char* title = "3D Viewport";

    explicit Viewport3DFrameRig(SharedMesh mesh = MakeCube(), bool withRenderer = true) {
        view = std::make_unique<Viewport3D>(std::make_shared<SharedMesh>(std::move(mesh)));
        device.make3d = withRenderer;
        view->Init(&device);
        view->UpdateMesh(*view->mesh, false);
        Frame();
        log.calls.clear();
    }
    ~Viewport3DFrameRig() {
        if (view) view->Cleanup();
    }

    // One frame; `input` sets the io before the frame starts.
    void Frame(const std::function<void(ImGuiIO&)>& input = {}, bool* open = nullptr) {
        ImGuiIO& io = ImGui::GetIO();
        io.MouseWheel = 0.0f;
        if (input) input(io);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(winPos);
        ImGui::SetNextWindowSize(winSize);
        view->Render(open, title);
        ImGui::Render();
    }

    // Mouse at p for one frame, with the given buttons held.
    void MouseFrame(ImVec2 p, bool left = false, bool right = false, bool middle = false) {
        Frame([&](ImGuiIO& io) {
            io.MousePos = p;
            io.MouseDown[0] = left;
            io.MouseDown[1] = right;
            io.MouseDown[2] = middle;
        });
    }
    void Click(ImVec2 p) {
        MouseFrame(p);
        MouseFrame(p, true);
        MouseFrame(p);
    }
    ImVec2 ImageCenter() const {
        return ImVec2(view->frameOrigin.x + view->frameWidth * 0.5f, view->frameOrigin.y + view->frameHeight * 0.5f);
    }
};

struct ViewInput {
    ImVec2 mouse{NAN, NAN};  // NaN: leave the mouse where it is
    bool left = false, right = false, middle = false;
    bool ctrl = false, shift = false, alt = false;
    float wheel = 0.0f;
    int key = 0;  // a key code of ui/settings/key_codes.h held this frame
};

// Two islands of 4 x 4 quads side by side.
inline IslandGridOptions Grid4() {
    IslandGridOptions o;
    o.cells = 4;
    return o;
}

// A view linked as the shell links it: the editor's mesh, selection and
// canvas, looking straight down on an island grid in z = 0.
struct LinkedViewportRig {
    plyra_test::HeadlessGuiContext gui{1200.0f, 900.0f};
    Render3DLog log;
    RecordingDevice device{&log};
    EditorRig editor;
    Viewport3D* view = nullptr;
    ImVec2 winPos{0.0f, 0.0f};
    ImVec2 winSize{800.0f, 600.0f};

    explicit LinkedViewportRig(const IslandGridOptions& o = {}) : editor(o) {
        view = editor.view.get();
        view->selection = &editor.selection;
        view->SetUVCanvas(editor.canvas.get());
        view->Init(&device);
        view->UpdateMesh(*view->mesh, false);
        view->camera.SetViewPreset(CameraViewPreset::Top);
        view->FrameAll();
        Frame();
    }
    ~LinkedViewportRig() { view->Cleanup(); }
    SelectionState& Sel() { return editor.selection; }
    size_t SelectionSteps() const { return editor.canvas->UndoHistory().undo_selection_steps.size(); }

    using Input = ViewInput;
    void Frame(const Input& in = Input{}) {
        ImGuiIO& io = ImGui::GetIO();
        if (!std::isnan(in.mouse.x)) io.MousePos = in.mouse;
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
        ImGui::SetNextWindowPos(winPos);
        ImGui::SetNextWindowSize(winSize);
        view->Render(nullptr, "3D Viewport");
        ImGui::Render();
    }
    // A press and release at p with the given modifiers, far apart in time
    // so that no two clicks make a double click.
    void Click(ImVec2 p, bool ctrl = false, bool shift = false, bool alt = false) {
        Input in;
        in.mouse = p;
        in.ctrl = ctrl;
        in.shift = shift;
        in.alt = alt;
        Frame(in);
        in.left = true;
        Frame(in);
        in.left = false;
        Frame(in);
        ImGui::GetIO().DeltaTime = 1.0f;
        Frame(in);
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    }
    // Press at a, move to b in `steps` frames, release at b.
    void Drag(ImVec2 a, ImVec2 b, int steps = 4, bool ctrl = false, bool shift = false) {
        Input in;
        in.ctrl = ctrl;
        in.shift = shift;
        in.mouse = a;
        Frame(in);
        in.left = true;
        Frame(in);
        for (int i = 1; i <= steps; ++i) {
            const float t = float(i) / float(steps);
            in.mouse = ImVec2(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
            Frame(in);
        }
        in.left = false;
        Frame(in);
        ImGui::GetIO().DeltaTime = 1.0f;
        Frame(in);
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    }
    // The mouse brought to `at`, then `key` pressed for one frame.
    void Key(int key, ImVec2 at, bool ctrl = false, bool shift = false, bool alt = false) {
        Input in;
        in.mouse = at;
        in.ctrl = ctrl;
        in.shift = shift;
        in.alt = alt;
        Frame(in);
        in.key = key;
        Frame(in);
        in.key = 0;
        Frame(in);
    }
    // A left press held for `seconds` over one frame, then released.
    void Hold(ImVec2 at, float seconds) {
        Input in;
        in.mouse = at;
        Frame(in);
        in.left = true;
        Frame(in);
        ImGui::GetIO().DeltaTime = seconds;
        Frame(in);
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        in.left = false;
        Frame(in);
    }
    // A right press and release at `at`, moving `drag` pixels in between.
    void RightClick(ImVec2 at, float drag = 0.0f) {
        Input in;
        in.mouse = at;
        Frame(in);
        in.right = true;
        Frame(in);
        if (drag != 0.0f) {
            in.mouse = ImVec2(at.x + drag, at.y);
            Frame(in);
            Frame(in);
        }
        in.right = false;
        Frame(in);
    }
    bool MenuOpen() const { return ImGui::GetCurrentContext()->OpenPopupStack.Size > 0; }

    // The rows of the open quick-actions menu, top to bottom, found by
    // moving the mouse down its left part and noting each newly hovered
    // item (disabled rows are hovered too; the title and separators are
    // no items). Each entry is a point inside the row.
    // With `submenu` the rows of the open submenu instead.
    std::vector<ImVec2> MenuRows(bool submenu = false) {
        Frame();  // the menu sizes itself in its first frames
        Frame();
        ImGuiWindow* popup = nullptr;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if ((w->Flags & ImGuiWindowFlags_Popup) && ((w->Flags & ImGuiWindowFlags_ChildMenu) != 0) == submenu &&
                w->Active)
                popup = w;
        std::vector<ImVec2> rows;
        if (!popup) return rows;
        const ImVec2 pos = popup->Pos, size = popup->Size;
        ImGuiID last = 0;
        Input in;
        for (float y = pos.y + 1.0f; y < pos.y + size.y; y += 2.0f) {
            in.mouse = ImVec2(pos.x + 30.0f, y);
            Frame(in);
            const ImGuiID id = ImGui::GetCurrentContext()->HoveredId;
            // A submenu row drops its hover for a frame as its submenu opens.
            if (id != 0 && id != last) {
                rows.push_back(ImVec2(in.mouse.x, y + 3.0f));
                last = id;
            }
        }
        return rows;
    }
    ImVec2 Screen(uint32_t v) {
        ImVec2 s;
        float d = 0.0f;
        Vec3 p;
        view->VertexPosition(v, p);
        view->ProjectPoint(p, s, d);
        return s;
    }
};

}  // namespace plyra::test
