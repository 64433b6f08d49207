#pragma once
// The GL state every pass that draws the 3D surface into a target starts
// from, whichever context draws it (the render context or a lane's): the
// state a previous frame, the GUI or another pass may have left is reset so
// the surface's pixels are the same on every path.

#include "render/gl_render_procs.h"

namespace vesk_uv::render {

// Binds `fbo` as the draw framebuffer over width x height, with scissor,
// face culling, stencil and polygon offset off, every colour channel and
// depth written, depth range [0, 1].
void BindSurfaceTarget3D(const gl::GlRenderProcs& gl, GLuint fbo, int width, int height);

// Clears `fbo`'s colour to `clear` (premultiplied RGBA) and its depth to 1.
void ClearSurfaceTarget3D(const gl::GlRenderProcs& gl, GLuint fbo, const float clear[4]);

// BindSurfaceTarget3D, then blending off and the depth test on (LEQUAL), then
// ClearSurfaceTarget3D: an opaque surface drawn whole into a fresh target.
void BeginOpaqueSurface3D(const gl::GlRenderProcs& gl, GLuint fbo, int width, int height, const float clear[4]);

}  // namespace vesk_uv::render
