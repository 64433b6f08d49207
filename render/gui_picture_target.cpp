/*
 * Makes and frees an RGBA8 texture together with the framebuffer that draws into it. Make starts
 * from Release and records the size only once the framebuffer is complete, so after a failure Fits
 * matches no nonzero size and whatever was created waits for the next Release.
 */
#include "render/gui_picture_target.h"

namespace vesk_uv::render {

bool GuiPictureTarget::Make(const gl::GlRenderProcs& gl, int width, int height, bool nearest) {
    Release(gl);
    gl.glCreateTextures(GL_TEXTURE_2D, 1, &texture_);
    if (texture_ == 0) return false;
    // This storage is immutable: another size needs a new texture name.
    gl.glTextureStorage2D(texture_, 1, GL_RGBA8, width, height);
    if (nearest) {
        gl.glTextureParameteri(texture_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTextureParameteri(texture_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    gl.glCreateFramebuffers(1, &framebuffer_);
    if (framebuffer_ == 0) return false;
    gl.glNamedFramebufferTexture(framebuffer_, GL_COLOR_ATTACHMENT0, texture_, 0);
    if (gl.glCheckNamedFramebufferStatus(framebuffer_, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    width_ = width;
    height_ = height;
    return true;
}

void GuiPictureTarget::Release(const gl::GlRenderProcs& gl) {
    if (framebuffer_ != 0) gl.glDeleteFramebuffers(1, &framebuffer_);
    if (texture_ != 0) gl.glDeleteTextures(1, &texture_);
    framebuffer_ = texture_ = 0;
    width_ = height_ = 0;
}

}  // namespace vesk_uv::render
