// The OpenGL device renderer on a headless EGL context: repeated start and
// clean-up, the version rule, the debug filter, the resource functions and
// the shared mesh cache.
#include <GL/glcorearb.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform_gl.h"
#include "render/gl_window_context.h"
#include "render/opengl_context.h"
#include "render/renderer.h"

namespace render = vesk_uv::render;
namespace pf = plyra::platform;
using render::OpenGLContext;
using render::gl::GLWindowContext;

namespace {

// Reports every context as OpenGL 4.4.
void APIENTRY FakeGetIntegerv(GLenum pname, GLint* data) {
    // A query for anything but the two version numbers answers zero, so code running under this
    // hook learns nothing else about the driver through glGetIntegerv.
    if (pname == GL_MAJOR_VERSION) *data = 4;
    else if (pname == GL_MINOR_VERSION) *data = 4;
    else *data = 0;
}
// A hook gets an entry's name and the pointer found for it, and its return value is used instead.
// Only glGetIntegerv is swapped, so the context underneath is a real one that merely reports
// another version.
void* Report44(const char* name, void* found) {
    return std::strcmp(name, "glGetIntegerv") == 0 ? reinterpret_cast<void*>(&FakeGetIntegerv) : found;
}
// A null return makes an entry look absent from the driver. One of the two debug entries is
// hidden, which is enough to keep the callback from being installed.
void* HideDebugAndBlit(const char* name, void* found) {
    if (std::strcmp(name, "glDebugMessageCallback") == 0 || std::strcmp(name, "glBlitNamedFramebuffer") == 0)
        return nullptr;
    return found;
}
void* HideClear(const char* name, void* found) { return std::strcmp(name, "glClear") == 0 ? nullptr : found; }

// The hook is static, so it reaches every window context made while it is set. The destructor also
// runs when a failed ASSERT returns early, so the next test gets the driver's own entries. It puts
// back null and not the hook set before, so guards must not be nested.
struct HookGuard {
    explicit HookGuard(GLWindowContext::ProcLookupHook h) { GLWindowContext::SetProcLookupHookForTesting(h); }
    ~HookGuard() { GLWindowContext::SetProcLookupHookForTesting(nullptr); }
};

// Returns the first error read and discards the rest, so the next check starts from an empty
// state. The context must be current.
GLenum DrainErrors(OpenGLContext& c) {
    GLenum first = GL_NO_ERROR;
    // The bound ends the loop even if glGetError keeps reporting an error, as it can when no
    // working context is current.
    for (int i = 0; i < 16; ++i) {
        const GLenum e = c.Window().Procs().glGetError();
        if (e == GL_NO_ERROR) break;
        if (first == GL_NO_ERROR) first = e;
    }
    return first;
}

}  // namespace

TEST(GLWindowContext, OffscreenInitShutdownAndRules) {
    GLWindowContext w;
    EXPECT_FALSE(w.MakeCurrent()) << "nothing before Init";
    w.Shutdown();  // harmless on a fresh object
    // Each axis is raised to at least 1 on its own: 0 by -5 gives 1 by 1 here, and the resize to 0
    // by 300 below gives 1 by 300.
    ASSERT_TRUE(w.Init(nullptr, 0, -5)) << w.GetLastError();
    EXPECT_TRUE(w.IsOffscreen());
    EXPECT_EQ(w.Width(), 1);
    EXPECT_EQ(w.Height(), 1);
    // Major and minor are folded into one number so that a single comparison covers both: 4.5
    // gives 45 and 4.6 gives 46.
    EXPECT_GE(w.MajorVersion() * 10 + w.MinorVersion(), 45) << "4.6 is refused by llvmpipe and 4.5 taken";
    EXPECT_FALSE(w.RendererText().empty());
    EXPECT_TRUE(w.MakeCurrent());
    // Asks the platform layer which context is current, so the check doesn't rest on MakeCurrent's
    // own return value.
    EXPECT_TRUE(pf::IsGlContextCurrent(w.Record()));
    EXPECT_TRUE(w.MakeCurrent()) << "already current";
    w.SwapBuffers(true);  // offscreen: nothing
    EXPECT_EQ(w.SwapIntervalChanges(), 0);
    EXPECT_TRUE(w.ResizeSwapChain(0, 300));
    EXPECT_EQ(w.Width(), 1);
    EXPECT_EQ(w.Height(), 300);
    w.Shutdown();
    EXPECT_FALSE(w.IsInitialized());
    // Shutdown must also withdraw the published record, or code that looks up the render context
    // would be handed one that is gone.
    EXPECT_EQ(pf::PublishedRenderGlContext().context, nullptr);
    EXPECT_FALSE(w.ResizeSwapChain(10, 10));
}

