#version 450 core
// The island fill's triangles that may cover a pixel centre, in their own
// order. A dense layout seen whole puts many triangles on each pixel; most
// cover no pixel centre and leave nothing, yet the software rasteriser sets
// every one up on the drawing thread, while this pass runs on all of its
// threads. A triangle is kept when its box on screen, widened by a margin
// far above the rounding of the vertex stage's placement, holds a pixel
// centre of the view, or when a corner is not finite; kept ones cover
// every pixel the whole list covers, in the same order, so the frame keeps
// its pixels. Pass 0 marks each block's kept triangles, pass 1 turns the
// marks into offsets and sets the indirect draw, pass 2 writes each kept
// triangle's three corners as the fill draws them: the loop's UV, the flags
// of the corner the flat values come from (the last), and the island depth
// key with the triangle's flipped test, so that the fill need not find its
// triangle per pixel. No invocation waits on another within a pass: the
// software rasteriser's barriers cost more than the tests.
#include "uv_view_constants_2d.glsl"

layout(local_size_x = 64) in;

layout(location = 0) uniform uint uPass;
layout(location = 1) uniform uint uTriangleCount;
layout(location = 2) uniform uint uBlockCount;
layout(location = 3) uniform float uViewportW;
layout(location = 4) uniform float uViewportH;
// The triangles tested are the ranges' one after another (a zoomed view
// tests only the groups it sees); this part starts at uFirstElement of them.
layout(location = 5) uniform uint uRangeCount;
layout(location = 6) uniform uint uFirstElement;

#include "tri_rest.glsl"
layout(std430, binding = 1) readonly buffer LoopUVs { vec2 loopUVs[]; };
layout(std430, binding = 2) readonly buffer TriRest { TriGpuRestData triRest[]; };
layout(std430, binding = 4) readonly buffer LoopFlags { float loopFlags[]; };
layout(std430, binding = 15) readonly buffer PackedAttrs { uint packedAttrs[]; };
layout(std430, binding = 9) readonly buffer Triangles { uint corners[]; };
// The same corners and loop UVs as buffer textures, which the passes read
// them through: the software rasteriser fetches a texel for all lanes in
// one step, where it loads a storage buffer's words lane by lane.
layout(binding = 6) uniform samplerBuffer uLoopUVTexels;
layout(binding = 7) uniform usamplerBuffer uCornerTexels;

uint CornerAt(uint k) { return texelFetch(uCornerTexels, int(k)).x; }

// Loop l's UV, l below the loop count.
vec2 UVAt(uint l) { return texelFetch(uLoopUVTexels, int(l)).xy; }
// A range of triangles: its first triangle and, counted over the ranges one
// after another, the element it starts at.
struct TriangleRange {
    uint firstTriangle;
    uint start;
};
layout(std430, binding = 12) readonly buffer Ranges { TriangleRange ranges[]; };
layout(std430, binding = 10) buffer Blocks { uint blocks[]; };
layout(std430, binding = 14) buffer Offsets { uint offsets[]; };
struct KeptCorner {
    vec2 uv;
    float lightAndFlags;
    uint depthAndFlip;
};
layout(std430, binding = 11) writeonly buffer Kept { KeptCorner kept[]; };
struct DrawCommand {
    uint count;
    uint instanceCount;
    uint first;
    uint baseInstance;
};
// The kept triangles are drawn in uDrawParts calls, one after another: the
// software rasteriser fills the pixels of one while its drawing thread sets
// up the next.
layout(location = 8) uniform uint uDrawParts;
layout(std430, binding = 13) buffer Command { DrawCommand commands[]; };
// With uFillWire, pass 2 also writes for each kept triangle its corners in
// window coordinates, which of its sides the fill draws the wire of (the
// polygon's sides, not the diagonals between them, that
// uv_fill_wire_sides_2d.glsl gives the fill), its flipped test and its
// polygon's flags and light: all the resolve pass shades a pixel from.
layout(location = 7) uniform uint uFillWire;
layout(std430, binding = 17) writeonly buffer KeptSides { vec4 keptSides[]; };

