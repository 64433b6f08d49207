#version 450 core
// Surface of the 3D view without textures, normal map or heatmaps.
#define PLAIN_SURFACE 1
#include "frame_3d.glsl"
#include "solid_3d_vert.glsl"
