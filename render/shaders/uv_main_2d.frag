#version 450 core
// The island fill: shaded, stretch, texel density or winding, with the
// locked stripes, the texture over the shells, the bounds warning and the
// flipped tint. Per-triangle metrics come from the rest frames.
#include "uv_view_constants_2d.glsl"

vec2 ApplyLiveTransformUV(vec2 uv, int flags) {
    if (TransformActive != 0 && (uint(flags) & TransformFlagMask) != 0u)
        return vec2(dot(TransformRow0.xyz, vec3(uv, 1.0)), dot(TransformRow1.xyz, vec3(uv, 1.0)));
    return uv;
}

layout(location = 0) uniform uint uStartTriOffset;
layout(binding = 0) uniform sampler2D uCustomTex;

#include "tri_rest.glsl"
layout(std430, binding = 1) readonly buffer LoopUVs { vec2 loopUVs[]; };
layout(std430, binding = 2) readonly buffer TriRest { TriGpuRestData triRest[]; };
layout(std430, binding = 3) readonly buffer IslNorms { float islNorms[]; };
layout(std430, binding = 4) readonly buffer LoopFlags { float loopFlags[]; };
layout(std430, binding = 5) readonly buffer ObjectColors2D { vec4 objectColors[]; };

in VsOut2D {
    vec2 uv;
    flat float lightAndFlags;
    flat vec2 tileOrigin;
    float edgeAlpha;
    vec4 line;
} vi;

layout(location = 0) out vec4 outColor;

vec3 EvaluateHeatmap(float x) {
    float t = clamp(x, -1.0, 1.0);
    vec3 redDeep = vec3(0.92, 0.14, 0.16), redMid = vec3(0.95, 0.45, 0.15), green = vec3(0.18, 0.80, 0.34);
    vec3 blueMid = vec3(0.16, 0.62, 0.92), blueDeep = vec3(0.10, 0.32, 0.95);
    if (t < -0.5) return mix(redDeep, redMid, (t + 1.0) / 0.5);
    if (t < 0.0) return mix(redMid, green, (t + 0.5) / 0.5);
    if (t < 0.5) return mix(green, blueMid, t / 0.5);
    return mix(blueMid, blueDeep, (t - 0.5) / 0.5);
}

vec3 EvaluateChecker(vec2 uv) {
    float rep = max(1.0, CheckerRepeat);
    vec2 cell = floor(uv * rep);
    vec3 c = (int(abs(cell.x + cell.y)) % 2 == 1) ? ColCheckerB.rgb : ColCheckerA.rgb;
    vec2 sub = fract(uv * rep * 4.0);
    if (max(sub.x, sub.y) >= 0.92) c = mix(c, 0.88 * c, 0.35);
    return c;
}

