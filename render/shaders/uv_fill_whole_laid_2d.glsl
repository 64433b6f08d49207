// The shaded fill of a dense view laid down by a compute pass, by the software
// rasteriser's own rules (its grid of 1/256 pixel, nearest rounding, its
// fill rule): most of a whole view's triangles are smaller than a pixel
// and cover no pixel centre or one or two, yet the rasteriser sets each of
// them up alone on its drawing thread, while this pass runs on all of its
// threads. Each pixel keeps the highest number of the triangles that cover
// its centre (the one whose colour the drawn fill leaves, as the list
// draws in order) and how many more cover it (the layers the drawn fill's
// stencil counts), by atomics: the order in which triangles come does not
// matter. A triangle with a corner beyond the view (the rasteriser may
// clip it) or not finite, or whose box holds more centres a side than
// uWidestBox, goes to a list the rasteriser draws into the same two words
// (pass 1 writes their corners). Hidden polygons' triangles leave nothing,
// as the drawn fill discards their pixels. The software rasteriser steps
// its lanes through both sides of every branch: what few triangles need is
// kept short (a number in a list) and done by a pass of its own.
#include "uv_view_constants_2d.glsl"

layout(local_size_x = 64) in;

layout(location = 9) uniform uint uPass;
layout(location = 0) uniform uint uTriangleCount;
layout(location = 1) uniform uint uRangeCount;
layout(location = 2) uniform float uViewportW;
layout(location = 3) uniform float uViewportH;
// The frame's mark, above every triangle number plus one.
layout(location = 4) uniform uint uLaidMark;
// This part starts at element uFirstElement of the ranges.
layout(location = 5) uniform uint uFirstElement;
layout(location = 6) uniform int uWidestBox;
// The loop UVs and the triangles' corners as buffer textures: the software
// rasteriser fetches a texel for all lanes in one step, where it loads a
// storage buffer's words lane by lane, and each step costs about the same
// whatever else the lanes do. The corners come as one word a texel (pass
// 1) and four (pass 0: a lane lays four triangles one after another from
// three texels); the triangles whose corners reach past the last whole
// four, uCornerWords, are left to the rasteriser.
layout(binding = 6) uniform samplerBuffer uLoopUVs;
layout(binding = 7) uniform usamplerBuffer uCorners;
layout(binding = 8) uniform usamplerBuffer uCorners4;
layout(location = 7) uniform uint uLoopCount;
layout(location = 10) uniform uint uCornerWords;
// Each group lays uRuns runs of 64 x 4 triangles, one after another: the
// software rasteriser pays for each group it starts.
layout(location = 8) uniform uint uRuns;

layout(std430, binding = 4) readonly buffer LoopFlags { float loopFlags[]; };
// A range of triangles: its first triangle and, counted over the ranges one
// after another, the element it starts at.
struct TriangleRange {
    uint firstTriangle;
    uint start;
};
layout(std430, binding = 12) readonly buffer Ranges { TriangleRange ranges[]; };
// Those left to the rasteriser: pass 0 lists their numbers, pass 1 writes
// their three corners each, as uv_kept_fill_counted_2d.vert reads them,
// and their draw.
layout(std430, binding = 23) buffer Left {
    uint leftCount;
    uint left[];
};
struct KeptCorner {
    vec2 uv;
    float lightAndFlags;
    uint triangle;
};
layout(std430, binding = 11) writeonly buffer Kept { KeptCorner kept[]; };
struct DrawCommand {
    uint count;
    uint instanceCount;
    uint first;
    uint baseInstance;
};
layout(std430, binding = 13) writeonly buffer Command { DrawCommand command; };
// The two words a pixel (row after row): the highest triangle number over
// it plus one, stamped with the frame's mark (a word below uLaidMark holds
// no triangle of this frame, so it needs no clearing), and how many more
// than one cover it (cleared by the resolve).
layout(std430, binding = 19) buffer LaidTop { uint laidTop[]; };
layout(std430, binding = 20) buffer LaidMore { uint laidMore[]; };

