/*
 * Reads a texture back by attaching it to a temporary framebuffer, since glReadPixels takes its
 * pixels from the bound read framebuffer.
 */
#include "render/read_texture_rgba8.h"

namespace vesk_uv::render {

std::vector<uint8_t> ReadTextureRGBA8(const gl::GlRenderProcs& gl, GLuint texture, int width, int height) {
    // Widening to size_t before multiplying keeps large images from overflowing int.
    std::vector<uint8_t> px(size_t(width) * size_t(height) * 4);
    GLuint fbo = 0;
    gl.glCreateFramebuffers(1, &fbo);
    gl.glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, texture, 0);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.glDeleteFramebuffers(1, &fbo);
    return px;
}

}  // namespace vesk_uv::render
