// The window's present through memory shared with the X server: what
// reaches the screen is the frame just drawn, the right way up, at the
// window's size after a resize too; on a server without MIT-SHM the
// driver's present stays and shows the same; and the present closes
// cleanly after the window system has gone.
#include <GL/glcorearb.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>

#include <gtest/gtest.h>

#include "io/image_decode.h"
#include "platform/platform_window.h"
#include "platform/platform_window_present.h"
#include "render/gl_window_context.h"
#include "tests/support/test_window.h"

namespace pf = plyra::platform;
namespace gl = vesk_uv::render::gl;

namespace {

struct Rgb {
    int r, g, b;
};

// A frame of four bands from top to bottom (each a quarter of the height)
// and a square of `corner` at the bottom left: a frame upside down or cut
// short shows another colour at one of the probes.
struct Pattern {
    Rgb bands[4];
    Rgb corner;
};

constexpr Pattern kFirst{{{230, 30, 30}, {30, 200, 40}, {40, 60, 220}, {240, 220, 20}}, {250, 250, 250}};
constexpr Pattern kSecond{{{20, 200, 210}, {210, 40, 200}, {120, 120, 120}, {250, 130, 10}}, {10, 10, 10}};

void Clear(const gl::GlRenderProcs& p, int x, int y, int w, int h, Rgb c) {
    p.glScissor(x, y, w, h);
    p.glClearColor(float(c.r) / 255.0f, float(c.g) / 255.0f, float(c.b) / 255.0f, 1.0f);
    p.glClear(GL_COLOR_BUFFER_BIT);
}

void Draw(gl::GLWindowContext& ctx, const Pattern& pat, GLuint framebuffer = 0) {
    const gl::GlRenderProcs& p = ctx.Procs();
    const int w = ctx.Width(), h = ctx.Height();
    p.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    p.glViewport(0, 0, w, h);
    p.glEnable(GL_SCISSOR_TEST);
    // GL's rows go from the bottom up: band 0 is the top one.
    for (int i = 0; i < 4; ++i) Clear(p, 0, h - (i + 1) * h / 4, w, h / 4 + 1, pat.bands[i]);
    Clear(p, 0, 0, 24, 24, pat.corner);
    p.glDisable(GL_SCISSOR_TEST);
}

struct Shot {
    vesk_uv::render::DecodedImageRGBA8 img;
    int wx = 0, wy = 0;  // the window's origin on the screen
    bool Near(int x, int y, Rgb c) const {
        x += wx;
        y += wy;
        if (x < 0 || y < 0 || x >= int(img.width) || y >= int(img.height)) return false;
        const unsigned char* q = &img.pixels[(size_t(y) * img.width + size_t(x)) * 4];
        return std::abs(q[0] - c.r) + std::abs(q[1] - c.g) + std::abs(q[2] - c.b) <= 6;
    }
};

// The screen's pixels (the server's own copy of what was presented).
bool Screenshot(GLFWwindow* window, Shot& shot) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("plyra_present_" + std::to_string(::getpid()) + ".png");
    std::filesystem::remove(file);
    std::system(("import -window root '" + file.string() + "' >/dev/null 2>&1").c_str());
    const bool ok = vesk_uv::render::LoadImageFileRGBA8Path(file, shot.img);
    std::filesystem::remove(file);
    int w = 0, h = 0;
    pf::GetWindowPosSize(window, &shot.wx, &shot.wy, &w, &h);
    return ok;
}

// Every band's middle and the corner square, at the frame's size w x h.
void ExpectShown(const Shot& s, const Pattern& pat, int w, int h) {
    for (int i = 0; i < 4; ++i)
        for (const int x : {12, w / 2, w - 3}) {
            const int y = i * h / 4 + h / 8;
            EXPECT_TRUE(s.Near(x, y, pat.bands[i])) << "band " << i << " at " << x << "," << y;
        }
    EXPECT_TRUE(s.Near(8, h - 8, pat.corner)) << "the bottom-left square";
    EXPECT_TRUE(s.Near(w - 3, h - 3, pat.bands[3])) << "the bottom-right corner";
}

class WindowPresent : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        window_ = plyra::test::OpenTestWindow("present", 640, 400, &error);
        ASSERT_NE(window_, nullptr) << error;
        for (int i = 0; i < 20; ++i) pf::WaitWindowEvents(0.02);
        int w = 0, h = 0;
        pf::GetWindowFramebufferSize(window_, &w, &h);
        ASSERT_TRUE(ctx_.Init(window_, w, h)) << ctx_.GetLastError();
    }
    void TearDown() override {
        ctx_.Shutdown();
        pf::DestroyMainWindow(window_);
        pf::ShutdownWindowSystem();
    }
    // Draws and presents `pat` twice (the first present after a size change
    // is the driver's), then waits for the server to have shown it.
    void Present(const Pattern& pat) {
        for (int i = 0; i < 2; ++i) {
            Draw(ctx_, pat);
            ctx_.SwapBuffers(false);
            pf::PollWindowEvents();
        }
    }
    void Resize(int width, int height) {
        pf::ResizeWindow(window_, width, height);
        int w = 0, h = 0;
        for (int i = 0; i < 200 && (w != width || h != height); ++i) {
            pf::WaitWindowEvents(0.02);
            pf::GetWindowFramebufferSize(window_, &w, &h);
        }
        ASSERT_EQ(w, width);
        ASSERT_EQ(h, height);
        ctx_.ResizeSwapChain(w, h);
    }

    GLFWwindow* window_ = nullptr;
    gl::GLWindowContext ctx_;
};

