#version 450 core
// Per-axis system, step 1: locked rows become d_pin * x = d_pin * target;
// free rows take the proximal and gauge terms.
layout(local_size_x = 256) in;
struct WedgeMeta { float tgu; float tgv; uint lmask; uint island; };
layout(std430, binding = 0) readonly buffer MetaBuf { WedgeMeta meta[]; };
layout(std430, binding = 1) readonly buffer DiagBuf { double diagBase[]; };
layout(std430, binding = 2) readonly buffer RhsBuf { dvec2 rhsUV[]; };
layout(std430, binding = 3) readonly buffer UVBuf { dvec2 uv[]; };
layout(std430, binding = 4) readonly buffer StatsBuf { double stats[]; };
layout(std430, binding = 5) writeonly buffer DiagSolveBuf { double diagSolve[]; };
layout(std430, binding = 6) writeonly buffer RhsSolveBuf { double rhsSolve[]; };
layout(std430, binding = 7) writeonly buffer XBuf { double xCur[]; };
uniform uint u_num_wedges;
uniform uint u_num_islands;
uniform uint u_axis;
uniform uint u_hard_pin;
uniform double u_prox_weight;
uniform double u_gauge_weight;
uniform double u_pin_weight;
uniform uint u_grid_stride_x;

void main() {
    uint w = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 256u + gl_LocalInvocationID.x;
    if (w >= u_num_wedges) return;
    WedgeMeta m = meta[w];
    double xc = u_axis == 0u ? uv[w].x : uv[w].y;
    uint k = min(m.island, max(u_num_islands, 1u) - 1u);
    double meanD = stats[k];
    double mult = stats[u_num_islands + k];
    uint pf = uint(stats[2u * u_num_islands + k] + 0.5);
    double baseD = diagBase[w];
    double baseR = u_axis == 0u ? rhsUV[w].x : rhsUV[w].y;
    uint pinBit = u_axis == 0u ? 1u : 2u;
    double diag, rhs;
    if ((m.lmask & pinBit) != 0u) {
        double tg = double(u_axis == 0u ? m.tgu : m.tgv);
        double target = ((m.lmask & 4u) != 0u || u_hard_pin != 0u || isnan(tg) || isinf(tg)) ? xc : tg;
        double dPin = max(1e-12, max(meanD, baseD));
        diag = dPin;
        rhs = dPin * target;
    } else {
        diag = baseD;
        rhs = baseR;
        if (u_prox_weight > 0.0) {
            double baseProx = mult <= 1.0 ? u_prox_weight : max(1e-4, u_prox_weight) * mult;
            double wProx = min(0.5, baseProx) * max(1e-12, baseD);
            diag += wProx;
            rhs += wProx * xc;
        }
        if ((m.lmask & 8u) != 0u && u_gauge_weight > 0.0 && (pf & pinBit) == 0u) {
            double reg = max(1e-6, u_gauge_weight) * meanD;
            diag += reg;
            rhs += reg * xc;
        }
    }
    diagSolve[w] = max(diag, 1e-12);
    rhsSolve[w] = rhs;
    xCur[w] = xc;
}
