#version 450 core
// The kept triangles the rasteriser draws of a fill the centre pass lays
// down, drawn before the pass covers its tiles (uv_fill_laid_walk_2d.comp):
// each pixel keeps the highest number of the triangles over it (plus one,
// stamped with the frame's mark) and the mark plus the layers drawn here,
// and its tile is marked as one the pass must merge these into.
in KeptCounted2D {
    flat uint tri;
} vi;

layout(std430, binding = 19) buffer LaidTop { uint laidTop[]; };
layout(std430, binding = 20) buffer LaidMore { uint laidMore[]; };
layout(std430, binding = 22) buffer Tiles { uint tiles[]; };
layout(location = 0) uniform uint uWidth;
layout(location = 1) uniform uint uLaidMark;
layout(location = 2) uniform uint uTilesX;

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    uint at = uint(p.y) * uWidth + uint(p.x);
    atomicMax(laidTop[at], uLaidMark | (vi.tri + 1u));
    // The word holds last frame's layers (below any mark) until the first
    // triangle here stamps it.
    atomicMax(laidMore[at], uLaidMark);
    atomicAdd(laidMore[at], 1u);
    uint tile = uint(p.y >> 3) * uTilesX + uint(p.x >> 3);
    if ((tiles[tile] & 0x80000000u) == 0u) atomicOr(tiles[tile], 0x80000000u);
}
