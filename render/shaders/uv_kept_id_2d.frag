#version 450 core
// The fill's own wire, first pass: each pixel takes the number of the last
// kept triangle that covers it (the one whose colour the fill would leave),
// and the stencil counts the layers. The resolve pass shades each pixel
// once from that triangle: the software rasteriser runs a pixel shader on
// whole 4 x 4 blocks, and the small triangles of a close view cover a few
// pixels of each of the blocks they touch.
in KeptOut2D {
    flat float lightAndFlags;
    flat uint flipped;
    flat uint tri;
} vi;

layout(location = 1) out uint outTriangle;

void main() { outTriangle = vi.tri; }
