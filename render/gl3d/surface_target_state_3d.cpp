/*
 * Puts a GL context into a known state for drawing the opaque surface: BeginOpaqueSurface3D binds
 * the target and resets what could limit writes, sets blending and depth testing, then clears.
 */
#include "render/gl3d/surface_target_state_3d.h"

namespace vesk_uv::render {

void BindSurfaceTarget3D(const gl::GlRenderProcs& gl, GLuint fbo, int width, int height) {
    gl.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.glViewport(0, 0, width, height);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glDisable(GL_CULL_FACE);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glDisable(GL_POLYGON_OFFSET_FILL);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glDepthMask(GL_TRUE);
    gl.glDepthRangef(0.0f, 1.0f);
}

void ClearSurfaceTarget3D(const gl::GlRenderProcs& gl, GLuint fbo, const float clear[4]) {
    gl.glClearNamedFramebufferfv(fbo, GL_COLOR, 0, clear);
    const float one = 1.0f;
    gl.glClearNamedFramebufferfv(fbo, GL_DEPTH, 0, &one);
}

void BeginOpaqueSurface3D(const gl::GlRenderProcs& gl, GLuint fbo, int width, int height, const float clear[4]) {
    // Has to precede the clear, which obeys the scissor test and the colour and depth masks an
    // earlier pass may have left.
    BindSurfaceTarget3D(gl, fbo, width, height);
    gl.glDisable(GL_BLEND);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LEQUAL);
    ClearSurfaceTarget3D(gl, fbo, clear);
}

}  // namespace vesk_uv::render
