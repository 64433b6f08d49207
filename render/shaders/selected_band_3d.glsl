// A dense selection's edges and vertex dots, and a dense wire, drawn inside
// the surface's own shading: each triangle's 16 bits in bandBits hold which
// of its sides are selected edges (bits 0-2, side k from corner k to corner
// k + 1), which of its corners are selected vertices (bits 3-5) and which
// of its sides are mesh edges, not a polygon's diagonal (bits 6-8, the
// wire's). A pixel of a triangle with any bit in use measures its distance
// in pixels to those sides and corners, projected from the triangle's
// corners, and is covered as the overlay's widened wire, line and dot would
// cover it (thick_wire_3d.geom, thick_line_3d.geom, point_dot_3d.geom and
// their fragment stages): a million edges then cost their triangles'
// pixels, not a widened primitive each. Needs frame_3d.glsl.

layout(std430, binding = 6) readonly buffer SelectedBand3DBuf { uint bandBits[]; };
layout(std430, binding = 7) readonly buffer BandCorners3DBuf { float bandCorners[]; };
layout(std430, binding = 8) readonly buffer BandIndices3DBuf { uint bandIndices[]; };

float BandCoverage(float dist, float halfW) {
    float e = clamp(0.70 * halfW, 0.30, 0.50);
    return 1.0 - smoothstep(max(0.0, halfW - e), halfW + e, dist);
}

float BandSegmentDistance(vec2 p, vec2 a, vec2 b) {
    vec2 d = b - a;
    float l2 = dot(d, d);
    float t = l2 > 1e-8 ? clamp(dot(p - a, d) / l2, 0.0, 1.0) : 0.0;
    return length(p - (a + t * d));
}

// `tri`: the pixel's triangle, in the index list's order.
vec3 SelectedBand(vec3 c, vec3 N, vec3 V, uint tri) {
    if (SelectedBandWidthPx <= 0.0 && WireBandPx <= 0.0) return c;
    if ((tri >> 1u) >= uint(bandBits.length())) return c;
    uint bits = (bandBits[tri >> 1u] >> ((tri & 1u) * 16u)) & 511u;
    if (SelectedBandWidthPx <= 0.0) bits &= ~63u;
    if (WireBandPx <= 0.0) bits &= 63u;
    if (bits == 0u || 3u * tri + 2u >= uint(bandIndices.length())) return c;
    vec2 vp = max(vec2(1.0), ViewportSize);
    vec2 s[3];
    bool front[3];
    uint n = uint(bandCorners.length());
    for (int k = 0; k < 3; ++k) {
        uint i = bandIndices[3u * tri + uint(k)];
        if (6u * i + 2u >= n) return c;
        vec4 q = WorldViewProj * vec4(bandCorners[6u * i], bandCorners[6u * i + 1u], bandCorners[6u * i + 2u], 1.0);
        front[k] = q.w > 0.001;
        s[k] = (q.xy / max(q.w, 0.001) * 0.5 + 0.5) * vp;
    }
    vec2 p = gl_FragCoord.xy;
    float dpi = max(0.5, u_dpi_scale);
    if ((bits & 448u) != 0u) {
        // The wire: its width and strength follow each side's length on
        // screen and how squarely the surface faces the eye.
        float facing = mix(0.75, 1.0, smoothstep(0.05, 0.28, abs(dot(N, V))));
        float wire = 0.0;
        for (int k = 0; k < 3; ++k) {
            int k1 = k == 2 ? 0 : k + 1;
            if ((bits & (64u << uint(k))) == 0u || !front[k] || !front[k1]) continue;
            float len = length(s[k1] - s[k]);
            float wpx = max(0.55, max(0.5, WireBandPx) * mix(0.35, 1.0, smoothstep(4.0, 24.0, len))) * dpi;
            float a = max(0.30, mix(0.35, 1.0, smoothstep(0.5, 8.0, len)) * facing);
            wire = max(wire, a * BandCoverage(BandSegmentDistance(p, s[k], s[k1]), 0.5 * wpx));
        }
        c = mix(c, WireColor.rgb, clamp(WireColor.a * wire, 0.0, 1.0));
    }
    if ((bits & 63u) == 0u) return c;
    float ts = smoothstep(40.0, 650.0, u_model_s_px);
    float halfW = 0.5 * max(0.85 * dpi, max(0.5, SelectedBandWidthPx) * mix(0.15, 1.0, ts) * dpi);
    float line = 0.0;
    for (int k = 0; k < 3; ++k) {
        int k1 = k == 2 ? 0 : k + 1;
        if ((bits & (1u << uint(k))) != 0u && front[k] && front[k1])
            line = max(line, BandCoverage(BandSegmentDistance(p, s[k], s[k1]), halfW));
    }
    c = mix(c, ColSelection3D.rgb, clamp(ColSelection3D.a * line, 0.0, 1.0));
    if (SelectedBandDots > 0.5 && (bits & 56u) != 0u) {
        float dotHalf = mix(1.5, 4.2, ts) * dpi;
        float spot = 0.0;
        for (int k = 0; k < 3; ++k)
            if ((bits & (8u << uint(k))) != 0u && front[k]) spot = max(spot, BandCoverage(length(p - s[k]), dotHalf));
        c = mix(c, ColVertSelected3D.rgb, clamp(ColVertSelected3D.a * spot, 0.0, 1.0));
    }
    return c;
}
