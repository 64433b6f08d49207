// The layers of the fill the centre pass laid down, a byte a pixel, four
// pixels a word, uLaidPitch words a row, as uv_fill_laid_walk_2d.comp
// leaves them. What comes after the fill reads the layers here, as it
// would read a drawn fill's stencil.
layout(std430, binding = 20) readonly buffer LaidLayers { uint laidLayers[]; };
layout(location = 20) uniform uint uLaidPitch;

uint LaidLayersAt(ivec2 p) {
    return (laidLayers[uint(p.y) * uLaidPitch + uint(p.x >> 2)] >> (8u * uint(p.x & 3))) & 0xFFu;
}
