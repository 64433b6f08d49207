#pragma once
// A GUI context drawn by the real OpenGL backend into a headless surface,
// for tests that read back what a frame puts on screen.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "render/opengl_context.h"

namespace plyra_test {

class GuiGLSurface {
public:
    GuiGLSurface(int width, int height) : w_(width), h_(height) {
        ImGui::CreateContext();
        vesk_uv::render::RegisterOpenGLImGuiBridge();
        gl_ = std::make_unique<vesk_uv::render::OpenGLContext>();
        ok_ = gl_->Init(nullptr, w_, h_) && gl_->InitImGuiBackend(nullptr) && gl_->CreateImGuiDeviceObjects();
    }
    ~GuiGLSurface() {
        gl_->ShutdownImGuiBackend();
        gl_->Cleanup();
        gl_.reset();
        ImGui::DestroyContext();
    }
    GuiGLSurface(const GuiGLSurface&) = delete;
    GuiGLSurface& operator=(const GuiGLSurface&) = delete;

    bool Ok() const { return ok_; }
    vesk_uv::render::OpenGLContext& Gl() { return *gl_; }

    // Draws `data` over `clear` and reads the surface back as RGBA, bottom
    // row first (as OpenGL reads it).
    std::vector<uint8_t> Present(ImDrawData* data, const float clear[4]) {
        EXPECT_TRUE(gl_->BeginFrame());
        EXPECT_TRUE(gl_->EndFrameAndPresent(data, clear, true));
        std::vector<uint8_t> rgba(static_cast<size_t>(w_) * h_ * 4);
        gl_->Window().Procs().glReadPixels(0, 0, w_, h_, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }

private:
    int w_, h_;
    std::unique_ptr<vesk_uv::render::OpenGLContext> gl_;
    bool ok_ = false;
};

}  // namespace plyra_test
