// Whether the fill draws the wire of a polygon side (the loop words of
// render/uv2d/wire_sides_2d.h): the side's twin lies on it now (its start on
// this side's end) and both polygons' lines take one colour (the flag bits
// the lean wire program reads: selected, flipped, locked). The widened
// quads draw every other line. Needs, declared before it: the LoopUVs
// (binding 1) and LoopFlags (binding 4) blocks.
layout(std430, binding = 16) readonly buffer WireSides { uint wireSides[]; };

uint WireSideWord(uint l) { return l < uint(wireSides.length()) ? wireSides[l] : 0x1FFFFFFFu; }

bool FillDrawsSide(uint s, uint e) {
    uint twin = WireSideWord(s) & 0x1FFFFFFFu;
    uint n = uint(loopUVs.length());
    if (twin >= n || e >= n || s >= uint(loopFlags.length()) || twin >= uint(loopFlags.length())) return false;
    int a = int(floor(loopFlags[s])), b = int(floor(loopFlags[twin]));
    return (a & 35) == (b & 35) && loopUVs[twin] == loopUVs[e];
}

// Whether loops s and e of one triangle make a side of its polygon that
// runs from s to e.
bool PolygonSide(uint s, uint e) {
    return e == s + 1u || ((WireSideWord(s) & (1u << 30)) != 0u && (WireSideWord(e) & (1u << 29)) != 0u);
}
