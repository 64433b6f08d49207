#version 450 core
#extension GL_ARB_shader_stencil_export : require
// The resolve of an import preview's laid fill of a quads-only mesh: each
// triangle's corners and its polygon's flags come from the quad's number
// (see uv_fill_whole_resolve_2d.glsl).
#define WHOLE_RESOLVE_WITHOUT_REST 1
#define WHOLE_RESOLVE_QUADS 1
#include "uv_fill_whole_resolve_2d.glsl"