TEST(GLWindowContext, VersionBelow45IsRefusedWithTheDriversNumbers) {
    // Set before Init, which looks the entries up, and declared before the window context so that
    // it is destroyed after it: the hook covers the context's whole life.
    HookGuard g(Report44);
    GLWindowContext w;
    EXPECT_FALSE(w.Init(nullptr, 4, 4));
    EXPECT_EQ(w.GetLastError(), "OpenGL 4.4 found, but 4.5+ Core is required");
    EXPECT_FALSE(w.IsInitialized());
}

TEST(GLWindowContext, OptionalEntriesMayBeMissingRequiredOnesMayNot) {
    {
        // The inner blocks give each case its own hook. Init succeeds with these entries null, so
        // a caller of glBlitNamedFramebuffer has to test the pointer first.
        HookGuard g(HideDebugAndBlit);
        OpenGLContext c;
        ASSERT_TRUE(c.Init(nullptr, 8, 8)) << c.GetLastInitError();
        EXPECT_EQ(c.Window().Procs().glBlitNamedFramebuffer, nullptr);
        EXPECT_FALSE(c.DebugCallbackInstalled()) << "without both debug entries no callback";
    }
    {
        HookGuard g(HideClear);
        GLWindowContext w;
        // A single missing required entry fails the whole Init, and the message does not say which
        // one it was.
        EXPECT_FALSE(w.Init(nullptr, 1, 1));
        EXPECT_EQ(w.GetLastError(), "Failed to load required OpenGL 4.5 Core DSA entry points");
    }
}

TEST(GLWindowContext, SharesObjectsOnlyWithAComputeContextOfItsGroup) {
    void* display = pf::HeadlessGlDisplay();
    ASSERT_NE(display, nullptr);
    {
        GLWindowContext w;
        ASSERT_TRUE(w.Init(nullptr, 1, 1));
        EXPECT_FALSE(w.SharesObjectsWithCompute()) << "no compute context";
    }
    pf::GlContextRecord compute;
    ASSERT_TRUE(pf::CreateGlContext(display, 4, 5, nullptr, 0, 0, &compute));
    // Published before the next window context is initialised, because that is where the window
    // finds a context to share with. The record stays published through both blocks below.
    pf::PublishComputeGlContext(compute);
    {
        // Made after the compute context: shares with it.
        GLWindowContext w;
        ASSERT_TRUE(w.Init(nullptr, 1, 1));
        EXPECT_TRUE(w.SharesObjectsWithCompute());
        // A buffer made here is visible in the compute context.
        GLuint buf = 0;
        w.Procs().glCreateBuffers(1, &buf);
        const uint32_t v = 0x12345678u;
        w.Procs().glNamedBufferData(buf, 4, &v, GL_STATIC_DRAW);
        // The upload has to be complete in the context that made it before another context may
        // count on seeing it.
        w.Procs().glFinish();
        // The window's entry pointers are now called with the compute context current, so the name
        // is looked up among the compute context's objects. Reading the same value back proves
        // that the two share.
        ASSERT_TRUE(pf::MakeGlContextCurrent(compute));
        uint32_t back = 0;
        w.Procs().glGetNamedBufferSubData(buf, 0, 4, &back);
        EXPECT_EQ(back, v);
        // The window's context is made current again so that the delete, and the destruction of
        // the window at the end of the block, happen in its own context.
        ASSERT_TRUE(w.MakeCurrent());
        w.Procs().glDeleteBuffers(1, &buf);
    }
    {
        // A compute context of another group (made without sharing later).
        pf::GlContextRecord other;
        ASSERT_TRUE(pf::CreateGlContext(display, 4, 5, nullptr, 0, 0, &other));
        GLWindowContext w;
        ASSERT_TRUE(w.Init(nullptr, 1, 1));
        // The window shares with the first compute context, which was published during its Init.
        // The answer follows whichever record is published at the time of the call: false for this
        // one, true again once the first is put back.
        pf::PublishComputeGlContext(other);
        EXPECT_FALSE(w.SharesObjectsWithCompute());
        pf::PublishComputeGlContext(compute);
        EXPECT_TRUE(w.SharesObjectsWithCompute());
        w.Shutdown();
        pf::DestroyGlContext(&other);
    }
    // The record is withdrawn before its context is destroyed, so nobody can look up a dead
    // context. Being process-wide, it would otherwise also reach the tests that follow.
    pf::PublishComputeGlContext({});
    pf::DestroyGlContext(&compute);
}

