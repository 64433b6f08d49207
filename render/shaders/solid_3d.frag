#version 450 core
// Lit surface with textures, normal map, object colours, selection tint and
// the UV distortion heatmaps; a dense selection's edges and dots when the
// frame asks for them.
#define SELECTED_BAND 1
#define SURFACE_IO in
#include "frame_3d.glsl"
#include "solid_3d_io.glsl"
#include "solid_3d_frag.glsl"
