#version 450 core
// Row-pull assembly of the base system, one invocation per wedge:
// mode 0 SLIM (targets and weights of TriWork), 1 LSCM cotangent Laplacian
// (slivers scaled down), 2 regularised mean-value Laplacian.
layout(local_size_x = 128) in;
struct TriRest { uint v0; uint v1; uint v2; float area; float ix00; float ix01; float ix10; float ix11; };
struct TriWork { double r00; double r01; double r10; double r11; double weight; uint defect; uint pad0; };
layout(std430, binding = 0) readonly buffer TriRestBuf { TriRest tris[]; };
layout(std430, binding = 1) readonly buffer TriWorkBuf { TriWork work[]; };
layout(std430, binding = 2) readonly buffer VTriBuf { uint vtri[]; };
layout(std430, binding = 3) readonly buffer SysBuf { uint sys[]; };
layout(std430, binding = 4) writeonly buffer DiagBuf { double diagBase[]; };
layout(std430, binding = 5) buffer ABuf { double aBase[]; };
layout(std430, binding = 6) writeonly buffer RhsBuf { dvec2 rhs[]; };
uniform uint u_num_wedges;
uniform uint u_vtri_dat_base;
uniform uint u_sys_col_base;
uniform uint u_mode;
uniform uint u_grid_stride_x;

uint g_beg, g_end;

void AddEntry(uint col, double val) {
    uint lo = g_beg, hi = g_end;
    while (lo < hi) {
        uint mid = (lo + hi) >> 1;
        uint c = sys[u_sys_col_base + mid];
        if (c == col) { aBase[mid] += val; return; }
        if (c < col) lo = mid + 1u; else hi = mid;
    }
}

bool Finite(double x) { return !isnan(x) && !isinf(x); }

void EdgeWeights(TriRest t, out double w01, out double w12, out double w20) {
    w01 = 0.01; w12 = 0.01; w20 = 0.01;
    double ix00 = double(t.ix00), ix01 = double(t.ix01), ix10 = double(t.ix10), ix11 = double(t.ix11);
    double det = ix00 * ix11 - ix01 * ix10;
    if (!Finite(det) || abs(det) <= 1e-24) return;
    if (u_mode == 1u) {
        if (!(t.area > 0.0)) return;
        double areaTrue = 0.5 / abs(det);
        dvec2 g1 = dvec2(ix00, ix01), g2 = dvec2(ix10, ix11), g0 = -(g1 + g2);
        // The half-cotangents themselves, negative across obtuse angles:
        // the Dirichlet energy of the triangle, so that a flat mesh is a
        // zero of the conformal energy. A sliver whose largest weight
        // passes 1e4 is scaled down whole, which keeps its energy
        // non-negative (clamping single weights would not).
        w01 = -areaTrue * dot(g0, g1);
        w12 = -areaTrue * dot(g1, g2);
        w20 = -areaTrue * dot(g2, g0);
        double big = max(abs(w01), max(abs(w12), abs(w20)));
        if (!Finite(big)) { w01 = 0.01; w12 = 0.01; w20 = 0.01; return; }
        if (big > 1e4) { double k = 1e4 / big; w01 *= k; w12 *= k; w20 *= k; }
        return;
    }
    if (!(t.area > 0.0)) return;
    dvec2 p1 = dvec2(ix11, -ix10) / det, p2 = dvec2(-ix01, ix00) / det;
    dvec2 e01 = p1, e02 = p2, e12 = p2 - p1;
    double l01 = max(length(e01), 1e-8), l02 = max(length(e02), 1e-8), l12 = max(length(e12), 1e-8);
    double area2 = max(1e-12 * (l01 * l01 + l02 * l02 + l12 * l12), abs(e01.x * e02.y - e01.y * e02.x));
    double th0 = clamp((l01 * l02 - dot(e01, e02)) / area2, 0.1, 10.0);
    double th1 = clamp((l01 * l12 + dot(e01, e12)) / area2, 0.1, 10.0);
    double th2 = clamp((l12 * l02 - dot(e12, e02)) / area2, 0.1, 10.0);
    double meanL = (l01 + l02 + l12) / 3.0;
    double m01 = 0.5 * (th0 + th1) * clamp(meanL / l01, 0.1, 10.0);
    double m12 = 0.5 * (th1 + th2) * clamp(meanL / l12, 0.1, 10.0);
    double m20 = 0.5 * (th2 + th0) * clamp(meanL / l02, 0.1, 10.0);
    w01 = max(0.05, 0.90 * m01 + 0.10);
    w12 = max(0.05, 0.90 * m12 + 0.10);
    w20 = max(0.05, 0.90 * m20 + 0.10);
}

void main() {
    uint u = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 128u + gl_LocalInvocationID.x;
    if (u >= u_num_wedges) return;
    g_beg = sys[u];
    g_end = sys[u + 1u];
    for (uint e = g_beg; e < g_end; ++e) aBase[e] = 0.0;
    double diag = 0.0, ru = 0.0, rv = 0.0;
    for (uint k = vtri[u]; k < vtri[u + 1u]; ++k) {
        uint entry = vtri[u_vtri_dat_base + k];
        uint ti = entry >> 2;
        uint c = entry & 3u;
        TriRest t = tris[ti];
        uint vs[3] = uint[3](t.v0, t.v1, t.v2);
        double area = max(double(t.area), 1e-18);
        dvec2 g[3];
        g[1] = dvec2(double(t.ix00), double(t.ix01));
        g[2] = dvec2(double(t.ix10), double(t.ix11));
        g[0] = -(g[1] + g[2]);
        uint nx = (c + 1u) % 3u, pv = (c + 2u) % 3u;
        if (u_mode == 0u) {
            TriWork w = work[ti];
            double wt = area * w.weight;
            diag += wt * dot(g[c], g[c]);
            ru += wt * (g[c].x * w.r00 + g[c].y * w.r01);
            rv += wt * (g[c].x * w.r10 + g[c].y * w.r11);
            for (uint j = 0u; j < 3u; ++j) {
                if (j == c) continue;
                double val = wt * dot(g[c], g[j]);
                if (vs[j] == u) diag += val; else AddEntry(vs[j], val);
            }
        } else {
            double w01, w12, w20;
            EdgeWeights(t, w01, w12, w20);
            double we[3] = double[3](w01, w12, w20);  // edge k joins corners k and k+1
            double wNext = we[c], wPrev = we[pv];
            diag += wNext + wPrev;
            if (vs[nx] != u) AddEntry(vs[nx], -wNext);
            if (vs[pv] != u) AddEntry(vs[pv], -wPrev);
        }
    }
    diagBase[u] = max(diag, 1e-12);
    rhs[u] = dvec2(ru, rv);
}
