#version 450 core
// Surface of the 3D view: one vertex per face corner.
#include "frame_3d.glsl"
#include "solid_3d_vert.glsl"
