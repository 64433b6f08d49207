// The tool shelf drawn through the real OpenGL GUI backend into an offscreen
// surface, every section open, on each tab and with a filter and a detached
// section: its cheaper drawing (background left out under the tab's list,
// fills cut into short ears) reads back byte for byte as the GUI library's
// own drawing of the same frame. And the renderer's kept picture of the
// shelf: a steady frame composited from it reads back like the shelf's lists
// drawn, and a change (a hover, a scrolled list) redraws the picture.
// The renderer's GL declarations come before the window library's header.
#include "render/opengl_context.h"
#include "tests/ui/shelf_driver.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ui/shelf/tool_shelf.h"

namespace {

namespace Shelf = vesk_uv::ToolShelf;

constexpr int kW = 760, kH = 820;

class ShelfPixels : public plyra_test::ShelfDriver {
protected:
    void SetUp() override {
        ShelfDriver::SetUp();
        vesk_uv::render::RegisterOpenGLImGuiBridge();
        gl_ = std::make_unique<vesk_uv::render::OpenGLContext>();
        ok_ = gl_->Init(nullptr, kW, kH) && gl_->InitImGuiBackend(nullptr) && gl_->CreateImGuiDeviceObjects();
        // The shelf's own picture is the one under test: the whole GUI's
        // picture, which takes its place, stays off.
        vesk_uv::render::RasterPaths paths = gl_->Paths();
        paths.guiFramePictures = false;
        gl_->SetPathsForTesting(paths);
        ImGui::GetIO().DisplaySize = ImVec2(kW, kH);
        // The theme's colours and metrics as the shell applies them: opaque
        // lists, rounded windows, frames and cards.
        vesk_uv::ui::ThemeManager::Instance().ApplyToImGuiStyle(1.0f, 13.0f);
    }
    void TearDown() override {
        Shelf::SetCheapDrawing(true);
        if (gl_) {
            gl_->ShutdownImGuiBackend();
            gl_->Cleanup();
        }
        ShelfDriver::TearDown();
    }
    // Presents this frame's draw data as it stands and reads the surface back.
    std::vector<uint8_t> PresentAndRead() {
        EXPECT_TRUE(gl_->BeginFrame());
        const float clear[4] = {0.55f, 0.1f, 0.45f, 1};
        EXPECT_TRUE(gl_->EndFrameAndPresent(ImGui::GetDrawData(), clear, true));
        std::vector<uint8_t> rgba(static_cast<size_t>(kW) * kH * 4);
        gl_->Window().Procs().glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }
    std::vector<uint8_t> Pixels(bool cheap) {
        Shelf::SetCheapDrawing(cheap);
        gl_->ImGuiNewFrame();
        Frame();
        return PresentAndRead();
    }
    // PresentAndRead with the shelf kept or drawn from its lists.
    std::vector<uint8_t> Present(bool kept) {
        gl_->SetCachedGuiWindow(kept ? "UV Tool Shelf" : "");
        return PresentAndRead();
    }
    // Pixels whose colour differs, and the largest step of one channel.
    struct Diff {
        size_t pixels = 0;
        int step = 0;
    };
    static Diff Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        Diff d;
        for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
            int m = 0;
            for (size_t c = 0; c < 3; ++c) m = std::max(m, std::abs(int(a[i + c]) - int(b[i + c])));
            d.pixels += m != 0;
            d.step = std::max(d.step, m);
        }
        return d;
    }
    static size_t Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        size_t n = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
        return n;
    }
    std::unique_ptr<vesk_uv::render::OpenGLContext> gl_;
    bool ok_ = false;
};

