#version 450 core
// One work group per variant, one raw row per thread: even-odd scanline
// fill of all rings of the cluster at the row centre. Crossings are taken
// in chunks of at most 64, ordered by (x, edge sequence number).
layout(local_size_x = 128) in;
struct PackVariantMeta {
    uint cluster_idx; uint angle_idx; int local_min_x; int local_min_y; int raw_w; int raw_h;
    int dilated_w; int dilated_h; uint words_per_row; uint raw_words_per_row; uint raw_word_offset; uint mask_word_offset;
};
layout(std430, binding = 0) readonly buffer PtsBuf { vec2 pts[]; };
layout(std430, binding = 1) readonly buffer RingBuf { uint ringOff[]; };
layout(std430, binding = 2) readonly buffer ClusterBuf { uint clusterOff[]; };
layout(std430, binding = 3) readonly buffer CosSinBuf { dvec2 cosSin[]; };
layout(std430, binding = 4) readonly buffer MetaBuf { PackVariantMeta metas[]; };
layout(std430, binding = 5) buffer RawBuf { uint raw[]; };
uniform uint u_total_variants;
uniform uint u_num_angles;
uniform double u_scale_to_grid;
uniform uint u_grid_stride_x;

const uint kChunk = 64u;

int RoundHalfAway(double x) { return int(sign(x) * floor(abs(x) + 0.5)); }

void main() {
    uint v = gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x;
    if (v >= u_total_variants) return;
    PackVariantMeta m = metas[v];
    if (m.raw_words_per_row == 0u || m.raw_w <= 0 || m.raw_h <= 0) return;
    uint c = v / u_num_angles;
    dvec2 cs = cosSin[v % u_num_angles];
    double xs[kChunk];
    uint seqs[kChunk];
    for (int y = int(gl_LocalInvocationID.x); y < m.raw_h; y += 128) {
        double s = double(m.local_min_y + y) + 0.5;
        double lastX = -1e300;
        uint lastSeq = 0u;
        uint rowBase = m.raw_word_offset + uint(y) * m.raw_words_per_row;
        for (;;) {
            uint cnt = 0u;
            uint seq = 0u;
            for (uint r = clusterOff[c]; r < clusterOff[c + 1u]; ++r) {
                uint b = ringOff[r], e = ringOff[r + 1u];
                if (e - b < 3u) { seq += e - b; continue; }
                for (uint i = b; i < e; ++i) {
                    ++seq;
                    dvec2 p1 = dvec2(pts[i]), p2 = dvec2(pts[i + 1u < e ? i + 1u : b]);
                    double x1 = (p1.x * cs.x - p1.y * cs.y) * u_scale_to_grid;
                    double y1 = (p1.x * cs.y + p1.y * cs.x) * u_scale_to_grid;
                    double x2 = (p2.x * cs.x - p2.y * cs.y) * u_scale_to_grid;
                    double y2 = (p2.x * cs.y + p2.y * cs.x) * u_scale_to_grid;
                    if (!((y1 < s && s <= y2) || (y2 < s && s <= y1))) continue;
                    double x = x1 + (s - y1) / (y2 - y1) * (x2 - x1);
                    if (x < lastX || (x == lastX && seq <= lastSeq)) continue;
                    // Keep the kChunk smallest (x, seq) in ascending order.
                    if (cnt == kChunk && (x > xs[kChunk - 1u] || (x == xs[kChunk - 1u] && seq > seqs[kChunk - 1u])))
                        continue;
                    uint k = cnt < kChunk ? cnt++ : kChunk - 1u;
                    while (k > 0u && (xs[k - 1u] > x || (xs[k - 1u] == x && seqs[k - 1u] > seq))) {
                        xs[k] = xs[k - 1u];
                        seqs[k] = seqs[k - 1u];
                        --k;
                    }
                    xs[k] = x;
                    seqs[k] = seq;
                }
            }
            if (cnt < 2u) break;
            uint pairs = cnt / 2u;
            for (uint k = 0u; k < pairs; ++k) {
                int a = clamp(RoundHalfAway(xs[2u * k] - double(m.local_min_x)), 0, m.raw_w - 1);
                int bx = clamp(RoundHalfAway(xs[2u * k + 1u] - double(m.local_min_x)), 0, m.raw_w - 1);
                for (int px = a; px <= bx; ++px) raw[rowBase + uint(px >> 5)] |= 1u << uint(px & 31);
            }
            lastX = xs[2u * pairs - 1u];
            lastSeq = seqs[2u * pairs - 1u];
            if (cnt < kChunk) break;
        }
    }
}
