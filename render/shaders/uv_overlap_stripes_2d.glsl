// The overlap stripes' colour at window point fragCoord, drawn where two or
// more triangle layers meet. Needs, declared before it: the view constants.
vec4 OverlapStripes(vec2 fragCoord) {
    vec2 p = vec2(fragCoord.x, CanvasSize.y - fragCoord.y);
    float stripe = step(0.5, fract((p.x + p.y) * 0.12));
    vec3 c = mix(0.75 * ColOverlapError.rgb, ColOverlapError.rgb, stripe);
    return vec4(c, clamp(OverlapGlowOpacity * ColOverlapError.a * 0.50, 0.0, 1.0));
}
