// The lit surface of the 3D view, compiled twice. In full (solid_3d.frag):
// textures, normal map, object colours, selection tint and the UV
// distortion heatmaps, which are measured per fragment from the triangle's
// corner UVs and rest record. With PLAIN_SURFACE defined
// (solid_plain_3d.frag): the common case with no texture, normal map or
// heatmap, the other features left out at compile time, since the software
// rasteriser pays for every input a triangle carries and every branch a
// pixel runs. Both come from this one text so that they cannot drift.
// Needs frame_3d.glsl and solid_3d_io.glsl (as inputs) before it; with
// SURFACE_RESHADE, frame_3d.glsl alone: the plain shading without a main,
// for a pass that shades a stored image's pixels again.

#ifndef PLAIN_SURFACE
layout(std430, binding = 2) readonly buffer LoopUVs3DBuf { vec2 loopUVs[]; };
#include "tri_rest.glsl"
layout(std430, binding = 3) readonly buffer TriRest3DBuf { TriGpuRestData triRest[]; };
layout(std430, binding = 4) readonly buffer IslandNorms3DBuf { float islandNorms[]; };
#endif
layout(std430, binding = 5) readonly buffer ObjectColors3DBuf { vec4 objectColors[]; };
#ifndef PLAIN_SURFACE
layout(binding = 0) uniform sampler2D uCustomTex3D;
layout(binding = 1) uniform sampler2D uNormalMap3D;
#endif

#ifdef SELECTED_BAND
#include "selected_band_3d.glsl"
#endif

layout(location = 0) out vec4 oColor;
#ifdef SURFACE_IDS
// Each pixel's triangle and its interpolated position and normal, for a
// later pass to shade the image again when only the shading changed.
layout(location = 1) out uvec4 oSurfaceIds;
layout(location = 2) out vec4 oSurfaceNormal;
#endif

vec3 Normalise(vec3 x, vec3 f) {
    float d = dot(x, x);
    return d > 1e-12 ? x / sqrt(d) : f;
}

#ifndef PLAIN_SURFACE
vec3 Heatmap(float s) {
    s = clamp(s, -1.0, 1.0);
    const vec3 c0 = vec3(0.92, 0.14, 0.16), c1 = vec3(0.95, 0.45, 0.15), c2 = vec3(0.18, 0.80, 0.34);
    const vec3 c3 = vec3(0.16, 0.62, 0.92), c4 = vec3(0.10, 0.32, 0.95);
    if (s < -0.5) return mix(c0, c1, (s + 1.0) * 2.0);
    if (s < 0.0) return mix(c1, c2, (s + 0.5) * 2.0);
    if (s < 0.5) return mix(c2, c3, s * 2.0);
    return mix(c3, c4, (s - 0.5) * 2.0);
}
#endif

vec3 ToSRGB(vec3 c) {
    vec3 o;
    for (int i = 0; i < 3; ++i) {
        float x = max(c[i], 0.0);
        o[i] = x <= 0.0031308 ? 12.92 * x : 1.055 * pow(max(x, 0.0031308), 1.0 / 2.4) - 0.055;
    }
    return o;
}

#ifndef PLAIN_SURFACE
// value: combined stretch (mode 1) or texel ratio (mode 2); flipped.
void TriMeasures(uint tri, int mode, out float value, out bool flipped) {
    value = 0.0;
    flipped = false;
    if (tri >= uint(triRest.length())) return;
    TriGpuRestData r = triRest[tri];
    uint n = uint(loopUVs.length());
    if (r.l0 >= n || r.l1 >= n || r.l2 >= n) return;
    vec2 uv0 = loopUVs[r.l0], d1 = loopUVs[r.l1] - uv0, d2 = loopUVs[r.l2] - uv0;
    float s = dot(d1, d1) + dot(d2, d2);
    float det = d1.x * d2.y - d1.y * d2.x;
    float areaUV = abs(det) * 0.5;
    flipped = s <= 1e-18 || det <= -1e-7 * s || abs(det) <= 1e-10 * s;
    float area3 = max(r.area_3d, 1e-12);
    if (mode == 2) {
        value = sqrt(areaUV / area3);
        return;
    }
    float j00 = d1.x * r.inv_detX_y2, j01 = d1.x * r.inv_detX_nx2 + d2.x * r.inv_detX_x1;
    float j10 = d1.y * r.inv_detX_y2, j11 = d1.y * r.inv_detX_nx2 + d2.y * r.inv_detX_x1;
    float E = 0.5 * (j00 + j11), F = 0.5 * (j00 - j11), G = 0.5 * (j10 + j01), H = 0.5 * (j10 - j01);
    float Q = sqrt(E * E + H * H), P = sqrt(F * F + G * G);
    float s1 = Q + P, s2 = abs(Q - P);
    float shear = s1 <= 1e-8 ? 2.0 : clamp(log2(s1 / max(s2, 1e-4 * s1)), 0.0, 2.0);
    float norm = r.island_id < uint(islandNorms.length()) ? islandNorms[r.island_id] : 1.0;
    float stretch = areaUV <= 1e-12 ? -2.0
                                    : clamp(0.5 * log2(max(1e-4, (areaUV / area3) * max(1e-6, norm))), -2.0, 2.0);
    value = stretch;
    if (abs(shear) > abs(stretch)) value = stretch >= 0.0 ? max(stretch, 0.85 * shear) : min(stretch, -0.85 * shear);
}
#endif

