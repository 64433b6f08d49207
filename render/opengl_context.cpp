// The OpenGL device renderer.
#include "render/opengl_context.h"

#include "render/gl3d/opengl_renderer_3d.h"
#include "render/gl3d/premultiplied_image.h"

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "diag/crash_logger.h"
#include "platform/platform_cpu.h"
#include "platform/platform_large_buffer.h"
#include "render/gl2d/opengl_renderer_2d.h"
#include "render/gl_call_timer.h"
#include "render/renderer_2d.h"
#include "render/renderer_3d.h"

namespace vesk_uv::render {

using vesk_uv::diag::CrashLogger;
using vesk_uv::diag::LogLevel;

namespace {

OpenGLImGuiHooks g_imgui_hooks;

std::mutex g_sink_mutex;
GlDebugRecordSink g_debug_sink;

bool HookInit(void*) {
    const bool ok = ImGui_ImplOpenGL3_Init("#version 450 core");
    if (ok) gl::TimeGuiBackendGlProcs();
    return ok;
}
void HookShutdown() { ImGui_ImplOpenGL3_Shutdown(); }
void HookNewFrame() { ImGui_ImplOpenGL3_NewFrame(); }
void HookRenderDrawData(ImDrawData* d) { ImGui_ImplOpenGL3_RenderDrawData(d); }
void HookInvalidateDeviceObjects() { ImGui_ImplOpenGL3_DestroyDeviceObjects(); }
bool HookCreateDeviceObjects() { return ImGui_ImplOpenGL3_CreateDeviceObjects(); }
void HookDestroyFontsTexture() { ImGui_ImplOpenGL3_DestroyFontsTexture(); }
bool HookCreateFontsTexture() { return ImGui_ImplOpenGL3_CreateFontsTexture(); }

// The driver may call this on a thread of its own: it only classifies and
// hands the message to the thread-safe crash logger.
void APIENTRY GlDebugOutputCallback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei,
                                      const GLchar* message, const void*) {
    const GlDebugVerdict v = ClassifyGlDebugMessage(source, type, severity);
    if (!v.record) return;
    const char* text = message != nullptr ? message : "";
    CrashLogger::RecordOpenGLError(id, v.kind, v.source, text);
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    if (g_debug_sink) g_debug_sink(id, v.kind, v.source, text);
}

// The buffer target whose storage is client memory (AMD_pinned_memory).
constexpr GLenum kClientMemoryBufferTarget = 0x9160;

bool HasPinnedMemory(const gl::GlRenderProcs& gl) {
    if (gl.glGetStringi == nullptr || gl.glBufferData == nullptr) return false;
    GLint n = 0;
    gl.glGetIntegerv(GL_NUM_EXTENSIONS, &n);
    for (GLint i = 0; i < n; ++i) {
        const GLubyte* name = gl.glGetStringi(GL_EXTENSIONS, GLuint(i));
        if (name != nullptr && std::strcmp(reinterpret_cast<const char*>(name), "GL_AMD_pinned_memory") == 0) return true;
    }
    return false;
}

}  // namespace

void SetOpenGLImGuiHooks(const OpenGLImGuiHooks& hooks) { g_imgui_hooks = hooks; }

void RegisterOpenGLImGuiBridge() {
    OpenGLImGuiHooks h;
    h.init = HookInit;
    h.shutdown = HookShutdown;
    h.newFrame = HookNewFrame;
    h.renderDrawData = HookRenderDrawData;
    h.invalidateDeviceObjects = HookInvalidateDeviceObjects;
    h.createDeviceObjects = HookCreateDeviceObjects;
    h.destroyFontsTexture = HookDestroyFontsTexture;
    h.createFontsTexture = HookCreateFontsTexture;
    SetOpenGLImGuiHooks(h);
}

void SetGlDebugRecordSinkForTesting(GlDebugRecordSink sink) {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    g_debug_sink = std::move(sink);
}

