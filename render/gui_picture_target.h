#pragma once
// The texture a picture of the GUI is kept in between frames, drawn into
// through a framebuffer of its own: made at the window's size, made anew
// when that changes.

#include <GL/glcorearb.h>

#include "render/gl_render_procs.h"

namespace vesk_uv::render {

class GuiPictureTarget {
public:
    // Whether it stands at width x height.
    bool Fits(int width, int height) const { return texture_ != 0 && width_ == width && height_ == height; }
    // Made anew at width x height (`nearest`: sampled without filtering).
    // False where OpenGL could not make it; it then fits no size.
    bool Make(const gl::GlRenderProcs& gl, int width, int height, bool nearest);
    // Deletes the GL objects; the context must be current.
    void Release(const gl::GlRenderProcs& gl);

    GLuint Texture() const { return texture_; }
    GLuint Framebuffer() const { return framebuffer_; }

private:
    GLuint texture_ = 0, framebuffer_ = 0;
    int width_ = 0, height_ = 0;
};

}  // namespace vesk_uv::render
