#version 450 core
// Scale-independent distortion measure. Mode 1: per-triangle (rest area,
// UV area); mode 2: one group per island, scale sqrt(A3D / AUV); mode 0:
// per-group sums of area * excess, area and flips on island-normalised UVs;
// mode 3: rescale the rest data by the island scale.
layout(local_size_x = 128) in;
struct TriRest { uint v0; uint v1; uint v2; float area; float ix00; float ix01; float ix10; float ix11; };
layout(std430, binding = 0) buffer TriRestBuf { TriRest tris[]; };
layout(std430, binding = 1) readonly buffer UVBuf { dvec2 uv[]; };
layout(std430, binding = 2) writeonly buffer PartialBuf { double partials[]; };
layout(std430, binding = 3) buffer AreaBuf { dvec2 triArea[]; };
layout(std430, binding = 4) readonly buffer IslBuf { uint isl[]; };
layout(std430, binding = 5) readonly buffer WordBuf { uint words[]; };
layout(std430, binding = 6) buffer ScaleBuf { double islScale[]; };
uniform uint u_mode;
uniform uint u_count;
uniform uint u_isl_idx_base;
uniform uint u_vtri_dat_base;
uniform double u_min_det;
uniform uint u_grid_stride_x;
shared double s[3][128];

bool Finite(double x) { return !isnan(x) && !isinf(x); }

void main() {
    uint t = gl_LocalInvocationID.x;
    if (u_mode == 2u) {
        uint k = gl_WorkGroupID.x;
        if (k >= u_count) return;
        double a3 = 0.0, auv = 0.0;
        for (uint i = isl[k] + t; i < isl[k + 1u]; i += 128u) {
            uint w = isl[u_isl_idx_base + i];
            for (uint e = words[w]; e < words[w + 1u]; ++e) {
                dvec2 ar = triArea[words[u_vtri_dat_base + e] >> 2];
                a3 += ar.x;
                auv += ar.y;
            }
        }
        s[0][t] = a3;
        s[1][t] = auv;
        barrier();
        for (uint h = 64u; h > 0u; h >>= 1u) {
            if (t < h) { s[0][t] += s[0][t + h]; s[1][t] += s[1][t + h]; }
            barrier();
        }
        if (t == 0u) {
            double A = s[0][0] / 3.0, B = s[1][0] / 3.0;
            islScale[k] = (A > 1e-18 && B > 1e-18) ? sqrt(A / B) : 1.0;
        }
        return;
    }
    uint group = gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x;
    uint f = group * 128u + t;
    if (u_mode == 1u) {
        if (f >= u_count) return;
        TriRest r = tris[f];
        dvec2 p0 = uv[r.v0], p1 = uv[r.v1], p2 = uv[r.v2];
        dvec2 a = p1 - p0, b = p2 - p0;
        triArea[f] = dvec2(double(r.area), 0.5 * abs(a.x * b.y - a.y * b.x));
        return;
    }
    if (u_mode == 3u) {
        if (f >= u_count) return;
        TriRest r = tris[f];
        double sc = islScale[words[4u * r.v0 + 3u]];
        if (abs(sc - 1.0) > 1e-12) {
            float sf = float(sc);
            r.ix00 *= sf; r.ix01 *= sf; r.ix10 *= sf; r.ix11 *= sf;
            r.area /= sf * sf;
            tris[f] = r;
        }
        return;
    }
    if (group * 128u >= u_count) return;
    double ae = 0.0, ar = 0.0, fl = 0.0;
    if (f < u_count) {
        TriRest r = tris[f];
        double area = double(r.area);
        if (Finite(area) && area >= u_min_det) {
            double sc = islScale[words[4u * r.v0 + 3u]];
            dvec2 p0 = uv[r.v0];
            dvec2 e1 = (uv[r.v1] - p0) * sc, e2 = (uv[r.v2] - p0) * sc;
            double ix00 = double(r.ix00), ix01 = double(r.ix01), ix10 = double(r.ix10), ix11 = double(r.ix11);
            double ja = e1.x * ix00 + e2.x * ix10, jb = e1.x * ix01 + e2.x * ix11;
            double jc = e1.y * ix00 + e2.y * ix10, jd = e1.y * ix01 + e2.y * ix11;
            double det = ja * jd - jb * jc;
            double e;
            if (!Finite(det) || det <= 0.0) {
                fl = 1.0;
                e = 50.0;
            } else {
                double q = 0.5 * length(dvec2(ja + jd, jc - jb));
                double rr = 0.5 * length(dvec2(ja - jd, jc + jb));
                double s1 = clamp(q + rr, 1e-4, 1e4), s2 = clamp(abs(q - rr), 1e-4, 1e4);
                double raw = 0.25 * (s1 * s1 + s2 * s2 + 1.0 / (s1 * s1) + 1.0 / (s2 * s2)) - 1.0;
                e = Finite(raw) ? clamp(raw, 0.0, 50.0) : 50.0;
            }
            ae = area * e;
            ar = area;
        }
    }
    s[0][t] = ae;
    s[1][t] = ar;
    s[2][t] = fl;
    barrier();
    for (uint h = 64u; h > 0u; h >>= 1u) {
        if (t < h) { s[0][t] += s[0][t + h]; s[1][t] += s[1][t + h]; s[2][t] += s[2][t + h]; }
        barrier();
    }
    if (t == 0u) {
        partials[group * 3u + 0u] = s[0][0];
        partials[group * 3u + 1u] = s[1][0];
        partials[group * 3u + 2u] = s[2][0];
    }
}
