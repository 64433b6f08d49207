#version 450 core
// SLIM local step, one invocation per triangle: the Jacobian of the current
// UVs and its closed-form 2x2 SVD give the target matrix, the SLIM weight
// and the defect class (written to TriWork), and the per-group sums of the
// symmetric Dirichlet energy, the unfold energy, the rest area and the
// flipped triangles.
layout(local_size_x = 128) in;
struct TriRest { uint v0; uint v1; uint v2; float area; float ix00; float ix01; float ix10; float ix11; };
struct TriWork { double r00; double r01; double r10; double r11; double weight; uint defect; uint pad0; };
layout(std430, binding = 0) readonly buffer TriRestBuf { TriRest tris[]; };
layout(std430, binding = 1) readonly buffer UVBuf { dvec2 uv[]; };
layout(std430, binding = 2) writeonly buffer TriWorkBuf { TriWork work[]; };
layout(std430, binding = 3) writeonly buffer PartialBuf { double partials[]; };
uniform uint u_tri_count;
uniform double u_min_w2;
uniform double u_max_w2;
uniform double u_defect_w2;
uniform double u_min_det;
uniform uint u_mark_crushed;
uniform uint u_eval_only;
uniform uint u_grid_stride_x;

shared double s_sum[4][128];

bool Finite(double x) { return !isnan(x) && !isinf(x); }

// Unfold energy with a smooth positive part of the signed second value.
double Unfold(double s1, double s2s) {
    double p = 0.5 * (s2s + sqrt(s2s * s2s + 0.01));
    return (s1 - 1.0) * (s1 - 1.0) + (s2s - 1.0) * (s2s - 1.0) + s1 * s1 + 1.0 / (s1 * s1) + p * p + 1.0 / (p * p);
}

void main() {
    uint w = gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x;
    if (w * 128u >= u_tri_count) return;
    uint lid = gl_LocalInvocationID.x;
    uint t = w * 128u + lid;
    double sd = 0.0, uf = 0.0, areaOut = 0.0, flip = 0.0;
    if (t < u_tri_count) {
        TriRest tr = tris[t];
        dvec2 p0 = uv[tr.v0], p1 = uv[tr.v1], p2 = uv[tr.v2];
        dvec2 e1 = p1 - p0, e2 = p2 - p0;
        double ix00 = double(tr.ix00), ix01 = double(tr.ix01), ix10 = double(tr.ix10), ix11 = double(tr.ix11);
        double j00 = e1.x * ix00 + e2.x * ix10, j01 = e1.x * ix01 + e2.x * ix11;
        double j10 = e1.y * ix00 + e2.y * ix10, j11 = e1.y * ix01 + e2.y * ix11;
        double area = double(tr.area);
        areaOut = area;
        double E = 0.5 * (j00 + j11), F = 0.5 * (j00 - j11), G = 0.5 * (j10 + j01), H = 0.5 * (j10 - j01);
        double q = sqrt(E * E + H * H), r = sqrt(F * F + G * G);
        double s1 = q + r, s2 = q - r;
        double det = j00 * j11 - j01 * j10;
        double r00 = 1.0, r01 = 0.0, r10 = 0.0, r11 = 1.0, weight = u_defect_w2;
        uint defect = 1u;
        if (!(Finite(j00) && Finite(j01) && Finite(j10) && Finite(j11)) || !(area > 0.0)) {
            if (!Finite(det) || det <= u_min_det) flip = 1.0;
            double a = max(area, 0.0);
            uf = a > 0.0 ? a * Unfold(max(1e-8, q + r), q - r) : 0.0;
        } else {
            double ca = 1.0, sa = 0.0;
            if (q > 1e-12) { ca = E / q; sa = H / q; }
            double cb = ca, sb = sa;
            if (r > max(1e-12, 1e-8 * q)) { cb = F / r; sb = G / r; }
            if (det > u_min_det && s2 > 1e-8) {
                double s1p = max(1e-8, s1), s2p = max(1e-8, s2);
                double recip = 1.0 / (s1p * s2p);
                double is1, is2;
                if (Finite(recip)) { is1 = s2p * recip; is2 = s1p * recip; }
                else { is1 = 1.0 / s1p; is2 = 1.0 / s2p; }
                double rw1 = 1.0 + is1 * (1.0 + is1 * (1.0 + is1));
                double rw2 = 1.0 + is2 * (1.0 + is2 * (1.0 + is2));
                weight = min(u_max_w2, max(u_min_w2, max(rw1, rw2)));
                double a1 = min(1.0, rw1 / weight), a2 = min(1.0, rw2 / weight);
                double h1 = 0.5 * max(1e-5, s1p - a1 * (s1p - 1.0));
                double h2 = 0.5 * max(1e-5, s2p - a2 * (s2p - 1.0));
                r00 = h1 * (ca + cb) + h2 * (ca - cb);
                r01 = h1 * (sb - sa) + h2 * (-sa - sb);
                r10 = h1 * (sa + sb) + h2 * (sa - sb);
                r11 = h1 * (ca - cb) + h2 * (ca + cb);
                defect = (u_mark_crushed != 0u && (det <= 1e-4 || s2 <= 1e-3)) ? 2u : 0u;
                if (defect == 0u) sd = area * (s1p * s1p + s2p * s2p + is1 * is1 + is2 * is2);
                else uf = area * Unfold(s1p, s2);
            } else {
                r00 = ca; r01 = -sa; r10 = sa; r11 = ca;
                if (!Finite(det) || det <= u_min_det) flip = 1.0;
                uf = area * Unfold(max(1e-8, s1), s2);
            }
        }
        if (u_eval_only == 0u) work[t] = TriWork(r00, r01, r10, r11, weight, defect, 0u);
    }
    s_sum[0][lid] = sd;
    s_sum[1][lid] = uf;
    s_sum[2][lid] = areaOut;
    s_sum[3][lid] = flip;
    barrier();
    for (uint h = 64u; h > 0u; h >>= 1u) {
        if (lid < h)
            for (uint k = 0u; k < 4u; ++k) s_sum[k][lid] += s_sum[k][lid + h];
        barrier();
    }
    if (lid == 0u)
        for (uint k = 0u; k < 4u; ++k) partials[w * 4u + k] = s_sum[k][0];
}
