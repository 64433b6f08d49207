#version 450 core
// The lit surface in its common case: no texture, normal map or heatmap.
#define PLAIN_SURFACE 1
#include "frame_3d.glsl"
#include "solid_3d_frag.glsl"
