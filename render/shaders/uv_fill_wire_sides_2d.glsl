// Whether the fill draws the wire of a polygon side (the loop words of
// render/uv2d/wire_sides_2d.h): the side's twin lies on it now (its start on
// this side's end) and both polygons' lines take one colour (the flag bits
// the lean wire program reads: selected, flipped, locked). The widened
// quads draw every other line. Needs, declared before it: the LoopUVs
// (binding 1) and LoopFlags (binding 4) blocks (for their lengths) and the
// loop UVs as a buffer texture, uLoopUVTexels (unit 6). The words are read
// as buffer textures too: the software rasteriser fetches a texel for all
// lanes in one step, where it loads a storage buffer's words lane by lane.
layout(std430, binding = 16) readonly buffer WireSides { uint wireSides[]; };
layout(binding = 8) uniform samplerBuffer uLoopFlagTexels;
layout(binding = 9) uniform usamplerBuffer uWireSideTexels;

uint WireSideWord(uint l) {
    return l < uint(wireSides.length()) ? texelFetch(uWireSideTexels, int(l)).x : 0x1FFFFFFFu;
}

// Loop l's flag value, l below the loop count.
float LoopFlagAt(uint l) { return texelFetch(uLoopFlagTexels, int(l)).x; }

// The side from loop s (its word ws, its polygon's flag bits flags) to the
// loop whose UV is uvE.
bool FillDrawsSideFrom(uint ws, int flags, vec2 uvE) {
    uint twin = ws & 0x1FFFFFFFu;
    if (twin >= uint(loopUVs.length()) || twin >= uint(loopFlags.length())) return false;
    return (int(floor(LoopFlagAt(twin))) & 35) == (flags & 35) && texelFetch(uLoopUVTexels, int(twin)).xy == uvE;
}

bool FillDrawsSide(uint s, uint e) {
    if (s >= uint(loopFlags.length()) || e >= uint(loopUVs.length())) return false;
    return FillDrawsSideFrom(WireSideWord(s), int(floor(LoopFlagAt(s))), texelFetch(uLoopUVTexels, int(e)).xy);
}

// Whether loops s and e of one triangle (their words ws and we) make a side
// of its polygon that runs from s to e.
bool PolygonSide(uint s, uint ws, uint e, uint we) {
    return e == s + 1u || ((ws & (1u << 30)) != 0u && (we & (1u << 29)) != 0u);
}
