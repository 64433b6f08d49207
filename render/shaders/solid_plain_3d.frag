#version 450 core
// The lit surface in its common case: no texture, normal map or heatmap.
#define PLAIN_SURFACE 1
#define SURFACE_IO in
#include "frame_3d.glsl"
#include "solid_3d_io.glsl"
#include "solid_3d_frag.glsl"
