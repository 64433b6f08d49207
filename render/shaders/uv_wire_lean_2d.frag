#version 450 core
// The wire without the border branch and the object colours.
#define LEAN_WIRE 1
#include "uv_wire_2d_frag.glsl"
