#version 450 core
// Jacobi-preconditioned conjugate gradients on the coarsest multigrid level
// (at most 1024 nodes) in one work group; each invocation owns nodes tid,
// tid + 256, tid + 512 and tid + 768.
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer CsrBuf { uint csr[]; };
layout(std430, binding = 1) readonly buffer ABuf { float a[]; };
layout(std430, binding = 2) readonly buffer BBuf { float b[]; };
layout(std430, binding = 3) writeonly buffer ZBuf { float z[]; };
uniform uint u_n;
uniform uint u_col_base;
uniform uint u_nnz;
uniform uint u_max_iters;

shared float s_x[1024];
shared float s_p[1024];
shared float s_inv[1024];
shared float s_red[256];

// Work-group sum; every invocation reads the total before the buffer is reused.
float GroupSum(float v) {
    uint t = gl_LocalInvocationID.x;
    s_red[t] = v;
    barrier();
    for (uint h = 128u; h > 0u; h >>= 1u) {
        if (t < h) s_red[t] += s_red[t + h];
        barrier();
    }
    float total = s_red[0];
    barrier();
    return total;
}

void main() {
    uint t = gl_LocalInvocationID.x;
    uint n = min(u_n, 1024u);
    float r[4];
    float ap[4];
    float rz = 0.0;
    for (uint k = 0u; k < 4u; ++k) {
        uint i = t + 256u * k;
        r[k] = 0.0;
        ap[k] = 0.0;
        if (i < n) {
            s_inv[i] = 1.0 / max(a[u_nnz + i], 1e-12);
            s_x[i] = 0.0;
            r[k] = b[i];
            s_p[i] = s_inv[i] * r[k];
            rz += r[k] * s_p[i];
        } else if (i < 1024u) {
            s_inv[i] = 0.0;
            s_x[i] = 0.0;
            s_p[i] = 0.0;
        }
    }
    float rho = GroupSum(rz);
    bool solved = rho > 1e-30;
    if (solved) {
        float thresh = rho * 1e-10;
        uint iters = min(u_max_iters, 64u);
        for (uint it = 0u; it < iters; ++it) {
            float pap = 0.0;
            for (uint k = 0u; k < 4u; ++k) {
                uint i = t + 256u * k;
                if (i >= n) continue;
                float s = a[u_nnz + i] * s_p[i];
                for (uint e = csr[i]; e < csr[i + 1u]; ++e) {
                    uint j = csr[u_col_base + e];
                    if (j < n) s += a[e] * s_p[j];
                }
                ap[k] = s;
                pap += s_p[i] * s;
            }
            pap = GroupSum(pap);
            if (pap <= 1e-30) break;
            float alpha = rho / pap;
            float rz2 = 0.0;
            for (uint k = 0u; k < 4u; ++k) {
                uint i = t + 256u * k;
                if (i >= n) continue;
                s_x[i] += alpha * s_p[i];
                r[k] -= alpha * ap[k];
                rz2 += r[k] * s_inv[i] * r[k];
            }
            float rho2 = GroupSum(rz2);
            if (rho2 <= thresh) break;
            float beta = rho2 / rho;
            for (uint k = 0u; k < 4u; ++k) {
                uint i = t + 256u * k;
                if (i < n) s_p[i] = s_inv[i] * r[k] + beta * s_p[i];
            }
            rho = rho2;
            barrier();
        }
    }
    barrier();
    for (uint k = 0u; k < 4u; ++k) {
        uint i = t + 256u * k;
        if (i < n) z[i] = solved ? s_x[i] : 0.0;
    }
}
