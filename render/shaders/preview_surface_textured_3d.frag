#version 450 core
// An import preview's surface lit and textured as the full surface is, from
// its UVs (the colour checker or the 2D view's texture; no normal map or
// heatmap).
#define PREVIEW_SURFACE 1
#define SURFACE_IO in
#include "frame_3d.glsl"
#include "solid_3d_io.glsl"
#include "solid_3d_frag.glsl"