// The colour of a pixel of triangle `tri` with the interpolated position
// `world` and normal `normal`, of selection code `sel`.
vec3 ShadeSurface(vec3 world, vec3 normal, float sel, uint tri) {
    int code = int(round(max(0.0, sel)));
    int object = code / 2;
    bool selected = (code & 1) == 1;

    vec3 V = Normalise(EyePos.xyz - world, vec3(0.0, 0.0, 1.0));
#ifdef PREVIEW_SURFACE
    // Without corner normals, the plane of the triangle from the screen
    // derivatives, turned to the eye, then away from it on a triangle
    // whose corners wind clockwise on screen: the side the polygon's own
    // normal gives.
    vec3 N0;
    if ((PreviewFlags & 2) != 0) {
        N0 = Normalise(normal, vec3(0.0, 0.0, 1.0));
    } else {
        N0 = Normalise(cross(dFdx(world), dFdy(world)), V);
        if (dot(N0, V) < 0.0) N0 = -N0;
        if (!gl_FrontFacing) N0 = -N0;
    }
#else
    vec3 N0 = Normalise(normal, vec3(0.0, 0.0, 1.0));
#endif
    bool back = dot(N0, V) < 0.0;
    vec3 N = back ? -N0 : N0;

#ifndef PLAIN_SURFACE
    if (NormalMapMode > 0) {
        vec3 m = texture(uNormalMap3D, vec2(vUV.x, 1.0 - vUV.y)).xyz * 2.0 - 1.0;
        if (NormalMapMode == 1) m.y = -m.y;
        m.xy *= max(0.0, NormalMapStrength);
        m = Normalise(m, vec3(0.0, 0.0, 1.0));
        vec3 T, B;
        if (dot(vTangent.xyz, vTangent.xyz) > 1e-6) {
            T = Normalise(vTangent.xyz - N * dot(vTangent.xyz, N), vec3(1.0, 0.0, 0.0));
            float h = vTangent.w < 0.0 ? -1.0 : 1.0;
            if (back) h = -h;
            B = Normalise(h * cross(N, T), vec3(0.0, 1.0, 0.0));
        } else {
            // Screen derivatives; the target's rows run downward, GL's upward.
            vec3 dp1 = dFdx(world), dp2 = -dFdy(world);
            vec2 duv1 = dFdx(vUV), duv2 = -dFdy(vUV);
            vec3 p2 = cross(dp2, N), p1 = cross(N, dp1);
            T = p2 * duv1.x + p1 * duv2.x;
            B = p2 * duv1.y + p1 * duv2.y;
            float d = max(dot(T, T), dot(B, B));
            if (d > 1e-10) {
                T /= sqrt(d);
                B /= sqrt(d);
            } else {
                vec3 up = abs(N.z) < 0.999 ? vec3(0.0, 0.0, 1.0) : vec3(0.0, 1.0, 0.0);
                T = Normalise(cross(up, N), vec3(1.0, 0.0, 0.0));
                B = cross(N, T);
            }
        }
        N = Normalise(T * m.x + B * m.y + N * m.z, N);
        if (dot(N, V) < 0.0) N = -N;
    }
#endif

    vec3 Lk = Normalise(V + vec3(0.35, 0.45, 0.60), V);
    vec3 Lf = Normalise(V + vec3(-0.45, -0.25, 0.40), V);
    float d1 = max(0.0, dot(N, Lk)), d2 = max(0.0, dot(N, Lf));
    float rim = pow(clamp(1.0 - dot(N, V), 0.0, 1.0), 2.5);
    vec3 H = Normalise(Lk + V, N);
    float specular = pow(max(0.0, dot(N, H)), 32.0) * 0.16;
    float intensity = clamp(0.42 + 0.44 * d1 + 0.14 * d2 + 0.08 * rim, 0.0, 1.0);

#ifdef PLAIN_SURFACE
    const bool plain = true;
#else
    bool plain = OverlayMode == 0 && TextureMode == 0;
#endif
    vec3 base = (UseMaterialBaseColor != 0 && plain) ? MaterialBaseColor.rgb : SolidColor.rgb;
    if (ColorByObject != 0 && plain) {
        if (uint(object) < ObjectColorCount && object < objectColors.length()) {
            base = objectColors[object].rgb;
        } else {
            float h = fract(float(object) * 0.61803398875 + 0.13);
            vec3 rgb = clamp(abs(fract(h + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
            base = mix(vec3(1.0), rgb, 0.58) * 0.88;
        }
    }
#ifndef PLAIN_SURFACE
    else if (OverlayMode >= 1 && OverlayMode <= 3) {
        float value;
        bool flipped;
        TriMeasures(tri, OverlayMode, value, flipped);
        if (OverlayMode == 1) {
            base = Heatmap(value * max(0.1, StretchSensitivity));
        } else if (OverlayMode == 2) {
            float td = value * max(64.0, TextureResolution) / 100.0;
            float r = log2(max(1e-4, td) / max(1e-4, TargetTexelDensity));
            base = Heatmap(-0.90 * r);
        } else {
            base = flipped ? vec3(0.95, 0.18, 0.22) : vec3(0.16, 0.50, 0.94);
        }
    }
#endif

#ifdef PLAIN_SURFACE
    const bool srgbSampled = false;
#else
    bool srgbSampled = false;
    if (OverlayMode == 0) {
        if (TextureMode == 1) {
            float k = max(1.0, CheckerRepeat);
            vec2 cell = floor(vUV * k);
            float parity = mod(abs(cell.x + cell.y), 2.0);
            vec3 c = parity >= 0.5 ? ColCheckerB.rgb : ColCheckerA.rgb;
            vec2 sub = fract(vUV * k * 4.0);
            if (max(sub.x, sub.y) >= 0.92) c = mix(c, 0.88 * c, 0.35);
            base = c;
        } else if (TextureMode == 2) {
            base = texture(uCustomTex3D, vec2(vUV.x, 1.0 - vUV.y) * max(0.25, CheckerRepeat / 8.0)).rgb;
        } else if (TextureMode >= 3) {
            base = texture(uCustomTex3D, vec2(vUV.x, 1.0 - vUV.y)).rgb;
            srgbSampled = AlbedoIsSRGB != 0;
        }
    }
#endif

    if (selected) {
        if (srgbSampled) base = ToSRGB(clamp(base, 0.0, 1.0));
        float op = clamp(ShellSelectionOpacity * ColSelection3D.a, 0.0, 1.0);
        float x = gl_FragCoord.x, y = ViewportSize.y - gl_FragCoord.y;
        float stripe = fract((x + y) * 0.05) >= 0.5 ? 1.0 : 0.0;
        vec3 hi = clamp(ColSelection3D.rgb * 1.25 + vec3(0.12, 0.12, 0.06), 0.0, 1.0);
        vec3 warn = mix(ColSelection3D.rgb, hi, stripe);
        float fresnel = pow(1.0 - clamp(dot(N, V), 0.0, 1.0), 2.5);
        vec3 rimc = clamp(1.10 * hi, 0.0, 1.0) * fresnel * mix(0.25, 0.85, op);
        base = mix(base, warn, (plain ? 0.92 : 0.72) * op);
        float si = max(intensity, mix(intensity, 0.65, op));
        vec3 c = clamp(base * si + rimc + warn * 0.25 * op, 0.0, 1.0);
        if (back) c *= vec3(0.54, 0.56, 0.62);
#ifdef SELECTED_BAND
        c = SelectedBand(c, N, V, tri);
#endif
        return c;
    }
    vec3 c = srgbSampled ? ToSRGB(clamp(base * intensity + 0.35 * specular, 0.0, 1.0))
                         : clamp(base * intensity + 0.12 * specular, 0.0, 1.0);
    if (back) c *= vec3(0.52, 0.55, 0.62);
#ifdef SELECTED_BAND
    c = SelectedBand(c, N, V, tri);
#endif
    return c;
}

#ifndef SURFACE_RESHADE
void main() {
    if (vSel < -0.5) discard;
#if !defined(PLAIN_SURFACE) || defined(SELECTED_BAND) || defined(SURFACE_IDS)
    const uint tri = vStartTri + uint(gl_PrimitiveID);
#else
    const uint tri = 0u;
#endif
#ifdef SURFACE_IDS
    oSurfaceIds = uvec4(tri, floatBitsToUint(vWorld));
    oSurfaceNormal = vec4(vNormal, 0.0);
#endif
    oColor = vec4(ShadeSurface(vWorld, vNormal, vSel, tri), 1.0);
}
#endif
