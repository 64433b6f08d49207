#pragma once
// The OpenGL state the UV view's passes set, shared by the full image's
// frame and the import preview's so that both start from, draw with and
// leave the same state (the preview's pixels are the full image's fill).

#include "render/gl_render_procs.h"

namespace vesk_uv::render {

// Binds `target` over the whole view with the state every frame starts
// from: no scissor, culling, depth, stencil or blending, every mask open,
// the full depth range.
void BeginFrameTarget2D(const gl::GlRenderProcs& gl, GLuint target, int width, int height);
// Clears `target` to transparent, its depth and stencil to 0.
void ClearFrameTarget2D(const gl::GlRenderProcs& gl, GLuint target);
// No vertex array or program bound, masks open, depth, stencil and blending
// off: what the next frame and the GUI's own drawing expect.
void EndFramePasses2D(const gl::GlRenderProcs& gl);

// Straight alpha over what is drawn, the destination's alpha accumulated.
void AlphaBlend2D(const gl::GlRenderProcs& gl);
// Depth tested by `depthFunc` and written; each fragment drawn adds one to
// the stencil (the layers a pixel is covered by).
void StencilCounting2D(const gl::GlRenderProcs& gl, GLenum depthFunc);
// Alpha blended where the stencil's layer count passes `func` against
// `ref`, depth and stencil left as they are.
void StencilTestOverlay2D(const gl::GlRenderProcs& gl, GLenum func, GLint ref);

}  // namespace vesk_uv::render
