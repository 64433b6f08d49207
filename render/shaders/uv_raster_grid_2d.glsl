// Where the software rasteriser puts a 2D corner, for the passes that lay
// triangles down by its rules: the corner's clip position exactly as the
// fill's vertex stage computes it, and its snap to the rasteriser's grid.
// Needs the view's constant block (uv_view_constants_2d.glsl).
// Clip position of a corner, as uv_kept_fill_2d.vert computes it.
vec2 ClipOf(vec2 uv) {
    vec2 px = vec2(CanvasOffset.x + uv.x * Zoom, CanvasOffset.y + (1.0 - uv.y) * Zoom);
    vec2 vp = max(vec2(1.0), CanvasSize);
    return vec2(px.x / vp.x * 2.0 - 1.0, 1.0 - px.y / vp.y * 2.0);
}

// A window coordinate on the rasteriser's grid of 1/256 pixel, pixel
// centres at whole multiples: the viewport's scale and offset in one fused
// step, less the half pixel, rounded to the nearest (ties to even).
int SnapOf(float clip, float hv) {
    precise float f = (fma(clip, hv, hv) - 0.5) * 256.0;
    return int(roundEven(f));
}

// The rasteriser's box of a triangle on that grid (corners ex, ey): the
// pixels whose centres lie at or after the least corner and before the
// greatest, as (first x, first y, last x, last y).
ivec4 BoxOf(ivec3 ex, ivec3 ey) {
    int lx = min(ex.x, min(ex.y, ex.z)), hx = max(ex.x, max(ex.y, ex.z));
    int ly = min(ey.x, min(ey.y, ey.z)), hy = max(ey.x, max(ey.y, ey.z));
    return ivec4(lx >> 8, ly >> 8, (hx - 1) >> 8, (hy - 1) >> 8);
}

// The edge functions' set-up of a counter-clockwise triangle on that grid
// (corners ex, ey): edge k runs from corner k to the next and, inside, each
// edge's function is positive; dcdx and dcdy are its steps over one grid
// unit. A centre on an edge counts on edges that fall (left edges) and on
// level ones that run towards lower x, as the rasteriser's fill rule has
// it: the bias added to each function makes those centres count.
void EdgeSetupOf(ivec3 ex, ivec3 ey, out ivec3 dcdx, out ivec3 dcdy, out ivec3 bias) {
    dcdx = ey - ey.yzx;
    dcdy = ex - ex.yzx;
    bias = ivec3(lessThan(dcdx, ivec3(0))) | (ivec3(equal(dcdx, ivec3(0))) & ivec3(greaterThan(dcdy, ivec3(0))));
}
