#pragma once
// A GUI context without a window for tests: fixed display size and frame
// time, the font atlas built in memory, no layout file; and a frame driven
// by the pointer.
#include <imgui.h>

namespace plyra_test {

class HeadlessGuiContext {
public:
    explicit HeadlessGuiContext(float width = 800, float height = 600, float dt = 1.0f / 60.0f)
        : ctx_(ImGui::CreateContext()) {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = dt;
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~HeadlessGuiContext() { ImGui::DestroyContext(ctx_); }
    HeadlessGuiContext(const HeadlessGuiContext&) = delete;
    HeadlessGuiContext& operator=(const HeadlessGuiContext&) = delete;

private:
    ImGuiContext* ctx_;
};

// One frame with the pointer at `mouse` and the left button `down`; `draw`
// submits the frame's windows between NewFrame and Render.
template <class Draw>
void PointerFrame(ImVec2 mouse, bool down, Draw&& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    draw();
    ImGui::Render();
}

}  // namespace plyra_test