TEST_F(ShelfPixels, CheapDrawingReadsBackAsTheLibrarysOwn) {
    ASSERT_TRUE(ok_) << gl_->GetLastInitError();
    s.shelf_panels = vesk_uv::DefaultShelfPanels();
    for (auto& p : s.shelf_panels) p.open = true;
    s.shelf_panels[10].detached = true;  // "mesh_io" in a window of its own
    bool open = true;
    draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(340, 800), ImGuiCond_Always);
        Shelf::RenderToolShelf(s, targets, &open);
        ImGui::SetNextWindowPos(ImVec2(380, 10), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(360, 500), ImGuiCond_Always);
        Shelf::RenderDetachedPanels(s, targets);
    };
    struct Case {
        const char* name;
        const char* tab;     // the label of the tab to select, if any
        const char* filter;  // typed into the filter field
        const char* list;    // the scrolling list then shown
    };
    const Case cases[] = {{"unwrap tab", "Unwrap##tab_unwrap", "", "##TabScroll_Unwrap"},
                          {"packing tab", "Packing##tab_packing", "", "##TabScroll_Packing"},
                          {"metrics tab", "UV Sets & Metrics##tab_uvsets", "", "##TabScroll_Metrics"},
                          {"view tab", "View & Tools##tab_viewtools", "", "##TabScroll_ViewTools"},
                          {"filtered list", nullptr, "seam", "##ShelfFilterScroll"}};
    auto away = [](ImGuiIO& io) { io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX); };
    for (const Case& c : cases) {
        for (int i = 0; i < 2; ++i) Pixels(true);
        ImGuiWindow* shelf = Window("UV Tool Shelf");
        ASSERT_NE(shelf, nullptr);
        const ImRect top(shelf->Pos, ImVec2(shelf->Pos.x + shelf->Size.x, shelf->Pos.y + 120));
        if (c.tab != nullptr) {
            const ImGuiID tab = ImHashStr(c.tab, 0, ImHashStr("UVToolShelfTabBar", 0, shelf->ID));
            ASSERT_TRUE(Click(tab, top)) << c.name;
        }
        if (*c.filter != '\0') {
            ASSERT_TRUE(Click(ImHashStr("##shelf_filter", 0, shelf->ID), top)) << c.name;
            Frame([&](ImGuiIO& io) {
                for (const char* ch = c.filter; *ch; ++ch) io.AddInputCharacter(static_cast<unsigned>(*ch));
            });
            // A click away lets the field go: no blinking cursor.
            ClickAt(ImVec2(shelf->Pos.x + 4, shelf->Pos.y + shelf->Size.y - 4));
        }
        // No pointer over anything, and the cards at their heights.
        Frame(away);
        for (int i = 0; i < 4; ++i) Pixels(true);
        bool listed = false;
        for (ImGuiWindow* child : shelf->DC.ChildWindows)
            listed = listed || (child->Active && std::string(child->Name).find(c.list) != std::string::npos);
        EXPECT_TRUE(listed) << c.name;
        const std::vector<uint8_t> cheap = Pixels(true);
        const std::vector<uint8_t> plain = Pixels(false);
        const std::vector<uint8_t> again = Pixels(true);
        EXPECT_EQ(Differing(cheap, again), 0u) << c.name << ": frames differ by themselves";
        EXPECT_EQ(Differing(cheap, plain), 0u) << c.name;
    }
}

