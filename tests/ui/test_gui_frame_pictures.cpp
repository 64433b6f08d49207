// The whole GUI kept in a picture and drawn again only where it changed:
// every frame of a sequence (steady, a text changed, an image's texture
// rewritten, a window moved over another, one shown and gone, the order of
// two windows swapped, the clear colour changed, a text under the image
// changed) reads back as the same draw
// data drawn plainly (but for a rounding step on a few fringe pixels), and
// the steady frames draw nothing again while a small change draws a small
// part of the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/gui_frame_cache.h"
#include "tests/ui/gui_gl_surface.h"

namespace {

constexpr int kW = 480, kH = 360;
constexpr int kTexW = 64, kTexH = 48;
constexpr int kImageW = 128, kImageH = 96;  // the image as the window shows it
constexpr int kGlyphPixels = 40 * 24;        // more than a digit's old and new glyphs

// Pixels whose colour differs, and the largest step of one channel.
struct Diff {
    size_t pixels = 0;
    int step = 0;
};
Diff Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    Diff d;
    if (a.size() != b.size()) return {a.size() + b.size(), 255};
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        int m = 0;
        for (size_t c = 0; c < 4; ++c) m = std::max(m, std::abs(int(a[i + c]) - int(b[i + c])));
        d.pixels += m != 0;
        d.step = std::max(d.step, m);
    }
    return d;
}

class GuiFramePictures : public ::testing::Test {
protected:
    void SetUp() override {
        surface_ = std::make_unique<plyra_test::GuiGLSurface>(kW, kH);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(kW, kH);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        ImGui::GetStyle().WindowRounding = 6;
        if (!surface_->Ok()) return;
        const auto& gl = surface_->Gl().Window().Procs();
        gl.glCreateTextures(GL_TEXTURE_2D, 1, &texture_);
        gl.glTextureStorage2D(texture_, 1, GL_RGBA8, kTexW, kTexH);
        gl.glTextureParameteri(texture_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTextureParameteri(texture_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        Fill(0x20, 0xC0);
    }
    void TearDown() override {
        if (surface_ && surface_->Ok() && texture_ != 0) surface_->Gl().Window().Procs().glDeleteTextures(1, &texture_);
        surface_.reset();
    }
    // The image's texels: a gradient from `a`, a band of `b`.
    void Fill(uint8_t a, uint8_t b) {
        std::vector<uint8_t> px(size_t(kTexW) * kTexH * 4);
        for (int y = 0; y < kTexH; ++y)
            for (int x = 0; x < kTexW; ++x) {
                uint8_t* p = &px[(size_t(y) * kTexW + x) * 4];
                p[0] = uint8_t(a + x);
                p[1] = (y / 8) % 2 == 0 ? b : uint8_t(a + y);
                p[2] = uint8_t(255 - a);
                p[3] = 255;
            }
        surface_->Gl().Window().Procs().glTextureSubImage2D(texture_, 0, 0, 0, kTexW, kTexH, GL_RGBA,
                                                            GL_UNSIGNED_BYTE, px.data());
    }
    void Paths(bool frames) {
        vesk_uv::render::RasterPaths p = surface_->Gl().Paths();
        p.guiFramePictures = frames;
        surface_->Gl().SetPathsForTesting(p);
    }

    struct Look {
        int count = 0;             // the panel's text
        float moving_x = 300;      // the moving window's left edge
        bool tip = false;          // a small window over the image
        bool panel_on_top = false; // the panel brought above the moving window
        int readout = 0;           // the text under the image
    };
    ImDrawData* Build(const Look& look) {
        surface_->Gl().ImGuiNewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(200, 300));
        ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoFocusOnAppearing);
        ImGui::Text("Count %d", look.count);
        ImGui::Button("A button", ImVec2(-1, 0));
        for (int i = 0; i < 6; ++i) ImGui::Text("Row %d", i);
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(230, 10));
        ImGui::SetNextWindowSize(ImVec2(220, 200));
        ImGui::Begin("Image", nullptr, ImGuiWindowFlags_NoFocusOnAppearing);
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture_)), ImVec2(kImageW, kImageH));
        ImGui::Text("Step %d", look.readout);
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(look.moving_x, 220));
        ImGui::SetNextWindowSize(ImVec2(150, 120));
        ImGui::Begin("Moving", nullptr, ImGuiWindowFlags_NoFocusOnAppearing);
        ImGui::Text("Over the others");
        ImGui::End();
        if (look.tip) {
            ImGui::SetNextWindowPos(ImVec2(260, 60));
            ImGui::SetNextWindowSize(ImVec2(90, 50));
            ImGui::Begin("Tip", nullptr, ImGuiWindowFlags_NoFocusOnAppearing);
            ImGui::Text("Tip");
            ImGui::End();
        }
        if (look.panel_on_top) ImGui::SetWindowFocus("Panel");
        else ImGui::SetWindowFocus("Moving");
        ImGui::Render();
        return ImGui::GetDrawData();
    }

    std::unique_ptr<plyra_test::GuiGLSurface> surface_;
    GLuint texture_ = 0;
};

