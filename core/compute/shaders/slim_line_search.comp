#version 450 core
// SLIM line-search candidate, one invocation per triangle: energies and
// flip counts of uv + alpha * duv, optionally at float-rounded coordinates.
// The common case (good triangle, clearly positive determinant) uses the
// closed form of the symmetric Dirichlet energy without an SVD.
layout(local_size_x = 128) in;
struct TriRest { uint v0; uint v1; uint v2; float area; float ix00; float ix01; float ix10; float ix11; };
struct TriWork { double r00; double r01; double r10; double r11; double weight; uint defect; uint pad0; };
layout(std430, binding = 0) readonly buffer TriRestBuf { TriRest tris[]; };
layout(std430, binding = 1) readonly buffer TriWorkBuf { TriWork work[]; };
layout(std430, binding = 2) readonly buffer UVBuf { dvec2 uv[]; };
layout(std430, binding = 3) readonly buffer DuvBuf { dvec2 duv[]; };
layout(std430, binding = 4) writeonly buffer PartialBuf { double partials[]; };
uniform uint u_tri_count;
uniform double u_alpha;
uniform double u_min_det;
uniform uint u_qf32;
uniform uint u_grid_stride_x;

shared double s_sum[5][128];

bool Finite(double x) { return !isnan(x) && !isinf(x); }

double Unfold(double s1, double s2s) {
    double p = 0.5 * (s2s + sqrt(s2s * s2s + 0.01));
    return (s1 - 1.0) * (s1 - 1.0) + (s2s - 1.0) * (s2s - 1.0) + s1 * s1 + 1.0 / (s1 * s1) + p * p + 1.0 / (p * p);
}

dvec2 Corner(uint v) {
    dvec2 p = uv[v] + u_alpha * duv[v];
    if (u_qf32 != 0u) p = dvec2(vec2(p));
    return p;
}

void main() {
    uint w = gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x;
    if (w * 128u >= u_tri_count) return;
    uint lid = gl_LocalInvocationID.x;
    uint t = w * 128u + lid;
    double sd = 0.0, uf = 0.0, areaOut = 0.0, flip = 0.0, fresh = 0.0;
    if (t < u_tri_count) {
        TriRest tr = tris[t];
        dvec2 p0 = Corner(tr.v0), p1 = Corner(tr.v1), p2 = Corner(tr.v2);
        dvec2 e1 = p1 - p0, e2 = p2 - p0;
        double ix00 = double(tr.ix00), ix01 = double(tr.ix01), ix10 = double(tr.ix10), ix11 = double(tr.ix11);
        double j00 = e1.x * ix00 + e2.x * ix10, j01 = e1.x * ix01 + e2.x * ix11;
        double j10 = e1.y * ix00 + e2.y * ix10, j11 = e1.y * ix01 + e2.y * ix11;
        double area = max(double(tr.area), 0.0);
        areaOut = area;
        double det = j00 * j11 - j01 * j10;
        double frob2 = j00 * j00 + j01 * j01 + j10 * j10 + j11 * j11;
        double inv = 1.0 / (det * det);
        uint d = work[t].defect;
        double E = 0.5 * (j00 + j11), F = 0.5 * (j00 - j11), G = 0.5 * (j10 + j01), H = 0.5 * (j10 - j01);
        double q = sqrt(E * E + H * H), r = sqrt(F * F + G * G);
        if (!Finite(det) || det <= u_min_det) {
            flip = 1.0;
            if (d == 0u) fresh = 1.0;
            uf = area * Unfold(max(1e-8, q + r), q - r);
            sd = area * 1e6;
        } else if (d == 0u && det > 1e-6 * max(1.0, frob2) && det > 1e-6 && Finite(inv)) {
            sd = area * frob2 * (1.0 + inv);
        } else {
            double s1 = max(1e-8, q + r), s2 = q - r;
            if (d == 0u) {
                double s2a = max(1e-8, abs(s2));
                sd = area * (s1 * s1 + s2a * s2a + 1.0 / (s1 * s1) + 1.0 / (s2a * s2a));
            } else {
                uf = area * Unfold(s1, s2);
            }
        }
    }
    s_sum[0][lid] = sd;
    s_sum[1][lid] = uf;
    s_sum[2][lid] = areaOut;
    s_sum[3][lid] = flip;
    s_sum[4][lid] = fresh;
    barrier();
    for (uint h = 64u; h > 0u; h >>= 1u) {
        if (lid < h)
            for (uint k = 0u; k < 5u; ++k) s_sum[k][lid] += s_sum[k][lid + h];
        barrier();
    }
    if (lid == 0u)
        for (uint k = 0u; k < 5u; ++k) partials[w * 5u + k] = s_sum[k][0];
}
