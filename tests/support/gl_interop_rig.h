#pragma once
// A headless OpenGL rig for tests in which GPU compute writes into the 2D
// renderer's UV buffer: a rendering context made after the compute context
// (so that both are in one share group), and the renderer's UV view drawn
// and read back as pixels. Header-only and free of any test framework; the
// test links the render and compute libraries.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The render side's GL header first: the compute side's adds to it.
#include "render/opengl_context.h"
#include "render/gl2d/opengl_renderer_2d.h"
//
#include "core/compute/gl_compute_context.h"
#include "core/selection/camera2d.h"

namespace plyra::test {

struct GlInteropRig {
    vesk_uv::render::OpenGLContext ctx;

    // Empty when the rig can run here, else why not (a reason to skip).
    static std::string Unavailable() {
        if (!vesk_uv::compute::gl::GLComputeContext::Instance().initialized) return "no OpenGL compute context";
        return {};
    }
    // Makes the rendering context and begins its frame; false with *error
    // when it cannot be made or does not share objects with compute.
    bool Start(std::string* error) {
        if (!ctx.Init(nullptr, 8, 8)) {
            *error = ctx.GetLastInitError();
            return false;
        }
        if (!ctx.SharesObjectsWithCompute()) {
            *error = "the rendering context does not share objects with the compute context";
            return false;
        }
        ctx.BeginFrame();
        return true;
    }
};

// The renderer's UV view, `size` pixels square, UV 0..1 filling it, read
// back as RGBA rows from the bottom; empty when it could not be drawn.
inline std::vector<uint8_t> DrawUVView(vesk_uv::render::OpenGLRenderer2D& r, int size = 100) {
    Camera2D cam;
    cam.pan = ImVec2(0, 0);
    cam.zoom = float(size);
    std::vector<uint8_t> img;
    if (!r.EnsureRenderTarget(size, size)) return img;
    r.Render2D(cam, size, size, vesk_uv::render::kUVOverlayShaded, false, false, false, false, false, false, 0, 2048,
               0, 0, 0, 0, 0, 0, nullptr, 1);
    if (!r.ReadColorTarget(img)) img.clear();
    return img;
}

inline int AlphaAt(const std::vector<uint8_t>& img, int width, int x, int y) {
    return img[(size_t(y) * size_t(width) + size_t(x)) * 4 + 3];
}

// Pixels the UV view covers (alpha above zero).
inline size_t CoveredPixels(const std::vector<uint8_t>& img) {
    size_t n = 0;
    for (size_t i = 3; i < img.size(); i += 4) n += img[i] > 0 ? 1 : 0;
    return n;
}

}  // namespace plyra::test
