#version 450 core
// Rigid per-island transform of the current UVs; pin targets follow their
// island, in-place pins are re-targeted to the wedge's new position.
layout(local_size_x = 256) in;
struct WedgeMeta { float tgu; float tgv; uint lmask; uint island; };
struct IslandTransform2D { float cos_s; float sin_s; float pivot_u; float pivot_v; float trans_u; float trans_v; };
layout(std430, binding = 0) buffer MetaBuf { WedgeMeta d_meta[]; };
layout(std430, binding = 1) readonly buffer XfBuf { IslandTransform2D d_xf[]; };
layout(std430, binding = 2) buffer UVBuf { dvec2 d_uv[]; };
uniform uint u_num_wedges;
uniform uint u_num_islands;
uniform uint u_grid_stride_x;

dvec2 Apply(IslandTransform2D t, dvec2 p) {
    double c = double(t.cos_s), s = double(t.sin_s);
    dvec2 d = p - dvec2(double(t.pivot_u), double(t.pivot_v));
    return dvec2(double(t.trans_u) + d.x * c - d.y * s, double(t.trans_v) + d.x * s + d.y * c);
}

void main() {
    uint w = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 256u + gl_LocalInvocationID.x;
    if (w >= u_num_wedges) return;
    WedgeMeta m = d_meta[w];
    if (m.island >= u_num_islands) return;
    IslandTransform2D t = d_xf[m.island];
    dvec2 old = d_uv[w];
    d_uv[w] = Apply(t, old);
    if ((m.lmask & 3u) != 0u) {
        bool inPlace = (m.lmask & 4u) != 0u;
        double su = (!inPlace && (m.lmask & 1u) != 0u && !isinf(m.tgu) && !isnan(m.tgu)) ? double(m.tgu) : old.x;
        double sv = (!inPlace && (m.lmask & 2u) != 0u && !isinf(m.tgv) && !isnan(m.tgv)) ? double(m.tgv) : old.y;
        dvec2 q = Apply(t, dvec2(su, sv));
        if ((m.lmask & 1u) != 0u) m.tgu = float(q.x);
        if ((m.lmask & 2u) != 0u) m.tgv = float(q.y);
        d_meta[w] = m;
    }
}
