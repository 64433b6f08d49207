#version 450 core
// Per-axis system, step 2: symmetric elimination of the locked columns and
// the float copy of the off-diagonals for the smoother.
layout(local_size_x = 256) in;
struct WedgeMeta { float tgu; float tgv; uint lmask; uint island; };
layout(std430, binding = 0) readonly buffer MetaBuf { WedgeMeta meta[]; };
layout(std430, binding = 1) readonly buffer SysBuf { uint sys[]; };
layout(std430, binding = 2) readonly buffer UVBuf { dvec2 uv[]; };
layout(std430, binding = 3) readonly buffer ABuf { double aBase[]; };
layout(std430, binding = 4) buffer RhsSolveBuf { double rhsSolve[]; };
layout(std430, binding = 5) writeonly buffer ASolveBuf { double aSolve[]; };
layout(std430, binding = 6) writeonly buffer AF32Buf { float aF32[]; };
uniform uint u_num_wedges;
uniform uint u_sys_col_base;
uniform uint u_axis;
uniform uint u_hard_pin;
uniform uint u_grid_stride_x;

double TargetOf(uint j) {
    WedgeMeta m = meta[j];
    double xc = u_axis == 0u ? uv[j].x : uv[j].y;
    double tg = double(u_axis == 0u ? m.tgu : m.tgv);
    return ((m.lmask & 4u) != 0u || u_hard_pin != 0u || isnan(tg) || isinf(tg)) ? xc : tg;
}

void main() {
    uint i = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 256u + gl_LocalInvocationID.x;
    if (i >= u_num_wedges) return;
    uint pinBit = u_axis == 0u ? 1u : 2u;
    uint beg = sys[i], end = sys[i + 1u];
    if ((meta[i].lmask & pinBit) != 0u) {
        for (uint e = beg; e < end; ++e) { aSolve[e] = 0.0; aF32[e] = 0.0; }
        return;
    }
    double delta = 0.0;
    for (uint e = beg; e < end; ++e) {
        uint j = sys[u_sys_col_base + e];
        double a = aBase[e];
        if (j < u_num_wedges && (meta[j].lmask & pinBit) != 0u) {
            if (a != 0.0) delta -= a * TargetOf(j);
            aSolve[e] = 0.0;
            aF32[e] = 0.0;
        } else {
            aSolve[e] = a;
            aF32[e] = float(a);
        }
    }
    if (delta != 0.0) rhsSolve[i] += delta;
}