TEST_F(ShelfPixels, KeptPictureReadsBackAsTheListsAndFollowsChanges) {
    ASSERT_TRUE(ok_) << gl_->GetLastInitError();
    s.shelf_panels = vesk_uv::DefaultShelfPanels();
    for (auto& p : s.shelf_panels) p.open = true;
    bool open = true;
    draw = [&] {
        // Something coloured behind the shelf's rounded corners and fringes.
        ImGui::GetBackgroundDrawList()->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(kW, kH), IM_COL32(250, 20, 30, 255),
                                                                IM_COL32(20, 240, 60, 255), IM_COL32(30, 40, 230, 255),
                                                                IM_COL32(240, 240, 20, 255));
        ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(340, 800), ImGuiCond_Always);
        Shelf::RenderToolShelf(s, targets, &open);
    };
    auto away = [](ImGuiIO& io) { io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX); };
    for (int i = 0; i < 2; ++i) Pixels(true);
    ImGuiWindow* shelf = Window("UV Tool Shelf");
    ASSERT_NE(shelf, nullptr);
    // The first tab's list, whatever filter an earlier test left typed.
    const ImRect top(shelf->Pos, ImVec2(shelf->Pos.x + shelf->Size.x, shelf->Pos.y + 120));
    ASSERT_TRUE(Click(ImHashStr("##shelf_filter", 0, shelf->ID), top));
    Press(GLFW_KEY_A, true);
    Press(GLFW_KEY_BACKSPACE);
    ClickAt(ImVec2(shelf->Pos.x + 4, shelf->Pos.y + shelf->Size.y - 4));
    ASSERT_TRUE(Click(ImHashStr("Unwrap##tab_unwrap", 0, ImHashStr("UVToolShelfTabBar", 0, shelf->ID)), top));
    Frame(away);
    for (int i = 0; i < 4; ++i) Pixels(true);
    bool scrolls = false;
    for (ImGuiWindow* child : shelf->DC.ChildWindows)
        scrolls = scrolls || (child->Active && std::string(child->Name).find("##TabScroll_Unwrap") != std::string::npos &&
                              child->Scroll.y == 0 && child->ScrollMax.y > 0);
    ASSERT_TRUE(scrolls) << "the first tab's list, at its top, taller than the shelf";
    const ImVec2 inside(shelf->Pos.x + shelf->Size.x * 0.5f, shelf->Pos.y + shelf->Size.y * 0.5f);
    struct Step {
        const char* name;
        std::function<void(ImGuiIO&)> input;
        // Whether the frame looks different from the one before: no, yes,
        // or either (what lies under the pointer, a hover fade).
        enum { kSame, kChanged, kEither } look;
    };
    const Step steps[] = {
        {"settled", away, Step::kEither},
        {"steady", away, Step::kSame},
        {"pointer over the list", [&](ImGuiIO& io) { io.MousePos = inside; }, Step::kEither},
        {"pointer resting", [&](ImGuiIO& io) { io.MousePos = inside; }, Step::kEither},
        {"list scrolled",
         [&](ImGuiIO& io) {
             io.MousePos = inside;
             io.MouseWheel = -3.0f;
         },
         Step::kChanged},
        {"pointer gone", away, Step::kEither},
    };
    std::vector<uint8_t> last;
    for (const Step& st : steps) {
        gl_->ImGuiNewFrame();
        Frame(st.input);
        const auto before = gl_->CachedGuiWindowCounters();
        // The same draw data three times: the shelf's lists drawn, then
        // kept (redrawn into the picture when it changed since the last
        // kept frame), then composited from the picture alone.
        const std::vector<uint8_t> lists = Present(false);
        const std::vector<uint8_t> kept = Present(true);
        const auto after_kept = gl_->CachedGuiWindowCounters();
        const std::vector<uint8_t> again = Present(true);
        const auto after_again = gl_->CachedGuiWindowCounters();
        // A frame that looks different was redrawn into the picture; a
        // steady one came from it.
        const bool changed = last.empty() || Differing(last, lists) != 0;
        if (st.look != Step::kEither) {
            EXPECT_EQ(changed, st.look == Step::kChanged) << st.name;
        }
        if (changed) {
            EXPECT_EQ(after_kept.rebuilds - before.rebuilds, 1u) << st.name;
        }
        if (st.look == Step::kSame) {
            EXPECT_EQ(after_kept.hits - before.hits, 1u) << st.name;
        }
        EXPECT_EQ(after_again.hits - after_kept.hits, 1u) << st.name;
        EXPECT_EQ(after_again.uncached, 0u) << st.name;
        // Where the shelf's opaque background comes first the composite
        // writes the lists' very bytes. Where translucent layers are first
        // to reach what lies below (the fringes of rounded corners) the
        // picture rounds them once more: a few dozen pixels of the 270k
        // under the shelf, by at most two steps.
        const Diff d = Compare(lists, kept);
        EXPECT_LE(d.step, 2) << st.name;
        EXPECT_LE(d.pixels, 64u) << st.name;
        EXPECT_EQ(Differing(kept, again), 0u) << st.name;
        last = lists;
    }
    gl_->SetCachedGuiWindow("");
}

}  // namespace
