#version 450 core
// Stable scatter of one radix pass: each element goes to its digit's scanned
// offset plus its rank among the earlier elements of its work group with the
// same digit. Ranks come from an inclusive scan of one-hot counts packed as
// four 16-bit fields in two words.
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer HiIn { uint hiIn[]; };
layout(std430, binding = 1) readonly buffer LoIn { uint loIn[]; };
layout(std430, binding = 2) readonly buffer ValIn { uint valIn[]; };
layout(std430, binding = 3) readonly buffer Offsets { uint offsets[]; };
layout(std430, binding = 4) writeonly buffer HiOut { uint hiOut[]; };
layout(std430, binding = 5) writeonly buffer LoOut { uint loOut[]; };
layout(std430, binding = 6) writeonly buffer ValOut { uint valOut[]; };
uniform uint u_count;
uniform uint u_shift;
uniform uint u_hi_pass;
uniform uint u_use_hi;
uniform uint u_has_val;
uniform uint u_num_wgs;
uniform uint u_grid_stride_x;
shared uvec2 s_scan[256];

void main() {
    uint wg = gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x;
    if (wg >= u_num_wgs) return;
    uint t = gl_LocalInvocationID.x;
    uint i = wg * 256u + t;
    bool valid = i < u_count;
    uint lo = 0u, hi = 0u, val = 0u, digit = 0u;
    uvec2 mine = uvec2(0u);
    if (valid) {
        lo = loIn[i];
        if (u_use_hi != 0u) hi = hiIn[i];
        if (u_has_val != 0u) val = valIn[i];
        uint w = (u_hi_pass != 0u) ? hi : lo;
        digit = (w >> u_shift) & 3u;
        if (digit == 0u) mine = uvec2(1u, 0u);
        else if (digit == 1u) mine = uvec2(65536u, 0u);
        else if (digit == 2u) mine = uvec2(0u, 1u);
        else mine = uvec2(0u, 65536u);
    }
    s_scan[t] = mine;
    barrier();
    for (uint off = 1u; off < 256u; off <<= 1u) {
        uvec2 add = (t >= off) ? s_scan[t - off] : uvec2(0u);
        barrier();
        s_scan[t] += add;
        barrier();
    }
    if (!valid) return;
    uvec2 excl = s_scan[t] - mine;
    uint rank;
    if (digit == 0u) rank = excl.x & 0xFFFFu;
    else if (digit == 1u) rank = excl.x >> 16u;
    else if (digit == 2u) rank = excl.y & 0xFFFFu;
    else rank = excl.y >> 16u;
    uint dst = offsets[digit * u_num_wgs + wg] + rank;
    loOut[dst] = lo;
    if (u_use_hi != 0u) hiOut[dst] = hi;
    if (u_has_val != 0u) valOut[dst] = val;
}
