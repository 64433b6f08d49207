#version 450 core
// The laid fill's pixels shaded in compute, each once from the last kept
// triangle over it: with the fill's wire where one layer lies, plain where
// two or more meet (as uv_fill_wire_resolve_2d.frag shades a drawn fill).
// A pass over the whole target through the rasteriser would cost it its
// set-up, tiles and stencil for every pixel; the colour is written into the
// target's own texture, packed as the target stores it. The words and the
// records are read as buffer textures: the software rasteriser fetches
// texels for all lanes at once, where it reads a storage block lane by lane.
#include "uv_view_constants_2d.glsl"
#include "uv_fill_shade_2d.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

// The two words a pixel of uv_laid_layers_2d.glsl, and the kept
// triangles' records (two texels each) of uv_fill_centres_2d.comp.
layout(binding = 3) uniform usamplerBuffer uLaidTop;
layout(binding = 4) uniform usamplerBuffer uLaidMore;
layout(binding = 5) uniform samplerBuffer uKeptSides;
layout(location = 20) uniform uint uLaidWidth;
layout(location = 21) uniform uint uLaidMark;
layout(location = 22) uniform uint uLaidHeight;
layout(binding = 2, r32ui) writeonly uniform uimage2D uColour;

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (uint(p.x) >= uLaidWidth || uint(p.y) >= uLaidHeight) return;
    int at = p.y * int(uLaidWidth) + p.x;
    uint top = texelFetch(uLaidTop, at).x;
    // No triangle here: the pixel keeps what lies under the fill.
    if (top < uLaidMark) return;
    uint tri = (top & 0x3FFFFFu) - 1u, layers = 1u + texelFetch(uLaidMore, at).x;
    vec4 k0 = texelFetch(uKeptSides, int(2u * tri)), k1 = texelFetch(uKeptSides, int(2u * tri + 1u));
    uint word = floatBitsToUint(k1.z);
    // The pixel's centre, as the fragment stage's coordinate gives it.
    vec2 centre = vec2(p) + 0.5;
    vec4 plain = FillColour(k1.w, (word & 8u) != 0u, centre);
    vec4 c = layers >= 2u ? plain : WithFillWire(plain, k1.w, word & 7u, k0.xy, k0.zw, k1.xy, centre);
    imageStore(uColour, p, uvec4(packUnorm4x8(c)));
}