// The shell's order: the window's context is made elsewhere and is current
// when the compute context starts; the compute context shares with it, and
// the render context later adopts the same window context. Both adoptions
// must land in one share group, or the renderer would never offer its
// buffers to compute.
TEST(GlShareGroups, AContextAdoptedTwiceStaysInOneGroup) {
    void* display = pf::HeadlessGlDisplay();
    ASSERT_NE(display, nullptr);
    pf::GlContextRecord window;  // stands in for the window's context
    ASSERT_TRUE(pf::CreateGlContext(display, 4, 5, nullptr, 1, 1, &window));
    pf::ForgetGlContext(window.context);  // as if GLFW had made it
    ASSERT_TRUE(pf::MakeGlContextCurrent(window));
    // This is the first sight of the forgotten context, so it is given a share group here. The
    // adoption further down must find this same group and not open a second one.
    const pf::GlContextRecord caller = pf::CurrentGlContext();
    EXPECT_EQ(caller.context, window.context);
    EXPECT_EQ(caller.surface, window.surface);
    EXPECT_FALSE(caller.owns_context) << "an adopted record owns nothing";
    pf::GlContextRecord compute;
    // Receives the reason when creation fails, for the assertion messages here and for the text
    // compared at the end of the test.
    char err[128] = {};
    ASSERT_TRUE(pf::CreateCoreGlContext(display, &caller, &compute, err)) << err;
    EXPECT_EQ(compute.surface, nullptr) << "the compute context is surfaceless";
    pf::PublishComputeGlContext(compute);
    const pf::GlContextRecord adopted = pf::AdoptGlContext(display, window.context, window.surface);
    EXPECT_EQ(adopted.share_group, caller.share_group);
    EXPECT_EQ(adopted.share_group, compute.share_group);
    // The question of shared objects is answered from the two published records, so both must be
    // in place before it is asked.
    pf::PublishRenderGlContext(adopted);
    EXPECT_TRUE(pf::RenderAndComputeShareObjects());
    // Released by the caller: putting the adopted record back restores it.
    pf::ReleaseCurrentGlContext();
    EXPECT_EQ(pf::CurrentGlContextHandle(), nullptr);
    ASSERT_TRUE(pf::RestoreGlContext(caller, nullptr));
    EXPECT_EQ(pf::CurrentGlContextHandle(), window.context);
    // An empty record stands for a caller that had no context current: restoring it leaves nothing
    // current, and the display is passed separately for that case.
    ASSERT_TRUE(pf::RestoreGlContext({}, display));
    EXPECT_EQ(pf::CurrentGlContextHandle(), nullptr);
    // An unrelated context is another group.
    pf::GlContextRecord other;
    ASSERT_TRUE(pf::CreateCoreGlContext(display, nullptr, &other, err)) << err;
    EXPECT_NE(other.share_group, compute.share_group);
    pf::PublishComputeGlContext(other);
    EXPECT_FALSE(pf::RenderAndComputeShareObjects());
    // Both published records are cleared before any of the contexts they name is destroyed.
    pf::PublishComputeGlContext({});
    pf::PublishRenderGlContext({});
    // Destroying an adopted record leaves the context alive.
    pf::GlContextRecord adopted_copy = adopted;
    // The record does not own its context, so destroying it must not end the context; making the
    // window's context current afterwards shows that it still works.
    pf::DestroyGlContext(&adopted_copy);
    EXPECT_TRUE(pf::MakeGlContextCurrent(window));
    pf::DestroyGlContext(&other);
    pf::DestroyGlContext(&compute);
    // This is the owning record, so here the context really ends. It was the current one, and
    // afterwards none is.
    pf::DestroyGlContext(&window);
    EXPECT_EQ(pf::CurrentGlContextHandle(), nullptr);
    // A context forgotten by its owner is a new group when seen again.
    pf::GlContextRecord a;
    ASSERT_TRUE(pf::CreateCoreGlContext(display, nullptr, &a, err));
    const uint64_t before = a.share_group;
    pf::ForgetGlContext(a.context);
    EXPECT_NE(pf::AdoptGlContext(display, a.context, nullptr).share_group, before);
    // The adoption in the line above registered the context again, so it is forgotten once more
    // before its owner destroys it.
    pf::ForgetGlContext(a.context);
    pf::DestroyGlContext(&a);
    // Without a display the call fails and leaves its reason in the buffer.
    EXPECT_EQ(pf::CreateGlContext(nullptr, 4, 5, nullptr, 0, 0, &a, err), false);
    EXPECT_STREQ(err, "no EGL display");
}

