// The vector icons drawn through the real OpenGL GUI backend into an
// offscreen surface and read back: which icons ink, where, how thick, and
// in which colour; and the icon buttons' sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/ui/gui_gl_surface.h"
#include "tests/ui/headless_gui.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/ui_icons.h"

namespace {

using UIIcons::IconType;

constexpr int kCell = 48;
constexpr int kCols = 10;
constexpr int kIcons = 54;  // 0..53: the first and the last draw nothing
constexpr int kW = kCell * kCols, kH = kCell * 6;

struct Image {
    std::vector<uint8_t> rgba;  // top row first
    const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * kW + x) * 4]; }
    int Ink(int x, int y) const { return std::max({At(x, y)[0], At(x, y)[1], At(x, y)[2]}); }
};

ImVec2 CellCentre(int i) { return ImVec2((i % kCols) * kCell + kCell * 0.5f, (i / kCols) * kCell + kCell * 0.5f); }

// Draws every icon at one size, white main colour and grey accent, onto a
// black surface, and reads it back.
class IconRender : public ::testing::Test {
protected:
    static void SetUpTestSuite() { surface_ = std::make_unique<plyra_test::GuiGLSurface>(kW, kH); }
    static void TearDownTestSuite() { surface_.reset(); }
    static Image Render(float size, unsigned main = 0xFFFFFFFFu, unsigned accent = 0xFF808080u) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(kW, kH);
        io.DeltaTime = 1.0f / 60.0f;
        surface_->Gl().ImGuiNewFrame();
        ImGui::NewFrame();
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        for (int i = 0; i < kIcons; ++i) UIIcons::DrawIcon(dl, CellCentre(i), size, static_cast<IconType>(i), main, accent);
        ImGui::Render();
        const float black[4] = {0, 0, 0, 1};
        const std::vector<uint8_t> rows = surface_->Present(ImGui::GetDrawData(), black);
        Image img;
        img.rgba.resize(rows.size());
        for (int y = 0; y < kH; ++y)
            std::copy_n(&rows[static_cast<size_t>(kH - 1 - y) * kW * 4], kW * 4, &img.rgba[static_cast<size_t>(y) * kW * 4]);
        return img;
    }
    static inline std::unique_ptr<plyra_test::GuiGLSurface> surface_;
};

TEST_F(IconRender, EachIconInksOnlyItsOwnBox) {
    ASSERT_TRUE(surface_->Ok()) << surface_->Gl().GetLastInitError();
    for (float size : {12.0f, 28.0f}) {
        const Image img = Render(size);
        for (int i = 0; i < kIcons; ++i) {
            const ImVec2 c = CellCentre(i);
            // The box of the icon, widened by half the widest stroke and the
            // anti-aliasing fringe; a few shapes reach 0.95 of the half size.
            const float reach = size * 0.5f * 0.95f + 2.5f;
            int inside = 0, outside = 0;
            for (int y = static_cast<int>(c.y) - kCell / 2; y < static_cast<int>(c.y) + kCell / 2; ++y)
                for (int x = static_cast<int>(c.x) - kCell / 2; x < static_cast<int>(c.x) + kCell / 2; ++x) {
                    if (img.Ink(x, y) < 24) continue;
                    const bool in = std::fabs(x + 0.5f - c.x) <= reach && std::fabs(y + 0.5f - c.y) <= reach;
                    (in ? inside : outside)++;
                }
            if (i == 0 || i == kIcons - 1) {
                EXPECT_EQ(inside + outside, 0) << "icon " << i << " at " << size;
            } else {
                EXPECT_GT(inside, static_cast<int>(size)) << "icon " << i << " at " << size;
                EXPECT_EQ(outside, 0) << "icon " << i << " at " << size;
            }
        }
    }
}

TEST_F(IconRender, StrokesKeepTheirWidthAcrossSizes) {
    ASSERT_TRUE(surface_->Ok());
    // The horizontal bar of the cross icon (1.8 px), measured as the inked
    // rows of one column between the centre disc and the end.
    int rows[2] = {0, 0};
    int k = 0;
    for (float size : {12.0f, 28.0f}) {
        const Image img = Render(size);
        const ImVec2 c = CellCentre(static_cast<int>(IconType::AlignHV));
        const int x = static_cast<int>(c.x + size * 0.5f * 0.6f);
        for (int y = static_cast<int>(c.y) - 6; y <= static_cast<int>(c.y) + 6; ++y) rows[k] += img.Ink(x, y) > 100;
        ++k;
    }
    EXPECT_GE(rows[0], 1);
    EXPECT_LE(std::abs(rows[0] - rows[1]), 1) << rows[0] << " vs " << rows[1];
}

TEST_F(IconRender, HiddenSlashTakesTheErrorColour) {
    ASSERT_TRUE(surface_->Ok());
    auto& tm = vesk_uv::ui::ThemeManager::Instance();
    const ImVec4 kept = tm.palette.status_error;
    tm.palette.status_error = ImVec4(1, 0, 0, 1);
    const Image img = Render(28.0f, 0xFFFFFFFFu, 0xFFFFFFFFu);
    tm.palette.status_error = kept;
    const ImVec2 c = CellCentre(static_cast<int>(IconType::Hidden));
    // A point on the slash outside the eye: a quarter of the way along.
    const float h = 14.0f;
    const int x = static_cast<int>(c.x + (-0.75f + 1.5f * 0.12f) * h);
    const int y = static_cast<int>(c.y + (0.7f - 1.4f * 0.12f) * h);
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const uint8_t* p = img.At(x + dx, y + dy);
            EXPECT_LE(std::max(p[1], p[2]), 40) << "slash pixel has no white of the eye";
            best = std::max<int>(best, p[0]);
        }
    EXPECT_GT(best, 200);
    // The eye behind is drawn at alpha 112 whatever the main colour says:
    // the top of its outline is grey, not white.
    int eye = 0;
    for (int yy = static_cast<int>(c.y - 0.6f * h); yy <= static_cast<int>(c.y - 0.36f * h); ++yy)
        eye = std::max(eye, img.Ink(static_cast<int>(c.x), yy));
    EXPECT_GT(eye, 40);
    EXPECT_LT(eye, 150);
}

TEST(IconButtons, SizesFollowTheFont) {
    plyra_test::HeadlessGuiContext gui;
    ImGui::NewFrame();
    ImGui::Begin("w");
    const ImGuiStyle& st = ImGui::GetStyle();
    const float font = ImGui::GetFontSize();  // the library's 13 px face
    const float s = std::clamp(font * 0.9f, 12.0f, 28.0f), g = std::clamp(font * 0.38f, 4.0f, 10.0f);
    UIIcons::IconButton("##a", IconType::Unwrap, nullptr, false);
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, 2 * st.FramePadding.x + s);
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().y, ImGui::GetFrameHeight());
    UIIcons::IconButton("##b", IconType::Unwrap, "Unwrap", true);
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, 2 * st.FramePadding.x + s + g + ImGui::CalcTextSize("Unwrap").x);
    UIIcons::IconModeButton("##c", IconType::Unwrap, "Unwrap", 1, false);
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, std::max(ImGui::GetFrameHeight() + 4.0f, 28.0f));
    UIIcons::IconModeButton("##d", IconType::None, "Text", 0, false);
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, ImGui::CalcTextSize("Text").x + 2 * st.FramePadding.x);
    ImGui::End();
    ImGui::EndFrame();
}

}  // namespace
