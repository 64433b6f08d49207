#version 450 core
// Coarse-to-fine placement search: work group (gx, gy, a) covers 16 x 16
// coarse anchors of angle a; a free anchor's window is searched when its
// best possible score can still beat the global best.
layout(local_size_x = 16, local_size_y = 16) in;
struct PackVariantMeta {
    uint cluster_idx; uint angle_idx; int local_min_x; int local_min_y; int raw_w; int raw_h;
    int dilated_w; int dilated_h; uint words_per_row; uint raw_words_per_row; uint raw_word_offset; uint mask_word_offset;
};
layout(std430, binding = 0) readonly buffer MetaBuf { PackVariantMeta metas[]; };
layout(std430, binding = 1) readonly buffer DilBuf { uint dil[]; };
layout(std430, binding = 2) readonly buffer CanvasBuf { uint canvas[]; };
layout(std430, binding = 3) buffer BestScoreBuf { uint bestScore; };
layout(std430, binding = 4) writeonly buffer WgBestBuf { uvec4 wgBest[]; };
uniform uint u_cluster_idx;
uniform uint u_num_angles;
uniform int u_grid_res;
uniform uint u_canvas_u32_wpr;
uniform int u_coarse_step;
shared uvec4 s_best[256];

PackVariantMeta g_m;

uint Score(int x, int y) { return uint((y * 115) / 100 + x); }

bool Better(uvec4 a, uvec4 b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    if (a.z != b.z) return a.z < b.z;
    return a.w < b.w;
}

bool Collides(int x, int y) {
    uint sh = uint(x & 31);
    uint cw0 = uint(x >> 5);
    for (int row = 0; row < g_m.dilated_h; ++row) {
        uint rowBase = uint(y + row) * u_canvas_u32_wpr;
        uint maskBase = g_m.mask_word_offset + uint(row) * g_m.words_per_row;
        for (uint k = 0u; k < g_m.words_per_row; ++k) {
            uint m = dil[maskBase + k];
            if (m == 0u) continue;
            uint cw = cw0 + k;
            if (cw < u_canvas_u32_wpr && ((m << sh) & canvas[rowBase + cw]) != 0u) return true;
            if (sh != 0u && cw + 1u < u_canvas_u32_wpr && ((m >> (32u - sh)) & canvas[rowBase + cw + 1u]) != 0u)
                return true;
        }
    }
    return false;
}

void main() {
    uint a = gl_WorkGroupID.z;
    int S = u_grid_res, step = u_coarse_step;
    int cells = (S + step - 1) / step;
    int cx = int(gl_WorkGroupID.x * 16u + gl_LocalInvocationID.x);
    int cy = int(gl_WorkGroupID.y * 16u + gl_LocalInvocationID.y);
    uvec4 cand = uvec4(0xFFFFFFFFu);
    g_m = metas[u_cluster_idx * u_num_angles + a];
    bool valid = cx < cells && cy < cells && g_m.words_per_row > 0u && g_m.dilated_w > 0 && g_m.dilated_h > 0 &&
                 g_m.dilated_w <= S && g_m.dilated_h <= S;
    int x0 = cx * step, y0 = cy * step;
    valid = valid && x0 <= S - g_m.dilated_w && y0 <= S - g_m.dilated_h;
    if (valid) {
        int fx0 = max(0, x0 - (step - 1)), fy0 = max(0, y0 - (step - 1));
        uint bound = Score(fx0, fy0);
        if (bound <= atomicOr(bestScore, 0u) && !Collides(x0, y0)) {
            uint best = Score(x0, y0);
            int bx = x0, by = y0;
            int fy1 = min(S - g_m.dilated_h, y0 + step - 1), fx1 = min(S - g_m.dilated_w, x0 + step - 1);
            for (int fy = fy0; fy <= fy1; ++fy)
                for (int fx = fx0; fx <= fx1; ++fx) {
                    uint sc = Score(fx, fy);
                    if (sc < best && !Collides(fx, fy)) best = sc, bx = fx, by = fy;
                }
            cand = uvec4(best, uint(by), uint(bx), a);
            atomicMin(bestScore, best);
        }
    }
    uint t = gl_LocalInvocationIndex;
    s_best[t] = cand;
    barrier();
    for (uint h = 128u; h > 0u; h >>= 1u) {
        if (t < h && Better(s_best[t + h], s_best[t])) s_best[t] = s_best[t + h];
        barrier();
    }
    if (t == 0u)
        wgBest[(gl_WorkGroupID.z * gl_NumWorkGroups.y + gl_WorkGroupID.y) * gl_NumWorkGroups.x + gl_WorkGroupID.x] =
            s_best[0];
}