TEST(OpenGLContext, InitAndCleanupRepeatWithoutErrorsOrLeftovers) {
    OpenGLContext c;
    EXPECT_STREQ(c.GetBackendName(), "OpenGL 4.5 Core");
    EXPECT_EQ(c.GetBackendKind(), render::kRendererKindOpenGL);
    c.Cleanup();  // before any Init
    GLuint first_texture = 0;
    // One object goes through all the rounds, so anything a Cleanup leaves behind meets the next
    // Init: a stale error, a counter that was not reset, or a texture name still taken.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(c.Init(nullptr, 0, 0)) << c.GetLastInitError();
        EXPECT_TRUE(c.GetLastInitError().empty());
        EXPECT_NE(c.FallbackWhiteTexture(), 0u);
        EXPECT_NE(c.FallbackStorageBuffer(), 0u);
        EXPECT_NE(c.SamplerLinearRepeat(), 0u);
        EXPECT_NE(c.SamplerLinearClamp(), 0u);
        EXPECT_NE(c.SamplerNearestClamp(), 0u);
        // The counter starts at 1 after every Init and BeginFrame raises it to 2. Seeing 1 again
        // in each round shows that Init resets it.
        EXPECT_EQ(c.FrameCounter(), 1u);
        EXPECT_TRUE(c.BeginFrame());
        EXPECT_EQ(c.FrameCounter(), 2u);
        EXPECT_TRUE(c.EndFrameAndPresent(nullptr, nullptr, true));
        c.PresentSwapChainOnly(true);
        c.WaitForGpuIdle();
        EXPECT_EQ(DrainErrors(c), static_cast<GLenum>(GL_NO_ERROR)) << "round " << i;
        // Every round starts from a fresh context: the names come back.
        if (i == 0) first_texture = c.FallbackWhiteTexture();
        EXPECT_EQ(c.FallbackWhiteTexture(), first_texture);
        const std::string name = c.GetBackendName();
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. Before Init the name has no part in parentheses.
        EXPECT_EQ(name.rfind("OpenGL 4.5 Core (", 0), 0u);
        EXPECT_EQ(name.back(), ')');
        c.Cleanup();
        EXPECT_EQ(c.FallbackWhiteTexture(), 0u);
        EXPECT_EQ(c.FallbackStorageBuffer(), 0u);
        // The token can still be read after Cleanup and then holds false, which lets code that
        // outlives the context's objects find out that they are gone.
        EXPECT_FALSE(*c.AliveToken());
        EXPECT_EQ(pf::PublishedRenderGlContext().context, nullptr);
        EXPECT_FALSE(c.BeginFrame());
        EXPECT_FALSE(c.EndFrameAndPresent(nullptr, nullptr, true));
    }
    c.Cleanup();
}

TEST(OpenGLContext, EndFrameClearsToTheColour) {
    OpenGLContext c;
    ASSERT_TRUE(c.Init(nullptr, 4, 4));
    ASSERT_TRUE(c.BeginFrame());
    // Half of 255 is 127.5, which a driver may store as 127 or 128, hence the tolerance of 1 on
    // green. Zero and one convert exactly.
    const float rgba[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    ASSERT_TRUE(c.EndFrameAndPresent(nullptr, rgba, true));
    uint8_t px[4] = {};
    // An offscreen present swaps nothing, so the finished frame can still be read afterwards.
    c.Window().Procs().glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0], 255);
    EXPECT_NEAR(px[1], 128, 1);
    EXPECT_EQ(px[2], 0);
    EXPECT_EQ(px[3], 255);
    float u0, v0, u1, v1;
    c.GetRenderTargetImGuiUVs(u0, v0, u1, v1);
    // V runs from 1 down to 0 because OpenGL keeps the bottom row first while ImGui draws from the
    // top.
    EXPECT_EQ((std::vector<float>{u0, v0, u1, v1}), (std::vector<float>{0, 1, 1, 0}));
}

TEST(OpenGLContext, GuiBackendWithoutHooksFails) {
    // The hooks are process-wide, so they are emptied here and not assumed to be empty.
    render::SetOpenGLImGuiHooks({});
    OpenGLContext c;
    ASSERT_TRUE(c.Init(nullptr, 1, 1));
    EXPECT_FALSE(c.InitImGuiBackend(nullptr));
    EXPECT_FALSE(c.CreateImGuiDeviceObjects());
    // With no backend started, these two calls have nothing to act on and must simply return.
    c.ShutdownImGuiBackend();
    c.ImGuiNewFrame();
}