vec3 GetObjectColor2D(int id) {
    if (id < 0) id = 0;
    if (uint(id) < ObjectColorCount && uint(id) < uint(objectColors.length())) return objectColors[id].rgb;
    float h = fract(float(id) * 0.61803398875 + 0.13);
    vec3 rgb = clamp(abs(fract(h + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
    return mix(vec3(1.0), rgb, 0.58) * 0.88;
}

int LoopFlagsOf(uint l) {
    if (l >= uint(loopFlags.length())) return 0;
    return int(floor(loopFlags[l]));
}

vec2 LoopUVOf(uint l) {
    if (l >= uint(loopUVs.length())) return vec2(0.0);
    return ApplyLiveTransformUV(loopUVs[l], LoopFlagsOf(l));
}

// (combined stretch, texel ratio, flipped); no metrics when the rest frame
// or island buffers do not cover the triangle.
vec3 EvaluateTriangleJacobian2D(uint tri) {
    if (tri >= uint(triRest.length())) return vec3(0.0);
    TriGpuRestData r = triRest[tri];
    vec2 uv0 = LoopUVOf(r.l0), uv1 = LoopUVOf(r.l1), uv2 = LoopUVOf(r.l2);
    vec2 d1 = uv1 - uv0, d2 = uv2 - uv0;
    float lenSq = dot(d1, d1) + dot(d2, d2);
    float det = d1.x * d2.y - d1.y * d2.x;
    float areaUV = abs(0.5 * det);
    bool flipped = lenSq <= 1e-18 || det <= -1e-7 * lenSq || abs(det) <= 1e-10 * lenSq;
    float a = r.inv_detX_y2, b = r.inv_detX_nx2, c = r.inv_detX_x1;
    float j00 = d1.x * a, j01 = d1.x * b + d2.x * c, j10 = d1.y * a, j11 = d1.y * b + d2.y * c;
    float E = (j00 + j11) * 0.5, F = (j00 - j11) * 0.5, G = (j10 + j01) * 0.5, H = (j10 - j01) * 0.5;
    float Q = sqrt(E * E + H * H), P = sqrt(F * F + G * G);
    float s1 = Q + P, s2 = abs(Q - P);
    float shear = s1 > 1e-8 ? clamp(log2(s1 / max(s1 * 1e-4, s2)), 0.0, 2.0) : 2.0;
    float texel = sqrt(areaUV / max(1e-12, r.area_3d));
    float norm = r.island_id < uint(islNorms.length()) ? islNorms[r.island_id] : 1.0;
    float stretch = areaUV <= 1e-12 ? -2.0
        : clamp(0.5 * log2(max(1e-4, (areaUV / max(1e-12, r.area_3d)) * max(1e-6, norm))), -2.0, 2.0);
    float combined = stretch;
    if (abs(shear) > abs(stretch)) combined = stretch >= 0.0 ? max(stretch, 0.85 * shear) : min(stretch, -0.85 * shear);
    return vec3(combined, texel, flipped ? 1.0 : 0.0);
}

void main() {
    int flags = int(floor(vi.lightAndFlags));
    if ((flags & 16) != 0) discard;
    float light = Use3DRelief == 0 ? 0.96 : clamp(fract(vi.lightAndFlags) * 1.12, 0.35, 1.0);
    bool selected = (flags & 1) != 0;
    bool locked = (flags & 32) != 0;
    // The metrics feed the three overlay modes and the flipped tint only.
    bool needMetrics = OverlayMode != 0 || clamp(ColFlippedShell.a, 0.0, 1.0) > 0.001;
    vec3 m = needMetrics ? EvaluateTriangleJacobian2D(uStartTriOffset + uint(gl_PrimitiveID)) : vec3(0.0);
    bool flipped = m.z > 0.5;
    float selOp = clamp(ShellSelectionOpacity * ColIslandSelected.a, 0.0, 1.0);
    vec2 topLeft = vec2(gl_FragCoord.x, CanvasSize.y - gl_FragCoord.y);

    vec3 base;
    if (OverlayMode == 1) {
        float sens = StretchSensitivity > 0.01 ? StretchSensitivity : 1.0;
        base = EvaluateHeatmap(m.x * sens * 0.85);
    } else if (OverlayMode == 2) {
        base = EvaluateHeatmap(-0.90 * log2(max(1e-4, m.y * TextureResolution / 100.0) / max(1e-4, TargetTexelDensity)));
    } else if (OverlayMode == 3) {
        base = flipped ? vec3(0.95, 0.18, 0.22) : vec3(0.16, 0.50, 0.94);
    } else if (ColorByObject != 0) {
        base = GetObjectColor2D(flags >> 7);
        if (selected) base = mix(base, ColIslandSelected.rgb, selOp * 0.80);
    } else {
        base = ColIslandFace.rgb;
        if (selected) base = mix(base, ColIslandSelected.rgb, selOp);
    }
    if (locked && OverlayMode == 0) {
        float stripe = fract((topLeft.x + topLeft.y) * 0.05) > 0.45 ? 1.05 : 0.85;
        vec3 lockColor = selected ? mix(ColIslandSelected.rgb, vec3(0.90, 0.32, 0.38), 0.55) : vec3(0.32, 0.36, 0.44);
        base = mix(base, lockColor * stripe, 0.85);
    }
    if (TextureOn2DBackground == 0 && TextureMode != 0) {
        vec3 tex;
        if (TextureMode == 1) tex = EvaluateChecker(vi.uv);
        // The view's textures have one level: an explicit level samples the
        // same and needs no derivatives outside the branch.
        else if (TextureMode == 2) tex = textureLod(uCustomTex, vec2(vi.uv.x, 1.0 - vi.uv.y) * max(0.25, CheckerRepeat / 8.0), 0.0).rgb;
        else tex = textureLod(uCustomTex, vec2(vi.uv.x, 1.0 - vi.uv.y), 0.0).rgb;
        base = mix(base, tex, clamp(TextureOpacity, 0.0, 1.0));
    }
    vec3 final = base * light;
    if (selected && (OverlayMode != 0 || TextureMode != 0)) final = mix(final, ColIslandSelected.rgb, selOp * 0.65);
    if (ShowBoundsWarning != 0) {
        vec2 local = vi.uv - vi.tileOrigin;
        if (local.x < 0.0 || local.x > 1.0 || local.y < 0.0 || local.y > 1.0) {
            float stripe = step(0.5, fract((topLeft.x + topLeft.y) * 0.08));
            final = mix(final, mix(vec3(1.0, 0.58, 0.05), vec3(1.0, 0.85, 0.15), stripe), 0.82);
        } else if (local.x < BleedMarginUV || local.y < BleedMarginUV || local.x > 1.0 - BleedMarginUV ||
                   local.y > 1.0 - BleedMarginUV) {
            final = mix(final, vec3(1.0, 0.72, 0.10), 0.55);
        }
    }
    float alpha = 1.0;
    if (TextureOn2DBackground != 0 && TextureMode != 0)
        alpha = selected ? clamp(mix(ShellOpacity2D * 0.60, 0.96, selOp), 0.0, 1.0) : clamp(ShellOpacity2D, 0.0, 1.0);
    float flipAlpha = clamp(ColFlippedShell.a, 0.0, 1.0);
    if (flipped && OverlayMode != 3 && flipAlpha > 0.001) {
        vec3 tint = selected ? mix(ColFlippedShell.rgb, ColIslandSelected.rgb, selOp * 0.60) : ColFlippedShell.rgb;
        final = mix(final, tint, flipAlpha);
        alpha = max(alpha, clamp(flipAlpha + 0.15, 0.0, 0.95));
    } else if (OverlayMode == 3) {
        alpha = max(alpha, 0.95);
    }
    outColor = vec4(final, alpha);
}