// With uRaster (and uFillWire), the pass lays each kept triangle down
// itself: pass 2 lists it in its tiles, uv_fill_laid_walk_2d.comp covers
// their pixels. A triangle with a corner beyond the view (the rasteriser
// may clip it), wider than the pass takes or finding a tile's list full
// goes to the list of command uDrawParts, drawn by the rasteriser before
// the tiles are covered.
layout(location = 9) uniform uint uRaster;

#include "uv_kept_scan_2d.glsl"
#include "uv_tri_flipped_2d.glsl"

// Window position of a corner, as the vertex stage and the viewport place it.
vec2 WindowOf(vec2 uv) {
    vec2 px = vec2(CanvasOffset.x + uv.x * Zoom, CanvasOffset.y + (1.0 - uv.y) * Zoom);
    vec2 vp = max(vec2(1.0), CanvasSize);
    vec2 ndc = vec2(px.x / vp.x * 2.0 - 1.0, 1.0 - px.y / vp.y * 2.0);
    return (ndc + 1.0) * 0.5 * vec2(uViewportW, uViewportH);
}

// By the exponent bits, which no fast-math rewrite can drop.
bool Finite(vec2 v) {
    uvec2 e = floatBitsToUint(v) & 0x7F800000u;
    return e.x != 0x7F800000u && e.y != 0x7F800000u;
}

bool MayCoverCentre(uint t) {
    uint l0 = CornerAt(3u * t), l1 = CornerAt(3u * t + 1u), l2 = CornerAt(3u * t + 2u);
    uint n = uint(loopUVs.length());
    if (l0 >= n || l1 >= n || l2 >= n) return true;
    vec2 a = WindowOf(UVAt(l0)), b = WindowOf(UVAt(l1)), c = WindowOf(UVAt(l2));
    if (!Finite(a) || !Finite(b) || !Finite(c)) return true;
    vec2 lo = min(a, min(b, c)), hi = max(a, max(b, c));
    float m = 0.0625 + 1e-5 * max(max(abs(lo.x), abs(hi.x)), max(abs(lo.y), abs(hi.y)));
    vec2 first = max(ceil(lo - m - 0.5), vec2(0.0));
    vec2 last = min(floor(hi + m - 0.5), vec2(uViewportW, uViewportH) - 1.0);
    if (!(first.x <= last.x && first.y <= last.y)) return false;
    // A small box's centres are tested against the triangle widened by the
    // same margin along each side's normal, which holds every point within
    // the margin of it: a dense layout's box holds a centre about twice as
    // often as its triangle does. Sides too short to give a direction, and
    // big boxes, keep the triangle.
    vec2 span = last - first;
    if (span.x > 3.0 || span.y > 3.0) return true;
    vec2 e0 = b - a, e1 = c - b, e2 = a - c;
    vec3 len = vec3(length(e0), length(e1), length(e2));
    if (!(min(len.x, min(len.y, len.z)) > 1e-4)) return true;
    float area = e0.x * e2.y - e0.y * e2.x;
    float s = area < 0.0 ? 1.0 : -1.0;
    vec3 inv = s / len;
    for (float y = first.y; y <= last.y; y += 1.0)
        for (float x = first.x; x <= last.x; x += 1.0) {
            vec2 p = vec2(x, y) + 0.5;
            vec2 pa = p - a, pb = p - b, pc = p - c;
            vec3 d = vec3(e0.x * pa.y - e0.y * pa.x, e1.x * pb.y - e1.y * pb.x, e2.x * pc.y - e2.y * pc.x) * inv;
            if (d.x >= -m && d.y >= -m && d.z >= -m) return true;
        }
    return false;
}

#include "uv_fill_wire_sides_2d.glsl"

#include "uv_raster_grid_2d.glsl"

// The widest triangle the pass lays down, in 1/256 pixel: its edge
// functions stay within 32 bits, at any pixel of the tiles it touches too.
const int kWidestLaid = 64 * 256;

// Laying a triangle down is split in two so that no pixel needs an atomic
// and no lane waits on a long loop of its neighbours': pass 2 puts each
// kept triangle's corners on the rasteriser's grid and lists it in every
// tile of 8 x 8 pixels its box touches, the walk runs one invocation a
// tile over its list. Records of two ivec4: the corners counter-clockwise
// (xy, xy / xy), then whether the rasteriser draws it instead.
layout(std430, binding = 21) buffer LaidCorners { ivec4 laidCorners[]; };
// Each tile's count of listed triangles (cleared before pass 2), then
// each tile's list of at most uTileCap; a triangle that finds a tile full
// is drawn by the rasteriser instead, and the walk passes it over in
// every tile.
layout(std430, binding = 22) buffer Tiles { uint tiles[]; };
layout(location = 11) uniform uint uTileCap;
layout(location = 12) uniform uint uTilesX;
layout(location = 13) uniform uint uTileCount;

