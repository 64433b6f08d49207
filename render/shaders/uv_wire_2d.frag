#version 450 core
#include "uv_wire_2d_frag.glsl"