GlDebugVerdict ClassifyGlDebugMessage(GLenum source, GLenum type, GLenum severity) {
    GlDebugVerdict v;
    if (severity == GL_DEBUG_SEVERITY_NOTIFICATION || severity == GL_DEBUG_SEVERITY_LOW) return v;
    if (type != GL_DEBUG_TYPE_ERROR && type != GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR &&
        severity != GL_DEBUG_SEVERITY_HIGH)
        return v;
    v.record = true;
    switch (source) {
        case GL_DEBUG_SOURCE_API: v.source = "GL_API"; break;
        case GL_DEBUG_SOURCE_WINDOW_SYSTEM: v.source = "GL_WSI"; break;
        case GL_DEBUG_SOURCE_SHADER_COMPILER: v.source = "GL_SHDR"; break;
        case GL_DEBUG_SOURCE_THIRD_PARTY: v.source = "GL_3RD"; break;
        case GL_DEBUG_SOURCE_APPLICATION: v.source = "GL_APP"; break;
        default: v.source = "GL_OTHER"; break;
    }
    v.kind = severity == GL_DEBUG_SEVERITY_HIGH ? "HIGH" : severity == GL_DEBUG_SEVERITY_MEDIUM ? "MEDIUM" : "NOTE";
    return v;
}

OpenGLContext::OpenGLContext() : alive_(std::make_shared<bool>(true)) {
    gui_frame_cache_.AllowStateCallback(PremultipliedBlendCallback());
}

OpenGLContext::~OpenGLContext() { Cleanup(); }

bool OpenGLContext::Current() { return window_.IsInitialized() && window_.MakeCurrent(); }

bool OpenGLContext::FailInit(const char* text) {
    last_init_error_ = text;
    Cleanup();
    return false;
}

bool OpenGLContext::Init(void* window, int width, int height) {
    Cleanup();
    last_init_error_.clear();
    alive_ = std::make_shared<bool>(true);

    if (!window_.Init(window, width, height)) {
        last_init_error_ = window_.GetLastError();
        CrashLogger::Log(LogLevel::Error, "GL", "OpenGLContext::Init failed: %s", last_init_error_.c_str());
        CrashLogger::RecordOpenGLError(0, "HIGH", "GL_INIT", last_init_error_.c_str());
        return false;
    }
    backend_name_ = "OpenGL 4.5 Core (" + window_.RendererText() + ")";
    const auto& gl = window_.Procs();

    debug_callback_on_ = false;
    if (gl.glDebugMessageCallback != nullptr && gl.glDebugMessageControl != nullptr) {
        gl.glEnable(GL_DEBUG_OUTPUT);
        gl.glDebugMessageCallback(GlDebugOutputCallback, nullptr);
        gl.glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_NOTIFICATION, 0, nullptr, GL_FALSE);
        gl.glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_LOW, 0, nullptr, GL_FALSE);
        debug_callback_on_ = true;
    }

    vesk_uv::diag::GpuDiagnosticInfo info;
    std::snprintf(info.adapter_name, sizeof info.adapter_name, "%s (%s)", window_.RendererText().c_str(),
                  window_.VendorText().c_str());
    std::snprintf(info.driver_version, sizeof info.driver_version, "%s", window_.VersionText().c_str());
    std::snprintf(info.backend_name, sizeof info.backend_name, "OpenGL %d.%d Core", window_.MajorVersion(),
                  window_.MinorVersion());
    CrashLogger::SetGpuInfo(info);
    CrashLogger::Log(LogLevel::Info, "GL", "Renderer ready: '%s' | version='%s' | DebugCallback=%s",
                     info.adapter_name, window_.VersionText().c_str(), debug_callback_on_ ? "ON" : "OFF");
    paths_ = RasterPathsFor(window_.RendererText(), std::thread::hardware_concurrency());
    if (paths_.software)
        CrashLogger::Log(LogLevel::Info, "GL", "Software rasteriser: surface lanes %d, preview lane, laid fills, "
                         "window pictures, frame budgets", paths_.surfaceLanes);
    if (paths_.sharedMemoryPresent && !window_.IsOffscreen()) {
        std::string why;
        if (window_.UseSharedMemoryPresent(&why))
            CrashLogger::Log(LogLevel::Info, "GL", "Window present: through shared memory with the X server");
        else
            CrashLogger::Log(LogLevel::Info, "GL", "Window present: the driver's (%s)", why.c_str());
    }

    static const uint8_t kWhite[4] = {255, 255, 255, 255};
    if (!Current() || !CreateTexture2DRGBA8(1, 1, kWhite, false, fallback_texture_))
        return FailInit("Failed to create fallback white GL texture");
    gl.glCreateBuffers(1, &fallback_ssbo_);
    if (fallback_ssbo_ == 0) return FailInit("Failed to create fallback GL SSBO");
    static const uint8_t kZeros[64] = {};
    gl.glNamedBufferData(fallback_ssbo_, 64, kZeros, GL_STATIC_DRAW);

    auto make_sampler = [&](GLuint& s, GLint filter, GLint wrap) {
        gl.glCreateSamplers(1, &s);
        gl.glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, filter);
        gl.glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, filter);
        gl.glSamplerParameteri(s, GL_TEXTURE_WRAP_S, wrap);
        gl.glSamplerParameteri(s, GL_TEXTURE_WRAP_T, wrap);
    };
    make_sampler(sampler_linear_repeat_, GL_LINEAR, GL_REPEAT);
    make_sampler(sampler_linear_clamp_, GL_LINEAR, GL_CLAMP_TO_EDGE);
    make_sampler(sampler_nearest_clamp_, GL_NEAREST, GL_CLAMP_TO_EDGE);

    wraps_client_memory_ = HasPinnedMemory(gl);

    frame_counter_ = 1;
    return true;
}

