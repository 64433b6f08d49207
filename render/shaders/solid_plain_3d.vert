#version 450 core
// Surface of the 3D view without textures, normal map or heatmaps.
#define PLAIN_SURFACE 1
#define SURFACE_IO out
#include "frame_3d.glsl"
#include "solid_3d_io.glsl"
#include "solid_3d_vert.glsl"
