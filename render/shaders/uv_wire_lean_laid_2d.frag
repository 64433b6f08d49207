#version 450 core
// The lean wire over a fill the centre pass laid down: where two or more
// layers meet, the line is left out, as the stencil test leaves it out over
// a drawn fill.
#define LEAN_WIRE 1
#define LAID_LAYERS 1
#include "uv_wire_2d_frag.glsl"