void OpenGLContext::Cleanup() {
    // Shared entries delete their buffers while the context still exists.
    mesh_cache_.ReleaseAll();
    if (window_.IsInitialized() && window_.MakeCurrent()) {
        const auto& gl = window_.Procs();
        gui_cache_.Release(gl);
        gui_frame_cache_.Release(gl);
        if (debug_callback_on_ && gl.glDebugMessageCallback != nullptr) gl.glDebugMessageCallback(nullptr, nullptr);
        for (GLuint* t : {&fallback_texture_})
            if (*t != 0) gl.glDeleteTextures(1, t);
        if (fallback_ssbo_ != 0) gl.glDeleteBuffers(1, &fallback_ssbo_);
        for (GLuint* s : {&sampler_linear_repeat_, &sampler_linear_clamp_, &sampler_nearest_clamp_})
            if (*s != 0) gl.glDeleteSamplers(1, s);
    }
    fallback_texture_ = fallback_ssbo_ = 0;
    sampler_linear_repeat_ = sampler_linear_clamp_ = sampler_nearest_clamp_ = 0;
    debug_callback_on_ = false;
    if (alive_) *alive_ = false;
    // Nothing reads the blocks once the context has finished and is gone.
    if (window_.IsInitialized() && window_.MakeCurrent()) window_.Procs().glFinish();
    window_.Shutdown();
    FreeAllHostBlocks();
}

bool OpenGLContext::ResizeSwapChain(int width, int height) {
    CrashLogger::RecordBreadcrumb("GL", "ResizeSwapChain %dx%d", width, height);
    return window_.ResizeSwapChain(width, height);
}

void OpenGLContext::WaitForGpuIdle() {
    if (!Current()) return;
    window_.Procs().glFinish();
    FreeRetiredBlocks(true);
}

bool OpenGLContext::BeginFrame() {
    if (!Current()) return false;
    ++frame_counter_;
    FreeRetiredBlocks(false);
    return true;
}

