// The fill the centre pass laid down, as uv_fill_centres_2d.comp and the
// rasteriser's list leave it in two words a pixel (row after row): one more
// than the number of the last kept triangle over the pixel, stamped with
// the frame's mark (a word below uLaidMark holds no triangle of this
// frame), and how many more than one cover it. What comes after the fill
// reads the layers here, as it would read a drawn fill's stencil.
layout(std430, binding = 19) readonly buffer LaidTop { uint laidTop[]; };
layout(std430, binding = 20) readonly buffer LaidMore { uint laidMore[]; };
layout(location = 20) uniform uint uLaidWidth;
layout(location = 21) uniform uint uLaidMark;

uint LaidLayersAt(ivec2 p) {
    uint at = uint(p.y) * uLaidWidth + uint(p.x);
    return laidTop[at] < uLaidMark ? 0u : 1u + laidMore[at];
}
