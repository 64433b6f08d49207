// Tooltips in a headless GUI context: the hover delay, disabled items and
// which layout shows.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/ui/headless_gui.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/text_wrap.h"

namespace vesk_uv {
namespace {

class Tooltips : public ::testing::Test {
protected:
    plyra_test::HeadlessGuiContext gui_{800, 600, 0.05f};

    // Runs one frame with a button at the window's top-left, the mouse on it
    // (or away), then `after` right after the button. True when a tooltip
    // window was submitted in that frame.
    bool Frame(bool mouse_on, bool disabled, const std::function<void()>& after) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse_on ? ImVec2(30, 30) : ImVec2(700, 500);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 300));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
        if (disabled) ImGui::BeginDisabled();
        ImGui::SetCursorScreenPos(ImVec2(10, 10));
        ImGui::Button("target", ImVec2(80, 40));
        if (disabled) ImGui::EndDisabled();
        after();
        ImGui::End();
        const int frame = ImGui::GetFrameCount();
        ImGui::Render();
        ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        return tip != nullptr && tip->LastFrameActive == frame;
    }
    // Frames with the mouse held on the button until one shows a tooltip;
    // returns the time that took, or -1 when none showed within a second.
    float TimeToShow(bool disabled, const std::function<void()>& after) {
        Frame(false, disabled, after);
        for (int f = 0; f < 20; ++f) {
            if (Frame(true, disabled, after)) return f * ImGui::GetIO().DeltaTime;
        }
        return -1.0f;
    }
};

TEST_F(Tooltips, RichTooltipDelayAndDisabledItems) {
    auto rich = [](bool allow) {
        return [allow] { AppSettings::DrawRichTooltip("Pack", "Packs the islands", "P", allow); };
    };
    const float t = TimeToShow(false, rich(false));
    EXPECT_GE(t, 0.15f - 1e-4f);
    EXPECT_LE(t, 0.2f + 1e-4f);
    EXPECT_LT(TimeToShow(true, rich(false)), 0.0f);
    EXPECT_GE(TimeToShow(true, rich(true)), 0.15f - 1e-4f);
    EXPECT_LT(TimeToShow(false, [] { AppSettings::DrawRichTooltip("", "desc", "P", true); }), 0.0f);
    EXPECT_LT(TimeToShow(false, [] { AppSettings::DrawRichTooltip(nullptr, "desc", "P", true); }), 0.0f);
}

TEST_F(Tooltips, SmartTooltipsShowOnDisabledItems) {
    AppSettings s;
    for (bool smart : {true, false}) {
        s.show_smart_tooltips = smart;
        for (unsigned d : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 99u}) {
            const auto diagram = static_cast<AppSettings::TooltipDiagram>(d);
            EXPECT_GE(TimeToShow(true, [&] { s.DrawSmartTooltip("Relax", "O", "Relaxes", diagram); }), 0.15f - 1e-4f);
            EXPECT_GE(TimeToShow(true, [&] { s.DrawSmartTooltipOp("unwrap", "Unwrap", "X", nullptr, diagram); }),
                      0.15f - 1e-4f);
        }
        EXPECT_GE(TimeToShow(false, [&] { s.DrawSmartTooltipOp(nullptr, "T", nullptr, "", AppSettings::TooltipDiagram_None); }),
                  0.0f);
    }
}

TEST_F(Tooltips, MovingToAnotherItemRestartsTheDelay) {
    ImGuiIO& io = ImGui::GetIO();
    auto frame = [&](ImVec2 mouse) {
        io.MousePos = mouse;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 300));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoTitleBar);
        ImGui::SetCursorScreenPos(ImVec2(10, 10));
        ImGui::Button("a", ImVec2(80, 40));
        AppSettings::DrawRichTooltip("A", nullptr, nullptr, false);
        ImGui::SetCursorScreenPos(ImVec2(10, 100));
        ImGui::Button("b", ImVec2(80, 40));
        AppSettings::DrawRichTooltip("B", nullptr, nullptr, false);
        ImGui::End();
        const int f = ImGui::GetFrameCount();
        ImGui::Render();
        ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        return tip != nullptr && tip->LastFrameActive == f;
    };
    for (int i = 0; i < 6; ++i) frame(ImVec2(30, 30));
    EXPECT_TRUE(frame(ImVec2(30, 30)));
    EXPECT_FALSE(frame(ImVec2(30, 120)));  // just arrived on b
    for (int i = 0; i < 3; ++i) frame(ImVec2(30, 120));
    EXPECT_TRUE(frame(ImVec2(30, 120)));
}

// A refusal that names a range: at a width where the library's own wrap
// breaks inside "0..440" (after a dot), the text breaks at spaces only, every line fits,
// and the words come back as they were. A word wider than the line stands
// alone; the text's own line breaks stay.
TEST_F(Tooltips, BodiesBreakAtSpacesOnly) {
    ImGui::NewFrame();
    const std::string text = "Post from Maya refused: Invalid mesh: loop 800 has vertex index 448 outside 0..440.";
    const size_t range = text.find("0..440");
    const float width = ImGui::CalcTextSize(text.c_str(), text.c_str() + range + 3).x + 2.0f;
    const char* lib_break = ImGui::GetFont()->CalcWordWrapPositionA(1.0f, text.c_str(), text.c_str() + text.size(), width);
    ASSERT_GT(lib_break, text.c_str() + range) << "the fixture meets the library's break inside the range";
    ASSERT_LT(lib_break, text.c_str() + range + 6) << "the fixture meets the library's break inside the range";

    const std::string wrapped = ui::WrapAtSpaces(text, width);
    std::vector<std::string> lines;
    for (size_t at = 0;;) {
        const size_t nl = wrapped.find('\n', at);
        lines.push_back(wrapped.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "0..440.") << wrapped;
    std::string joined;
    for (const std::string& l : lines) {
        EXPECT_LE(ImGui::CalcTextSize(l.c_str()).x, width) << l;
        EXPECT_FALSE(l.empty() || l.front() == ' ' || l.back() == ' ') << "[" << l << "]";
        joined += (joined.empty() ? "" : " ") + l;
    }
    EXPECT_EQ(joined, text);

    const std::string path = "Cannot read /tmp/a/very/long/folder/name/past/the/line.obj now";
    EXPECT_EQ(ui::WrapAtSpaces(path, 60.0f), "Cannot\nread\n/tmp/a/very/long/folder/name/past/the/line.obj\nnow");
    EXPECT_EQ(ui::WrapAtSpaces("one\n\ntwo", 500.0f), "one\n\ntwo");
    EXPECT_EQ(ui::WrapAtSpaces("", 100.0f), "");
    ImGui::EndFrame();
}

}  // namespace
}  // namespace vesk_uv
