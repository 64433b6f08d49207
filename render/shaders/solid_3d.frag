#version 450 core
// Lit surface with textures, normal map, object colours, selection tint and
// the UV distortion heatmaps.
#include "frame_3d.glsl"
#include "solid_3d_frag.glsl"
