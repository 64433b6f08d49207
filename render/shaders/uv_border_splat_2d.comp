#version 450 core
// The island borders and mesh holes laid into two words a pixel instead of
// drawn: each segment covers the pixel centres of the two triangles
// uv_border_2d.vert makes of its corners, with the cover uv_wire_2d.frag
// gives them, and adds -log(1 - alpha) (fixed point, as the selected edges'
// pass) to the word of its colour. Quads of one colour blended one over
// another leave the colour at 1 - the product of (1 - alpha) whatever their
// order, so uv_border_splat_resolve_2d.frag blends them at once. On the
// software rasteriser every quad's corners are shaded and set up on the
// drawing thread, a few microseconds a segment; this pass runs on all of its
// threads.
#include "uv_view_constants_2d.glsl"

vec2 ApplyLiveTransformUV(vec2 uv, int flags) {
    if (TransformActive != 0 && (uint(flags) & TransformFlagMask) != 0u)
        return vec2(dot(TransformRow0.xyz, vec3(uv, 1.0)), dot(TransformRow1.xyz, vec3(uv, 1.0)));
    return uv;
}

layout(local_size_x = 64) in;

// The loop UVs and flags and the quads' corners (seven words each, six a
// segment, as BorderQuadVertex) as buffer textures: the software rasteriser
// fetches a texel for all lanes in one step.
layout(binding = 6) uniform samplerBuffer uLoopUVTexels;
layout(binding = 8) uniform samplerBuffer uLoopFlagTexels;
layout(binding = 12) uniform usamplerBuffer uCornerWords;
// The borders' words, then the holes'.
layout(std430, binding = 19) coherent buffer Splat { uint splat[]; };

layout(location = 0) uniform uint uCount;
layout(location = 1) uniform uint uWidth;
layout(location = 2) uniform uint uHeight;
layout(location = 3) uniform uint uLoops;

#include "overlay_edge_splat_2d.glsl"

// A loop outside the buffers counts as hidden, so a stale index lays nothing.
int FlagsOf(uint l) {
    if (l >= uLoops) return 16;
    return int(floor(texelFetch(uLoopFlagTexels, int(l)).x));
}

vec2 UVOf(uint l, int flags) {
    vec2 uv = l < uLoops ? texelFetch(uLoopUVTexels, int(l)).xy : vec2(0.0);
    return ApplyLiveTransformUV(uv, flags);
}

vec2 ToPx(vec2 uv) { return vec2(CanvasOffset.x + uv.x * Zoom, CanvasOffset.y + (1.0 - uv.y) * Zoom); }

uint Word(uint corner, uint k) { return texelFetch(uCornerWords, int(7u * corner + k)).x; }

// As the vertex program: the offset of the corner at loop c (towards loop
// o, the neighbouring segment's far loop q) on side +1, in view pixels, for
// a line `outer` pixels wide each way.
vec2 MitreAt(vec2 pc, vec2 po, uint q, float endSign) {
    vec2 s = (po - pc) * endSign;
    float sl = length(s);
    vec2 d = s / sl;
    vec2 n = vec2(-d.y, d.x);
    vec2 m = n;
    if (q != 0xFFFFFFFFu) {
        vec2 pq = ToPx(UVOf(q, FlagsOf(q)));
        vec2 a = (pc - pq) * endSign;
        float al = length(a);
        if (al > 0.25) {
            vec2 da = a / al;
            vec2 b = n + vec2(-da.y, da.x);
            float bl = length(b);
            if (bl > 0.15) {
                vec2 e = b / bl;
                float c = dot(e, n);
                if (c > 0.30) {
                    float limit = min(1.75, max(1.0, min(sl, al) * 0.45));
                    m = e * min(limit, 1.0 / c);
                }
            }
        }
    }
    return m;
}

// Whether an edge from a to b of a counter-clockwise triangle (rows from the
// bottom) takes the pixel centres on it: the left edges do, and those along
// a row with the triangle above them (the rasteriser's rule in the rows of
// its targets' storage).
bool TakesCentresOn(dvec2 a, dvec2 b) { return b.y < a.y || (b.y == a.y && b.x > a.x); }

// The rasteriser's corners, to 1/256 of a pixel: where two quads share a
// corner they then share it exactly, and a pixel centre on their shared
// side goes to one of them, as it does when they are drawn.
dvec2 Snapped(vec2 v) { return dvec2(floor(v * 256.0 + 0.5)); }