TEST(OpenGLContext, DebugFilterTable) {
    // A message that is not recorded has empty strings and not null ones for its kind and source,
    // so the text comparison works for every row.
    struct Case {
        GLenum source, type, severity;
        bool record;
        const char* kind;
        const char* src;
    };
    // The rows pin the rule: high severity is recorded whatever the type, medium only for errors
    // and undefined behaviour, and low and notification are dropped even for errors.
    const Case cases[] = {
        {GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_PERFORMANCE, GL_DEBUG_SEVERITY_MEDIUM, false, "", ""},
        {GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_MEDIUM, true, "MEDIUM", "GL_API"},
        {GL_DEBUG_SOURCE_WINDOW_SYSTEM, GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR, GL_DEBUG_SEVERITY_MEDIUM, true, "MEDIUM",
         "GL_WSI"},
        {GL_DEBUG_SOURCE_SHADER_COMPILER, GL_DEBUG_TYPE_PERFORMANCE, GL_DEBUG_SEVERITY_HIGH, true, "HIGH", "GL_SHDR"},
        {GL_DEBUG_SOURCE_THIRD_PARTY, GL_DEBUG_TYPE_OTHER, GL_DEBUG_SEVERITY_HIGH, true, "HIGH", "GL_3RD"},
        {GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_HIGH, true, "HIGH", "GL_APP"},
        {GL_DEBUG_SOURCE_OTHER, GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_HIGH, true, "HIGH", "GL_OTHER"},
        {GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_LOW, false, "", ""},
        {GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_NOTIFICATION, false, "", ""},
    };
    for (const Case& k : cases) {
        const render::GlDebugVerdict v = render::ClassifyGlDebugMessage(k.source, k.type, k.severity);
        EXPECT_EQ(v.record, k.record) << k.type << " " << k.severity;
        EXPECT_STREQ(v.kind, k.kind);
        EXPECT_STREQ(v.source, k.src);
    }
}

TEST(OpenGLContext, DebugMessagesFromTheDriverPassTheFilter) {
    struct Rec {
        uint32_t id;
        std::string kind, source, text;
    };
    std::mutex m;
    std::vector<Rec> got;
    // The driver may deliver messages from a thread of its own, hence the lock. The strings are
    // copied because the message text need not outlive the callback.
    render::SetGlDebugRecordSinkForTesting([&](uint32_t id, const char* kind, const char* source, const char* msg) {
        std::lock_guard<std::mutex> lock(m);
        got.push_back({id, kind, source, msg});
    });
    OpenGLContext c;
    ASSERT_TRUE(c.Init(nullptr, 1, 1));
    ASSERT_TRUE(c.DebugCallbackInstalled());
    auto insert = reinterpret_cast<PFNGLDEBUGMESSAGEINSERTPROC>(c.Window().LookupProc("glDebugMessageInsert"));
    ASSERT_NE(insert, nullptr);
    // A length of -1 tells OpenGL that the text ends with a null. Of the four messages, 12 (a
    // medium error) and 13 (high) pass the filter; 11 and 14 don't.
    insert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_PERFORMANCE, 11, GL_DEBUG_SEVERITY_MEDIUM, -1, "perf");
    insert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_ERROR, 12, GL_DEBUG_SEVERITY_MEDIUM, -1, "medium error");
    insert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_OTHER, 13, GL_DEBUG_SEVERITY_HIGH, -1, "high other");
    insert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_ERROR, 14, GL_DEBUG_SEVERITY_LOW, -1, "low error");
    // Finishing and cleaning up come before the sink is removed, so that late messages still
    // arrive. The sink refers to locals of this test, so it must not stay set after the test
    // returns.
    c.Window().Procs().glFinish();
    c.Cleanup();
    render::SetGlDebugRecordSinkForTesting(nullptr);
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, 12u);
    EXPECT_EQ(got[0].kind, "MEDIUM");
    EXPECT_EQ(got[0].source, "GL_APP");
    EXPECT_EQ(got[0].text, "medium error");
    EXPECT_EQ(got[1].id, 13u);
    EXPECT_EQ(got[1].kind, "HIGH");
}

TEST(OpenGLContext, BufferCapacityGrowsByHalvesAndFreesWhenAsked) {
    OpenGLContext c;
    GLuint buf = 0;
    uint64_t cap = 0;
    std::vector<uint8_t> data(400, 7);
    EXPECT_FALSE(c.CreateOrUpdateBuffer(buf, cap, 100, data.data(), GL_DYNAMIC_DRAW, true)) << "no context yet";
    ASSERT_TRUE(c.Init(nullptr, 1, 1));
    // Asks the driver for the real size, so that the recorded capacity is checked against the
    // storage itself.
    auto size_of = [&](GLuint b) {
        auto get = reinterpret_cast<PFNGLGETNAMEDBUFFERPARAMETERIVPROC>(
            c.Window().LookupProc("glGetNamedBufferParameteriv"));
        GLint s = 0;
        get(b, GL_BUFFER_SIZE, &s);
        return s;
    };
    struct Step {
        uint64_t size;
        bool free_when_empty;
        uint64_t capacity;
    };
    // 100 bytes get the minimum of 256. 300 no longer fit, so the capacity becomes the request
    // plus half, 300 + 150 = 450, and 400 then fit in that. Size 0 keeps the storage unless the
    // flag asks for it to be freed.
    const Step steps[] = {{100, true, 256}, {300, true, 450}, {400, true, 450}, {0, false, 450}, {0, true, 0}};
    for (const Step& s : steps) {
        ASSERT_TRUE(c.CreateOrUpdateBuffer(buf, cap, s.size, data.data(), GL_DYNAMIC_DRAW, s.free_when_empty));
        EXPECT_EQ(cap, s.capacity) << s.size;
        if (s.capacity != 0) { EXPECT_EQ(static_cast<uint64_t>(size_of(buf)), s.capacity); }
    }
    EXPECT_EQ(buf, 0u);
    // The contents reach the buffer.
    ASSERT_TRUE(c.CreateOrUpdateBuffer(buf, cap, 4, data.data(), GL_DYNAMIC_DRAW, true));
    uint32_t back = 0;
    c.Window().Procs().glGetNamedBufferSubData(buf, 0, 4, &back);
    // Four equal bytes give the same number in either byte order.
    EXPECT_EQ(back, 0x07070707u);
    c.DeleteBufferSafe(buf);
    EXPECT_EQ(buf, 0u);
    EXPECT_EQ(DrainErrors(c), static_cast<GLenum>(GL_NO_ERROR));
}

