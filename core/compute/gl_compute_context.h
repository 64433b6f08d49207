#pragma once
// The process-wide OpenGL 4.5 core context of the compute backend, with its
// entry points, the device capabilities and the rule by which any thread
// makes it current (ScopedCurrent).
//
// The context has no window: headless it lives on Mesa's surfaceless EGL
// display; when the creating thread already has an EGL context current (the
// application window), it is created on that display and shares objects
// with it, so the renderer sees the buffers compute writes.

#include <GL/gl.h>
#include <GL/glext.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/platform_gl.h"

namespace vesk_uv::compute::gl {

// X(type, name, required)
#define PLYRA_GL_PROCS(X)                                                    \
    X(decltype(&::glGetError), glGetError, true)                                   \
    X(decltype(&::glGetIntegerv), glGetIntegerv, true)                             \
    X(PFNGLGETINTEGERI_VPROC, glGetIntegeri_v, false)                        \
    X(decltype(&::glGetString), glGetString, true)                                 \
    X(PFNGLGETSTRINGIPROC, glGetStringi, false)                              \
    X(decltype(&::glFinish), glFinish, true)                                       \
    X(decltype(&::glFlush), glFlush, true)                                         \
    X(PFNGLMEMORYBARRIERPROC, glMemoryBarrier, true)                         \
    X(PFNGLCREATEBUFFERSPROC, glCreateBuffers, true)                         \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers, true)                         \
    X(PFNGLISBUFFERPROC, glIsBuffer, false)                                  \
    X(PFNGLNAMEDBUFFERDATAPROC, glNamedBufferData, true)                     \
    X(PFNGLNAMEDBUFFERSTORAGEPROC, glNamedBufferStorage, true)               \
    X(PFNGLNAMEDBUFFERSUBDATAPROC, glNamedBufferSubData, true)               \
    X(PFNGLGETNAMEDBUFFERSUBDATAPROC, glGetNamedBufferSubData, true)         \
    X(PFNGLCOPYNAMEDBUFFERSUBDATAPROC, glCopyNamedBufferSubData, true)       \
    X(PFNGLCLEARNAMEDBUFFERDATAPROC, glClearNamedBufferData, true)           \
    X(PFNGLMAPNAMEDBUFFERRANGEPROC, glMapNamedBufferRange, true)             \
    X(PFNGLFLUSHMAPPEDNAMEDBUFFERRANGEPROC, glFlushMappedNamedBufferRange, true) \
    X(PFNGLUNMAPNAMEDBUFFERPROC, glUnmapNamedBuffer, true)                   \
    X(PFNGLBINDBUFFERBASEPROC, glBindBufferBase, true)                       \
    X(PFNGLBINDBUFFERRANGEPROC, glBindBufferRange, false)                    \
    X(PFNGLCREATESHADERPROC, glCreateShader, true)                           \
    X(PFNGLSHADERSOURCEPROC, glShaderSource, true)                           \
    X(PFNGLCOMPILESHADERPROC, glCompileShader, true)                         \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv, true)                             \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog, true)                   \
    X(PFNGLDELETESHADERPROC, glDeleteShader, true)                           \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram, true)                         \
    X(PFNGLATTACHSHADERPROC, glAttachShader, true)                           \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram, true)                             \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv, true)                           \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog, true)                 \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram, true)                         \
    X(PFNGLUSEPROGRAMPROC, glUseProgram, true)                               \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation, true)               \
    X(PFNGLPROGRAMUNIFORM1IPROC, glProgramUniform1i, true)                   \
    X(PFNGLPROGRAMUNIFORM1UIPROC, glProgramUniform1ui, true)                 \
    X(PFNGLPROGRAMUNIFORM1FPROC, glProgramUniform1f, true)                   \
    X(PFNGLPROGRAMUNIFORM1DPROC, glProgramUniform1d, true)                   \
    X(PFNGLPROGRAMUNIFORM2IPROC, glProgramUniform2i, false)                  \
    X(PFNGLPROGRAMUNIFORM2UIPROC, glProgramUniform2ui, false)                \
    X(PFNGLPROGRAMUNIFORM3UIPROC, glProgramUniform3ui, false)                \
    X(PFNGLPROGRAMUNIFORM4UIPROC, glProgramUniform4ui, false)                \
    X(PFNGLDISPATCHCOMPUTEPROC, glDispatchCompute, true)                     \
    X(PFNGLFENCESYNCPROC, glFenceSync, true)                                 \
    X(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync, true)                       \
    X(PFNGLDELETESYNCPROC, glDeleteSync, true)                               \
    X(PFNGLGETUNSIGNEDBYTEVEXTPROC, glGetUnsignedBytevEXT, false)            \
    X(PFNGLCREATEMEMORYOBJECTSEXTPROC, glCreateMemoryObjectsEXT, false)      \
    X(PFNGLDELETEMEMORYOBJECTSEXTPROC, glDeleteMemoryObjectsEXT, false)      \
    X(PFNGLIMPORTMEMORYWIN32HANDLEEXTPROC, glImportMemoryWin32HandleEXT, false) \
    X(PFNGLNAMEDBUFFERSTORAGEMEMEXTPROC, glNamedBufferStorageMemEXT, false)  \
    X(PFNGLGENSEMAPHORESEXTPROC, glGenSemaphoresEXT, false)                  \
    X(PFNGLDELETESEMAPHORESEXTPROC, glDeleteSemaphoresEXT, false)            \
    X(PFNGLIMPORTSEMAPHOREWIN32HANDLEEXTPROC, glImportSemaphoreWin32HandleEXT, false) \
    X(PFNGLWAITSEMAPHOREEXTPROC, glWaitSemaphoreEXT, false)                  \
    X(PFNGLSIGNALSEMAPHOREEXTPROC, glSignalSemaphoreEXT, false)