// The triangle v0 v1 v2 (target pixels, rows from the bottom) whose corners
// carry line values lineAt: each pixel centre inside adds the cover of its
// interpolated value to the word of its pixel from `wordsFrom` on.
void LayTriangle(vec2 v0, vec2 v1, vec2 v2, vec3 lineAt, float halfW, float edgeAlpha, float alpha, uint wordsFrom) {
    dvec2 e[3] = dvec2[3](Snapped(v0), Snapped(v1), Snapped(v2));
    double area = (e[1].x - e[0].x) * (e[2].y - e[0].y) - (e[1].y - e[0].y) * (e[2].x - e[0].x);
    if (area == 0.0lf) return;
    if (area < 0.0lf) {
        dvec2 t = e[1];
        e[1] = e[2];
        e[2] = t;
        lineAt = lineAt.xzy;
        area = -area;
    }
    vec2 lo = min(v0, min(v1, v2)), hi = max(v0, max(v1, v2));
    int x0 = max(0, int(ceil(lo.x - 0.5)) - 1), x1 = min(int(uWidth) - 1, int(floor(hi.x - 0.5)) + 1);
    int y0 = max(0, int(ceil(lo.y - 0.5)) - 1), y1 = min(int(uHeight) - 1, int(floor(hi.y - 0.5)) + 1);
    if (x1 < x0 || y1 < y0) return;
    bool on[3] = bool[3](TakesCentresOn(e[1], e[2]), TakesCentresOn(e[2], e[0]), TakesCentresOn(e[0], e[1]));
    float inv = 1.0 / float(area);
    float aa = min(0.5, max(0.30, halfW * 0.70));
    for (int y = y0; y <= y1; ++y) {
        double py = 256.0lf * double(y) + 128.0lf;
        // The edge functions along the row, ka * x + kc for the edge facing
        // each corner (exact: whole numbers far below 2^53); along the row
        // only the x the three leave can be inside, a pixel more each way.
        double ka[3], kc[3];
        float from = float(x0), to = float(x1);
        for (int k = 0; k < 3; ++k) {
            dvec2 a = e[(k + 1) % 3], b = e[(k + 2) % 3];
            ka[k] = -(b.y - a.y);
            kc[k] = (b.x - a.x) * (py - a.y) + (b.y - a.y) * a.x;
            if (ka[k] != 0.0lf) {
                // Centre 256 x + 128 where ka * centre + kc = 0.
                float x = float((-kc[k] / ka[k] - 128.0lf) / 256.0lf);
                if (ka[k] > 0.0lf) from = max(from, floor(x) - 1.0);
                else to = min(to, ceil(x) + 1.0);
            } else if (kc[k] < 0.0lf) {
                to = -1.0;
            }
        }
        int xa = int(clamp(from, float(x0), float(x1) + 1.0)), xb = int(clamp(to, float(x0) - 1.0, float(x1)));
        uint row = uint(y) * uWidth;
        for (int x = xa; x <= xb; ++x) {
            double px = 256.0lf * double(x) + 128.0lf;
            vec3 w;
            bool inside = true;
            for (int k = 0; k < 3; ++k) {
                double f = ka[k] * px + kc[k];
                inside = inside && (f > 0.0lf || (f == 0.0lf && on[k]));
                w[k] = float(f);
            }
            if (!inside) continue;
            float lineX = dot(w, lineAt) * inv;
            float a = clamp(edgeAlpha, 0.0, 1.0) *
                      (1.0 - smoothstep(max(0.0, halfW - aa), halfW + aa, abs(lineX)));
            if (a <= 0.002) continue;
            uint at = wordsFrom + row + uint(x);
            // A pixel already opaque takes no more.
            if (splat[at] >= kSplatOpaque) continue;
            atomicAdd(splat[at], SplatWord(alpha * a));
        }
    }
}

void LaySegment(uint s) {
    // Corners 0, 1, 2 and 5 of the six: a on side +1, b on +1, b on -1, a
    // on -1, drawn as (0, 1, 2) and (0, 2, 5).
    uint c0 = 6u * s, c1 = c0 + 1u;
    uint la = Word(c0, 0u), lb = Word(c0, 1u), pa = Word(c0, 2u), nb = Word(c1, 2u);
    float lightAndFlags = uintBitsToFloat(Word(c0, 5u));
    int fa = FlagsOf(la), fb = FlagsOf(lb);
    if (((fa | fb) & 16) != 0) return;
    int flags = int(floor(lightAndFlags));
    if ((flags & 16) != 0 || (flags & 12) == 0) return;
    vec2 a = ToPx(UVOf(la, fa)), b = ToPx(UVOf(lb, fb));
    if (length(b - a) < 0.01) return;
    bool hole = (flags & 8) != 0;
    float base = hole ? MeshHoleWidthPx : IslandBorderWidthPx;
    float t = smoothstep(40.0, 650.0, ModelSPx);
    float w = max(0.65, max(0.5, base) * mix(0.15, 1.0, t)) * max(0.5, DpiScale);
    float halfW = w * 0.5;
    float pad = min(0.65, max(0.40, halfW * 0.70 + 0.15));
    float outer = halfW + pad;
    vec2 ma = MitreAt(a, b, pa, 1.0) * outer, mb = MitreAt(b, a, nb, -1.0) * outer;
    // View pixels to the target's, rows from the bottom, as the clip
    // transform maps them.
    vec2 vp = max(vec2(1.0), CanvasSize);
    vec2 size = vec2(float(uWidth), float(uHeight));
    vec2 k0 = a + ma, k1 = b + mb, k2 = b - mb, k3 = a - ma;
    k0 = vec2(k0.x / vp.x, 1.0 - k0.y / vp.y) * size;
    k1 = vec2(k1.x / vp.x, 1.0 - k1.y / vp.y) * size;
    k2 = vec2(k2.x / vp.x, 1.0 - k2.y / vp.y) * size;
    k3 = vec2(k3.x / vp.x, 1.0 - k3.y / vp.y) * size;
    vec4 colour = hole ? ColMeshHoles : ColIslandBorder;
    float edgeAlpha = mix(0.55, 1.0, t);
    float coverW = max(0.32, halfW);
    uint wordsFrom = hole ? uWidth * uHeight : 0u;
    LayTriangle(k0, k1, k2, vec3(outer, outer, -outer), coverW, edgeAlpha, colour.a, wordsFrom);
    LayTriangle(k0, k2, k3, vec3(outer, -outer, -outer), coverW, edgeAlpha, colour.a, wordsFrom);
}

// Each invocation takes every so many segments: the software rasteriser
// sets every work group up on its own, at a cost a segment's few pixels do
// not come near.
void main() {
    uint lanes = gl_NumWorkGroups.x * 64u;
    for (uint s = gl_WorkGroupID.x * 64u + gl_LocalInvocationID.x; s < uCount; s += lanes) LaySegment(s);
}
