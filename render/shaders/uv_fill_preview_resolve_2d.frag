#version 450 core
#extension GL_ARB_shader_stencil_export : require
// The resolve of an import preview's laid fill: its triangles have no rest
// records yet (see uv_fill_whole_resolve_2d.glsl).
#define WHOLE_RESOLVE_WITHOUT_REST 1
#include "uv_fill_whole_resolve_2d.glsl"