// Storage the driver cannot allocate (GL_OUT_OF_MEMORY) leaves no buffer
// behind whose recorded capacity it lacks: a draw would read past it inside
// the driver. The buffer goes, the call says so, the error is taken, and the
// context serves the next buffer as before.
TEST(OpenGLContext, StorageTheDriverRefusesLeavesNoBufferBehind) {
    OpenGLContext c;
    ASSERT_TRUE(c.Init(nullptr, 1, 1));
    // The driver's own storage, as for a buffer too small for a block.
    c.SetNoClientMemoryForTesting(true);
    constexpr uint64_t kBeyondAnyMachine = uint64_t(1) << 44;
    struct Case {
        const char* what;
        uint64_t first;  // 0: no buffer before
    };
    // The second case already has a working 4096-byte buffer. When its growth is refused that
    // buffer goes too, so name and capacity are zero in both cases.
    for (const Case& k : {Case{"a new buffer", 0}, Case{"a buffer grown", 4096}}) {
        SCOPED_TRACE(k.what);
        GLuint buf = 0;
        uint64_t cap = 0;
        std::vector<uint8_t> data(4096, 3);
        if (k.first != 0) {
            ASSERT_TRUE(c.CreateOrUpdateBuffer(buf, cap, k.first, data.data(), GL_DYNAMIC_DRAW, true));
        }
        // Null contents are needed here: the vector holds only 4096 bytes and the request is for
        // 2^44.
        EXPECT_FALSE(c.CreateOrUpdateBuffer(buf, cap, kBeyondAnyMachine, nullptr, GL_DYNAMIC_DRAW, true));
        EXPECT_EQ(buf, 0u);
        EXPECT_EQ(cap, 0u);
        EXPECT_EQ(DrainErrors(c), static_cast<GLenum>(GL_NO_ERROR));
        ASSERT_TRUE(c.CreateOrUpdateBuffer(buf, cap, 4, data.data(), GL_DYNAMIC_DRAW, true));
        uint32_t back = 0;
        c.Window().Procs().glGetNamedBufferSubData(buf, 0, 4, &back);
        EXPECT_EQ(back, 0x03030303u);
        c.DeleteBufferSafe(buf);
    }
    c.SetNoClientMemoryForTesting(false);
    EXPECT_EQ(DrainErrors(c), static_cast<GLenum>(GL_NO_ERROR));
}