TEST_F(GuiFramePictures, EveryFrameReadsBackAsTheListsDrawnWhole) {
    ASSERT_TRUE(surface_->Ok()) << surface_->Gl().GetLastInitError();
    if (!surface_->Gl().Paths().software) GTEST_SKIP() << "the picture is the software rasteriser's path";
    struct Step {
        const char* name;
        Look look;
        bool texels = false;  // the image's texture rewritten first
        float clear = 0.1f;
        // What the picture draws again: nothing, a few glyphs' pixels (a
        // digit of a text changed: the rest of the panel drawn by the same
        // command is not drawn again), a small part of the window (under
        // half), less than the image (a text of the image's window changed:
        // the image is not drawn again), part of it (the lists above a
        // window that changed place in the order), all, or either.
        enum { kNothing, kGlyphs, kSmall, kUnderImage, kPart, kAll, kAny } drawn;
    };
    const Step steps[] = {
        {"first", {}, false, 0.1f, Step::kAll},
        // New windows take their size in the frames after they appear.
        {"appearing", {}, false, 0.1f, Step::kAny},
        {"settling", {}, false, 0.1f, Step::kAny},
        {"steady", {}, false, 0.1f, Step::kNothing},
        {"text changed", {1}, false, 0.1f, Step::kSmall},
        {"image rewritten", {1}, true, 0.1f, Step::kSmall},
        {"image steady", {1}, false, 0.1f, Step::kNothing},
        {"window moved over the panel", {1, 120}, false, 0.1f, Step::kSmall},
        {"tip shown", {1, 120, true}, false, 0.1f, Step::kSmall},
        {"tip gone", {1, 120}, false, 0.1f, Step::kSmall},
        {"panel brought up", {1, 120, false, true}, false, 0.1f, Step::kPart},
        {"moving one brought up", {1, 120}, false, 0.1f, Step::kPart},
        {"clear colour", {1, 120}, false, 0.3f, Step::kAll},
        {"steady again", {1, 120}, false, 0.3f, Step::kNothing},
        {"readout under the image changed", {1, 120, false, false, 1}, false, 0.3f, Step::kUnderImage},
        {"readout steady", {1, 120, false, false, 1}, false, 0.3f, Step::kNothing},
        {"readout and image changed", {1, 120, false, false, 2}, true, 0.3f, Step::kSmall},
        {"a digit of the panel changed", {7, 120, false, false, 2}, false, 0.3f, Step::kGlyphs},
    };
    int rewrites = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        if (st.texels) {
            ++rewrites;
            Fill(uint8_t(0x20 + 40 * rewrites), uint8_t(0xC0 - 50 * rewrites));
        }
        ImDrawData* data = Build(st.look);
        const float clear[4] = {st.clear, 0.2f, 0.35f, 1};
        Paths(false);
        const std::vector<uint8_t> plain = surface_->Present(data, clear);
        Paths(true);
        const vesk_uv::render::GuiFrameCacheStats before = surface_->Gl().GuiFrameCounters();
        const std::vector<uint8_t> kept = surface_->Present(data, clear);
        const vesk_uv::render::GuiFrameCacheStats after = surface_->Gl().GuiFrameCounters();
        // The rasteriser interpolates from a triangle's box cut by the
        // scissor: where colours or coordinates vary across a triangle
        // (anti-aliased fringes) a pixel drawn inside a smaller box may
        // round one step apart, a handful of the window's 170k.
        const Diff d = Compare(plain, kept);
        EXPECT_LE(d.step, 1);
        EXPECT_LE(d.pixels, 32u);
        ASSERT_EQ(after.frames - before.frames, 1u);
        const uint64_t pixels = after.pixels - before.pixels;
        switch (st.drawn) {
            case Step::kNothing:
                EXPECT_EQ(after.unchanged - before.unchanged, 1u);
                EXPECT_EQ(pixels, 0u);
                break;
            case Step::kGlyphs:
                EXPECT_LT(pixels, uint64_t(kGlyphPixels));
                [[fallthrough]];
            case Step::kUnderImage:
                EXPECT_LT(pixels, uint64_t(kImageW) * kImageH);
                [[fallthrough]];
            case Step::kSmall:
            case Step::kPart:
                EXPECT_GT(pixels, 0u);
                EXPECT_LT(pixels, uint64_t(kW) * kH / (st.drawn == Step::kSmall ? 2 : 1));
                EXPECT_EQ(after.whole - before.whole, 0u);
                break;
            case Step::kAll:
                EXPECT_EQ(after.whole - before.whole, 1u);
                break;
            case Step::kAny:
                break;
        }
    }
}

// The boxes to draw again: one inside another is dropped, and merging
// joins the pair that adds the fewest pixels.
TEST(GuiFrameBoxes, MergeKeepsEveryPixelAndJoinsTheCheapestPair) {
    using Box = vesk_uv::render::GuiFrameCache::Box;
    const std::vector<Box> inside = vesk_uv::render::MergeGuiBoxes({{0, 0, 10, 10}, {2, 2, 5, 5}, {0, 0, 10, 10}}, 4);
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0], (Box{0, 0, 10, 10}));
    const std::vector<Box> merged =
        vesk_uv::render::MergeGuiBoxes({{0, 0, 10, 10}, {12, 0, 20, 10}, {100, 100, 110, 110}, {}}, 2);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0], (Box{0, 0, 20, 10}));
    EXPECT_EQ(merged[1], (Box{100, 100, 110, 110}));
}

}  // namespace
