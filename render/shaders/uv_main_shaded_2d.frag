#version 450 core
#include "uv_main_shaded_2d_frag.glsl"
