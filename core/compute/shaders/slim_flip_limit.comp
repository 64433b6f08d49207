#version 450 core
// Step bounds of the SLIM line search. Mode 0, per triangle: the largest
// fraction of the step before the triangle inverts (group minima over all
// triangles and over good ones); mode 1, per vertex: the group maximum of
// the largest step component.
layout(local_size_x = 128) in;
struct TriRest { uint v0; uint v1; uint v2; float area; float ix00; float ix01; float ix10; float ix11; };
struct TriWork { double r00; double r01; double r10; double r11; double weight; uint defect; uint pad0; };
layout(std430, binding = 0) readonly buffer TriRestBuf { TriRest tris[]; };
layout(std430, binding = 1) readonly buffer TriWorkBuf { TriWork work[]; };
layout(std430, binding = 2) readonly buffer UVBuf { dvec2 uv[]; };
layout(std430, binding = 3) readonly buffer DuvBuf { dvec2 duv[]; };
layout(std430, binding = 4) writeonly buffer PartialBuf { double partials[]; };
uniform uint u_mode;
uniform uint u_count;
uniform uint u_grid_stride_x;

shared double s_a[128];
shared double s_b[128];

void Lower(inout double tau, double root) {
    if (root >= 0.0 && root < tau) tau = root;
}

double StepFraction(uint t) {
    TriRest tr = tris[t];
    dvec2 u0 = uv[tr.v0], d0 = duv[tr.v0];
    dvec2 ue1 = uv[tr.v1] - u0, ue2 = uv[tr.v2] - u0;
    dvec2 de1 = duv[tr.v1] - d0, de2 = duv[tr.v2] - d0;
    double a = de1.x * de2.y - de1.y * de2.x;
    double b = ue1.x * de2.y + de1.x * ue2.y - ue1.y * de2.x - de1.y * ue2.x;
    double c = ue1.x * ue2.y - ue1.y * ue2.x;
    if (!(c > 0.0)) return 1.0;
    double tau = 1.0;
    if (abs(a) < 1e-18) {
        if (b < -1e-18) Lower(tau, -c / b);
    } else {
        double disc = b * b - 4.0 * a * c;
        if (disc >= 0.0) {
            double sq = sqrt(disc);
            double qq = -0.5 * (b + (b >= 0.0 ? sq : -sq));
            if (abs(qq) > 1e-30) {
                Lower(tau, qq / a);
                Lower(tau, c / qq);
            } else {
                Lower(tau, (-b - sq) * 0.5 / a);
                Lower(tau, (-b + sq) * 0.5 / a);
            }
        }
    }
    return clamp(tau, 0.0, 1.0);
}

void main() {
    uint w = gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x;
    if (w * 128u >= u_count) return;
    uint lid = gl_LocalInvocationID.x;
    uint i = w * 128u + lid;
    if (u_mode == 1u) {
        double m = 0.0;
        if (i < u_count) m = max(abs(duv[i].x), abs(duv[i].y));
        s_a[lid] = m;
        barrier();
        for (uint h = 64u; h > 0u; h >>= 1u) {
            if (lid < h) s_a[lid] = max(s_a[lid], s_a[lid + h]);
            barrier();
        }
        if (lid == 0u) partials[w] = s_a[0];
        return;
    }
    double all = 1.0, far = 1.0;
    if (i < u_count) {
        all = StepFraction(i);
        if (work[i].defect == 0u) far = all;
    }
    s_a[lid] = all;
    s_b[lid] = far;
    barrier();
    for (uint h = 64u; h > 0u; h >>= 1u) {
        if (lid < h) {
            s_a[lid] = min(s_a[lid], s_a[lid + h]);
            s_b[lid] = min(s_b[lid], s_b[lid + h]);
        }
        barrier();
    }
    if (lid == 0u) {
        partials[2u * w] = s_a[0];
        partials[2u * w + 1u] = s_b[0];
    }
}
