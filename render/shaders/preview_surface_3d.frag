#version 450 core
// An import preview's surface lit as the plain surface is.
#define PLAIN_SURFACE 1
#define PREVIEW_SURFACE 1
#define SURFACE_IO in
#include "frame_3d.glsl"
#include "solid_3d_io.glsl"
#include "solid_3d_frag.glsl"