bool OpenGLContext::EndFrameAndPresent(ImDrawData* drawData, const float* clearRgba, bool) {
    if (!Current()) return false;
    const auto& gl = window_.Procs();
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glViewport(0, 0, window_.Width(), window_.Height());
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glDepthMask(GL_TRUE);
    gl.glStencilMask(0xFF);
    static const float kBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    const float* c = clearRgba != nullptr ? clearRgba : kBlack;
    gl.glClearColor(c[0], c[1], c[2], c[3]);
    gl.glClearDepthf(1.0f);
    gl.glClearStencil(0);
    const bool gui = drawData != nullptr && g_imgui_hooks.renderDrawData != nullptr;
    const ImTextureID font =
        gui && ImGui::GetCurrentContext() != nullptr ? ImGui::GetIO().Fonts->TexID : ImTextureID{};
    const uint64_t fontId = reinterpret_cast<uint64_t>(font);
    // Where the frame is read back to be presented, it is read from the
    // picture itself: the window's buffer would be cleared and the whole
    // picture copied into it (a few milliseconds of the rasteriser's
    // threads in every frame) only to be read.
    const bool fromPicture = gui && paths_.guiFramePictures && window_.ReadsNextFrameBack() &&
                             int(drawData->DisplaySize.x) == window_.Width() &&
                             int(drawData->DisplaySize.y) == window_.Height() &&
                             gui_frame_cache_.Draw(gl, drawData, g_imgui_hooks.renderDrawData, fontId, c, 0, false);
    if (fromPicture) {
        window_.PresentFrom(gui_frame_cache_.PictureFramebuffer());
        // A read of the window's pixels before the present reads the frame.
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, gui_frame_cache_.PictureFramebuffer());
    } else {
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        // A frame drawn plainly leaves the picture and its lists as the
        // last frame drawn through it left them: the next one compares
        // with those.
        if (gui && (!paths_.guiFramePictures ||
                    !gui_frame_cache_.Draw(gl, drawData, g_imgui_hooks.renderDrawData, fontId, c, 0)))
            gui_cache_.Draw(gl, drawData, g_imgui_hooks.renderDrawData, fontId);
    }
    // The GUI backend resets clip control; the renderers rely on it.
    gl.glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    gl.glDepthRangef(0.0f, 1.0f);
    return true;
}

// Only a driver that pays for every GUI pixel on the CPU gains from a
// window's picture; a GPU would pay the hashing of its lists for nothing.
void OpenGLContext::SetCachedGuiWindow(const char* name) {
    gui_cache_.SetWindow(name != nullptr && paths_.guiPictures ? name : "");
}

IRenderer::GuiCacheCounters OpenGLContext::CachedGuiWindowCounters() const {
    const GuiWindowCacheStats& s = gui_cache_.Stats();
    return {s.hits, s.rebuilds, s.uncached};
}

void OpenGLContext::PresentSwapChainOnly(bool vsync) {
    if (!window_.IsInitialized()) return;
    window_.MakeCurrent();
    // A software rasteriser copies the picture out here.
    const gl::GlTimedScope in_driver;
    window_.SwapBuffers(vsync);
    const std::string failure = window_.TakeSharedPresentFailure();
    if (!failure.empty())
        CrashLogger::Log(LogLevel::Warn, "GL", "Window present: the driver's from now on (%s)", failure.c_str());
}

bool OpenGLContext::InitImGuiBackend(void* window) {
    if (!Current() || g_imgui_hooks.init == nullptr) return false;
    return g_imgui_hooks.init(window);
}

void OpenGLContext::ShutdownImGuiBackend() {
    if (window_.IsInitialized()) window_.MakeCurrent();
    if (g_imgui_hooks.shutdown) g_imgui_hooks.shutdown();
}

