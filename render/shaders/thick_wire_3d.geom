#version 450 core
// Widens each wire edge into a screen-space quad with anti-aliasing room.
layout(std140, binding = 0) uniform Frame3D {
    mat4 WorldViewProj;
    vec4 EyePos;
    vec4 SolidColor;
    vec4 WireColor;
    int OverlayMode;
    float TargetTexelDensity;
    float TextureResolution;
    float StretchSensitivity;
    vec4 ColMeshHoles;
    vec4 ColIslandBorder;
    vec2 ViewportSize;
    float LineWidthPx;
    int TextureMode;
    float CheckerRepeat;
    int NormalMapMode;
    float NormalMapStrength;
    int ColorByObject;
    vec4 ColCheckerA;
    vec4 ColCheckerB;
    vec4 ColSeamLine;
    float ShellSelectionOpacity;
    float WireframeThicknessPx;
    float CameraDistance;
    float SceneRadius;
    vec4 MaterialBaseColor;
    int AlbedoIsSRGB;
    int UseMaterialBaseColor;
    uint ObjectColorCount;
    int MaterialPad1;
    vec4 ColSelection3D;
    vec4 ColLiveWireConf3D;
    vec4 ColLiveWirePrev3D;
    vec4 ColVertUnselected3D;
    vec4 ColVertSelected3D;
    float u_viewport_h;
    float u_proj_y;
    float u_dpi_scale;
    float u_model_s_px;
    float u_avg_edge_len_3d;
    float _AdaptivePad3D_0;
    float _AdaptivePad3D_1;
    float _AdaptivePad3D_2;
};

layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;
in vec3 vWirePos[];
in vec3 vWireNorm[];
noperspective out vec4 vSeg;
noperspective out float vAlpha;

const float kWMin = 0.001;

// Clips a segment at w = kWMin; false when both ends lie behind.
bool ClipNear(inout vec4 p0, inout vec4 p1) {
    if (p0.w <= kWMin && p1.w <= kWMin) return false;
    if (p0.w < kWMin) p0 = mix(p0, p1, (kWMin - p0.w) / max(1e-6, p1.w - p0.w));
    else if (p1.w < kWMin) p1 = mix(p1, p0, (kWMin - p1.w) / max(1e-6, p0.w - p1.w));
    return true;
}

vec4 PullDepth(vec4 c) {
    if (c.w > 0.001) {
        float zb = max(max(0.0, c.w - c.z) * 0.0025, 2e-6 * c.w);
        c.z = clamp(c.z - zb, 0.0, c.w);
    }
    return c;
}

void main() {
    vec4 p0 = gl_in[0].gl_Position, p1 = gl_in[1].gl_Position;
    if (!ClipNear(p0, p1)) return;
    vec2 vp = max(vec2(1.0), ViewportSize);
    vec2 a0 = p0.xy / max(kWMin, p0.w), a1 = p1.xy / max(kWMin, p1.w);
    vec2 sd = (a1 - a0) * vp * 0.5;
    float len = length(sd);
    vec2 dir = len <= 1e-4 ? vec2(1.0, 0.0) : sd / len;
    vec2 perp = vec2(-dir.y, dir.x);
    float dpi = max(0.5, u_dpi_scale);
    float zoom = mix(0.35, 1.0, smoothstep(4.0, 24.0, len));
    float wpx = max(0.55, max(0.5, LineWidthPx) * zoom) * dpi;
    float halfW = wpx * 0.5;
    float pad = clamp(0.70 * halfW + 0.15, 0.40, 0.65);
    float outer = halfW + pad;
    float cap = min(0.45 * outer, max(0.15, 0.25 * len));
    float a = mix(0.35, 1.0, smoothstep(0.5, 8.0, len));
    vec3 ne = vWireNorm[0] + vWireNorm[1];
    vec3 ve = EyePos.xyz - 0.5 * (vWirePos[0] + vWirePos[1]);
    if (dot(ne, ne) > 1e-10 && dot(ve, ve) > 1e-10)
        a *= mix(0.75, 1.0, smoothstep(0.05, 0.28, abs(dot(normalize(ne), normalize(ve)))));
    a = max(0.30, a);
    p0 = PullDepth(p0);
    p1 = PullDepth(p1);
    vec2 px = 2.0 / vp;
    vec2 s0 = -dir * cap, s1 = dir * cap;
    gl_Position = p0 + vec4((s0 + perp * outer) * px * p0.w, 0.0, 0.0);
    vSeg = vec4(-cap, outer, len, halfW); vAlpha = a; EmitVertex();
    gl_Position = p0 + vec4((s0 - perp * outer) * px * p0.w, 0.0, 0.0);
    vSeg = vec4(-cap, -outer, len, halfW); vAlpha = a; EmitVertex();
    gl_Position = p1 + vec4((s1 + perp * outer) * px * p1.w, 0.0, 0.0);
    vSeg = vec4(len + cap, outer, len, halfW); vAlpha = a; EmitVertex();
    gl_Position = p1 + vec4((s1 - perp * outer) * px * p1.w, 0.0, 0.0);
    vSeg = vec4(len + cap, -outer, len, halfW); vAlpha = a; EmitVertex();
    EndPrimitive();
}
