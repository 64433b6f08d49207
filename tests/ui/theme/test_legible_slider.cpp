// A slider whose grab lies under its value, drawn through the real OpenGL
// GUI backend into an offscreen surface: the library's own slider leaves the
// value's light strokes straight on the light accent grab; the legible one
// rings them with the frame's dark colour there, and draws the same value
// text where nothing lies under it. A slider with a visible label is the
// library's own, byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/ui/gui_gl_surface.h"
#include "ui/theme/legible_slider.h"

#include <imgui_internal.h>

namespace {

constexpr int kW = 320, kH = 120;

class LegibleSliderRender : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        surface_ = std::make_unique<plyra_test::GuiGLSurface>(kW, kH);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(kW, kH);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        ImGuiStyle& style = ImGui::GetStyle();
        style.Colors[ImGuiCol_WindowBg] = ImVec4(0.09f, 0.12f, 0.17f, 1.0f);
        style.Colors[ImGuiCol_FrameBg] = ImVec4(0.05f, 0.07f, 0.11f, 1.0f);
        style.Colors[ImGuiCol_FrameBgHovered] = style.Colors[ImGuiCol_FrameBg];
        style.Colors[ImGuiCol_SliderGrab] = ImVec4(0.91f, 0.33f, 0.15f, 1.0f);
        style.Colors[ImGuiCol_Text] = ImVec4(0.67f, 0.69f, 0.71f, 1.0f);
        style.GrabMinSize = 40.0f;  // a wide grab, all under the value
    }
    static void TearDownTestSuite() { surface_.reset(); }
    // One frame with one slider at value 0.5 (its grab in the middle).
    // `grab` receives the grab's screen rectangle.
    static std::vector<uint8_t> Frame(bool legible, const char* id, ImRect* grab = nullptr) {
        surface_->Gl().ImGuiNewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(300, 100));
        ImGui::Begin("Sliders", nullptr, ImGuiWindowFlags_NoDecoration);
        float v = 0.5f;
        ImGui::SetNextItemWidth(200);
        if (legible) vesk_uv::ui::LegibleSliderFloat(id, &v, 0.0f, 1.0f, "%.2f deg");
        else ImGui::SliderFloat(id, &v, 0.0f, 1.0f, "%.2f deg");
        if (grab) {
            const ImRect f(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
            const float c = (f.Min.x + f.Max.x) * 0.5f;
            *grab = ImRect(c - 16, f.Min.y + 4, c + 16, f.Max.y - 4);
        }
        ImGui::End();
        ImGui::Render();
        const float clear[4] = {0, 0, 0, 1};
        return surface_->Present(ImGui::GetDrawData(), clear);
    }
    static inline std::unique_ptr<plyra_test::GuiGLSurface> surface_;
};

// Pixels of the rectangle (screen, top-left origin) within 40 of the colour.
int Near(const std::vector<uint8_t>& px, const ImRect& r, ImVec4 c) {
    int n = 0;
    for (int y = int(r.Min.y); y < int(r.Max.y); ++y)
        for (int x = int(r.Min.x); x < int(r.Max.x); ++x) {
            const uint8_t* p = &px[(size_t(kH - 1 - y) * kW + size_t(x)) * 4];
            n += std::abs(p[0] - int(c.x * 255)) + std::abs(p[1] - int(c.y * 255)) + std::abs(p[2] - int(c.z * 255)) < 40;
        }
    return n;
}

TEST_F(LegibleSliderRender, TheValueOverTheGrabIsRingedWithTheFramesColour) {
    ASSERT_TRUE(surface_->Ok()) << surface_->Gl().GetLastInitError();
    ImRect grab;
    const std::vector<uint8_t> plain = Frame(false, "##angle", &grab);
    const std::vector<uint8_t> legible = Frame(true, "##angle");
    const ImVec4 frame = ImGui::GetStyle().Colors[ImGuiCol_FrameBg];
    const ImVec4 accent = ImGui::GetStyle().Colors[ImGuiCol_SliderGrab];
    ASSERT_GT(Near(plain, grab, accent), 200) << "the grab lies under the value";
    EXPECT_EQ(Near(plain, grab, frame), 0) << "the library's value sits straight on the grab";
    EXPECT_GT(Near(legible, grab, frame), 30) << "the legible value is ringed in the frame's colour";
    EXPECT_GT(Near(legible, grab, accent), 100) << "the grab still shows around it";
    // A slider with a label of its own is the library's, unchanged.
    EXPECT_EQ(Frame(true, "Angle##labelled"), Frame(false, "Angle##labelled"));
}

}  // namespace
