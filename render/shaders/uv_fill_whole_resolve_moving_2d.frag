#version 450 core
#extension GL_ARB_shader_stencil_export : require
// The laid whole fill's resolve under a live transform: the flipped test
// takes the masked corners where they are drawn.
#define WHOLE_RESOLVE_MOVING 1
#include "uv_fill_whole_resolve_2d.glsl"
