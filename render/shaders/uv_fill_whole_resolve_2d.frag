#version 450 core
#extension GL_ARB_shader_stencil_export : require
#include "uv_fill_whole_resolve_2d.glsl"
