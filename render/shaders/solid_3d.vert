#version 450 core
// Surface of the 3D view: one vertex per face corner.
#define SURFACE_IO out
#include "frame_3d.glsl"
#include "solid_3d_io.glsl"
#include "solid_3d_vert.glsl"
