#version 450 core
// The dense whole fill's laying pass (see uv_fill_whole_laid_2d.glsl).
#include "uv_fill_whole_laid_2d.glsl"
