// Whether a triangle of the list counts as flipped or degenerate in UV, from
// its rest record's corners and their current UVs. Needs the LoopUVs and
// TriRest blocks declared before it.
#ifdef TRI_FLIPPED_MOVING
// Under a live transform the masked corners are tested where they are
// drawn, as uv_main_2d.frag tests them (needs the LoopFlags block too).
vec2 LoopUVOf(uint l) {
    vec2 uv = l < uint(loopUVs.length()) ? loopUVs[l] : vec2(0.0);
    int flags = l < uint(loopFlags.length()) ? int(floor(loopFlags[l])) : 0;
    if (TransformActive != 0 && (uint(flags) & TransformFlagMask) != 0u)
        return vec2(dot(TransformRow0.xyz, vec3(uv, 1.0)), dot(TransformRow1.xyz, vec3(uv, 1.0)));
    return uv;
}
#else
vec2 LoopUVOf(uint l) { return l < uint(loopUVs.length()) ? loopUVs[l] : vec2(0.0); }
#endif

// The test on a triangle's three corner UVs.
bool CornersFlipped(vec2 uv0, vec2 uv1, vec2 uv2) {
    vec2 d1 = uv1 - uv0, d2 = uv2 - uv0;
    float lenSq = dot(d1, d1) + dot(d2, d2);
    float det = d1.x * d2.y - d1.y * d2.x;
    return lenSq <= 1e-18 || det <= -1e-7 * lenSq || abs(det) <= 1e-10 * lenSq;
}

bool TriangleFlipped(uint tri) {
    if (tri >= uint(triRest.length())) return false;
    TriGpuRestData r = triRest[tri];
    return CornersFlipped(LoopUVOf(r.l0), LoopUVOf(r.l1), LoopUVOf(r.l2));
}
