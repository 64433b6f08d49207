/*
 * Presents the process-wide compute context as a backend object. Device state stays in the context
 * and is read on each query; only the display name is kept here. Construction succeeds even when
 * the context did not start, so callers must ask IsAvailable before relying on sessions.
 */
#include "core/compute/opengl_compute_backend.h"

#include <cstring>

#include "core/compute/compute_backend_manager.h"
#include "core/compute/gl_compute_context.h"
#include "core/compute/opengl_compute_session.h"
#include "diag/crash_logger.h"

namespace vesk_uv::compute {

using gl::GLComputeContext;

OpenGLComputeBackend::OpenGLComputeBackend() {
    const GLComputeContext& ctx = GLComputeContext::Instance();
    // A context that is down or reports no renderer gets the generic name.
    name = (ctx.initialized && !ctx.renderer.empty()) ? "OpenGL 4.5 Compute (" + ctx.renderer + ")"
                                                      : std::string("OpenGL 4.5+ Compute");
}

// Available means that sessions can be created: solvers that see a ready
// backend take their GPU branch.
bool OpenGLComputeBackend::IsAvailable() const { return GLComputeContext::Instance().initialized; }

uint64_t OpenGLComputeBackend::GetFreeVramBytes() const { return GLComputeContext::Instance().QueryFreeVramBytes(); }

// The luid buffer must hold 8 bytes, while nodeMask is optional. When the result is false, neither
// output is written.
bool OpenGLComputeBackend::GetDeviceLuid(uint8_t* luid, uint32_t* nodeMask) const {
    const GLComputeContext& ctx = GLComputeContext::Instance();
    if (!ctx.initialized || !ctx.hasDeviceLuid || luid == nullptr) return false;
    std::memcpy(luid, ctx.deviceLuid, 8);
    if (nodeMask != nullptr) *nodeMask = ctx.deviceNodeMask;
    return true;
}

// Nothing is switched: this only confirms that the LUID belongs to the device the context already
// runs on, hence the constant index 0.
bool OpenGLComputeBackend::SelectDeviceByLuid(const uint8_t* luid, int32_t* outIndex) {
    const GLComputeContext& ctx = GLComputeContext::Instance();
    if (!ctx.initialized || luid == nullptr) return false;
    if (!ctx.MatchesDeviceLuid(luid)) return false;
    if (outIndex != nullptr) *outIndex = 0;
    return true;
}

std::unique_ptr<IUVComputeSession> OpenGLComputeBackend::CreateSession() {
    return CreateOpenGLComputeSession();
}

// Never returns null. An unavailable context is logged at Info level with its last error, and the
// backend is returned all the same.
std::unique_ptr<IUVComputeBackend> CreateOpenGLComputeBackend() {
    auto backend = std::make_unique<OpenGLComputeBackend>();
    const GLComputeContext& ctx = GLComputeContext::Instance();
    if (ctx.initialized) {
        diag::CrashLogger::Log(diag::LogLevel::Info, "GLCOMP", "OpenGL Compute ready: '%s' (%s, GL %d.%d, fp64=%d)",
                               ctx.renderer.c_str(), ctx.version.c_str(), ctx.majorVersion, ctx.minorVersion,
                               ctx.hasFp64 ? 1 : 0);
    } else {
        diag::CrashLogger::Log(diag::LogLevel::Info, "GLCOMP", "OpenGL Compute unavailable: %s",
                               ctx.lastError.empty() ? "not initialized" : ctx.lastError.c_str());
    }
    return backend;
}

}  // namespace vesk_uv::compute
