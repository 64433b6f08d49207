// Whether the fill draws the wire of a polygon side (the loop words of
// render/uv2d/wire_sides_2d.h): the side's twin lies on it now (its start on
// this side's end) and both polygons' lines take one colour (the flag bits
// the lean wire program reads: selected, flipped, locked). The widened
// quads draw every other line. Needs, declared before it: the LoopUVs
// (binding 1) and LoopFlags (binding 4) blocks.
layout(std430, binding = 16) readonly buffer WireSides { uint wireSides[]; };

uint WireSideWord(uint l) { return l < uint(wireSides.length()) ? wireSides[l] : 0x1FFFFFFFu; }

// The side from loop s (its word ws, its polygon's flag bits flags) to the
// loop whose UV is uvE.
bool FillDrawsSideFrom(uint ws, int flags, vec2 uvE) {
    uint twin = ws & 0x1FFFFFFFu;
    if (twin >= uint(loopUVs.length()) || twin >= uint(loopFlags.length())) return false;
    return (int(floor(loopFlags[twin])) & 35) == (flags & 35) && loopUVs[twin] == uvE;
}

bool FillDrawsSide(uint s, uint e) {
    if (s >= uint(loopFlags.length()) || e >= uint(loopUVs.length())) return false;
    return FillDrawsSideFrom(WireSideWord(s), int(floor(loopFlags[s])), loopUVs[e]);
}

// Whether loops s and e of one triangle (their words ws and we) make a side
// of its polygon that runs from s to e.
bool PolygonSide(uint s, uint ws, uint e, uint we) {
    return e == s + 1u || ((ws & (1u << 30)) != 0u && (we & (1u << 29)) != 0u);
}
