// The re-triangulated convex fills: which polygons are taken and that their
// triangles tile them, and, through the real OpenGL GUI backend into an
// offscreen surface, that a frame of windows, widgets and shapes reads back
// byte for byte the same before and after its fills are rewritten.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "tests/ui/gui_gl_surface.h"
#include "ui/theme/draw_fill_order.h"

namespace {

using vesk_uv::ui::CompactConvexFills;
using vesk_uv::ui::ShortEarTriangles;

// Cross product of the edges a-b and a-c. Its sign tells which way the corner turns and its size
// is twice the triangle's area: (0,0), (4,0), (4,4) gives 4 * 4 - 0 * 4 = 16.
float TwiceArea(const ImVec2& a, const ImVec2& b, const ImVec2& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Gives 4 * per_corner points. Corner c starts at the angle pi * (1 + c / 2) and sweeps a quarter
// turn, so the first point is (x0, y0 + r) and the fourth corner ends next to it. per_corner must
// be at least 2, since the step divides by per_corner - 1.
std::vector<ImVec2> RoundedRect(float x0, float y0, float x1, float y1, float r, int per_corner) {
    std::vector<ImVec2> p;
    const float cx[4] = {x0 + r, x1 - r, x1 - r, x0 + r}, cy[4] = {y0 + r, y0 + r, y1 - r, y1 - r};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < per_corner; ++i) {
            const float a = 3.14159265f * (1.0f + 0.5f * c + 0.5f * i / (per_corner - 1));
            p.emplace_back(cx[c] + r * std::cos(a), cy[c] + r * std::sin(a));
        }
    return p;
}

// The first point is not repeated at the end; callers close the outline by wrapping the index. The
// angle grows as in RoundedRect, so both turn the same way.
std::vector<ImVec2> Circle(float cx, float cy, float r, int n) {
    std::vector<ImVec2> p;
    for (int i = 0; i < n; ++i) {
        const float a = 2 * 3.14159265f * i / n;
        p.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    return p;
}

TEST(ShortEarTriangles, TilesConvexPolygonsAndRefusesTheRest) {
    struct Case {
        const char* name;
        std::vector<ImVec2> points;
        bool taken;
    };
    std::vector<ImVec2> star;  // five points joined every second one: turns one way, twice around
    for (int i = 0; i < 5; ++i) {
        // 2 * i % 5 visits the corners as 0, 2, 4, 1, 3. Each turn has the same sign, so a test of
        // turn signs alone would take this outline for convex.
        const float a = 2 * 3.14159265f * (2 * i % 5) / 5;
        star.emplace_back(std::cos(a), std::sin(a));
    }
    const std::vector<Case> cases = {
        {"rounded rectangle", RoundedRect(0, 0, 300, 26, 5, 4), true},
        {"tall rounded rectangle", RoundedRect(10, 10, 40, 700, 6, 5), true},
        {"circle", Circle(50, 50, 20, 32), true},
        {"square", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, true},
        {"straight run on one side", {{0, 0}, {2, 0}, {4, 0}, {4, 4}, {0, 4}}, true},
        {"clockwise", {{0, 0}, {0, 4}, {2, 5}, {4, 4}, {4, 0}}, true},
        {"triangle", {{0, 0}, {4, 0}, {0, 4}}, false},
        {"concave", {{0, 0}, {4, 0}, {2, 1}, {4, 4}, {0, 4}}, false},
        {"star", star, false},
        {"all on a line", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, false},
        {"too many points", Circle(0, 0, 100, 300), false},
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.points.size());
        // The fill value is no valid index here, as the largest case has 300 points, so a refused
        // call that wrote anything shows up below. The max keeps room for one triangle.
        std::vector<unsigned short> tri(3 * static_cast<size_t>(std::max(n - 2, 1)), 0xFFFF);
        const bool taken = ShortEarTriangles(c.points.data(), n, tri.data());
        EXPECT_EQ(taken, c.taken) << c.name;
        if (!taken) {
            for (unsigned short v : tri) EXPECT_EQ(v, 0xFFFF) << c.name << ": wrote although refused";
            continue;
        }
        // The triangles turn the polygon's way and their areas sum to its area.
        float polygon = 0;
        // Sums a signed fan from point 0, which holds for a polygon turning either way. The terms
        // for the first and last i repeat point 0 and add nothing: the square gives 0 + 16 + 16 +
        // 0 = 32, twice its area of 16.
        for (int i = 0; i < n; ++i) polygon += TwiceArea(c.points[0], c.points[i], c.points[(i + 1) % n]);
        float sum = 0;
        std::set<unsigned short> used;
        for (int t = 0; t < n - 2; ++t) {
            const ImVec2 &a = c.points[tri[3 * t]], &b = c.points[tri[3 * t + 1]], &d = c.points[tri[3 * t + 2]];
            const float ta = TwiceArea(a, b, d);
            // Equal signs mean equal winding. Zero is let through because three points of a
            // straight run may form a flat triangle.
            EXPECT_GE(ta * polygon, 0.0f) << c.name << " triangle " << t;
            sum += ta;
            for (int k = 0; k < 3; ++k) used.insert(tri[3 * t + k]);
        }
        // With no triangle turning backwards, a sum equal to the polygon's area leaves no room for
        // overlaps or gaps. The tolerance is relative, as the cases differ widely in size.
        EXPECT_NEAR(sum, polygon, std::fabs(polygon) * 1e-4f) << c.name;
        // The area cannot show a lost vertex on a straight edge: leaving out (2,0) between (0,0)
        // and (4,0) changes no sum. Counting the distinct indices does.
        EXPECT_EQ(static_cast<int>(used.size()), n) << c.name;
    }
}

TEST(ShortEarTriangles, AWideBarIsCutIntoEndsAndABodyNotSlivers) {
    // A fan from the first corner reaches across the bar from most vertices;
    // short ears keep each corner's triangles within that corner.
    const std::vector<ImVec2> bar = RoundedRect(0, 0, 300, 26, 5, 4);
    const int n = static_cast<int>(bar.size());
    std::vector<unsigned short> ears(3 * (bar.size() - 2)), fan;
    ASSERT_TRUE(ShortEarTriangles(bar.data(), n, ears.data()));
    for (int i = 2; i < n; ++i) fan.insert(fan.end(), {0, static_cast<unsigned short>(i - 1), static_cast<unsigned short>(i)});
    // Counts triangles spanning more than 100 units in x. The corner radius is 5, so a triangle
    // within one corner is never counted and one that crosses the body is.
    auto wide = [&](const std::vector<unsigned short>& tri) {
        int count = 0;
        for (size_t t = 0; t + 2 < tri.size(); t += 3) {
            float x0 = 1e9f, x1 = -1e9f;
            for (size_t k = 0; k < 3; ++k) {
                x0 = std::min(x0, bar[tri[t + k]].x);
                x1 = std::max(x1, bar[tri[t + k]].x);
            }
            count += x1 - x0 > 100;
        }
        return count;
    };
    EXPECT_LE(wide(ears), 2);  // the body
    // The 16 points make 14 fan triangles. Points 4 to 11 lie at the right end, so the triangles
    // closing at points 4 to 12 reach across from point 0: nine of them.
    EXPECT_GE(wide(fan), 8);
}

constexpr int kW = 420, kH = 300;

class FillOrderRender : public ::testing::Test {
protected:
    static void SetUpTestSuite() { surface_ = std::make_unique<plyra_test::GuiGLSurface>(kW, kH); }
    static void TearDownTestSuite() { surface_.reset(); }
    static std::vector<uint8_t> Draw(ImDrawData* data) {
        const float clear[4] = {0.1f, 0.2f, 0.3f, 1};
        // Both draws use the same clear colour and surface, so a differing byte can only come from
        // the changed draw lists.
        return surface_->Present(data, clear);
    }
    static inline std::unique_ptr<plyra_test::GuiGLSurface> surface_;
};

TEST_F(FillOrderRender, AFrameReadsBackTheSameAfterItsFillsAreRewritten) {
    ASSERT_TRUE(surface_->Ok()) << surface_->Gl().GetLastInitError();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(kW, kH);
    io.DeltaTime = 1.0f / 60.0f;
    // Without a layout file no window position saved by another run can move the test window.
    io.IniFilename = nullptr;
    ImGuiStyle& style = ImGui::GetStyle();
    // Rounded corners turn the backgrounds of windows, children, frames and grabs into many-sided
    // convex fills, the kind that can be rewritten.
    style.WindowRounding = 6;
    style.ChildRounding = 5;
    style.FrameRounding = 4;
    style.GrabRounding = 3;
    for (int frame = 0; frame < 2; ++frame) {  // the second frame has its window laid out
        surface_->Gl().ImGuiNewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(250, 270));
        ImGui::Begin("Shapes");
        ImGui::Button("A wide button", ImVec2(-1, 0));
        ImGui::Button("Small");
        ImGui::SameLine();
        static bool check = true;
        ImGui::Checkbox("Check", &check);
        ImGui::RadioButton("Radio", true);
        static float value = 0.4f;
        ImGui::SliderFloat("Slider", &value, 0, 1);
        ImGui::BeginChild("##card", ImVec2(0, 90), true);
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.8f, 0.3f, 0.2f, 0.55f));
        ImGui::Button("Translucent", ImVec2(-1, 30));
        ImGui::PopStyleColor();
        ImGui::EndChild();
        ImGui::End();
        // Striped ground under translucent shapes: a pixel filled twice by
        // overlapping triangles would come out darker.
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        for (int x = 270; x < kW; x += 6) dl->AddRectFilled(ImVec2(x, 0), ImVec2(x + 3, kH), IM_COL32(200, 200, 200, 255));
        // Edges at fractions of a pixel, next to the whole coordinates of the following shape, so
        // that coverage at the border is compared for both.
        dl->AddRectFilled(ImVec2(275.3f, 20.6f), ImVec2(410.2f, 60.1f), IM_COL32(30, 140, 220, 140), 7.0f);
        dl->AddRectFilled(ImVec2(275, 70), ImVec2(410, 110), IM_COL32(230, 90, 40, 160), 9.0f,
                          ImDrawFlags_RoundCornersBottom);
        // A segment count of 0 lets the library choose one from the radius; the next circle fixes
        // it at 12.
        dl->AddCircleFilled(ImVec2(320, 170), 35.5f, IM_COL32(40, 220, 90, 120), 0);
        dl->AddCircleFilled(ImVec2(385, 170), 12.0f, IM_COL32(250, 250, 30, 200), 12);
        dl->AddNgonFilled(ImVec2(340, 250), 30.0f, IM_COL32(160, 60, 230, 130), 7);
        ImGui::Render();
    }
    // The draw data stays valid until the next NewFrame, so both draws below show this one frame.
    ImDrawData* data = ImGui::GetDrawData();
    const std::vector<uint8_t> before = Draw(data);
    int rewritten = 0;
    // The lists are changed in place, so the reference image has to be read back before this loop.
    for (int i = 0; i < data->CmdListsCount; ++i) rewritten += CompactConvexFills(*data->CmdLists[i]);
    // Guards against an empty pass: if nothing were rewritten, the two images would be equal
    // without proving anything.
    EXPECT_GE(rewritten, 10);
    const std::vector<uint8_t> after = Draw(data);
    ASSERT_EQ(before.size(), after.size());
    size_t differing = 0;
    for (size_t i = 0; i < before.size(); ++i) differing += before[i] != after[i];
    EXPECT_EQ(differing, 0u);
    // Not a blank frame: the stripes and the window differ from the clear colour.
    size_t inked = 0;
    // The first pixel serves as the clear colour: it lies in column 0, while the window starts at
    // x = 10 and the stripes at x = 270. Alpha is left out of the comparison.
    for (size_t i = 0; i + 3 < after.size(); i += 4) inked += after[i] != after[0] || after[i + 1] != after[1] || after[i + 2] != after[2];
    EXPECT_GT(inked, 1000u);
}

}  // namespace
