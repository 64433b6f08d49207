#pragma once
// The OpenGL compute backend: reports the compute context's availability,
// name, device identity and free video memory, and creates sessions.

#include <memory>
#include <string>

#include "core/compute/uv_compute.h"

namespace vesk_uv::compute {

class OpenGLComputeBackend final : public IUVComputeBackend {
public:
    // Starts the compute context when it does not exist yet.
    OpenGLComputeBackend();

    ComputeBackendKind GetKind() const override { return kComputeBackendOpenGL; }
    // Composed once: the text stays valid and unchanged for the backend's
    // life, so threads asking at once never see it rewritten.
    const char* GetName() const override { return name.c_str(); }
    bool IsAvailable() const override;
    uint64_t GetFreeVramBytes() const override;
    bool GetDeviceLuid(uint8_t* luid, uint32_t* nodeMask) const override;
    bool SelectDeviceByLuid(const uint8_t* luid, int32_t* outIndex) override;
    std::unique_ptr<IUVComputeSession> CreateSession() override;

private:
    std::string name;
};

}  // namespace vesk_uv::compute
