#version 450 core
// The plain surface as the lanes draw it: each pixel's triangle, position
// and normal kept beside its colour, to shade the image again later.
#define PLAIN_SURFACE 1
#define SURFACE_IDS 1
#define SURFACE_IO in
#include "frame_3d.glsl"
#include "solid_3d_io.glsl"
#include "solid_3d_frag.glsl"
