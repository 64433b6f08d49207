#version 450 core
// One thread per variant (cluster, angle): pixel bounds of the rotated,
// scaled contours and the mask sizes before and after dilation.
layout(local_size_x = 128) in;
struct PackVariantMeta {
    uint cluster_idx; uint angle_idx; int local_min_x; int local_min_y; int raw_w; int raw_h;
    int dilated_w; int dilated_h; uint words_per_row; uint raw_words_per_row; uint raw_word_offset; uint mask_word_offset;
};
layout(std430, binding = 0) readonly buffer PtsBuf { vec2 pts[]; };
layout(std430, binding = 1) readonly buffer RingBuf { uint ringOff[]; };
layout(std430, binding = 2) readonly buffer ClusterBuf { uint clusterOff[]; };
layout(std430, binding = 3) readonly buffer CosSinBuf { dvec2 cosSin[]; };
layout(std430, binding = 4) writeonly buffer MetaBuf { PackVariantMeta metas[]; };
uniform uint u_num_clusters;
uniform uint u_num_angles;
uniform double u_scale_to_grid;
uniform int u_grid_res;
uniform int u_r_px;
uniform uint u_grid_stride_x;

void main() {
    uint v = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 128u + gl_LocalInvocationID.x;
    if (v >= u_num_clusters * u_num_angles) return;
    uint c = v / u_num_angles, a = v % u_num_angles;
    PackVariantMeta m = PackVariantMeta(c, a, 0, 0, 0, 0, 0, 0, 0u, 0u, 0u, 0u);
    dvec2 cs = cosSin[a];
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    bool any = false;
    for (uint r = clusterOff[c]; r < clusterOff[c + 1u]; ++r)
        for (uint i = ringOff[r]; i < ringOff[r + 1u]; ++i) {
            dvec2 p = dvec2(pts[i]);
            double x = p.x * cs.x - p.y * cs.y, y = p.x * cs.y + p.y * cs.x;
            minX = min(minX, x), maxX = max(maxX, x), minY = min(minY, y), maxY = max(maxY, y);
            any = true;
        }
    if (any) {
        int lx = int(floor(minX * u_scale_to_grid)), ly = int(floor(minY * u_scale_to_grid));
        int hx = int(ceil(maxX * u_scale_to_grid)), hy = int(ceil(maxY * u_scale_to_grid));
        m.local_min_x = lx;
        m.local_min_y = ly;
        m.raw_w = max(1, hx - lx + 1);
        m.raw_h = max(1, hy - ly + 1);
        m.dilated_w = m.raw_w + 2 * u_r_px;
        m.dilated_h = m.raw_h + 2 * u_r_px;
        if (m.dilated_w <= u_grid_res && m.dilated_h <= u_grid_res) {
            m.raw_words_per_row = 2u * uint((m.raw_w + 63) / 64);
            m.words_per_row = 2u * uint((m.dilated_w + 63) / 64);
        }
    }
    metas[v] = m;
}
