#version 450 core
// The best (score, y, x, angle) of all work-group candidates.
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer WgBestBuf { uvec4 wgBest[]; };
layout(std430, binding = 1) writeonly buffer OutBuf { uvec4 bestOut; };
uniform uint u_count;
shared uvec4 s_best[256];

bool Better(uvec4 a, uvec4 b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    if (a.z != b.z) return a.z < b.z;
    return a.w < b.w;
}

void main() {
    uint t = gl_LocalInvocationID.x;
    uvec4 best = uvec4(0xFFFFFFFFu);
    for (uint i = t; i < u_count; i += 256u)
        if (Better(wgBest[i], best)) best = wgBest[i];
    s_best[t] = best;
    barrier();
    for (uint h = 128u; h > 0u; h >>= 1u) {
        if (t < h && Better(s_best[t + h], s_best[t])) s_best[t] = s_best[t + h];
        barrier();
    }
    if (t == 0u) bestOut = s_best[0];
}
