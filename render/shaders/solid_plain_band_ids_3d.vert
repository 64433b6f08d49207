#version 450 core
// The plain surface with a dense selection in its shading as the lanes
// draw it, its pixels' triangles kept.
#define PLAIN_SURFACE 1
#define SELECTED_BAND 1
#define SURFACE_IDS 1
#define SURFACE_IO out
#include "frame_3d.glsl"
#include "solid_3d_io.glsl"
#include "solid_3d_vert.glsl"