TEST_F(WindowPresent, ShowsEachFrameTheRightWayUpAtEverySize) {
    std::string why;
    ASSERT_TRUE(ctx_.UseSharedMemoryPresent(&why)) << why;
    Shot s;
    for (const Pattern* pat : {&kFirst, &kSecond, &kFirst}) {
        Present(*pat);
        ASSERT_TRUE(Screenshot(window_, s));
        ExpectShown(s, *pat, ctx_.Width(), ctx_.Height());
    }
    Resize(800, 520);
    for (const Pattern* pat : {&kSecond, &kFirst}) {
        Present(*pat);
        ASSERT_TRUE(Screenshot(window_, s));
        ExpectShown(s, *pat, 800, 520);
    }
    Resize(500, 300);
    Present(kSecond);
    ASSERT_TRUE(Screenshot(window_, s));
    ExpectShown(s, kSecond, 500, 300);
    EXPECT_TRUE(ctx_.UsesSharedMemoryPresent());
    EXPECT_EQ(ctx_.TakeSharedPresentFailure(), "");
}

// A frame drawn into a framebuffer of its own is what reaches the screen,
// the right way up, when the present is told to take it from there: read
// back from it, or copied into the window's buffer where the driver presents
// (the first frame at a size); the present after forgets it.
TEST_F(WindowPresent, ShowsAFramePresentedFromAFramebufferOfItsOwn) {
    std::string why;
    ASSERT_TRUE(ctx_.UseSharedMemoryPresent(&why)) << why;
    const gl::GlRenderProcs& p = ctx_.Procs();
    const int w = ctx_.Width(), h = ctx_.Height();
    GLuint texture = 0, framebuffer = 0;
    p.glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    p.glTextureStorage2D(texture, 1, GL_RGBA8, w, h);
    p.glCreateFramebuffers(1, &framebuffer);
    p.glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, texture, 0);
    ASSERT_EQ(p.glCheckNamedFramebufferStatus(framebuffer, GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    struct Case {
        const char* name;
        bool readBack;   // the driver presented at this size already
        bool fromOwn;    // the frame is taken from the framebuffer
    };
    const Case cases[] = {{"copied for the driver", false, true}, {"read back", true, true}, {"forgotten", true, false}};
    Shot s;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(ctx_.ReadsNextFrameBack(), k.readBack);
        // The window's buffer and the framebuffer hold different frames.
        Draw(ctx_, kFirst);
        Draw(ctx_, kSecond, framebuffer);
        if (k.fromOwn) ctx_.PresentFrom(framebuffer);
        ctx_.SwapBuffers(false);
        pf::PollWindowEvents();
        ASSERT_TRUE(Screenshot(window_, s));
        ExpectShown(s, k.fromOwn ? kSecond : kFirst, w, h);
    }
    EXPECT_EQ(ctx_.TakeSharedPresentFailure(), "");
    p.glDeleteFramebuffers(1, &framebuffer);
    p.glDeleteTextures(1, &texture);
}

// The present outlives the window system when a start fails half-way: its
// close then only frees its own memory.
TEST(SharedMemoryPresent, ClosesAfterTheWindowSystemHasGone) {
    std::string error;
    GLFWwindow* window = plyra::test::OpenTestWindow("present", 200, 120, &error);
    ASSERT_NE(window, nullptr) << error;
    pf::SharedMemoryPresent present;
    std::string why;
    ASSERT_TRUE(present.Open(window, &why)) << why;
    uint8_t* frame = present.Frame(200, 120, &why);
    ASSERT_NE(frame, nullptr) << why;
    for (int i = 0; i < 200 * 120 * 4; ++i) frame[i] = uint8_t(i);
    EXPECT_TRUE(present.Put(&why)) << why;
    // Frames of no size are refused and leave the present as it was.
    EXPECT_EQ(present.Frame(0, 120, &why), nullptr);
    EXPECT_TRUE(present.IsOpen());
    pf::DestroyMainWindow(window);
    pf::ShutdownWindowSystem();
    present.Close();
    EXPECT_FALSE(present.IsOpen());
}

// Run on a server started without the extension.
TEST_F(WindowPresent, WithoutSharedMemoryTheDriversPresentStays) {
    std::string why;
    EXPECT_FALSE(ctx_.UseSharedMemoryPresent(&why));
    EXPECT_NE(why.find("MIT-SHM"), std::string::npos) << why;
    EXPECT_FALSE(ctx_.UsesSharedMemoryPresent());
    Shot s;
    for (const Pattern* pat : {&kFirst, &kSecond}) {
        Present(*pat);
        ASSERT_TRUE(Screenshot(window_, s));
        ExpectShown(s, *pat, ctx_.Width(), ctx_.Height());
    }
}

}  // namespace
