// Whether a triangle of the list counts as flipped or degenerate in UV, from
// its rest record's corners and their current UVs. Needs the LoopUVs and
// TriRest blocks declared before it.
vec2 LoopUVOf(uint l) { return l < uint(loopUVs.length()) ? loopUVs[l] : vec2(0.0); }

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
