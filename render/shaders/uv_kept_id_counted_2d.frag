#version 450 core
// The triangles drawn by the rasteriser beside those the dense fill's pass
// laid down: each pixel keeps the highest number of the triangles over it
// (plus one: the last drawn) and counts those beyond the first, as the pass
// does, so that which of the two laid a triangle down changes nothing.
in KeptCounted2D {
    flat uint tri;
} vi;

// As uv_fill_whole_laid_2d.comp keeps them.
layout(std430, binding = 19) buffer LaidTop { uint laidTop[]; };
layout(std430, binding = 20) buffer LaidMore { uint laidMore[]; };
layout(location = 0) uniform uint uWidth;
layout(location = 1) uniform uint uLaidMark;

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    uint at = uint(p.y) * uWidth + uint(p.x);
    if (atomicMax(laidTop[at], uLaidMark | (vi.tri + 1u)) >= uLaidMark) atomicAdd(laidMore[at], 1u);
}