// Lists kept triangle number id in the tiles it touches; false when it is
// left to the rasteriser.
bool BinDown(vec2 uv0, vec2 uv1, vec2 uv2, uint id) {
    vec2 c0 = ClipOf(uv0), c1 = ClipOf(uv1), c2 = ClipOf(uv2);
    vec2 reach = max(abs(c0), max(abs(c1), abs(c2)));
    // Within the clip volume nothing is clipped (a NaN fails here too).
    if (!(reach.x <= 1.0 && reach.y <= 1.0)) return false;
    vec2 hv = 0.5 * vec2(uViewportW, uViewportH);
    ivec2 p0 = ivec2(SnapOf(c0.x, hv.x), SnapOf(c0.y, hv.y));
    ivec2 p1 = ivec2(SnapOf(c1.x, hv.x), SnapOf(c1.y, hv.y));
    ivec2 p2 = ivec2(SnapOf(c2.x, hv.x), SnapOf(c2.y, hv.y));
    ivec2 lo = min(p0, min(p1, p2)), hi = max(p0, max(p1, p2));
    if (hi.x - lo.x > kWidestLaid || hi.y - lo.y > kWidestLaid) return false;
    int area = (p0.x - p1.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p0.y - p1.y);
    if (area == 0) return true;
    if (area < 0) {
        ivec2 t = p1;
        p1 = p2;
        p2 = t;
    }
    ivec4 box = BoxOf(ivec3(p0.x, p1.x, p2.x), ivec3(p0.y, p1.y, p2.y));
    box = ivec4(max(box.xy, ivec2(0)), min(box.zw, ivec2(uViewportW, uViewportH) - 1));
    if (box.z < box.x || box.w < box.y) return true;
    laidCorners[2u * id] = ivec4(p0, p1);
    bool full = false;
    for (int ty = box.y >> 3; ty <= box.w >> 3; ++ty)
        for (int tx = box.x >> 3; tx <= box.z >> 3; ++tx) {
            uint tile = uint(ty) * uTilesX + uint(tx);
            uint slot = atomicAdd(tiles[tile], 1u);
            if (slot < uTileCap) tiles[uTileCount + tile * uTileCap + slot] = id;
            else full = true;
        }
    laidCorners[2u * id + 1u] = ivec4(p2, full ? 1 : 0, 0);
    return !full;
}

#include "uv_range_of_2d.glsl"

// The triangle of element n, with r the range of an element at or before
// it (moved on as n passes the next range's start).
uint TriangleOf(uint n, inout uint r) {
    while (r + 1u < uRangeCount && ranges[r + 1u].start <= n) ++r;
    return ranges[r].firstTriangle + (n - ranges[r].start);
}

