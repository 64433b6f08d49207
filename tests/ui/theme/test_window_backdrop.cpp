// A window whose background is left unfilled under its opaque child list,
// drawn through the real OpenGL GUI backend into an offscreen surface: the
// frame reads back byte for byte as with the library's own background, with
// a translucent border and resize grip over both, with and without a title
// bar, and with a child too translucent to hide anything.
#include <gtest/gtest.h>

#include <vector>

#include "tests/ui/gui_gl_surface.h"
#include "ui/theme/window_backdrop.h"

#include <imgui_internal.h>

namespace {

constexpr int kW = 360, kH = 320;

class BackdropRender : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        surface_ = std::make_unique<plyra_test::GuiGLSurface>(kW, kH);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(kW, kH);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        ImGuiStyle& style = ImGui::GetStyle();
        style.WindowRounding = 6;
        style.ChildRounding = 5;
        style.FrameRounding = 4;
        style.WindowBorderSize = 1;
        style.Colors[ImGuiCol_WindowBg] = ImVec4(0.09f, 0.12f, 0.17f, 1.0f);
        style.Colors[ImGuiCol_Border] = ImVec4(0.9f, 0.5f, 0.2f, 0.8f);
        style.Colors[ImGuiCol_ResizeGrip] = ImVec4(0.2f, 0.9f, 0.4f, 0.5f);
    }
    static void TearDownTestSuite() { surface_.reset(); }
    // One frame of the window; with `own` the backdrop draws its background.
    // Returns the pixels and the area left unfilled.
    static std::vector<uint8_t> Frame(bool own, ImGuiWindowFlags flags, float child_alpha, float& hole) {
        surface_->Gl().ImGuiNewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(20, 15));
        ImGui::SetNextWindowSize(ImVec2(300, 280));
        vesk_uv::ui::WindowBackdrop backdrop;
        if (own) backdrop.BeforeBegin();
        ImGui::Begin("Backdrop", nullptr, flags);
        if (own) backdrop.AfterBegin();
        ImGui::Button("Above the list", ImVec2(-1, 0));
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.14f, 0.10f, 0.08f, child_alpha));
        ImGui::BeginChild("##list", ImVec2(0, 0), false);
        if (own) backdrop.InCoveringChild();
        for (int i = 0; i < 12; ++i) ImGui::Button("Row", ImVec2(-1, 0));
        ImGui::EndChild();
        ImGui::PopStyleColor();
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        ImGui::End();
        hole = own ? backdrop.AfterEnd(window) : 0;
        ImGui::Render();
        const float clear[4] = {0.6f, 0.1f, 0.5f, 1};
        return surface_->Present(ImGui::GetDrawData(), clear);
    }
    static inline std::unique_ptr<plyra_test::GuiGLSurface> surface_;
};

size_t Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
    return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

TEST_F(BackdropRender, TheFrameReadsBackAsWithTheLibrarysOwnBackground) {
    ASSERT_TRUE(surface_->Ok()) << surface_->Gl().GetLastInitError();
    struct Case {
        const char* name;
        ImGuiWindowFlags flags;
        float child_alpha;
        bool cut;  // an area is left unfilled
    };
    const Case cases[] = {
        {"titled", ImGuiWindowFlags_None, 1.0f, true},
        {"no title bar", ImGuiWindowFlags_NoTitleBar, 1.0f, true},
        {"translucent list", ImGuiWindowFlags_None, 0.9f, false},
    };
    for (const Case& c : cases) {
        float hole = 0;
        for (int warm = 0; warm < 3; ++warm) Frame(false, c.flags, c.child_alpha, hole);
        const std::vector<uint8_t> library = Frame(false, c.flags, c.child_alpha, hole);
        const std::vector<uint8_t> own = Frame(true, c.flags, c.child_alpha, hole);
        if (c.cut) EXPECT_GT(hole, 200.0f * 150.0f) << c.name;
        else EXPECT_EQ(hole, 0.0f) << c.name;
        EXPECT_EQ(Differing(library, own), 0u) << c.name;
        const std::vector<uint8_t> again = Frame(false, c.flags, c.child_alpha, hole);
        EXPECT_EQ(Differing(library, again), 0u) << c.name << ": frames differ by themselves";
    }
}

TEST_F(BackdropRender, WithoutTheCoveringChildTheWholeBackgroundIsDrawn) {
    ASSERT_TRUE(surface_->Ok());
    // A backdrop whose child never reports: the background comes whole,
    // ahead of the title bar, border and grip.
    auto frame = [&](bool own) {
        surface_->Gl().ImGuiNewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(20, 15));
        ImGui::SetNextWindowSize(ImVec2(300, 280));
        vesk_uv::ui::WindowBackdrop backdrop;
        if (own) backdrop.BeforeBegin();
        ImGui::Begin("Plain");
        if (own) backdrop.AfterBegin();
        ImGui::Button("Alone");
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        ImGui::End();
        const float hole = own ? backdrop.AfterEnd(window) : 0;
        EXPECT_EQ(hole, 0.0f);
        ImGui::Render();
        const float clear[4] = {0.6f, 0.1f, 0.5f, 1};
        return surface_->Present(ImGui::GetDrawData(), clear);
    };
    for (int warm = 0; warm < 3; ++warm) frame(false);
    const std::vector<uint8_t> library = frame(false);
    EXPECT_EQ(Differing(library, frame(true)), 0u);
}

}  // namespace
