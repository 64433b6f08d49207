/*
 * Creates the compute context on first use, loads its entry points, records what the device can do
 * and lends the context to threads through scopes. Instance() runs the constructor, which calls
 * Initialize(): it remembers the caller's context, makes the new one current, loads, queries, puts
 * the caller's back and then checks the minimums. Later GL work goes through ScopedCurrent, which
 * holds the context mutex and counts nesting per thread. The native handle is also kept in an
 * atomic, so it can be read without the mutex or the singleton.
 */
#include "core/compute/gl_compute_context.h"

#include "platform/platform_gl.h"

#include <cstdio>
#include <cstring>

namespace vesk_uv::compute::gl {

namespace {

std::atomic<void*> g_internal_native_ctx{nullptr};
// Counts open scopes on this thread that use the internal context; scopes on a foreign context
// leave it unchanged.
thread_local int g_scoped_internal_depth = 0;

std::string GetStr(const GlProcs& p, GLenum name) {
    const GLubyte* s = p.glGetString ? p.glGetString(name) : nullptr;
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

}  // namespace

GLComputeContext& GLComputeContext::Instance() {
    // The first call decides the share group, because Initialize() looks at the context current on
    // that thread. Concurrent first callers wait for the construction to end.
    static GLComputeContext inst;
    return inst;
}

// A failed start leaves `initialized` false and the reason in `lastError`; later Instance() calls
// do not try again.
GLComputeContext::GLComputeContext() { initialized = Initialize(); }

GLComputeContext::~GLComputeContext() { Shutdown(); }

void* GLComputeContext::LookupProc(const char* name) const { return plyra::platform::GetGlProcAddress(name); }

bool GLComputeContext::LoadGlProcs() {
    bool ok = true;
// A missing required entry clears `ok` but the loading goes on, so optional pointers are filled in
// either way. Missing optional ones stay null and have to be tested before use.
#define PLYRA_GL_PROC_LOAD(type, name, required)                         \
    procs.name = reinterpret_cast<type>(LookupProc(#name));               \
    if ((required) && procs.name == nullptr) ok = false;
    PLYRA_GL_PROCS(PLYRA_GL_PROC_LOAD)
#undef PLYRA_GL_PROC_LOAD
    return ok;
}

// Needs a current context. A core profile has no single extension string, so the names are fetched
// by index. The whole name is compared: a prefix match would take "GL_EXT_memory_object_win32" for
// "GL_EXT_memory_object".
bool GLComputeContext::HasExtension(const char* name) const {
    if (name == nullptr || procs.glGetIntegerv == nullptr || procs.glGetStringi == nullptr) return false;
    GLint n = 0;
    procs.glGetIntegerv(GL_NUM_EXTENSIONS, &n);
    for (GLint i = 0; i < n; ++i) {
        const GLubyte* e = procs.glGetStringi(GL_EXTENSIONS, GLuint(i));
        if (e != nullptr && std::strcmp(reinterpret_cast<const char*>(e), name) == 0) return true;
    }
    return false;
}

void GLComputeContext::QueryCaps() {
    const GlProcs& p = procs;
    if (p.glGetIntegerv == nullptr || p.glGetString == nullptr) return;
    // Drops errors recorded earlier, so that they are not mistaken for a failed LUID query below.
    while (p.glGetError() != GL_NO_ERROR) {
    }
    p.glGetIntegerv(GL_MAJOR_VERSION, &majorVersion);
    p.glGetIntegerv(GL_MINOR_VERSION, &minorVersion);
    p.glGetIntegerv(GL_MAX_COMPUTE_SHARED_MEMORY_SIZE, &maxComputeSharedMemory);
    p.glGetIntegerv(GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, &maxComputeWorkGroupInvocations);
    p.glGetIntegerv(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, &maxShaderStorageBindings);
    if (p.glGetIntegeri_v != nullptr) {
        for (GLuint i = 0; i < 3; ++i) {
            maxComputeWorkGroupCount[i] = 0;
            p.glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, i, &maxComputeWorkGroupCount[i]);
        }
    }
    // The largest storage block a shader may bind; buffers beyond it cannot
    // be used whole, so uploads check against it.
    GLint blockSize = 0;
    p.glGetIntegerv(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &blockSize);
    maxShaderStorageBlockSize = blockSize > 0 ? int64_t(uint32_t(blockSize)) : 0;
    vendor = GetStr(p, GL_VENDOR);
    renderer = GetStr(p, GL_RENDERER);
    version = GetStr(p, GL_VERSION);
    // Version 4.0 made double precision part of the core, so 4.5 gives 45 and needs no extension
    // lookup.
    if (majorVersion * 10 + minorVersion >= 40)
        hasFp64 = true;
    else
        hasFp64 = HasExtension("GL_ARB_gpu_shader_fp64");
    hasNvxMemoryInfo = HasExtension("GL_NVX_gpu_memory_info");
    hasAtiMemoryInfo = HasExtension("GL_ATI_meminfo");
    // The extension names alone are not enough: these entry points are optional in the loader and
    // may be null, so both are required before interop is reported.
    hasMemoryObjectInterop = HasExtension("GL_EXT_memory_object") && HasExtension("GL_EXT_memory_object_win32") &&
                             p.glCreateMemoryObjectsEXT && p.glDeleteMemoryObjectsEXT &&
                             p.glImportMemoryWin32HandleEXT && p.glNamedBufferStorageMemEXT;
    hasSemaphoreInterop = HasExtension("GL_EXT_semaphore") && HasExtension("GL_EXT_semaphore_win32") &&
                          p.glGenSemaphoresEXT && p.glDeleteSemaphoresEXT && p.glImportSemaphoreWin32HandleEXT &&
                          p.glWaitSemaphoreEXT && p.glSignalSemaphoreEXT;
    // The LUID query belongs to the Win32 handle extensions; asking for it
    // without them reaches an unwired entry point on some drivers (Mesa's
    // software rasteriser crashes).
    const bool luidDefined = HasExtension("GL_EXT_memory_object_win32") || HasExtension("GL_EXT_semaphore_win32");
    if (HasExtension("GL_EXT_memory_object") && luidDefined && p.glGetUnsignedBytevEXT != nullptr) {
        uint8_t luid[GL_LUID_SIZE_EXT] = {};
        p.glGetUnsignedBytevEXT(GL_DEVICE_LUID_EXT, luid);
        if (p.glGetError() == GL_NO_ERROR) {
            std::memcpy(deviceLuid, luid, sizeof(deviceLuid));
            hasDeviceLuid = true;
            // A failed node mask query leaves the mask 0 but keeps the LUID, which was already
            // accepted.
            GLint mask = 0;
            p.glGetIntegerv(GL_DEVICE_NODE_MASK_EXT, &mask);
            if (p.glGetError() == GL_NO_ERROR) deviceNodeMask = uint32_t(mask);
        }
    }
    // Leaves the error state empty, since later calls judge their own success by glGetError.
    while (p.glGetError() != GL_NO_ERROR) {
    }
}

bool GLComputeContext::Initialize() {
    using namespace plyra::platform;
    // Made while another context is current (the application window's), the
    // compute context lives on that display and shares its objects, and so
    // joins its share group; otherwise it lives on the headless display.
    const GlContextRecord caller = CurrentGlContext();
    // Undoes a start that got as far as creating the context. The caller's context is restored
    // first, while `native` still holds the display, and Shutdown() then destroys the new context
    // and clears the stored handle. The two returns before the creation succeeds have nothing to
    // undo and skip this.
    auto fail = [&](const std::string& text) {
        lastError = text;
        RestoreGlContext(caller, native.display);
        Shutdown();
        return false;
    };
    void* display = caller.context != nullptr ? caller.display : HeadlessGlDisplay();
    if (display == nullptr) {
        lastError = "eglGetPlatformDisplay failed for the surfaceless display";
        return false;
    }
    char err[128] = {};
    if (!CreateCoreGlContext(display, caller.context != nullptr ? &caller : nullptr, &native, err)) {
        lastError = err;
        return false;
    }
    g_internal_native_ctx.store(native.context);
    if (!MakeGlContextCurrent(native)) return fail("eglMakeCurrent failed on OpenGL 4.5 Core context");
    if (!LoadGlProcs()) return fail("Failed to load required OpenGL 4.5 Compute entry points");
    QueryCaps();
    // The checks below need only the recorded values, so the caller gets its own context back
    // before them.
    RestoreGlContext(caller, native.display);
    if (majorVersion * 10 + minorVersion < 45) {
        char buf[128];
        std::snprintf(buf, sizeof(buf), "OpenGL %d.%d found, but 4.5+ is required", majorVersion, minorVersion);
        return fail(buf);
    }
    if (maxComputeSharedMemory < 32768) return fail("OpenGL device reports < 32 KB compute shared memory");
    if (!hasFp64) return fail("OpenGL device lacks required FP64 compute shader support");
    // The renderer asks the registry whether its buffers are visible here.
    PublishComputeGlContext(native);
    return true;
}

// The handle and the registry entry are withdrawn before the context is destroyed, so that lookups
// stop finding it first. The registry is cleared only if it holds this very context.
void GLComputeContext::Shutdown() {
    g_internal_native_ctx.store(nullptr);
    if (native.context != nullptr && plyra::platform::PublishedComputeGlContext().context == native.context)
        plyra::platform::PublishComputeGlContext({});
    plyra::platform::DestroyGlContext(&native);
}

// `luid` must point to at least 8 bytes. False also when the device reported no LUID.
bool GLComputeContext::MatchesDeviceLuid(const uint8_t* luid) const {
    return initialized && hasDeviceLuid && luid != nullptr && std::memcmp(luid, deviceLuid, 8) == 0;
}

bool GLComputeContext::MakeInternalCurrent() {
    return native.context != nullptr && plyra::platform::MakeGlContextCurrent(native);
}

bool GLComputeContext::ClearInternalCurrent() {
    // The empty record means no context, so the thread ends with none current.
    return plyra::platform::RestoreGlContext({}, native.display);
}

bool GLComputeContext::IsAnyContextCurrent() { return plyra::platform::CurrentGlContextHandle() != nullptr; }

bool GLComputeContext::IsInternalContextCurrent() const {
    return native.context != nullptr && plyra::platform::CurrentGlContextHandle() == native.context;
}

void* GLComputeContext::GetInternalNativeContextIfInitialized() { return g_internal_native_ctx.load(); }

// Returns 0 when the amount is unknown. Both extensions report KiB, and the value is widened
// before multiplying: 8388608 KiB times 1024 is 8589934592 bytes, too large for 32 bits.
uint64_t GLComputeContext::QueryFreeVramBytes() {
    if (!initialized) return 0;
    ScopedCurrent scope(*this);
    if (!scope.ok() || procs.glGetIntegerv == nullptr) return 0;
    if (hasNvxMemoryInfo) {
        GLint kib = 0;
        procs.glGetIntegerv(GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX, &kib);
        if (kib > 0) return uint64_t(kib) * 1024u;
    }
    if (hasAtiMemoryInfo) {
        GLint v[4] = {0, 0, 0, 0};
        procs.glGetIntegerv(GL_VBO_FREE_MEMORY_ATI, v);
        if (v[0] > 0) return uint64_t(v[0]) * 1024u;
    }
    return 0;
}

GLComputeContext::ScopedCurrent::ScopedCurrent(GLComputeContext& ctx) : ctx_(ctx) {
    if (!ctx_.initialized) return;
    // Locked before the context is touched, because a context can be current on only one thread at
    // a time. The mutex is recursive, so nested scopes on one thread do not block themselves.
    ctx_.mutex.lock();
    locked_ = true;
    const void* current = plyra::platform::CurrentGlContextHandle();
    if (current != nullptr && current != ctx_.native.context) {
        ok_ = true;
        foreign_ = true;
        return;
    }
    // On a thread without a context the outer scope makes it current and raises the depth to 1; a
    // nested one finds 1, skips the switch and raises it to 2. On the way out the depth falls to
    // 1, then to 0, where the outer scope releases the context.
    if (g_scoped_internal_depth == 0) {
        if (!ctx_.MakeInternalCurrent()) {
            ctx_.mutex.unlock();
            // Tells the destructor that there is no lock left to give back.
            locked_ = false;
            return;
        }
        madeCurrent_ = true;
    }
    ok_ = true;
    ++g_scoped_internal_depth;
}

GLComputeContext::ScopedCurrent::~ScopedCurrent() {
    if (!locked_) return;
    if (ok_ && !foreign_) {
        --g_scoped_internal_depth;
        // Released before the unlock, so the next thread to get the mutex can make the context
        // current.
        if (g_scoped_internal_depth == 0 && madeCurrent_) ctx_.ClearInternalCurrent();
    }
    ctx_.mutex.unlock();
}

}  // namespace vesk_uv::compute::gl
