#version 450 core
// Boundary self-crossing test of a SLIM candidate uv + alpha * duv. Mode 0:
// per-group bounding boxes of the boundary edges; mode 1: counts of a
// 256 x 256 uniform grid (edges covering more than 64 cells go to one
// overflow bucket); mode 2: the per-cell edge lists; mode 3: exact segment
// tests between edges sharing a cell, and of every edge against the
// overflow bucket. The first hit sets the flag and stops the others.
layout(local_size_x = 128) in;
layout(std430, binding = 0) readonly buffer EdgeBuf { uvec2 edges[]; };
layout(std430, binding = 1) readonly buffer UVBuf { dvec2 uv[]; };
layout(std430, binding = 2) readonly buffer DuvBuf { dvec2 duv[]; };
layout(std430, binding = 3) writeonly buffer PartialBuf { double partials[]; };
layout(std430, binding = 4) buffer CellArr { uint cells[]; };
layout(std430, binding = 5) buffer CellCur { uint cursor[]; };
layout(std430, binding = 6) buffer CellSegs { uint segs[]; };
layout(std430, binding = 7) buffer FlagBuf { uint flag[]; };
uniform uint u_mode;
uniform uint u_num_edges;
uniform uint u_qf32;
uniform double u_alpha;
uniform double u_min_u;
uniform double u_min_v;
uniform double u_inv_span_u;
uniform double u_inv_span_v;
uniform uint u_grid_stride_x;

const uint kGrid = 256u;
const uint kOverflow = 65536u;
const uint kMaxCells = 64u;

shared double s_box[4][128];

dvec2 P(uint v) {
    dvec2 p = uv[v] + u_alpha * duv[v];
    if (u_qf32 != 0u) p = dvec2(vec2(p));
    return p;
}

void Rect(uint e, out uint x0, out uint y0, out uint x1, out uint y1) {
    dvec2 a = P(edges[e].x), b = P(edges[e].y);
    double lx = (min(a.x, b.x) - u_min_u) * u_inv_span_u * 255.0;
    double hx = (max(a.x, b.x) - u_min_u) * u_inv_span_u * 255.0;
    double ly = (min(a.y, b.y) - u_min_v) * u_inv_span_v * 255.0;
    double hy = (max(a.y, b.y) - u_min_v) * u_inv_span_v * 255.0;
    x0 = uint(clamp(floor(lx), 0.0, 255.0));
    x1 = uint(clamp(floor(hx), 0.0, 255.0));
    y0 = uint(clamp(floor(ly), 0.0, 255.0));
    y1 = uint(clamp(floor(hy), 0.0, 255.0));
}

double Orient(dvec2 a, dvec2 b, dvec2 c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

bool InBox(dvec2 p, dvec2 a, dvec2 b) {
    return p.x >= min(a.x, b.x) - 1e-12 && p.x <= max(a.x, b.x) + 1e-12 && p.y >= min(a.y, b.y) - 1e-12 &&
           p.y <= max(a.y, b.y) + 1e-12;
}

bool Crosses(uint e, uint f) {
    uvec2 ea = edges[e], fa = edges[f];
    if (ea.x == fa.x || ea.x == fa.y || ea.y == fa.x || ea.y == fa.y) return false;
    dvec2 a = P(ea.x), b = P(ea.y), c = P(fa.x), d = P(fa.y);
    if (max(a.x, b.x) < min(c.x, d.x) || max(c.x, d.x) < min(a.x, b.x) || max(a.y, b.y) < min(c.y, d.y) ||
        max(c.y, d.y) < min(a.y, b.y))
        return false;
    double d1 = Orient(a, b, c), d2 = Orient(a, b, d), d3 = Orient(c, d, a), d4 = Orient(c, d, b);
    if (((d1 > 0.0 && d2 < 0.0) || (d1 < 0.0 && d2 > 0.0)) && ((d3 > 0.0 && d4 < 0.0) || (d3 < 0.0 && d4 > 0.0)))
        return true;
    if (abs(d1) <= 1e-12 && InBox(c, a, b)) return true;
    if (abs(d2) <= 1e-12 && InBox(d, a, b)) return true;
    if (abs(d3) <= 1e-12 && InBox(a, c, d)) return true;
    if (abs(d4) <= 1e-12 && InBox(b, c, d)) return true;
    return false;
}

void main() {
    uint w = gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x;
    uint lid = gl_LocalInvocationID.x;
    uint e = w * 128u + lid;
    if (u_mode == 0u) {
        if (w * 128u >= u_num_edges) return;
        double mnu = 1e300, mnv = 1e300, mxu = -1e300, mxv = -1e300;
        if (e < u_num_edges) {
            dvec2 a = P(edges[e].x), b = P(edges[e].y);
            mnu = min(a.x, b.x); mnv = min(a.y, b.y);
            mxu = max(a.x, b.x); mxv = max(a.y, b.y);
        }
        s_box[0][lid] = mnu; s_box[1][lid] = mnv; s_box[2][lid] = mxu; s_box[3][lid] = mxv;
        barrier();
        for (uint h = 64u; h > 0u; h >>= 1u) {
            if (lid < h) {
                s_box[0][lid] = min(s_box[0][lid], s_box[0][lid + h]);
                s_box[1][lid] = min(s_box[1][lid], s_box[1][lid + h]);
                s_box[2][lid] = max(s_box[2][lid], s_box[2][lid + h]);
                s_box[3][lid] = max(s_box[3][lid], s_box[3][lid + h]);
            }
            barrier();
        }
        if (lid == 0u)
            for (uint k = 0u; k < 4u; ++k) partials[4u * w + k] = s_box[k][0];
        return;
    }
    if (e >= u_num_edges) return;
    uint x0, y0, x1, y1;
    Rect(e, x0, y0, x1, y1);
    bool over = (x1 - x0 + 1u) * (y1 - y0 + 1u) > kMaxCells;
    if (u_mode == 1u) {
        if (over) { atomicAdd(cells[kOverflow], 1u); return; }
        for (uint y = y0; y <= y1; ++y)
            for (uint x = x0; x <= x1; ++x) atomicAdd(cells[y * kGrid + x], 1u);
    } else if (u_mode == 2u) {
        if (over) { segs[cells[kOverflow] + atomicAdd(cursor[kOverflow], 1u)] = e; return; }
        for (uint y = y0; y <= y1; ++y)
            for (uint x = x0; x <= x1; ++x) {
                uint c = y * kGrid + x;
                segs[cells[c] + atomicAdd(cursor[c], 1u)] = e;
            }
    } else {
        if (flag[0] != 0u) return;
        for (uint k = cells[kOverflow]; k < cells[kOverflow + 1u]; ++k) {
            uint f = segs[k];
            if (f == e || (over && f < e)) continue;
            if (Crosses(e, f)) { atomicOr(flag[0], 1u); return; }
        }
        if (over) return;
        for (uint y = y0; y <= y1; ++y)
            for (uint x = x0; x <= x1; ++x) {
                uint c = y * kGrid + x;
                for (uint k = cells[c]; k < cells[c + 1u]; ++k) {
                    uint f = segs[k];
                    if (f <= e) continue;
                    if (Crosses(e, f)) { atomicOr(flag[0], 1u); return; }
                }
                if (flag[0] != 0u) return;
            }
    }
}