// Large buffers take a block of the context's as their storage where the
// driver allows it: contents, zeros, updates and growth read back as with the
// driver's own storage, and a deleted buffer's block is freed once the
// queued work is done.
TEST(OpenGLContext, LargeBuffersKeepTheirContentsInBlocksOfTheirOwn) {
    OpenGLContext c;
    ASSERT_TRUE(c.Init(nullptr, 1, 1));
    if (!c.WrapsClientMemory()) GTEST_SKIP() << "the driver takes no client memory";
    const auto& gl = c.Window().Procs();
    auto byteAt = [&](GLuint b, uint64_t at) {
        // The start value is one a failed read would leave in place, so it cannot pass for the
        // zeros expected below.
        uint8_t v = 0xEE;
        gl.glGetNamedBufferSubData(b, GLintptr(at), 1, &v);
        return v;
    };
    const uint64_t mb = uint64_t(1) << 20;
    std::vector<uint8_t> data(20 * mb);
    // Seven times the index alone repeats every 256 bytes, so all pages would look alike. The
    // second term adds 1 per 4096 bytes: byte 0 is 0 and byte 4096 is 1, so a misplaced page
    // shows.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i * 7 + i / 4096) & 0xFF);
    // Probes sit on both sides of the 4096-byte and 1 MiB edges and end at the last byte of the 9
    // MiB buffer.
    const uint64_t probes[] = {0, 1, 4095, 4096, mb - 1, mb, 5 * mb + 3, 9 * mb - 1};

    GLuint filled = 0, zeroed = 0;
    uint64_t filledCap = 0, zeroedCap = 0;
    ASSERT_TRUE(c.CreateOrUpdateBuffer(filled, filledCap, 9 * mb, data.data(), GL_STATIC_DRAW, true));
    ASSERT_TRUE(c.CreateOrUpdateBuffer(zeroed, zeroedCap, 12 * mb, nullptr, GL_STATIC_DRAW, true));
    EXPECT_EQ(c.HostBackedBufferCount(), 2u);
    EXPECT_EQ(filledCap, 9 * mb);
    for (uint64_t at : probes) EXPECT_EQ(byteAt(filled, at), data[at]) << at;
    for (uint64_t at : {uint64_t(0), 6 * mb, 12 * mb - 1}) EXPECT_EQ(byteAt(zeroed, at), 0u) << at;

    // An update that fits, then one that grows the buffer by half again.
    ASSERT_TRUE(c.CreateOrUpdateBuffer(filled, filledCap, 9 * mb, data.data() + 1, GL_STATIC_DRAW, true));
    // Contents taken one byte further on differ from the old ones at every probe, so bytes left
    // from the first upload would show.
    for (uint64_t at : probes) EXPECT_EQ(byteAt(filled, at), data[at + 1]) << at;
    const GLuint name = filled;
    ASSERT_TRUE(c.CreateOrUpdateBuffer(filled, filledCap, 16 * mb, data.data() + 2, GL_STATIC_DRAW, true));
    EXPECT_EQ(filled, name) << "the name stays";
    // Growth takes the request plus half, 16 + 8 = 24 MiB, whereas the first creation took exactly
    // the 9 MiB asked for.
    EXPECT_EQ(filledCap, 24 * mb);
    for (uint64_t at : {uint64_t(0), 9 * mb, 16 * mb - 1}) EXPECT_EQ(byteAt(filled, at), data[at + 2]) << at;
    EXPECT_EQ(byteAt(filled, 20 * mb), 0u) << "past the contents";
    EXPECT_EQ(c.HostBackedBufferCount(), 2u);

    c.DeleteBufferSafe(filled);
    c.DeleteBufferSafe(zeroed);
    // A deleted buffer leaves the count at once, but queued work may still read its block. The
    // block is therefore held as retired until the wait below shows that the work is done.
    EXPECT_EQ(c.HostBackedBufferCount(), 0u);
    c.WaitForGpuIdle();
    EXPECT_EQ(c.RetiredHostBlockCount(), 0u);

    // Comparison runs keep the driver's own storage.
    c.SetNoClientMemoryForTesting(true);
    GLuint own = 0;
    uint64_t ownCap = 0;
    // The size is the one that got a block above, so only the switch can be the reason that none
    // is taken now.
    ASSERT_TRUE(c.CreateOrUpdateBuffer(own, ownCap, 9 * mb, data.data(), GL_STATIC_DRAW, true));
    EXPECT_EQ(c.HostBackedBufferCount(), 0u);
    EXPECT_EQ(byteAt(own, 5 * mb + 3), data[5 * mb + 3]);
    c.DeleteBufferSafe(own);
    EXPECT_EQ(DrainErrors(c), static_cast<GLenum>(GL_NO_ERROR));
}