void main() {
    uint inv = gl_GlobalInvocationID.x + 65536u * gl_GlobalInvocationID.y;
    if (uPass == 1u) {
        // One group: each invocation sums a run of blocks, then the runs'
        // sums are scanned in order.
        if (gl_WorkGroupID.x != 0u || gl_WorkGroupID.y != 0u) return;
        uint kept = ScanKeptBlocks();
        uint parts = max(uDrawParts, 1u);
        for (uint k = gl_LocalInvocationID.x; k < parts; k += 64u) {
            // A part holds at most 2^21 triangles: no product overflows.
            uint from = kept * k / parts, to = kept * (k + 1u) / parts;
            commands[k] = uRaster != 0u ? DrawCommand(0u, 1u, 0u, 0u) : DrawCommand(3u * (to - from), 1u, 3u * from, 0u);
        }
        // The list of those left to the rasteriser starts empty.
        if (uRaster != 0u && gl_LocalInvocationID.x == 0u) commands[parts] = DrawCommand(0u, 1u, 0u, 0u);
        return;
    }
    // Passes 0 and 2: one invocation a block of 64 triangles, in order.
    if (inv >= uBlockCount) return;
    uint first = inv * 64u;
    uint r = RangeOf(uFirstElement + first);
    if (uPass == 0u) {
        uint lo = 0u, hi = 0u;
        for (uint k = 0u; k < 64u; ++k) {
            if (first + k >= uTriangleCount) break;
            if (!MayCoverCentre(TriangleOf(uFirstElement + first + k, r))) continue;
            if (k < 32u) lo |= 1u << k;
            else hi |= 1u << (k - 32u);
        }
        blocks[2u * inv] = lo;
        blocks[2u * inv + 1u] = hi;
        return;
    }
    uint at = offsets[inv];
    for (uint part = 0u; part < 2u; ++part) {
        uint bits = blocks[2u * inv + part];
        while (bits != 0u) {
            int k = findLSB(bits);
            bits &= bits - 1u;
            uint t = TriangleOf(uFirstElement + first + 32u * part + uint(k), r);
            uint n = uint(loopUVs.length());
            uint last = CornerAt(3u * t + 2u);
            float lightAndFlags = last < uint(loopFlags.length()) ? LoopFlagAt(last) : 0.0;
            // The index list names the corners the rest record does: the
            // flipped test reads the UVs the corners are written with.
            uint l0 = CornerAt(3u * t), l1 = CornerAt(3u * t + 1u), l2 = last;
            uint cl[3] = uint[3](l0, l1, l2);
            vec2 u0 = l0 < n ? UVAt(l0) : vec2(0.0), u1 = l1 < n ? UVAt(l1) : vec2(0.0);
            vec2 u2 = l2 < n ? UVAt(l2) : vec2(0.0);
            vec2 cuv[3] = vec2[3](u0, u1, u2);
            uint flip = t < uint(triRest.length()) && CornersFlipped(cuv[0], cuv[1], cuv[2]) ? 1u : 0u;
            // The fill's own wire has no pixel shader that could drop a
            // hidden polygon's pixels: its triangle's corners are made one,
            // so that it covers none.
            bool hidden = uFillWire != 0u && (int(floor(lightAndFlags)) & 16) != 0;
            for (uint c = 0u; c < 3u && uRaster == 0u; ++c) {
                uint l = cl[hidden ? 0u : c];
                uint key = l < uint(packedAttrs.length()) ? packedAttrs[l] >> 16 : 0u;
                kept[3u * at + c] = KeptCorner(cuv[hidden ? 0u : c], lightAndFlags, (key << 16) | flip);
            }
            if (uFillWire != 0u) {
                // All three corners are of one polygon: its flag bits are
                // those of the last corner, read above.
                uint c0 = WireSideWord(l0), c1 = WireSideWord(l1), c2 = WireSideWord(l2);
                int flags = int(floor(lightAndFlags));
                uint sides = 0u;
                if (PolygonSide(l0, c0, l1, c1) ? FillDrawsSideFrom(c0, flags, u1)
                                                : PolygonSide(l1, c1, l0, c0) && FillDrawsSideFrom(c1, flags, u0))
                    sides |= 1u;
                if (PolygonSide(l1, c1, l2, c2) ? FillDrawsSideFrom(c1, flags, u2)
                                                : PolygonSide(l2, c2, l1, c1) && FillDrawsSideFrom(c2, flags, u1))
                    sides |= 2u;
                if (PolygonSide(l2, c2, l0, c0) ? FillDrawsSideFrom(c2, flags, u0)
                                                : PolygonSide(l0, c0, l2, c2) && FillDrawsSideFrom(c0, flags, u2))
                    sides |= 4u;
                vec2 w0 = WindowOf(u0), w1 = WindowOf(u1), w2 = WindowOf(u2);
                keptSides[2u * at] = vec4(w0, w1);
                keptSides[2u * at + 1u] = vec4(w2, uintBitsToFloat(sides | (flip << 3)), lightAndFlags);
                if (uRaster != 0u && !hidden && !BinDown(u0, u1, u2, at)) {
                    uint slot = atomicAdd(commands[uDrawParts].count, 3u);
                    kept[slot] = KeptCorner(u0, lightAndFlags, at);
                    kept[slot + 1u] = KeptCorner(u1, lightAndFlags, at);
                    kept[slot + 2u] = KeptCorner(u2, lightAndFlags, at);
                }
            }
            ++at;
        }
    }
}