#ifdef WHOLE_LAID_MOVING
// A live transform: the masked corners go where the drawn fill's vertex
// stage puts them (uv_main_2d.vert), by the same sums, so that a moved
// frame keeps the pixels the rasteriser would give it. The flags come as
// texels, as the UVs do.
layout(binding = 9) uniform samplerBuffer uLoopFlagTexels;
vec2 LoopUVOf(uint l) {
    if (l >= uLoopCount) return vec2(0.0);
    vec2 uv = texelFetch(uLoopUVs, int(l)).xy;
    int flags = int(floor(texelFetch(uLoopFlagTexels, int(l)).x));
    if (TransformActive != 0 && (uint(flags) & TransformFlagMask) != 0u)
        return vec2(dot(TransformRow0.xyz, vec3(uv, 1.0)), dot(TransformRow1.xyz, vec3(uv, 1.0)));
    return uv;
}
#else
vec2 LoopUVOf(uint l) { return l < uLoopCount ? texelFetch(uLoopUVs, int(l)).xy : vec2(0.0); }
#endif

float FlagsOf(uint l) { return l < uint(loopFlags.length()) ? loopFlags[l] : 0.0; }

bool Hidden(float lightAndFlags) { return (int(floor(lightAndFlags)) & 16) != 0; }

#include "uv_raster_grid_2d.glsl"

#include "uv_range_of_2d.glsl"

// Which words a triangle goes to: none, the frame's (laidTop, laidMore),
// or a translating move's moved words.
const uint kLaidNone = 0u, kLaidHere = 1u, kLaidMoved = 2u;

#ifdef WHOLE_LAID_MOVING
// A move that only translates lays its still triangles into the two words
// bound at 19 and 20 and its moved ones into those bound at 21 and 22 once
// (uLayWhich 1; 0: every triangle at 19 and 20), which later frames join,
// the moved words shifted by whole pixels. A triangle that has some corners
// moved and some not changes its shape, and a moved one not wholly inside
// the view (or one the rasteriser would have to draw) may bring pixels the
// words lack: those are listed (up to uLiveRoom), and each frame lays the
// list anew over the joined words (pass 2).
layout(location = 11) uniform uint uLayWhich;
layout(location = 12) uniform uint uLiveRoom;
layout(std430, binding = 24) buffer Live {
    uint liveCount;
    uint liveList[];
};
layout(std430, binding = 21) buffer MovedTop { uint movedTop[]; };
layout(std430, binding = 22) buffer MovedMore { uint movedMore[]; };

bool Moved(uint l) {
    return l < uLoopCount && (uint(floor(texelFetch(uLoopFlagTexels, int(l)).x)) & TransformFlagMask) != 0u;
}

void Relist(uint t) {
    uint k = atomicAdd(liveCount, 1u);
    if (k < uLiveRoom) liveList[k] = t;
}

// A moved triangle not wholly inside the view is listed where it is laid
// (LayTriangle tests its corners' reach there anyway).
uint KindOf(uint t, uint l0, uint l1, uint l2) {
    if (uLayWhich == 0u) return kLaidHere;
    uint moved = uint(Moved(l0)) + uint(Moved(l1)) + uint(Moved(l2));
    if (moved != 0u && moved != 3u) {
        Relist(t);
        return kLaidNone;
    }
    return moved == 3u ? kLaidMoved : kLaidHere;
}

// A triangle that covers no pixel of the view: a moved one may come into
// it in a later frame, and is listed.
void Beyond(uint t, uint kind) {
    if (kind == kLaidMoved) Relist(t);
}

// One more triangle over a pixel, in the words of its kind.
void LayAt(uint at, uint number, uint kind) {
    if (kind == kLaidMoved) {
        if (atomicMax(movedTop[at], number) >= uLaidMark) atomicAdd(movedMore[at], 1u);
    } else if (atomicMax(laidTop[at], number) >= uLaidMark) {
        atomicAdd(laidMore[at], 1u);
    }
}

