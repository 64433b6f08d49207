#pragma once
// The CUDA compute backend: a thin adapter that forwards every session
// operation to the export of the same name in the GPU library bound by
// SlimCudaRuntime. All state is the runtime's.

#include <memory>

#include "core/compute/slim_cuda_runtime.h"
#include "core/compute/uv_compute.h"

namespace vesk_uv::compute {

// Routes the GPU library's CUDA errors into the crash log.
void CudaErrorBridgeCallback(int32_t cudaError, const char* errorName, const char* sourceFile, int32_t line,
                             const char* expression, uint64_t freeVramBytes, uint64_t totalVramBytes);

class CudaComputeBackend final : public IUVComputeBackend {
public:
    // Registers the error bridge, fills the crash log's CUDA record and logs
    // one line about the binding.
    explicit CudaComputeBackend(const SlimCudaRuntime& runtime = SlimCudaRuntime::Instance());

    ComputeBackendKind GetKind() const override { return kComputeBackendCuda; }
    const char* GetName() const override { return "NVIDIA CUDA"; }
    bool IsAvailable() const override;
    uint64_t GetFreeVramBytes() const override;
    bool GetDeviceLuid(uint8_t* luid, uint32_t* nodeMask) const override;
    bool SelectDeviceByLuid(const uint8_t* luid, int32_t* outIndex) override;
    std::unique_ptr<IUVComputeSession> CreateSession() override;

private:
    const SlimCudaRuntime& rt;
};

}  // namespace vesk_uv::compute