// A large buffer whose whole contents are replaced by less than half its
// size (a smaller mesh after a larger one) gets storage of the new size under
// the same name, in a block of the context's or the driver's own; an update
// without contents, or one of at least half the size, keeps the storage.
TEST(OpenGLContext, ABufferRefilledWithLessThanHalfItsSizeShrinksToIt) {
    OpenGLContext c;
    ASSERT_TRUE(c.Init(nullptr, 1, 1));
    const auto& gl = c.Window().Procs();
    const uint64_t mb = uint64_t(1) << 20;
    // The longest upload reads 24 MiB starting 24 bytes in, so the data must be longer than 24
    // MiB.
    std::vector<uint8_t> data(25 * mb);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i * 13 + i / 4096) & 0xFF);
    auto sizeOf = [&](GLuint b) {
        auto get = reinterpret_cast<PFNGLGETNAMEDBUFFERPARAMETERIVPROC>(
            c.Window().LookupProc("glGetNamedBufferParameteriv"));
        GLint s = 0;
        get(b, GL_BUFFER_SIZE, &s);
        return uint64_t(s);
    };
    auto byteAt = [&](GLuint b, uint64_t at) {
        uint8_t v = 0xEE;
        gl.glGetNamedBufferSubData(b, GLintptr(at), 1, &v);
        return v;
    };
    struct Step {
        uint64_t size;
        bool contents;
        uint64_t capacity;
    };
    // From 24 MiB: 14 (half or more: kept), 20 without contents (kept), 5
    // (shrinks), 1 (below half of 5 but under the size worth it: kept).
    const Step steps[] = {{24 * mb, true, 24 * mb}, {14 * mb, true, 24 * mb}, {20 * mb, false, 24 * mb},
                          {5 * mb, true, 5 * mb},   {1 * mb, true, 5 * mb}};
    for (const bool clientMemory : {true, false}) {
        if (clientMemory && !c.WrapsClientMemory()) continue;
        SCOPED_TRACE(clientMemory ? "a block of the context's" : "the driver's own storage");
        c.SetNoClientMemoryForTesting(!clientMemory);
        GLuint buf = 0;
        uint64_t cap = 0;
        for (const Step& s : steps) {
            const GLuint name = buf;
            // The source starts as many bytes in as the step has MiB, for example 14 bytes for 14
            // MiB, so each upload differs from the one before and stale contents are noticed.
            const uint8_t* from = data.data() + s.size / mb;
            ASSERT_TRUE(c.CreateOrUpdateBuffer(buf, cap, s.size, s.contents ? from : nullptr, GL_STATIC_DRAW, true));
            if (name != 0) {
                EXPECT_EQ(buf, name) << "the name stays";
            }
            EXPECT_EQ(cap, s.capacity) << s.size / mb;
            EXPECT_EQ(sizeOf(buf), s.capacity) << s.size / mb;
            // Without contents the test makes no claim about the bytes; only the name, capacity
            // and size are checked.
            if (!s.contents) continue;
            for (const uint64_t at : {uint64_t(0), s.size / 2 + 3, s.size - 1}) {
                EXPECT_EQ(byteAt(buf, at), from[at]) << s.size / mb << " MiB at " << at;
            }
        }
        // Still a single block after the shrink: the 24 MiB one it replaced is no longer counted.
        EXPECT_EQ(c.HostBackedBufferCount(), clientMemory ? 1u : 0u);
        c.DeleteBufferSafe(buf);
        c.WaitForGpuIdle();
        EXPECT_EQ(c.HostBackedBufferCount(), 0u);
    }
    EXPECT_EQ(DrainErrors(c), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(OpenGLContext, TexturesAndSafeDeletes) {
    OpenGLContext c;
    ASSERT_TRUE(c.Init(nullptr, 1, 1));
    // Starts non-zero so that the check below shows a refused size clearing the name and not just
    // leaving it alone.
    GLuint t = 99;
    EXPECT_FALSE(c.CreateTexture2DRGBA8(0, 4, nullptr, false, t));
    EXPECT_EQ(t, 0u);
    const uint8_t px[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_TRUE(c.CreateRGBA8Texture(2, 2, px, t));
    ASSERT_NE(t, 0u);
    auto get_image = reinterpret_cast<PFNGLGETTEXTUREIMAGEPROC>(c.Window().LookupProc("glGetTextureImage"));
    uint8_t back[16] = {};
    get_image(t, 0, GL_RGBA, GL_UNSIGNED_BYTE, sizeof back, back);
    EXPECT_EQ(std::memcmp(back, px, sizeof px), 0) << "rows tightly packed, first row first";
    GLuint srgb = 0;
    ASSERT_TRUE(c.CreateTexture2DRGBA8(1, 1, nullptr, true, srgb));
    auto get_level = reinterpret_cast<PFNGLGETTEXTURELEVELPARAMETERIVPROC>(
        c.Window().LookupProc("glGetTextureLevelParameteriv"));
    GLint fmt = 0;
    get_level(srgb, 0, GL_TEXTURE_INTERNAL_FORMAT, &fmt);
    EXPECT_EQ(fmt, GL_SRGB8_ALPHA8);
    c.DeleteTextureSafe(srgb);
    EXPECT_EQ(srgb, 0u);
    EXPECT_EQ(DrainErrors(c), static_cast<GLenum>(GL_NO_ERROR));
    c.Cleanup();
    c.DeleteTextureSafe(t);  // context gone: only the name is cleared
    EXPECT_EQ(t, 0u);
    // These numbers need not name real objects: with the context gone, the functions only set the
    // variables to zero.
    GLuint fb = 5, va = 6;
    c.DeleteFramebufferSafe(fb);
    c.DeleteVertexArraySafe(va);
    EXPECT_EQ(fb + va, 0u);
}

TEST(OpenGLContext, RendererFactories) {
    OpenGLContext c;
    EXPECT_EQ(c.CreateRenderer3D(), nullptr) << "a context that is not up gives no 3D renderer";
    ASSERT_TRUE(c.Init(nullptr, 1, 1));
    // Each renderer is a temporary destroyed at the end of its statement, while the context it was
    // made on is still up.
    EXPECT_NE(c.CreateRenderer2D(), nullptr);
    EXPECT_NE(c.CreateRenderer3D(), nullptr);
}
