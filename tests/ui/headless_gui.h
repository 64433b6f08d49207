#pragma once
// A GUI context without a window for tests: fixed display size and frame
// time, the font atlas built in memory, no layout file.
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

}  // namespace plyra_test
