#version 450 core
// The shaded fill drawn from the centre pass's kept triangles.
#define KEPT_TRIANGLES 1
#include "uv_main_shaded_2d_frag.glsl"
