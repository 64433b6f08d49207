// The catalogue's drawing helpers and the plain "Relax" widget, drawn in a
// headless GUI frame and clicked through the library's own input.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "tests/ui/shelf_driver.h"
#include "ui/custom_ui/custom_ui.h"

namespace CustomUI = vesk_uv::CustomUI;
using plyra_test::ShelfDriver;

namespace {

// Draws single widgets from CustomUI in a fixed ImGui window and checks their return values,
// geometry and the calls they record. Window only stores a closure in draw; nothing is drawn until
// a test runs a frame, and each drawn frame overwrites item. Tests therefore lay out with Frame,
// copy the rectangle they need, then click its centre. Closures capture test locals by reference,
// so changing a local alters the next frame.
class CustomWidgets : public ShelfDriver {
protected:
    // Draws `body` in a fixed window and records the last item's rectangle.
    void Window(const std::function<void()>& body) {
        draw = [this, body] {
            ImGui::SetNextWindowPos(ImVec2(20, 20));
            ImGui::SetNextWindowSize(ImVec2(600, 400));
            ImGui::Begin("Widgets", nullptr, ImGuiWindowFlags_NoSavedSettings);
            body();
            // Must directly follow the body and precede End, so that the rectangle read is that of
            // the body's last item.
            item = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
            ImGui::End();
        };
    }
    // Filled rectangles of `colour` in the window's draw list: their
    // bounding boxes from the vertex buffer, four vertices each.
    int CountRects(ImU32 colour, const ImRect& where) const {
        const ImGuiWindow* w = ImGui::FindWindowByName("Widgets");
        if (w == nullptr || w->DrawList == nullptr) return 0;
        int n = 0;
        const auto& vb = w->DrawList->VtxBuffer;
        // Advances one vertex at a time because a quad can start at any index: after 6 other
        // vertices it is found at i = 6. With fewer than four vertices the loop never runs.
        for (int i = 0; i + 3 < vb.Size; i += 1) {
            if (vb[i].col != colour || vb[i + 1].col != colour || vb[i + 2].col != colour || vb[i + 3].col != colour)
                continue;
            ImRect r(vb[i].pos, vb[i].pos);
            for (int k = 1; k < 4; ++k) r.Add(vb[i + k].pos);
            // Matches only quads 3.5 px wide that share the left, top and bottom edges of `where`,
            // so other fills or text in the same colour don't count.
            if (std::abs(r.GetWidth() - 3.5f) < 0.01f && std::abs(r.Min.x - where.Min.x) < 0.01f &&
                std::abs(r.Min.y - where.Min.y) < 0.01f && std::abs(r.Max.y - where.Max.y) < 0.01f)
                ++n;
        }
        return n;
    }
    ImRect item;
};

}  // namespace

TEST_F(CustomWidgets, SemanticButtonShowsItsKindStripAndAnswersTheClick) {
    const ImVec4 colour(0.9f, 0.2f, 0.1f, 1.0f);
    // Vertices hold packed 32-bit colours, so comparing against the packed value is exact.
    const ImU32 packed = ImGui::ColorConvertFloat4ToU32(colour);
    bool active = false;
    int clicks = 0;
    Window([&] {
        if (CustomUI::SemanticButton("Cut Seams", "C", colour, active, ImVec2(120, 0), "Cuts the selected edges"))
            ++clicks;
    });
    Frame();
    const ImRect button = item;
    EXPECT_GT(button.GetWidth(), 100.0f);
    EXPECT_EQ(CountRects(packed, button), 1) << "the strip along the left edge";
    ClickAt(button.GetCenter());
    EXPECT_EQ(clicks, 1);
    // Active: the pressed look and no strip.
    active = true;
    // The draw list still holds the inactive look until another frame rebuilds it.
    Frame();
    EXPECT_EQ(CountRects(packed, item), 0);
}

TEST_F(CustomWidgets, AHorizontalPopupOpensBesideItsButton) {
    bool open = false;
    int shown = 0;
    Window([&] {
        open = CustomUI::BeginHorizontalPopup("##flyout_align", "Align", ImVec2(80, 24));
        if (open) {
            ImGui::TextUnformatted("Left");
            ImGui::SameLine();
            ImGui::TextUnformatted("Right");
            ++shown;
            CustomUI::EndHorizontalPopup();
        }
    });
    Frame();
    EXPECT_FALSE(open);
    const ImRect button = item;
    ClickAt(button.GetCenter());
    Frame();
    EXPECT_TRUE(open);
    EXPECT_GT(shown, 0);
    const ImGuiWindow* popup = nullptr;
    // ImGui keeps closed windows in this list, hence the Active test beside the popup flag.
    for (ImGuiWindow* w : GImGui->Windows)
        if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active) popup = w;
    ASSERT_NE(popup, nullptr);
    // The popup sits 2 px right of the button with tops aligned: a button ending at x = 110 puts
    // it at 112.
    EXPECT_FLOAT_EQ(popup->Pos.x, button.Max.x + 2.0f);
    EXPECT_FLOAT_EQ(popup->Pos.y, button.Min.y);
}

TEST_F(CustomWidgets, RelaxFollowsTheEditorsHoldBordersSetting) {
    s.slim_batch_iterations = 17;
    for (bool hold : {false, true}) {
        SCOPED_TRACE(hold ? "hold borders on" : "hold borders off");
        rec.hold_borders = hold;
        // Cleared on each pass so that back() can't return the previous setting's call.
        rec.log.clear();
        Window([&] { CustomUI::RenderWidgetById("slim_relax", s, targets, 120.0f); });
        Frame();
        ClickAt(item.GetCenter());
        // Stops here on an empty log, since back() on an empty vector is undefined.
        ASSERT_FALSE(rec.log.empty());
        EXPECT_EQ(rec.log.back(), std::string("c.OptimizeSLIM(17, ") + (hold ? "true" : "false") + ")");
    }
}