// A triangle the pass leaves to the rasteriser, which draws into the
// frame's words only: a moved one is laid anew in each frame instead.
void Leave(uint t, uint kind) {
    if (kind == kLaidMoved)
        Relist(t);
    else
        left[atomicAdd(leftCount, 1u)] = t;
}
#else
uint KindOf(uint t, uint l0, uint l1, uint l2) { return kLaidHere; }

void Beyond(uint t, uint kind) {}

void LayAt(uint at, uint number, uint kind) {
    if (atomicMax(laidTop[at], number) >= uLaidMark) atomicAdd(laidMore[at], 1u);
}

void Leave(uint t, uint kind) { left[atomicAdd(leftCount, 1u)] = t; }
#endif

// Pass 1: the corners of left triangle k (a hidden polygon's made one,
// so that it covers nothing).
void WriteLeft(uint k) {
    uint t = left[k];
    uint l0 = texelFetch(uCorners, int(3u * t)).x, l1 = texelFetch(uCorners, int(3u * t + 1u)).x;
    uint l2 = texelFetch(uCorners, int(3u * t + 2u)).x;
    float f = FlagsOf(l2);
    vec2 u0 = LoopUVOf(l0);
    bool hidden = Hidden(f);
    vec2 u1 = hidden ? u0 : LoopUVOf(l1), u2 = hidden ? u0 : LoopUVOf(l2);
    kept[3u * k] = KeptCorner(u0, f, t);
    kept[3u * k + 1u] = KeptCorner(u1, f, t);
    kept[3u * k + 2u] = KeptCorner(u2, f, t);
}

void LayTriangle(uint t, uint l0, uint l1, uint l2, uint kind) {
    vec2 u0 = LoopUVOf(l0), u1 = LoopUVOf(l1), u2 = LoopUVOf(l2);
    vec2 c0 = ClipOf(u0), c1 = ClipOf(u1), c2 = ClipOf(u2);
    vec2 reach = max(abs(c0), max(abs(c1), abs(c2)));
    // Wholly beyond one side of the view (finite corners) it covers no
    // pixel; within the clip volume nothing is clipped (a NaN fails here
    // too).
    bvec3 finite = bvec3(all(lessThan(abs(c0), vec2(1e30))), all(lessThan(abs(c1), vec2(1e30))),
                         all(lessThan(abs(c2), vec2(1e30))));
    vec2 least = min(c0, min(c1, c2)), most = max(c0, max(c1, c2));
    if (all(finite) && (least.x > 1.0 || least.y > 1.0 || most.x < -1.0 || most.y < -1.0)) {
        Beyond(t, kind);
        return;
    }
    if (!(reach.x <= 1.0 && reach.y <= 1.0)) {
        Leave(t, kind);
        return;
    }
    vec2 hv = 0.5 * vec2(uViewportW, uViewportH);
    ivec2 p0 = ivec2(SnapOf(c0.x, hv.x), SnapOf(c0.y, hv.y));
    ivec2 p1 = ivec2(SnapOf(c1.x, hv.x), SnapOf(c1.y, hv.y));
    ivec2 p2 = ivec2(SnapOf(c2.x, hv.x), SnapOf(c2.y, hv.y));
    // The rasteriser's box: centres at or after the least corner, before
    // the greatest, within the view.
    ivec2 lo = min(p0, min(p1, p2)), hi = max(p0, max(p1, p2));
    ivec4 box = ivec4(max(lo >> 8, ivec2(0)), min((hi - 1) >> 8, ivec2(uViewportW, uViewportH) - 1));
    if (box.z < box.x || box.w < box.y) return;
    if (box.z - box.x >= uWidestBox || box.w - box.y >= uWidestBox) {
        Leave(t, kind);
        return;
    }
    // Within the clip volume a narrow box holds every corner to a pixel,
    // which bounds the area's and the edge functions' products.
    int area = (p0.x - p1.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p0.y - p1.y);
    // A flat triangle covers nothing.
    if (area == 0) return;
    if (area < 0) {
        ivec2 s = p1;
        p1 = p2;
        p2 = s;
    }
    ivec3 ex = ivec3(p0.x, p1.x, p2.x), ey = ivec3(p0.y, p1.y, p2.y);
    ivec3 dcdx, dcdy, bias;
    EdgeSetupOf(ex, ey, dcdx, dcdy, bias);
    ivec3 rowStart = dcdx * (ex - box.x * 256) - dcdy * (ey - box.y * 256) + bias;
    ivec3 stepX = -256 * dcdx, stepY = 256 * dcdy;
    uint number = uLaidMark | (t + 1u);
    // The flags are read once a triangle covers a centre (not at all when
    // no polygon is hidden).
    bool seen = false, hidden = false;
    for (int y = box.y; y <= box.w; ++y) {
        ivec3 e = rowStart;
        for (int x = box.x; x <= box.z; ++x) {
            if (all(greaterThan(e, ivec3(0)))) {
#ifndef WHOLE_LAID_NONE_HIDDEN
                if (!seen) {
                    seen = true;
                    hidden = Hidden(FlagsOf(l2));
                }
#endif
                if (!hidden) {
                    uint at = uint(y) * uint(uViewportW) + uint(x);
                    LayAt(at, number, kind);
                }
            }
            e += stepX;
        }
        rowStart += stepY;
    }
}

