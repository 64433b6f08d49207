#version 450 core
// The fill the centre pass lays down, a tile of 8 x 8 pixels an invocation:
// each pixel keeps the highest kept number whose triangle covers its centre
// by the rasteriser's rules, and how many layers cover it, from the tile's
// list (uv_fill_centres_2d.comp), and is then shaded at once from that
// triangle: with the fill's wire where one layer lies, plain where two or
// more meet (as uv_fill_wire_resolve_2d.frag shades a drawn fill). Written
// to a buffer and read back by a pass of its own, the numbers would come
// from the other threads' caches at every pixel. The rasteriser draws its
// share of the fill first (uv_kept_id_tiles_2d.frag), into the two words
// and a mark on each tile it touches: only those tiles read the words. The
// list's order does not matter (max and count commute); a triangle is read
// once a tile, its edge functions stepped over the tile's rows, each as two
// runs of four pixels.
#include "uv_view_constants_2d.glsl"
#include "uv_fill_shade_2d.glsl"
#include "uv_raster_grid_2d.glsl"

layout(local_size_x = 64) in;

layout(location = 0) uniform uint uWidth;
layout(location = 1) uniform uint uHeight;
layout(location = 2) uniform uint uLaidMark;
layout(location = 3) uniform uint uTileCap;
layout(location = 4) uniform uint uTilesX;
layout(location = 5) uniform uint uTileCount;

// The rasteriser's share: the highest number over a pixel plus one,
// stamped with the frame's mark, and the mark plus the layers it drew
// (a word below the mark: none this frame).
layout(std430, binding = 19) readonly buffer LaidTop { uint laidTop[]; };
layout(std430, binding = 20) readonly buffer LaidMore { uint laidMore[]; };
// Every pixel's layers, a byte each (at most 255), four pixels a word,
// uLayersPitch words a row, as uv_laid_layers_2d.glsl reads them.
layout(std430, binding = 21) writeonly buffer LaidLayers { uint laidLayers[]; };
layout(location = 6) uniform uint uLayersPitch;
// Two texels a kept triangle: its corners on the rasteriser's grid,
// counter-clockwise (xy, xy / xy), then whether the rasteriser draws it.
// And each tile's count of listed triangles (its top bit set where the
// rasteriser drew), then each tile's list of at most uTileCap. Both as
// buffer textures: the software rasteriser fetches a texel for all lanes
// in one step, where it loads a storage buffer's words lane by lane.
layout(binding = 6) uniform isamplerBuffer uLaidCorners;
layout(binding = 7) uniform usamplerBuffer uTiles;
const uint kTileRasterised = 0x80000000u;
// The kept triangles' records, two texels each, as the centre pass writes
// them: corners in window coordinates, the sides the fill draws the wire
// of with the flipped test, and the polygon's flags and light.
layout(binding = 5) uniform samplerBuffer uKeptSides;
layout(binding = 2, r32ui) writeonly uniform uimage2D uColour;

#define LAID_ROW(r)                                                                                              \
    if (y0 + r >= box.y && y0 + r <= box.w) {                                                                    \
        ivec3 er = e + r * stepY;                                                                                \
        bvec4 inL = bvec4(inBoxL & uvec4(greaterThan(er.x + kLeft * stepX.x, ivec4(0))) &                       \
                          uvec4(greaterThan(er.y + kLeft * stepX.y, ivec4(0))) &                                 \
                          uvec4(greaterThan(er.z + kLeft * stepX.z, ivec4(0))));                                 \
        bvec4 inR = bvec4(inBoxR & uvec4(greaterThan(er.x + kRight * stepX.x, ivec4(0))) &                      \
                          uvec4(greaterThan(er.y + kRight * stepX.y, ivec4(0))) &                                \
                          uvec4(greaterThan(er.z + kRight * stepX.z, ivec4(0))));                                \
        topL[r] = mix(topL[r], max(topL[r], uvec4(id + 1u)), inL);                                               \
        topR[r] = mix(topR[r], max(topR[r], uvec4(id + 1u)), inR);                                               \
        layersL[r] += uvec4(inL);                                                                                \
        layersR[r] += uvec4(inR);                                                                                \
    }
// Row r's pixels into the tile's 64 (row after row).
#define LAID_KEEP(r)                                                                                             \
    for (int j = 0; j < 4; ++j) {                                                                                \
        top[8 * r + j] = topL[r][j];                                                                             \
        top[8 * r + 4 + j] = topR[r][j];                                                                         \
        layers[8 * r + j] = layersL[r][j];                                                                       \
        layers[8 * r + 4 + j] = layersR[r][j];                                                                   \
    }

