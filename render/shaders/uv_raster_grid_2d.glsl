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
