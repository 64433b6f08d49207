/*
 * Sets the fixed-function state around the UV view's draws. A frame binds its target and then
 * clears it, in that order because clears obey the scissor test and the write masks. Counting
 * passes raise the stencil per fragment, and overlay passes test that count with depth and stencil
 * writes shut. The end call opens those masks again, or the next clear would leave old depth and
 * stencil values.
 */
#include "render/gl2d/gl_frame_state_2d.h"

#include <initializer_list>

namespace vesk_uv::render {

void BeginFrameTarget2D(const gl::GlRenderProcs& gl, GLuint target, int width, int height) {
    gl.glBindFramebuffer(GL_FRAMEBUFFER, target);
    gl.glViewport(0, 0, width, height);
    for (GLenum cap : {GL_SCISSOR_TEST, GL_CULL_FACE, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_BLEND}) gl.glDisable(cap);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glDepthMask(GL_TRUE);
    gl.glStencilMask(0xFF);
    gl.glDepthRangef(0.0f, 1.0f);
}

void ClearFrameTarget2D(const gl::GlRenderProcs& gl, GLuint target) {
    const float clear[4] = {0, 0, 0, 0};
    gl.glClearNamedFramebufferfv(target, GL_COLOR, 0, clear);
    // Depth starts at the lowest value, so a greater-than test passes for the first fragment above
    // 0.
    gl.glClearNamedFramebufferfi(target, GL_DEPTH_STENCIL, 0, 0.0f, 0);
}

void EndFramePasses2D(const gl::GlRenderProcs& gl) {
    gl.glBindVertexArray(0);
    gl.glUseProgram(0);
    gl.glDepthMask(GL_TRUE);
    gl.glStencilMask(0xFF);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glDisable(GL_BLEND);
    gl.glDisable(GL_DEPTH_TEST);
}

void AlphaBlend2D(const gl::GlRenderProcs& gl) {
    gl.glEnable(GL_BLEND);
    gl.glBlendEquation(GL_FUNC_ADD);
    gl.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void StencilCounting2D(const gl::GlRenderProcs& gl, GLenum depthFunc) {
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(depthFunc);
    gl.glDepthMask(GL_TRUE);
    gl.glEnable(GL_STENCIL_TEST);
    gl.glStencilMask(0xFF);
    gl.glStencilFunc(GL_ALWAYS, 0, 0xFF);
    // GL_INCR stops at 255: 300 layers still read as 255 and don't wrap to a low count.
    gl.glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
}

void StencilTestOverlay2D(const gl::GlRenderProcs& gl, GLenum func, GLint ref) {
    AlphaBlend2D(gl);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDepthMask(GL_FALSE);
    gl.glEnable(GL_STENCIL_TEST);
    gl.glStencilMask(0);
    gl.glStencilFunc(func, ref, 0xFF);
    gl.glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
}

}  // namespace vesk_uv::render
