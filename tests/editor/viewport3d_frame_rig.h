#pragma once
// A 3D view drawn frame by frame in a headless GUI context with a recording
// renderer: the window is placed at a fixed rectangle, the input is set on
// the GUI's io before each frame, and the frame's draw data is kept.

#include <functional>
#include <memory>

#include <imgui.h>

#include "editor/viewport3d.h"
#include "mesh_builders.h"
#include "recording_renderer_3d.h"
#include "tests/ui/headless_gui.h"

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

}  // namespace plyra::test