void OpenGLContext::ImGuiNewFrame() {
    if (!window_.IsInitialized()) return;
    window_.MakeCurrent();
    if (g_imgui_hooks.newFrame) g_imgui_hooks.newFrame();
}

void OpenGLContext::InvalidateImGuiDeviceObjects() {
    gui_cache_.Invalidate();
    gui_frame_cache_.Invalidate();
    if (window_.IsInitialized()) window_.MakeCurrent();
    if (g_imgui_hooks.invalidateDeviceObjects) g_imgui_hooks.invalidateDeviceObjects();
}

bool OpenGLContext::CreateImGuiDeviceObjects() {
    gui_cache_.Invalidate();
    gui_frame_cache_.Invalidate();
    if (window_.IsInitialized()) window_.MakeCurrent();
    return g_imgui_hooks.createDeviceObjects != nullptr && g_imgui_hooks.createDeviceObjects();
}

// The backend keeps the sizes of its vertex and index buffers beside them
// and only ever grows them with sub-data writes: new, empty buffers under
// the old sizes would refuse every draw list. So only the font texture is
// replaced.
bool OpenGLContext::RebuildImGuiFontTexture() {
    gui_cache_.Invalidate();
    gui_frame_cache_.Invalidate();
    if (!Current() || g_imgui_hooks.destroyFontsTexture == nullptr || g_imgui_hooks.createFontsTexture == nullptr)
        return false;
    g_imgui_hooks.destroyFontsTexture();
    return g_imgui_hooks.createFontsTexture();
}

void OpenGLContext::GetRenderTargetImGuiUVs(float& u0, float& v0, float& u1, float& v1) const {
    u0 = 0.0f;
    v0 = 1.0f;
    u1 = 1.0f;
    v1 = 0.0f;
}

// The OpenGL 2D and 3D renderers come with the UV canvas and the 3D view.
std::unique_ptr<IRenderer3D> OpenGLContext::CreateRenderer3D() { return CreateOpenGLRenderer3D(this); }
std::unique_ptr<IRenderer2D> OpenGLContext::CreateRenderer2D() {
    auto r = std::make_unique<OpenGLRenderer2D>();
    if (!r->Init(this)) return nullptr;
    return r;
}

namespace {

// Copies `size` bytes into the start of `buffer` through a mapping, in
// blocks shared by the team: a single copy of hundreds of megabytes costs
// the frame more than the threads' start. False when the buffer would not map.
bool CopyIntoBufferWithTeam(const gl::GlRenderProcs& gl, GLuint buffer, uint64_t size, const void* data) {
    void* dst = gl.glMapNamedBufferRange(buffer, 0, static_cast<GLsizeiptr>(size), GL_MAP_WRITE_BIT);
    if (dst == nullptr) return false;
    constexpr int64_t kBlock = int64_t(1) << 20;
    const int64_t blocks = int64_t((size + kBlock - 1) / kBlock);
    auto* out = static_cast<unsigned char*>(dst);
    const auto* in = static_cast<const unsigned char*>(data);
#pragma omp parallel for schedule(static)
    for (int64_t b = 0; b < blocks; ++b) {
        const uint64_t first = uint64_t(b) * kBlock;
        std::memcpy(out + first, in + first, std::min<uint64_t>(kBlock, size - first));
    }
    // A mapping that lost its contents is written again the usual way.
    return gl.glUnmapNamedBuffer(buffer) == GL_TRUE;
}

}  // namespace

