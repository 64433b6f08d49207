#pragma once
// The process-wide owner of the GPU compute backends and the one place that
// answers "which GPU backend, if any, do we use now". A null active backend
// means: take the CPU path.
//
// Each backend is created at most once per process, on the first query that
// needs it, and kept until exit. Harnesses and tests may install a backend
// they own with SetBackendOverride; it then takes precedence over the mode
// rule.

#include <memory>
#include <mutex>
#include <string_view>

#include "core/base/software_renderer.h"
#include "core/compute/uv_compute.h"

namespace vesk_uv::compute {

enum ComputeBackendMode : int32_t {
    kComputeBackendModeAuto = 0,
    kComputeBackendModeCuda = 1,
    kComputeBackendModeOpenGL = 2,
};

// Factories of the two backend technologies. Each returns a backend even
// when the technology is unusable; that shows as IsAvailable() false.
std::unique_ptr<IUVComputeBackend> CreateCudaComputeBackend();
std::unique_ptr<IUVComputeBackend> CreateOpenGLComputeBackend();

// Mode named by a PLYRA_COMPUTE_BACKEND value (compared after lower-casing).
ComputeBackendMode ParseComputeBackendMode(const char* value);

// A software driver (core/base/software_renderer.h) offers OpenGL 4.5
// compute on machines without a GPU, but runs the solves many times slower
// than the CPU solvers would.
using vesk_uv::IsSoftwareGlRenderer;

class ComputeBackendManager {
public:
    static ComputeBackendManager& Instance();

    void SetMode(ComputeBackendMode mode);
    ComputeBackendMode GetMode() const;
    IUVComputeBackend* GetBackend(ComputeBackendKind kind);
    IUVComputeBackend* GetActiveBackend();
    ComputeBackendKind GetActiveKind();
    const char* GetActiveBackendName();
    bool IsGpuReady();
    bool IsCudaAvailable();
    bool IsOpenGLAvailable();
    // The OpenGL backend exists and is available but runs on the CPU; the
    // automatic choice then takes the CPU solvers.
    bool IsOpenGLSoftware();

    // Installs a backend owned by the caller (null removes it). While set,
    // it is the active backend whatever the mode. The caller keeps it alive
    // until it removes it again.
    void SetBackendOverride(IUVComputeBackend* backend);

    ComputeBackendManager(const ComputeBackendManager&) = delete;
    ComputeBackendManager& operator=(const ComputeBackendManager&) = delete;

private:
    ComputeBackendManager();
    ~ComputeBackendManager();
    void EnsureCuda();
    void EnsureOpenGL();
    IUVComputeBackend* ChooseLocked();

    mutable std::mutex mutex;
    ComputeBackendMode mode = kComputeBackendModeAuto;
    bool cudaTried = false;
    bool openGLTried = false;
    bool openGLSoftware = false;
    bool softwareSkipLogged = false;
    std::unique_ptr<IUVComputeBackend> cudaBackend;
    std::unique_ptr<IUVComputeBackend> openGLBackend;
    IUVComputeBackend* overrideBackend = nullptr;
};

}  // namespace vesk_uv::compute
