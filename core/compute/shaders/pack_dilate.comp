#version 450 core
// One work group per variant: the raw mask grown by a disc of radius r.
layout(local_size_x = 256) in;
struct PackVariantMeta {
    uint cluster_idx; uint angle_idx; int local_min_x; int local_min_y; int raw_w; int raw_h;
    int dilated_w; int dilated_h; uint words_per_row; uint raw_words_per_row; uint raw_word_offset; uint mask_word_offset;
};
layout(std430, binding = 0) readonly buffer MetaBuf { PackVariantMeta metas[]; };
layout(std430, binding = 1) readonly buffer RawBuf { uint raw[]; };
layout(std430, binding = 2) writeonly buffer DilBuf { uint dil[]; };
uniform uint u_total_variants;
uniform int u_r_px;
uniform uint u_grid_stride_x;

PackVariantMeta g_m;

uint RawWord(int py, int w) {
    if (w < 0 || uint(w) >= g_m.raw_words_per_row) return 0u;
    return raw[g_m.raw_word_offset + uint(py) * g_m.raw_words_per_row + uint(w)];
}

// Raw pixels start .. start + 31 of row py as one word (bit 0 = start).
uint Window(int py, int start) {
    if (start <= -32) return 0u;
    int s0 = max(start, 0);
    int w = s0 >> 5, sh = s0 & 31;
    uint lo = RawWord(py, w) >> uint(sh);
    uint hi = sh == 0 ? 0u : RawWord(py, w + 1) << uint(32 - sh);
    return start < 0 ? (lo | hi) << uint(-start) : (lo | hi);
}

void main() {
    uint v = gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x;
    if (v >= u_total_variants) return;
    g_m = metas[v];
    if (g_m.words_per_row == 0u || g_m.raw_words_per_row == 0u || g_m.dilated_w <= 0 || g_m.dilated_h <= 0) return;
    int r = u_r_px;
    uint total = uint(g_m.dilated_h) * g_m.words_per_row;
    for (uint idx = gl_LocalInvocationID.x; idx < total; idx += 256u) {
        int Y = int(idx / g_m.words_per_row), wi = int(idx % g_m.words_per_row);
        int X = wi * 32;
        uint acc = 0u;
        if (X < g_m.dilated_w) {
            for (int py = max(0, Y - 2 * r); py <= min(g_m.raw_h - 1, Y) && acc != 0xFFFFFFFFu; ++py) {
                int dy = (Y - r) - py;
                double hh = double(r) * double(r) - double(dy) * double(dy);
                if (hh < 0.0) continue;
                int h = int(floor(sqrt(hh) + 1e-9));
                for (int k = -h; k <= h; ++k) acc |= Window(py, X - r + k);
            }
            int valid = g_m.dilated_w - X;
            if (valid < 32) acc &= (1u << uint(valid)) - 1u;
        }
        dil[g_m.mask_word_offset + idx] = acc;
    }
}