bool OpenGLContext::CreateOrUpdateBuffer(GLuint& buffer, uint64_t& capacity, uint64_t size, const void* data,
                                         GLenum usage, bool freeWhenEmpty) {
    if (!Current()) return false;
    const auto& gl = window_.Procs();
    if (size == 0) {
        if (freeWhenEmpty) {
            DeleteBufferSafe(buffer);
            capacity = 0;
        }
        return true;
    }
    const uint64_t need = size > 256 ? size : 256;
    if (need > static_cast<uint64_t>(std::numeric_limits<GLsizeiptr>::max())) return false;
    // Storage of `bytes` for the buffer. The driver refuses storage it
    // cannot allocate (GL_OUT_OF_MEMORY: on the processor, under a tight
    // memory limit, a large mesh's buffers). A buffer left without the
    // storage its capacity says would be read past by the next draw, inside
    // the driver: it is let go instead, and the caller draws without it.
    // Errors are asked for only where storage is made (the errors of earlier
    // calls taken first): an update into the storage there is asks nothing,
    // as a driver on its own thread answers an error query by catching up.
    const auto makeStorage = [&](uint64_t bytes) {
        for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) {
        }
        gl.glNamedBufferData(buffer, static_cast<GLsizeiptr>(bytes), nullptr, usage);
        capacity = bytes;
        if (gl.glGetError() == GL_NO_ERROR) return true;
        DeleteBufferSafe(buffer);
        buffer = 0;
        capacity = 0;
        return false;
    };
    // A buffer whose whole contents are replaced by less than half its size
    // (a larger mesh's, replaced by a smaller one) gets storage of the new
    // size: buffers only grew, so every view kept its largest mesh's (in the
    // process itself where the driver draws on the processor).
    if (data != nullptr && buffer != 0 && capacity / 2 > need && capacity >= plyra::platform::kTeamTouchMinBytes) {
        if (host_blocks_.count(buffer) != 0) {
            if (StoreInHostBlock(buffer, capacity, need, size, data, usage)) return true;
        } else {
            if (!makeStorage(need)) return false;
        }
    }
    if ((buffer == 0 || capacity < need) && need >= plyra::platform::kTeamTouchMinBytes && WrapsClientMemory()) {
        uint64_t bytes = need;
        if (buffer != 0 && need <= std::numeric_limits<uint64_t>::max() / 3) bytes = need * 3 / 2;
        if (bytes > static_cast<uint64_t>(std::numeric_limits<GLsizeiptr>::max())) bytes = need;
        if (StoreInHostBlock(buffer, capacity, bytes, size, data, usage)) return true;
    }
    if (buffer == 0) {
        gl.glCreateBuffers(1, &buffer);
        if (buffer == 0) return false;
        if (!makeStorage(need)) return false;
    } else if (capacity < need) {
        uint64_t grown = need * 3 / 2;
        if (need > std::numeric_limits<uint64_t>::max() / 3 ||
            grown > static_cast<uint64_t>(std::numeric_limits<GLsizeiptr>::max()))
            grown = need;
        if (!makeStorage(grown)) return false;
    }
    // Uploads as big as a block worth a team's first touch are copied by the team too.
    const bool teamCopy = size >= plyra::platform::kTeamTouchMinBytes;
    if (data != nullptr && !(teamCopy && CopyIntoBufferWithTeam(gl, buffer, size, data)))
        gl.glNamedBufferSubData(buffer, 0, static_cast<GLsizeiptr>(size), data);
    return true;
}

