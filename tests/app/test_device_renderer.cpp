// The device renderer's mode and fallback table: Direct3D 12 always fails
// here, so every mode ends on OpenGL, or on nothing when OpenGL fails too.
#include <GL/glcorearb.h>

#include <atomic>
#include <cstring>

#include <gtest/gtest.h>

#include "app/device_renderer.h"
#include "platform/platform_gl.h"
#include "render/gl_window_context.h"
#include "render/renderer.h"

namespace render = vesk_uv::render;
using plyra::app::CleanupDeviceRenderer;
using plyra::app::CreateDeviceRenderer;
using plyra::app::DeviceRenderer;

namespace {

// Hook raises it and the table test sets it back to 0 before each case, so the value read there
// belongs to one CreateDeviceRenderer call.
std::atomic<int> g_gl_attempts{0};
// Hook reads this during the lookup, so it has to be set before the renderer is created.
bool g_fail_gl = false;

// Takes the place of glGetIntegerv and makes the context look like 4.4, with 0 for other queries;
// the cases that use it expect OpenGL to fail. APIENTRY keeps the calling convention of the real
// function.
void APIENTRY Report44(GLenum pname, GLint* data) { *data = (pname == GL_MAJOR_VERSION || pname == GL_MINOR_VERSION) ? 4 : 0; }

// Hands back the address already found, except for the one entry swapped in a failing case.
// Counting does not depend on g_fail_gl, so failed attempts count too.
void* Hook(const char* name, void* found) {
    if (std::strcmp(name, "glGetError") == 0) ++g_gl_attempts;  // first entry of every load
    if (g_fail_gl && std::strcmp(name, "glGetIntegerv") == 0) return reinterpret_cast<void*>(&Report44);
    return found;
}

}  // namespace

TEST(DeviceRenderer, ResolveRule) {
    using render::ResolveRendererBackendKind;
    // Mode 0 follows the flag: false gives Direct3D 12, true gives OpenGL.
    EXPECT_EQ(ResolveRendererBackendKind(render::RendererBackendMode(0), false), render::kRendererKindD3D12);
    EXPECT_EQ(ResolveRendererBackendKind(render::RendererBackendMode(0), true), render::kRendererKindOpenGL);
    // Modes 1 and 2 get the flag that points the other way, which shows that the mode wins over
    // it.
    EXPECT_EQ(ResolveRendererBackendKind(render::RendererBackendMode(1), true), render::kRendererKindD3D12);
    EXPECT_EQ(ResolveRendererBackendKind(render::RendererBackendMode(2), false), render::kRendererKindOpenGL);
    EXPECT_EQ(ResolveRendererBackendKind(render::RendererBackendMode(7), false), render::kRendererKindD3D12);
    EXPECT_EQ(render::CreateRenderer(render::kRendererKindNone), nullptr);
    EXPECT_EQ(render::CreateRenderer(render::RendererBackendKind(5)), nullptr);
    auto d3d = render::CreateD3D12Renderer();
    EXPECT_STREQ(d3d->GetBackendName(), "DirectX 12");
    EXPECT_FALSE(d3d->Init(nullptr, 1, 1));
    EXPECT_EQ(d3d->GetLastInitError(), "Direct3D 12 is not available on this platform");
}

TEST(DeviceRenderer, ModeAndFallbackTable) {
    render::gl::GLWindowContext::SetProcLookupHookForTesting(Hook);
    struct Case {
        int mode;
        bool prefer_gl;
        bool gl_fails;
        bool ok;
    };
    // Row {1, true, false, true} starts on Direct3D 12 and falls back to OpenGL. Row {2, true,
    // true, false} starts on OpenGL, and its count of 1 shows that the fallback does not try
    // OpenGL again.
    const Case cases[] = {
        {0, false, false, true}, {0, true, false, true}, {1, false, false, true}, {1, true, false, true},
        {2, false, false, true}, {7, false, false, true}, {0, false, true, false}, {1, true, true, false},
        {2, true, true, false},
    };
    for (const Case& c : cases) {
        g_fail_gl = c.gl_fails;
        g_gl_attempts = 0;
        const bool ok = CreateDeviceRenderer(nullptr, render::RendererBackendMode(c.mode), c.prefer_gl);
        EXPECT_EQ(ok, c.ok) << c.mode << c.prefer_gl << c.gl_fails;
        EXPECT_EQ(g_gl_attempts.load(), 1) << "OpenGL is tried exactly once";
        if (c.ok) {
            ASSERT_NE(DeviceRenderer(), nullptr);
            EXPECT_EQ(DeviceRenderer()->GetBackendKind(), render::kRendererKindOpenGL);
        } else {
            EXPECT_EQ(DeviceRenderer(), nullptr) << "nothing held after both failed";
            EXPECT_EQ(plyra::platform::PublishedRenderGlContext().context, nullptr);
        }
        CleanupDeviceRenderer();
        EXPECT_EQ(DeviceRenderer(), nullptr);
        CleanupDeviceRenderer();  // twice is harmless
    }
    g_fail_gl = false;
    // The hook is static state, so it is taken out before other tests load OpenGL.
    render::gl::GLWindowContext::SetProcLookupHookForTesting(nullptr);
}
