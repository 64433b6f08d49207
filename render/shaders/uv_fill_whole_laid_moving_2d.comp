#version 450 core
// The dense whole fill's laying pass under a live transform: the masked
// corners are moved as the drawn fill moves them (see
// uv_fill_whole_laid_2d.glsl).
#define WHOLE_LAID_MOVING 1
#include "uv_fill_whole_laid_2d.glsl"
