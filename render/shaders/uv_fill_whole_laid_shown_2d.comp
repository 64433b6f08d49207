#version 450 core
// The dense whole fill's laying pass where no polygon is hidden: no
// triangle reads its flags (see uv_fill_whole_laid_2d.glsl).
#define WHOLE_LAID_NONE_HIDDEN 1
#include "uv_fill_whole_laid_2d.glsl"