void main() {
    uint t = gl_GlobalInvocationID.x;
    if (t >= uTileCount) return;
    int x0 = int(t % uTilesX) * 8, y0 = int(t / uTilesX) * 8;
    FillShade shade = FillShadeOf();
    uint head = texelFetch(uTiles, int(t)).x;
    uint n = min(head & ~kTileRasterised, uTileCap);
    const ivec4 kLeft = ivec4(0, 1, 2, 3), kRight = ivec4(4, 5, 6, 7);
    uvec4 topL[8], topR[8], layersL[8], layersR[8];
    for (int r = 0; r < 8; ++r) topL[r] = topR[r] = layersL[r] = layersR[r] = uvec4(0u);
    for (uint k = 0u; k < n; ++k) {
        uint id = texelFetch(uTiles, int(uTileCount + t * uTileCap + k)).x;
        ivec4 a = texelFetch(uLaidCorners, int(2u * id)), b = texelFetch(uLaidCorners, int(2u * id + 1u));
        // Drawn by the rasteriser instead.
        if (b.z != 0) continue;
        ivec3 ex = ivec3(a.x, a.z, b.x), ey = ivec3(a.y, a.w, b.y);
        ivec4 box = BoxOf(ex, ey);
        ivec3 dcdx, dcdy, bias;
        EdgeSetupOf(ex, ey, dcdx, dcdy, bias);
        ivec3 e = dcdx * (ex - x0 * 256) - dcdy * (ey - y0 * 256) + bias;
        ivec3 stepX = -256 * dcdx, stepY = 256 * dcdy;
        ivec4 xl = x0 + kLeft, xr = x0 + kRight;
        uvec4 inBoxL = uvec4(greaterThanEqual(xl, ivec4(box.x))) & uvec4(lessThanEqual(xl, ivec4(box.z)));
        uvec4 inBoxR = uvec4(greaterThanEqual(xr, ivec4(box.x))) & uvec4(lessThanEqual(xr, ivec4(box.z)));
        LAID_ROW(0) LAID_ROW(1) LAID_ROW(2) LAID_ROW(3) LAID_ROW(4) LAID_ROW(5) LAID_ROW(6) LAID_ROW(7)
    }
    uint top[64], layers[64];
    LAID_KEEP(0) LAID_KEEP(1) LAID_KEEP(2) LAID_KEEP(3) LAID_KEEP(4) LAID_KEEP(5) LAID_KEEP(6) LAID_KEEP(7)
    // What the rasteriser drew on the tile. The software rasteriser runs a
    // branch's code on all lanes whether any takes it or not, but leaves a
    // loop no lane enters: most tiles have nothing of the rasteriser's.
    bool rasterised = (head & kTileRasterised) != 0u;
    for (int k = rasterised ? 0 : 64; k < 64; ++k) {
        ivec2 p = ivec2(x0 + (k & 7), y0 + (k >> 3));
        if (uint(p.x) >= uWidth || uint(p.y) >= uHeight) continue;
        uint at = uint(p.y) * uWidth + uint(p.x);
        uint drawnTop = laidTop[at], drawnMore = laidMore[at];
        if (drawnTop >= uLaidMark) top[k] = max(top[k], drawnTop & 0x3FFFFFu);
        if (drawnMore >= uLaidMark) layers[k] += drawnMore - uLaidMark;
    }
    uint layerWord = 0u;
    for (int k = 0; k < 64; ++k) {
        ivec2 p = ivec2(x0 + (k & 7), y0 + (k >> 3));
        uint number = top[k], count = layers[k];
        // The layers, four pixels a word (the rows of the last tiles run
        // past the view with none).
        layerWord |= min(count, 255u) << (8u * uint(k & 3));
        if ((k & 3) == 3) {
            if (uint(p.y) < uHeight) laidLayers[uint(p.y) * uLayersPitch + uint((x0 + (k & 7)) >> 2)] = layerWord;
            layerWord = 0u;
        }
        // No triangle here (or beyond the view): the pixel keeps what lies
        // under the fill.
        if (count == 0u) continue;
        uint tri = number - 1u;
        vec4 k0 = texelFetch(uKeptSides, int(2u * tri)), k1 = texelFetch(uKeptSides, int(2u * tri + 1u));
        uint word = floatBitsToUint(k1.z);
        // The pixel's centre, as the fragment stage's coordinate gives it.
        vec2 centre = vec2(p) + 0.5;
        vec4 plain = FillColour(shade, k1.w, (word & 8u) != 0u, centre);
        vec4 c = count >= 2u ? plain : WithFillWire(shade, plain, k1.w, word & 7u, k0.xy, k0.zw, k1.xy, centre);
        imageStore(uColour, p, uvec4(packUnorm4x8(c)));
    }
}