struct GlProcs {
#define PLYRA_GL_PROC_MEMBER(type, name, required) type name = nullptr;
    PLYRA_GL_PROCS(PLYRA_GL_PROC_MEMBER)
#undef PLYRA_GL_PROC_MEMBER
};

class GLComputeContext {
public:
    static GLComputeContext& Instance();

    bool Initialize();
    bool LoadGlProcs();
    void QueryCaps();
    void* LookupProc(const char* name) const;
    bool HasExtension(const char* name) const;
    bool MatchesDeviceLuid(const uint8_t* luid) const;
    uint64_t QueryFreeVramBytes();
    bool MakeInternalCurrent();
    bool ClearInternalCurrent();
    static bool IsAnyContextCurrent();
    bool IsInternalContextCurrent() const;
    // The EGL context handle of the compute context, or null before it was
    // created or after a failed start. Never creates the singleton.
    static void* GetInternalNativeContextIfInitialized();
    void Shutdown();

    // Makes the compute context usable on the calling thread for the life of
    // the scope. Every scope takes the context mutex, also on a thread whose
    // own (sharing) context is current and is used as it is: programs,
    // uniforms and the shader cache are shared between the two contexts, so
    // their use must be serialised too. Nested scopes on one thread make the
    // internal context current once.
    class ScopedCurrent {
    public:
        explicit ScopedCurrent(GLComputeContext& ctx);
        ~ScopedCurrent();
        ScopedCurrent(const ScopedCurrent&) = delete;
        ScopedCurrent& operator=(const ScopedCurrent&) = delete;
        bool ok() const { return ok_; }
        bool foreign() const { return foreign_; }

    private:
        GLComputeContext& ctx_;
        bool ok_ = false;
        bool foreign_ = false;
        bool locked_ = false;
        bool madeCurrent_ = false;
    };

    plyra::platform::GlContextRecord native;
    GlProcs procs;
    int32_t majorVersion = 0;
    int32_t minorVersion = 0;
    int32_t maxComputeSharedMemory = 0;
    int32_t maxComputeWorkGroupInvocations = 0;
    int32_t maxComputeWorkGroupCount[3] = {0, 0, 0};
    int32_t maxShaderStorageBindings = 0;
    int64_t maxShaderStorageBlockSize = 0;
    bool hasFp64 = false;
    bool hasMemoryObjectInterop = false;
    bool hasSemaphoreInterop = false;
    bool hasDeviceLuid = false;
    bool hasNvxMemoryInfo = false;
    bool hasAtiMemoryInfo = false;
    uint8_t deviceLuid[8] = {};
    uint32_t deviceNodeMask = 0;
    std::string vendor;
    std::string renderer;
    std::string version;
    bool initialized = false;
    std::string lastError;
    std::recursive_mutex mutex;

    GLComputeContext(const GLComputeContext&) = delete;
    GLComputeContext& operator=(const GLComputeContext&) = delete;

private:
    GLComputeContext();
    ~GLComputeContext();
};

}  // namespace vesk_uv::compute::gl
