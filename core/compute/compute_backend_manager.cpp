/*
 * Chooses the GPU backend the solvers run on, or null for the CPU, and creates each backend when a
 * query first needs it. Public methods take the mutex, then use ChooseLocked or the Ensure
 * helpers, which expect it held; the mutex is not recursive, so these must not call a public
 * method. The kind, name and readiness queries build on GetActiveBackend and use its pointer after
 * the lock is released, so a backend has to outlive such use.
 */
#include "core/compute/compute_backend_manager.h"

#include <cctype>
#include <string>

#include "core/compute/gl_compute_context.h"
#include "diag/crash_logger.h"
#include "platform/platform_io.h"

namespace vesk_uv::compute {

// Null, empty and unknown text, a misspelt name included, all give Auto without a message.
ComputeBackendMode ParseComputeBackendMode(const char* value) {
    if (value == nullptr || value[0] == '\0') return kComputeBackendModeAuto;
    std::string s(value);
    // The inner cast is needed because tolower is undefined for negative values other than EOF,
    // which a signed char can hold.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s == "cuda" || s == "forcecuda" || s == "force_cuda") return kComputeBackendModeCuda;
    if (s == "gl" || s == "opengl" || s == "forceopengl" || s == "force_opengl")
        return kComputeBackendModeOpenGL;
    return kComputeBackendModeAuto;
}

ComputeBackendManager& ComputeBackendManager::Instance() {
    static ComputeBackendManager s_instance;
    return s_instance;
}

// The variable is read once, when Instance is first called; after that only SetMode changes the
// mode.
ComputeBackendManager::ComputeBackendManager() {
    mode = ParseComputeBackendMode(plyra::platform::GetEnv("PLYRA_COMPUTE_BACKEND"));
}

ComputeBackendManager::~ComputeBackendManager() {
    openGLBackend.reset();
    cudaBackend.reset();
}

void ComputeBackendManager::SetMode(ComputeBackendMode m) {
    std::lock_guard<std::mutex> lock(mutex);
    mode = m;
}

ComputeBackendMode ComputeBackendManager::GetMode() const {
    std::lock_guard<std::mutex> lock(mutex);
    return mode;
}

// The flag, not the pointer, records the attempt, so a factory that gave null or an unusable
// backend is not asked again.
void ComputeBackendManager::EnsureCuda() {
    if (cudaTried) return;
    cudaTried = true;
    cudaBackend = CreateCudaComputeBackend();
}

void ComputeBackendManager::EnsureOpenGL() {
    if (openGLTried) return;
    openGLTried = true;
    openGLBackend = CreateOpenGLComputeBackend();
    // The renderer name is looked at only once the backend reports itself available, and the
    // verdict is kept for later choices.
    openGLSoftware = openGLBackend && openGLBackend->IsAvailable() &&
                     IsSoftwareGlRenderer(gl::GLComputeContext::Instance().renderer);
}

// An installed override that is unavailable gives null and does not fall through to the mode. A
// mode that names a technology does not try the other: with CUDA asked for but unusable the answer
// is null even where OpenGL would work. Auto tries CUDA first and creates the OpenGL backend only
// when that fails.
IUVComputeBackend* ComputeBackendManager::ChooseLocked() {
    if (overrideBackend != nullptr) return overrideBackend->IsAvailable() ? overrideBackend : nullptr;
    if (mode == kComputeBackendModeCuda) {
        EnsureCuda();
        return (cudaBackend && cudaBackend->IsAvailable()) ? cudaBackend.get() : nullptr;
    }
    if (mode == kComputeBackendModeOpenGL) {
        EnsureOpenGL();
        return (openGLBackend && openGLBackend->IsAvailable()) ? openGLBackend.get() : nullptr;
    }
    EnsureCuda();
    if (cudaBackend && cudaBackend->IsAvailable()) return cudaBackend.get();
    EnsureOpenGL();
    // A software driver is no accelerator: asked for by name it is used,
    // chosen automatically it would make every large solve minutes long.
    if (openGLSoftware) {
        // Choices are made again and again, so the message is logged once per process; the mutex
        // guards this flag too.
        if (!softwareSkipLogged)
            diag::CrashLogger::Log(diag::LogLevel::Info, "GLCOMP",
                                   "'%s' rasterises on the CPU: the automatic choice uses the CPU solvers "
                                   "(PLYRA_COMPUTE_BACKEND=opengl uses it)",
                                   gl::GLComputeContext::Instance().renderer.c_str());
        softwareSkipLogged = true;
        return nullptr;
    }
    return (openGLBackend && openGLBackend->IsAvailable()) ? openGLBackend.get() : nullptr;
}

// Looks past the mode, the override and the software check: a software OpenGL driver is returned
// here although Auto refuses it.
IUVComputeBackend* ComputeBackendManager::GetBackend(ComputeBackendKind kind) {
    std::lock_guard<std::mutex> lock(mutex);
    if (kind == kComputeBackendCuda) {
        EnsureCuda();
        return (cudaBackend && cudaBackend->IsAvailable()) ? cudaBackend.get() : nullptr;
    }
    if (kind == kComputeBackendOpenGL) {
        EnsureOpenGL();
        return (openGLBackend && openGLBackend->IsAvailable()) ? openGLBackend.get() : nullptr;
    }
    return nullptr;
}

IUVComputeBackend* ComputeBackendManager::GetActiveBackend() {
    std::lock_guard<std::mutex> lock(mutex);
    return ChooseLocked();
}

ComputeBackendKind ComputeBackendManager::GetActiveKind() {
    IUVComputeBackend* b = GetActiveBackend();
    return b ? b->GetKind() : kComputeBackendNone;
}

const char* ComputeBackendManager::GetActiveBackendName() {
    IUVComputeBackend* b = GetActiveBackend();
    return b ? b->GetName() : "CPU Fallback";
}

bool ComputeBackendManager::IsGpuReady() {
    IUVComputeBackend* b = GetActiveBackend();
    return b != nullptr && b->IsAvailable();
}

// Tells what the machine offers, not what is chosen; the first call may create the backend even
// when the mode names the other one.
bool ComputeBackendManager::IsCudaAvailable() {
    std::lock_guard<std::mutex> lock(mutex);
    EnsureCuda();
    return cudaBackend && cudaBackend->IsAvailable();
}

bool ComputeBackendManager::IsOpenGLAvailable() {
    std::lock_guard<std::mutex> lock(mutex);
    EnsureOpenGL();
    return openGLBackend && openGLBackend->IsAvailable();
}

bool ComputeBackendManager::IsOpenGLSoftware() {
    std::lock_guard<std::mutex> lock(mutex);
    EnsureOpenGL();
    return openGLSoftware;
}

// Affects later choices only: a pointer already handed out by GetActiveBackend stays with whoever
// holds it.
void ComputeBackendManager::SetBackendOverride(IUVComputeBackend* backend) {
    std::lock_guard<std::mutex> lock(mutex);
    overrideBackend = backend;
}

}  // namespace vesk_uv::compute
