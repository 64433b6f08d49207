// The island fill's colour in its common case (shaded, no texture over the
// shells, no bounds warning, no object colours, no live transform) from the
// polygon's flags and light and the triangle's flipped test, and the widened
// wire of the triangle's sides that lie inside an island blended over it.
// Shared by the fill drawn per triangle and the resolve pass that shades
// each pixel once from the triangle the fill left on it. Needs, declared
// before it: the view constants.

// The view constants the shading reads, read once (FillShadeOf) before a
// shader shades its pixels: the software rasteriser reads a constant that
// one lane's polygon picks and another's does not (a selected polygon's
// colour, say) lane by lane, where it reads one read up front for all.
struct FillShade {
    vec4 face, selected, flipped, wire;
    float selectionOpacity, wireOpacity, wireThickness, dpiScale, canvasHeight;
    int relief;
};

FillShade FillShadeOf() {
    return FillShade(ColIslandFace, ColIslandSelected, ColFlippedShell, ColWireframe, ShellSelectionOpacity,
                     WireframeOpacity, WireframeThicknessPx, DpiScale, CanvasSize.y, Use3DRelief);
}

// The plain fill at window point fragCoord.
vec4 FillColour(FillShade k, float lightAndFlags, bool flipped, vec2 fragCoord) {
    int flags = int(floor(lightAndFlags));
    float light = k.relief == 0 ? 0.96 : clamp(fract(lightAndFlags) * 1.12, 0.35, 1.0);
    bool selected = (flags & 1) != 0;
    float selOp = clamp(k.selectionOpacity * k.selected.a, 0.0, 1.0);
    vec3 base = k.face.rgb;
    if (selected) base = mix(base, k.selected.rgb, selOp);
    if ((flags & 32) != 0) {
        vec2 topLeft = vec2(fragCoord.x, k.canvasHeight - fragCoord.y);
        float stripe = fract((topLeft.x + topLeft.y) * 0.05) > 0.45 ? 1.05 : 0.85;
        vec3 lockColor = selected ? mix(k.selected.rgb, vec3(0.90, 0.32, 0.38), 0.55) : vec3(0.32, 0.36, 0.44);
        base = mix(base, lockColor * stripe, 0.85);
    }
    vec3 final = base * light;
    float alpha = 1.0;
    float flipAlpha = clamp(k.flipped.a, 0.0, 1.0);
    if (flipAlpha > 0.001 && flipped) {
        vec3 tint = selected ? mix(k.flipped.rgb, k.selected.rgb, selOp * 0.60) : k.flipped.rgb;
        final = mix(final, tint, flipAlpha);
        alpha = max(alpha, clamp(flipAlpha + 0.15, 0.0, 0.95));
    }
    return vec4(final, alpha);
}

float WireCoverage(float distance, float halfW) {
    float aaEdge = min(0.5, max(0.30, halfW * 0.70));
    return 1.0 - smoothstep(max(0.0, halfW - aaEdge), halfW + aaEdge, distance);
}

// The coverage of the side from a to b at window point p, times its fade,
// as the widened line's quad gives it (uv_wire_quads_2d.comp and the lean
// wire program): zero beyond the quad and where the quad would be dropped.
float SideCoverage(FillShade k, vec2 a, vec2 b, vec2 p) {
    vec2 d = b - a;
    float len = length(d);
    float fade = smoothstep(2.5, 11.0, len);
    if (fade <= 0.004) return 0.0;
    vec2 dir = len > 1e-4 ? d / len : vec2(1.0, 0.0);
    vec2 perp = vec2(-dir.y, dir.x);
    float zoomFactor = mix(0.35, 1.0, smoothstep(4.0, 24.0, len));
    float width = max(0.55, max(0.5, k.wireThickness) * zoomFactor) * max(0.5, k.dpiScale);
    float half_ = width * 0.5;
    float outer = half_ + min(0.65, max(0.40, half_ * 0.70 + 0.15));
    float cap = min(outer * 0.45, max(0.15, len * 0.25));
    vec2 q = p - a;
    float x = dot(q, dir), y = dot(q, perp);
    if (x < -cap || x > len + cap || abs(y) > outer) return 0.0;
    float cov = WireCoverage(length(vec2(x - clamp(x, 0.0, len), y)), half_);
    return cov <= 0.002 ? 0.0 : fade * cov;
}

// The plain fill with the wire of the triangle's sides drawn (bits 1, 2, 4
// of `sides`: the sides from corner 0 to 1, 1 to 2, 2 to 0, the corners in
// window coordinates w0, w1, w2) at window point p. Each such side's line
// is in the wire list twice (once for each polygon) and both cover it
// whole; a pixel of this polygon takes both blends of its side, as it would
// from the two quads, and the polygon across takes them on its own pixels.
vec4 WithFillWire(FillShade k, vec4 plain, float lightAndFlags, uint sides, vec2 w0, vec2 w1, vec2 w2, vec2 p) {
    int flags = int(floor(lightAndFlags));
    bool selected = (flags & 1) != 0;
    float flipAlpha = clamp(k.flipped.a, 0.0, 1.0);
    vec3 final = plain.rgb;
    float alpha = plain.a;
    // The lean wire program's colour for this polygon's lines.
    vec3 wireColor = k.wire.rgb;
    float wireAlpha = clamp(k.wireOpacity * k.wire.a, 0.0, 1.0);
    if ((flags & 32) != 0) {
        wireColor = selected ? vec3(0.96, 0.45, 0.35) : vec3(0.88, 0.30, 0.35);
        wireAlpha = clamp(k.wireOpacity + 0.45, 0.0, 1.0);
    } else if (selected) {
        wireColor = k.selected.rgb;
        wireAlpha = clamp(k.wireOpacity + 0.35, 0.0, 1.0);
    } else if ((flags & 2) != 0 && flipAlpha > 0.001) {
        wireColor = mix(k.wire.rgb, vec3(0.08), 0.75 * flipAlpha);
        wireAlpha = clamp(k.wireOpacity + 0.35 * flipAlpha, 0.0, 1.0);
    }
    // Each side's two blends, as the two quads give them: colour over,
    // alpha one plus what is left of the one below. (Written out: the
    // software rasteriser keeps an indexed array in memory.)
    float a0 = (sides & 1u) != 0u ? wireAlpha * SideCoverage(k, w0, w1, p) : 0.0;
    float a1 = (sides & 2u) != 0u ? wireAlpha * SideCoverage(k, w1, w2, p) : 0.0;
    float a2 = (sides & 4u) != 0u ? wireAlpha * SideCoverage(k, w2, w0, p) : 0.0;
    final = mix(mix(final, wireColor, a0), wireColor, a0);
    alpha = a0 + (a0 + alpha * (1.0 - a0)) * (1.0 - a0);
    final = mix(mix(final, wireColor, a1), wireColor, a1);
    alpha = a1 + (a1 + alpha * (1.0 - a1)) * (1.0 - a1);
    final = mix(mix(final, wireColor, a2), wireColor, a2);
    alpha = a2 + (a2 + alpha * (1.0 - a2)) * (1.0 - a2);
    return vec4(final, alpha);
}
