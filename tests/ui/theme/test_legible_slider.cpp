// A slider whose grab lies under its centred value, drawn through the real
// OpenGL GUI backend into an offscreen surface: the library's own slider
// leaves the value's light strokes straight on the light accent grab; the
// legible one draws the value beside the grab where the frame has room, and
// where it has none rings it with the frame's dark colour over the grab. A
// slider with a visible label is the library's own, byte for byte. The
// placement itself is checked on a table of grabs and frames.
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
    // `width` is the frame's.
    static std::vector<uint8_t> Frame(bool legible, const char* id, ImRect* grab = nullptr, float width = 200) {
        surface_->Gl().ImGuiNewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(300, 100));
        ImGui::Begin("Sliders", nullptr, ImGuiWindowFlags_NoDecoration);
        float v = 0.5f;
        ImGui::SetNextItemWidth(width);
        if (legible) vesk_uv::ui::LegibleSliderFloat(id, &v, 0.0f, 1.0f, "%.2f deg");
        else ImGui::SliderFloat(id, &v, 0.0f, 1.0f, "%.2f deg");
        if (grab) {
            const ImRect f(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
            const float c = (f.Min.x + f.Max.x) * 0.5f;
            *grab = ImRect(c - 16, f.Min.y + 4, c + 16, f.Max.y - 4);
            frame_ = f;
        }
        ImGui::End();
        ImGui::Render();
        const float clear[4] = {0, 0, 0, 1};
        return surface_->Present(ImGui::GetDrawData(), clear);
    }
    static inline std::unique_ptr<plyra_test::GuiGLSurface> surface_;
    static inline ImRect frame_;  // the last probed slider's frame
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

TEST_F(LegibleSliderRender, TheValueLiesBesideTheGrabWhereTheFrameHasRoom) {
    ASSERT_TRUE(surface_->Ok()) << surface_->Gl().GetLastInitError();
    ImRect grab;
    const std::vector<uint8_t> plain = Frame(false, "##angle", &grab);
    const std::vector<uint8_t> legible = Frame(true, "##angle");
    const ImVec4 text = ImGui::GetStyle().Colors[ImGuiCol_Text];
    const ImVec4 accent = ImGui::GetStyle().Colors[ImGuiCol_SliderGrab];
    ASSERT_GT(Near(plain, grab, accent), 200) << "the grab lies under the value";
    ASSERT_GT(Near(plain, grab, text), 20) << "the library's value sits straight on the grab";
    EXPECT_EQ(Near(legible, grab, text), 0) << "the legible value leaves the grab alone";
    EXPECT_GT(Near(legible, grab, accent), Near(plain, grab, accent)) << "the whole grab shows";
    // The value is drawn whole on the free side, after the grab.
    const ImRect after(grab.Max.x + 16, frame_.Min.y, frame_.Max.x, frame_.Max.y);
    const ImRect before(frame_.Min.x, frame_.Min.y, grab.Min.x - 16, frame_.Max.y);
    EXPECT_GT(Near(legible, after, text), 40) << "the value is beside the grab";
    EXPECT_EQ(Near(legible, before, text), 0);
    // A slider with a label of its own is the library's, unchanged.
    EXPECT_EQ(Frame(true, "Angle##labelled"), Frame(false, "Angle##labelled"));
}

TEST_F(LegibleSliderRender, AValueWithNoRoomBesideTheGrabIsRingedWithTheFramesColour) {
    ASSERT_TRUE(surface_->Ok()) << surface_->Gl().GetLastInitError();
    ImRect grab;
    // A frame a little wider than the grab: the value has room on neither side.
    const std::vector<uint8_t> plain = Frame(false, "##narrow", &grab, 70);
    const std::vector<uint8_t> legible = Frame(true, "##narrow", nullptr, 70);
    const ImVec4 frame = ImGui::GetStyle().Colors[ImGuiCol_FrameBg];
    const ImVec4 accent = ImGui::GetStyle().Colors[ImGuiCol_SliderGrab];
    ASSERT_GT(Near(plain, grab, accent), 200) << "the grab lies under the value";
    EXPECT_EQ(Near(plain, grab, frame), 0) << "the library's value sits straight on the grab";
    EXPECT_GT(Near(legible, grab, frame), 30) << "the legible value is ringed in the frame's colour";
    EXPECT_GT(Near(legible, grab, accent), 100) << "the grab still shows around it";
}

TEST(LegibleSliderPlace, TheGrabIsWhereTheLibraryPutsItAndTheValueClearsIt) {
    // The library's grab: 2 px inside the frame, the minimum size for a float,
    // one step of an integer slider's range.
    float g0 = 0, g1 = 0;
    vesk_uv::ui::SliderGrabSpan(0, 204, 0.0f, 10, 0, &g0, &g1);
    EXPECT_FLOAT_EQ(g0, 2);
    EXPECT_FLOAT_EQ(g1, 12);
    vesk_uv::ui::SliderGrabSpan(0, 204, 1.0f, 10, 0, &g0, &g1);
    EXPECT_FLOAT_EQ(g1, 202);
    vesk_uv::ui::SliderGrabSpan(0, 204, 1.0f / 3.0f, 10, 3, &g0, &g1);  // 0..3, at 1
    EXPECT_FLOAT_EQ(g0, 52);
    EXPECT_FLOAT_EQ(g1, 102);
    vesk_uv::ui::SliderGrabSpan(0, 3, 0.5f, 10, 0, &g0, &g1);  // no track
    EXPECT_EQ(g0, g1);

    struct Case {
        float grab0, grab1, text_w;
        float x;  // where the value starts, frame 0..200, padding 4
        bool clear;
    } cases[] = {
        {2, 12, 60, 70, true},       // the grab at the start: the centre is free
        {188, 198, 60, 70, true},    // at the end
        {80, 120, 60, 136, true},    // over the centre: the far end, the right first
        {110, 150, 60, 4, true},     // right of the centre: the left end
        {40, 90, 60, 136, true},     // left of it: the right end
        {30, 170, 60, 70, false},    // no room either side: centred over the halo
        {2, 198, 10, 95, false},     // a grab as wide as the frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "grab " << c.grab0 << ".." << c.grab1);
        bool clear = !c.clear;
        EXPECT_FLOAT_EQ(vesk_uv::ui::LegibleValueX(0, 200, c.grab0, c.grab1, c.text_w, 4, &clear), c.x);
        EXPECT_EQ(clear, c.clear);
    }
}

}  // namespace
