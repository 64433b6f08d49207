#version 450 core
// The lit surface in its common case: no texture, normal map or heatmap. It
// computes what the full surface shader computes for that case, with the
// other features left out at compile time: the software rasteriser pays for
// every input a triangle carries and every branch a pixel runs.
#include "frame_3d.glsl"

layout(std430, binding = 5) readonly buffer ObjectColors3DBuf { vec4 objectColors[]; };

in vec3 vWorld;
in vec3 vNormal;
flat in float vSel;

layout(location = 0) out vec4 oColor;

vec3 Normalise(vec3 x, vec3 f) {
    float d = dot(x, x);
    return d > 1e-12 ? x / sqrt(d) : f;
}

void main() {
    if (vSel < -0.5) discard;
    int code = int(round(max(0.0, vSel)));
    int object = code / 2;
    bool selected = (code & 1) == 1;

    vec3 N0 = Normalise(vNormal, vec3(0.0, 0.0, 1.0));
    vec3 V = Normalise(EyePos.xyz - vWorld, vec3(0.0, 0.0, 1.0));
    bool back = dot(N0, V) < 0.0;
    vec3 N = back ? -N0 : N0;

    vec3 Lk = Normalise(V + vec3(0.35, 0.45, 0.60), V);
    vec3 Lf = Normalise(V + vec3(-0.45, -0.25, 0.40), V);
    float d1 = max(0.0, dot(N, Lk)), d2 = max(0.0, dot(N, Lf));
    float rim = pow(clamp(1.0 - dot(N, V), 0.0, 1.0), 2.5);
    vec3 H = Normalise(Lk + V, N);
    float specular = pow(max(0.0, dot(N, H)), 32.0) * 0.16;
    float intensity = clamp(0.42 + 0.44 * d1 + 0.14 * d2 + 0.08 * rim, 0.0, 1.0);

    vec3 base = UseMaterialBaseColor != 0 ? MaterialBaseColor.rgb : SolidColor.rgb;
    if (ColorByObject != 0) {
        if (uint(object) < ObjectColorCount && object < objectColors.length()) {
            base = objectColors[object].rgb;
        } else {
            float h = fract(float(object) * 0.61803398875 + 0.13);
            vec3 rgb = clamp(abs(fract(h + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
            base = mix(vec3(1.0), rgb, 0.58) * 0.88;
        }
    }

    if (selected) {
        float op = clamp(ShellSelectionOpacity * ColSelection3D.a, 0.0, 1.0);
        float x = gl_FragCoord.x, y = ViewportSize.y - gl_FragCoord.y;
        float stripe = fract((x + y) * 0.05) >= 0.5 ? 1.0 : 0.0;
        vec3 hi = clamp(ColSelection3D.rgb * 1.25 + vec3(0.12, 0.12, 0.06), 0.0, 1.0);
        vec3 warn = mix(ColSelection3D.rgb, hi, stripe);
        float fresnel = pow(1.0 - clamp(dot(N, V), 0.0, 1.0), 2.5);
        vec3 rimc = clamp(1.10 * hi, 0.0, 1.0) * fresnel * mix(0.25, 0.85, op);
        base = mix(base, warn, 0.92 * op);
        float si = max(intensity, mix(intensity, 0.65, op));
        vec3 c = clamp(base * si + rimc + warn * 0.25 * op, 0.0, 1.0);
        if (back) c *= vec3(0.54, 0.56, 0.62);
        oColor = vec4(c, 1.0);
        return;
    }
    vec3 c = clamp(base * intensity + 0.12 * specular, 0.0, 1.0);
    if (back) c *= vec3(0.52, 0.55, 0.62);
    oColor = vec4(c, 1.0);
}
