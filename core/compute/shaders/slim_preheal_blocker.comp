#version 450 core
// Repairs around the SLIM step, one shader with eight modes on shared
// bindings: defect marking (0), one-ring dilation within an island (1),
// defect-ring upgrade (2), blocker inspection of the step direction (3),
// damping (4/0) and smoothing (4/1) of the direction near blockers,
// marking (5) and repair (6) of triangles that collapse when rounded to
// float, and pocket smoothing of marked UVs (7). Colour-range modes update
// one colour class in place: a class holds no two neighbours.
layout(local_size_x = 128) in;
struct TriRest { uint v0; uint v1; uint v2; float area; float ix00; float ix01; float ix10; float ix11; };
struct TriWork { double r00; double r01; double r10; double r11; double weight; uint defect; uint pad0; };
struct WedgeMeta { float tgu; float tgv; uint lmask; uint island; };
layout(std430, binding = 0) readonly buffer TriRestBuf { TriRest tris[]; };
layout(std430, binding = 1) buffer TriWorkBuf { TriWork work[]; };
layout(std430, binding = 2) buffer UVBuf { dvec2 uv[]; };
layout(std430, binding = 3) buffer DuvBuf { dvec2 duv[]; };
layout(std430, binding = 4) readonly buffer MetaBuf { WedgeMeta meta[]; };
layout(std430, binding = 5) readonly buffer CsrBuf { uint csr[]; };
layout(std430, binding = 6) buffer MaskABuf { uint maskA[]; };
layout(std430, binding = 7) buffer MaskBBuf { uint maskB[]; };
uniform uint u_mode;
uniform uint u_submode;
uniform uint u_count;
uniform uint u_cbeg;
uniform uint u_cend;
uniform uint u_col_base;
uniform uint u_vtri_base;
uniform uint u_axis_mode;
uniform uint u_mark_sev;
uniform uint u_skip_unm;
uniform double u_flip_sf;
uniform uint u_grid_stride_x;

bool Finite(double x) { return !isnan(x) && !isinf(x); }

bool MovesU(uint w) { return u_axis_mode != 2u && (meta[w].lmask & 1u) == 0u; }
bool MovesV(uint w) { return u_axis_mode != 1u && (meta[w].lmask & 2u) == 0u; }

double Cross(dvec2 a, dvec2 b, dvec2 o) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }
dvec2 F32(dvec2 p) { return dvec2(vec2(p)); }

void MarkTri(uint t) {
    maskA[tris[t].v0] = 1u;
    maskA[tris[t].v1] = 1u;
    maskA[tris[t].v2] = 1u;
}

void Inspect(uint t) {
    TriRest tr = tris[t];
    if (u_skip_unm != 0u && maskB[tr.v0] == 0u && maskB[tr.v1] == 0u && maskB[tr.v2] == 0u) return;
    dvec2 u0 = uv[tr.v0], d0 = duv[tr.v0];
    dvec2 ue1 = uv[tr.v1] - u0, ue2 = uv[tr.v2] - u0;
    dvec2 de1 = duv[tr.v1] - d0, de2 = duv[tr.v2] - d0;
    double a = de1.x * de2.y - de1.y * de2.x;
    double b = ue1.x * de2.y + de1.x * ue2.y - ue1.y * de2.x - de1.y * ue2.x;
    double c = ue1.x * ue2.y - ue1.y * ue2.x;
    if (!(c > 0.0)) return;
    double tmin = 1.0;
    if (abs(a) < 1e-18) {
        if (b < -1e-18) { double r = -c / b; if (r >= 0.0 && r < tmin) tmin = r; }
    } else {
        double disc = b * b - 4.0 * a * c;
        if (disc >= 0.0) {
            double sq = sqrt(disc);
            double r1 = (-b - sq) * 0.5 / a, r2 = (-b + sq) * 0.5 / a;
            if (r1 >= 0.0 && r1 < tmin) tmin = r1;
            if (r2 >= 0.0 && r2 < tmin) tmin = r2;
        }
    }
    if (tmin * u_flip_sf < 0.5) {
        MarkTri(t);
        if (u_mark_sev != 0u && tmin * u_flip_sf < 0.05) {
            atomicOr(maskB[tr.v0], 2u);
            atomicOr(maskB[tr.v1], 2u);
            atomicOr(maskB[tr.v2], 2u);
        }
    }
}

// The fan of w at position p: false when some incident triangle is not
// positive in double; otherwise the float-snapped count and the smallest
// float-rounded area with its corner pair.
bool Fan(uint w, dvec2 p, out uint bad, out double min32, out uvec2 worst) {
    bad = 0u;
    min32 = 1e300;
    worst = uvec2(w, w);
    for (uint k = csr[w]; k < csr[w + 1u]; ++k) {
        uint t = csr[u_vtri_base + k] >> 2;
        TriRest tr = tris[t];
        uint o0 = tr.v1, o1 = tr.v2;
        if (tr.v1 == w) { o0 = tr.v2; o1 = tr.v0; }
        else if (tr.v2 == w) { o0 = tr.v0; o1 = tr.v1; }
        dvec2 a = uv[o0], b = uv[o1];
        if (!(Cross(a, b, p) > 0.0)) return false;
        double d32 = Cross(F32(a), F32(b), F32(p));
        if (!Finite(d32) || d32 <= 1e-18) ++bad;
        if (d32 < min32) { min32 = d32; worst = uvec2(o0, o1); }
    }
    return true;
}