bool OpenGLContext::CreateTexture2DRGBA8(uint32_t width, uint32_t height, const void* pixels, bool srgb,
                                         GLuint& texture) {
    texture = 0;
    if (width == 0 || height == 0) return false;
    if (!Current()) return false;
    if (width > 16384 || height > 16384) return false;
    const auto& gl = window_.Procs();
    GLuint t = 0;
    gl.glCreateTextures(GL_TEXTURE_2D, 1, &t);
    if (t == 0) return false;
    gl.glTextureStorage2D(t, 1, srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, static_cast<GLsizei>(width),
                          static_cast<GLsizei>(height));
    gl.glTextureParameteri(t, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTextureParameteri(t, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTextureParameteri(t, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl.glTextureParameteri(t, GL_TEXTURE_WRAP_T, GL_REPEAT);
    if (pixels != nullptr) {
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl.glTextureSubImage2D(t, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                               GL_UNSIGNED_BYTE, pixels);
    }
    texture = t;
    return true;
}

bool OpenGLContext::CreateRGBA8Texture(uint32_t width, uint32_t height, const void* pixels, GLuint& texture) {
    return CreateTexture2DRGBA8(width, height, pixels, false, texture);
}

void OpenGLContext::DeleteBufferSafe(GLuint& name) {
    if (name != 0 && Current()) {
        window_.Procs().glDeleteBuffers(1, &name);
        RetireHostBlock(name);
    } else if (name != 0 && !window_.IsInitialized()) {
        // The context is gone, and with it every draw that read the block.
        auto it = host_blocks_.find(name);
        if (it != host_blocks_.end()) {
            std::free(it->second.data);
            host_blocks_.erase(it);
        }
    }
    name = 0;
}

namespace {

// Copies `size` bytes of `data` (none when null) to the start of `dst` and
// zeros the rest of its `bytes`, in blocks shared by the team: the pages are
// fresh, and their first writes are the kernel's clearing of them.
void FillFreshBlockWithTeam(unsigned char* dst, uint64_t bytes, const void* data, uint64_t size) {
    constexpr int64_t kBlock = int64_t(1) << 20;
    const auto* in = static_cast<const unsigned char*>(data);
    const uint64_t copied = in != nullptr ? std::min(size, bytes) : 0;
    const int64_t blocks = int64_t((bytes + kBlock - 1) / kBlock);
#pragma omp parallel for schedule(static)
    for (int64_t b = 0; b < blocks; ++b) {
        const uint64_t first = uint64_t(b) * kBlock;
        const uint64_t last = std::min<uint64_t>(first + kBlock, bytes);
        const uint64_t copyEnd = std::clamp(copied, first, last);
        if (copyEnd > first) std::memcpy(dst + first, in + first, copyEnd - first);
        if (last > copyEnd) std::memset(dst + copyEnd, 0, last - copyEnd);
    }
}

}  // namespace

bool OpenGLContext::StoreInHostBlock(GLuint& buffer, uint64_t& capacity, uint64_t bytes, uint64_t size,
                                     const void* data, GLenum usage) {
    const auto& gl = window_.Procs();
    if (gl.glFenceSync == nullptr || gl.glClientWaitSync == nullptr || gl.glDeleteSync == nullptr) return false;
    constexpr uint64_t kAlign = uint64_t(2) << 20;
    const uint64_t rounded = (bytes + kAlign - 1) / kAlign * kAlign;
    void* block = std::aligned_alloc(kAlign, rounded);
    if (block == nullptr) return false;
    // The team writes it first: small pages (see TouchPagesWithTeam).
    plyra::platform::AdviseSmallPages(block, rounded);
    FillFreshBlockWithTeam(static_cast<unsigned char*>(block), bytes, data, size);
    const bool fresh = buffer == 0;
    if (fresh) {
        gl.glCreateBuffers(1, &buffer);
        if (buffer == 0) {
            std::free(block);
            return false;
        }
    }
    for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) {
    }
    gl.glBindBuffer(kClientMemoryBufferTarget, buffer);
    gl.glBufferData(kClientMemoryBufferTarget, static_cast<GLsizeiptr>(bytes), block, usage);
    gl.glBindBuffer(kClientMemoryBufferTarget, 0);
    if (gl.glGetError() != GL_NO_ERROR) {
        // The driver refused: the buffer keeps storage of its own.
        std::free(block);
        if (fresh) DeleteBufferSafe(buffer);
        return false;
    }
    // The block it had (or that a deleted buffer of the same name had) goes.
    RetireHostBlock(buffer);
    host_blocks_[buffer] = HostBlock{block, bytes};
    capacity = bytes;
    return true;
}

void OpenGLContext::RetireHostBlock(GLuint name) {
    auto it = host_blocks_.find(name);
    if (it == host_blocks_.end()) return;
    RetiredBlock r{it->second, nullptr};
    host_blocks_.erase(it);
    const auto& gl = window_.Procs();
    if (gl.glFenceSync != nullptr) r.fence = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (r.fence == nullptr) {
        gl.glFinish();
        std::free(r.block.data);
        return;
    }
    retired_blocks_.push_back(r);
}

void OpenGLContext::FreeRetiredBlocks(bool all) {
    if (retired_blocks_.empty()) return;
    const auto& gl = window_.Procs();
    size_t kept = 0;
    for (RetiredBlock& r : retired_blocks_) {
        const GLenum state = all ? GLenum(GL_ALREADY_SIGNALED) : gl.glClientWaitSync(r.fence, 0, 0);
        if (state == GL_ALREADY_SIGNALED || state == GL_CONDITION_SATISFIED) {
            gl.glDeleteSync(r.fence);
            std::free(r.block.data);
        } else {
            retired_blocks_[kept++] = r;
        }
    }
    retired_blocks_.resize(kept);
}

void OpenGLContext::FreeAllHostBlocks() {
    // Only once the context is gone: its syncs went with it.
    for (RetiredBlock& r : retired_blocks_) std::free(r.block.data);
    retired_blocks_.clear();
    for (auto& [name, block] : host_blocks_) std::free(block.data);
    host_blocks_.clear();
}

void OpenGLContext::DeleteTextureSafe(GLuint& name) {
    if (name != 0 && Current()) window_.Procs().glDeleteTextures(1, &name);
    name = 0;
}

void OpenGLContext::DeleteFramebufferSafe(GLuint& name) {
    if (name != 0 && Current()) window_.Procs().glDeleteFramebuffers(1, &name);
    name = 0;
}

void OpenGLContext::DeleteVertexArraySafe(GLuint& name) {
    if (name != 0 && Current()) window_.Procs().glDeleteVertexArrays(1, &name);
    name = 0;
}

std::shared_ptr<OpenGLSharedMeshGpu> OpenGLContext::AcquireSharedMeshGpu(const SharedMeshSignature& key) {
    if (!alive_) alive_ = std::make_shared<bool>(true);
    return mesh_cache_.Acquire(key, this, alive_);
}

std::unique_ptr<IRenderer> CreateOpenGLRenderer() { return std::make_unique<OpenGLContext>(); }

bool CreateBufferOver(const gl::GlRenderProcs& gl, GLuint& buffer, const void* data, uint64_t size, bool wrap) {
    buffer = 0;
    if (data == nullptr || size == 0 || size > static_cast<uint64_t>(std::numeric_limits<GLsizeiptr>::max()))
        return false;
    for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) {
    }
    gl.glCreateBuffers(1, &buffer);
    if (buffer == 0) return false;
    if (wrap) {
        gl.glBindBuffer(kClientMemoryBufferTarget, buffer);
        gl.glBufferData(kClientMemoryBufferTarget, static_cast<GLsizeiptr>(size), data, GL_STATIC_DRAW);
        gl.glBindBuffer(kClientMemoryBufferTarget, 0);
    } else {
        gl.glNamedBufferData(buffer, static_cast<GLsizeiptr>(size), data, GL_STATIC_DRAW);
    }
    if (gl.glGetError() != GL_NO_ERROR) {
        gl.glDeleteBuffers(1, &buffer);
        buffer = 0;
        return false;
    }
    return true;
}

bool OpenGLContext::WrapClientMemory(GLuint& buffer, uint64_t& capacity, const void* data, uint64_t size) {
    if (!Current()) return false;
    DeleteBufferSafe(buffer);
    capacity = 0;
    if (!WrapsClientMemory() || !CreateBufferOver(window_.Procs(), buffer, data, size, true)) return false;
    capacity = size;
    return true;
}

}  // namespace vesk_uv::render
