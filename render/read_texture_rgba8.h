#pragma once
// A texture's RGBA8 pixels read back to the CPU, rows bottom up as GL keeps
// them: what tests and benches compare images by.

#include <cstdint>
#include <vector>

#include "render/gl_render_procs.h"

namespace vesk_uv::render {

// Level 0 of `texture` (width x height, tightly packed, 4 bytes a pixel),
// through a framebuffer made for the read; the read framebuffer binding is
// left at 0. Waits for the GL work that writes the texture.
std::vector<uint8_t> ReadTextureRGBA8(const gl::GlRenderProcs& gl, GLuint texture, int width, int height);

}  // namespace vesk_uv::render