// A triangle of the part: laid down, or left to the rasteriser when its
// corners reach past the last whole four words.
void LayOrLeave(uint t, uint l0, uint l1, uint l2, bool live) {
    if (!live) return;
    uint kind = KindOf(t, l0, l1, l2);
    if (kind == kLaidNone) return;
    if (3u * t + 2u < uCornerWords)
        LayTriangle(t, l0, l1, l2, kind);
    else
        Leave(t, kind);
}

void main() {
    if (uPass == 1u) {
        // A few groups over the list, however long.
        uint count = leftCount;
        for (uint k = gl_GlobalInvocationID.x; k < count; k += 64u * gl_NumWorkGroups.x) WriteLeft(k);
        if (gl_GlobalInvocationID.x == 0u) command = DrawCommand(3u * count, 1u, 0u, 0u);
        return;
    }
#ifdef WHOLE_LAID_MOVING
    if (uPass == 2u) {
        // The listed triangles, one a lane.
        uint k = (gl_WorkGroupID.x + 1024u * gl_WorkGroupID.y) * 64u + gl_LocalInvocationID.x;
        if (k >= uTriangleCount) return;
        uint t = liveList[uFirstElement + k];
        uint l0 = texelFetch(uCorners, int(3u * t)).x, l1 = texelFetch(uCorners, int(3u * t + 1u)).x;
        uint l2 = texelFetch(uCorners, int(3u * t + 2u)).x;
        LayOrLeave(t, l0, l1, l2, true);
        return;
    }
#endif
    // Each lane takes four triangles in a row: the ranges start at whole
    // fours (as the parts do), so all four are of one range.
    uint group = gl_WorkGroupID.x + 1024u * gl_WorkGroupID.y;
    uint n = group * 256u * uRuns + 4u * gl_LocalInvocationID.x;
    for (uint k = 0u; k < uRuns && n < uTriangleCount; ++k, n += 256u) {
        TriangleRange range = ranges[RangeOf(uFirstElement + n)];
        uint t = range.firstTriangle + (uFirstElement + n - range.start);
        int at = int(3u * t / 4u);
        uvec4 a = texelFetch(uCorners4, at), b = texelFetch(uCorners4, at + 1), c = texelFetch(uCorners4, at + 2);
        // Written out: the software rasteriser keeps an indexed array in
        // memory.
        LayOrLeave(t, a.x, a.y, a.z, n < uTriangleCount);
        LayOrLeave(t + 1u, a.w, b.x, b.y, n + 1u < uTriangleCount);
        LayOrLeave(t + 2u, b.z, b.w, c.x, n + 2u < uTriangleCount);
        LayOrLeave(t + 3u, c.y, c.z, c.w, n + 3u < uTriangleCount);
    }
}
