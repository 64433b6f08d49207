#version 450 core
// One thread per dilated-mask word: ORs the word into the canvas at
// (u_gx, u_gy), or clears its bits when unstamping.
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer DilBuf { uint dil[]; };
layout(std430, binding = 1) buffer CanvasBuf { uint canvas[]; };
uniform uint u_mask_word_offset;
uniform uint u_mask_wpr;
uniform uint u_dil_h;
uniform uint u_canvas_u32_wpr;
uniform int u_gx;
uniform int u_gy;
uniform uint u_unstamp;
uniform uint u_grid_stride_x;

void Put(uint idx, uint bits) {
    if (bits == 0u) return;
    if (u_unstamp != 0u) atomicAnd(canvas[idx], ~bits); else atomicOr(canvas[idx], bits);
}

void main() {
    uint i = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 256u + gl_LocalInvocationID.x;
    if (i >= u_dil_h * u_mask_wpr) return;
    uint row = i / u_mask_wpr, word = i % u_mask_wpr;
    uint m = dil[u_mask_word_offset + i];
    if (m == 0u) return;
    uint cw = uint(u_gx >> 5) + word;
    uint sh = uint(u_gx & 31);
    uint rowBase = (uint(u_gy) + row) * u_canvas_u32_wpr;
    if (cw < u_canvas_u32_wpr) Put(rowBase + cw, m << sh);
    if (sh != 0u && cw + 1u < u_canvas_u32_wpr) Put(rowBase + cw + 1u, m >> (32u - sh));
}