bool Better(uint bad, double m32, uint bestBad, double bestMin) {
    return bad < bestBad || (bad == bestBad && m32 > bestMin);
}

void RepairVertex(uint w) {
    if (maskA[w] == 0u) return;
    bool mu = MovesU(w), mv = MovesV(w);
    if (!mu && !mv) return;
    // Binding 7 holds the system CSR here.
    uint nb = maskB[w], ne = maskB[w + 1u];
    if (csr[w] >= csr[w + 1u] || nb >= ne) return;
    dvec2 cur = uv[w];
    uint bad;
    double m32;
    uvec2 worst;
    if (!Fan(w, cur, bad, m32, worst) || bad == 0u) return;
    dvec2 c = dvec2(0.0);
    for (uint e = nb; e < ne; ++e) c += uv[maskB[u_col_base + e]];
    c /= double(ne - nb);
    uint bestBad = bad;
    double bestMin = m32;
    dvec2 best = cur;
    const double fr[6] = double[6](0.5, 0.25, 0.125, 0.05, 0.015, 0.003);
    for (int i = 0; i < 6; ++i) {
        dvec2 q = cur;
        if (mu) q.x = cur.x + fr[i] * (c.x - cur.x);
        if (mv) q.y = cur.y + fr[i] * (c.y - cur.y);
        uint b2;
        double m2;
        uvec2 w2;
        if (Fan(w, q, b2, m2, w2) && Better(b2, m2, bestBad, bestMin)) { bestBad = b2; bestMin = m2; best = q; }
    }
    if (bestBad > 0u) {
        dvec2 e = uv[worst.y] - uv[worst.x];
        double len = length(e);
        if (len > 1e-18) {
            dvec2 n = dvec2(-e.y, e.x) / len;
            double ulp = max(6e-8, 1.2e-7 * (abs(cur.x) + abs(cur.y)));
            const double st[7] = double[7](2.0, 4.0, 8.0, 20.0, 60.0, 200.0, 800.0);
            for (int i = 0; i < 7 && bestBad > 0u; ++i) {
                dvec2 q = cur;
                if (mu) q.x = cur.x + st[i] * ulp * n.x;
                if (mv) q.y = cur.y + st[i] * ulp * n.y;
                uint b2;
                double m2;
                uvec2 w2;
                if (Fan(w, q, b2, m2, w2) && Better(b2, m2, bestBad, bestMin)) { bestBad = b2; bestMin = m2; best = q; }
            }
        }
    }
    if (Better(bestBad, bestMin, bad, m32)) uv[w] = best;
}

void main() {
    uint idx = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 128u + gl_LocalInvocationID.x;
    bool colourRange = u_mode == 6u || u_mode == 7u || (u_mode == 4u && u_submode == 1u);
    if (colourRange) {
        uint w = u_cbeg + idx;
        if (w >= u_cend) return;
        if (u_mode == 6u) { RepairVertex(w); return; }
        if (maskA[w] == 0u) return;
        uint beg = csr[w], end = csr[w + 1u];
        if (beg >= end) return;
        if (u_mode == 7u) {
            if ((meta[w].lmask & 3u) != 0u) return;
            dvec2 m = dvec2(0.0);
            for (uint e = beg; e < end; ++e) m += uv[csr[u_col_base + e]];
            m /= double(end - beg);
            uv[w] = mix(uv[w], m, 0.75);
        } else {
            bool mu = MovesU(w), mv = MovesV(w);
            if (!mu && !mv) return;
            dvec2 m = dvec2(0.0);
            for (uint e = beg; e < end; ++e) m += duv[csr[u_col_base + e]];
            m /= double(end - beg);
            dvec2 d = duv[w];
            if (mu) d.x = mix(d.x, m.x, 0.5);
            if (mv) d.y = mix(d.y, m.y, 0.5);
            duv[w] = d;
        }
        return;
    }
    if (idx >= u_count) return;
    if (u_mode == 0u) {
        if (work[idx].defect != 0u) MarkTri(idx);
    } else if (u_mode == 1u) {
        uint mark = maskA[idx] != 0u ? 1u : 0u;
        uint isl = meta[idx].island;
        for (uint e = csr[idx]; e < csr[idx + 1u] && mark == 0u; ++e) {
            uint j = csr[u_col_base + e];
            if (meta[j].island == isl && maskA[j] != 0u) mark = 1u;
        }
        maskB[idx] = mark;
    } else if (u_mode == 2u) {
        TriRest tr = tris[idx];
        if (work[idx].defect == 0u && (maskA[tr.v0] != 0u || maskA[tr.v1] != 0u || maskA[tr.v2] != 0u))
            work[idx].defect = 2u;
    } else if (u_mode == 3u) {
        Inspect(idx);
    } else if (u_mode == 4u) {
        if ((maskB[idx] & 2u) == 0u) return;
        dvec2 d = duv[idx];
        if (MovesU(idx)) d.x *= 0.25;
        if (MovesV(idx)) d.y *= 0.25;
        duv[idx] = d;
    } else if (u_mode == 5u) {
        TriRest tr = tris[idx];
        dvec2 a = uv[tr.v0], b = uv[tr.v1], c = uv[tr.v2];
        double d64 = Cross(b, c, a);
        if (!Finite(d64) || d64 <= 0.0) return;
        double d32 = Cross(F32(b), F32(c), F32(a));
        if (!Finite(d32) || d32 <= 1e-18) {
            MarkTri(idx);
            atomicAdd(maskB[0], 1u);
        }
    }
}
