#version 450 core
// Gauss-Seidel by colours on one multigrid level: the nodes of one colour
// class are independent and are relaxed in place.
layout(local_size_x = 128) in;
layout(std430, binding = 0) readonly buffer CsrBuf { uint csr[]; };
layout(std430, binding = 1) readonly buffer ABuf { float a[]; };
layout(std430, binding = 2) readonly buffer BBuf { float b[]; };
layout(std430, binding = 3) buffer ZBuf { float z[]; };
uniform uint u_mode;
uniform uint u_col_base;
uniform uint u_nnz;
uniform uint u_c_beg;
uniform uint u_c_end;
uniform uint u_grid_stride_x;

void main() {
    uint u = u_c_beg + (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 128u + gl_LocalInvocationID.x;
    if (u >= u_c_end) return;
    float acc = b[u];
    for (uint e = csr[u]; e < csr[u + 1u]; ++e) acc -= a[e] * z[csr[u_col_base + e]];
    z[u] = acc / max(a[u_nnz + u], 1e-12);
}
