// Direct3D 12 does not exist on this platform. Its renderer keeps the slot
// of the interface: every Init fails with a clear text, so mode 1 and the
// automatic mode fall back to OpenGL by the try-the-other-once rule.
#include <string>

#include "render/renderer.h"
#include "render/renderer_2d.h"
#include "render/renderer_3d.h"

namespace vesk_uv::render {

namespace {

class D3D12Renderer final : public IRenderer {
public:
    ~D3D12Renderer() override { Cleanup(); }
    RendererBackendKind GetBackendKind() const override { return kRendererKindD3D12; }
    const char* GetBackendName() const override { return "DirectX 12"; }
    const std::string& GetLastInitError() const override { return error_; }
    bool Init(void*, int, int) override {
        Cleanup();
        error_ = "Direct3D 12 is not available on this platform";
        return false;
    }
    void Cleanup() override {}
    bool ResizeSwapChain(int, int) override { return false; }
    void WaitForGpuIdle() override {}
    bool BeginFrame() override { return false; }
    bool EndFrameAndPresent(ImDrawData*, const float*, bool) override { return false; }
    void PresentSwapChainOnly(bool) override {}
    bool InitImGuiBackend(void*) override { return false; }
    void ShutdownImGuiBackend() override {}
    void ImGuiNewFrame() override {}
    void InvalidateImGuiDeviceObjects() override {}
    bool CreateImGuiDeviceObjects() override { return false; }
    void GetRenderTargetImGuiUVs(float& u0, float& v0, float& u1, float& v1) const override {
        u0 = 0.0f;
        v0 = 0.0f;
        u1 = 1.0f;
        v1 = 1.0f;
    }
    std::unique_ptr<IRenderer3D> CreateRenderer3D() override { return nullptr; }
    std::unique_ptr<IRenderer2D> CreateRenderer2D() override { return nullptr; }

private:
    std::string error_;
};

}  // namespace

std::unique_ptr<IRenderer> CreateD3D12Renderer() { return std::make_unique<D3D12Renderer>(); }

}  // namespace vesk_uv::render
