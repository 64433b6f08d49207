#version 450 core
// An import preview's surface. Clustered (PreviewFlags bit 1): one vertex
// per cell, its position, normal and UV as attributes 0, 1 and 2. Else one
// vertex per face corner: the position pulled through the corner's vertex
// from the mesh's own arrays, attribute 0 the corner's normal, 2 its UV.
#include "frame_3d.glsl"

layout(location = 0) in vec3 aAttr0;
layout(location = 1) in vec3 aAttr1;
layout(location = 2) in vec2 aUV;
layout(std430, binding = 2) readonly buffer PreviewLoopVerts { int loopVerts[]; };
layout(std430, binding = 3) readonly buffer PreviewPositions { float positions[]; };
out vec3 vWorld;
out vec3 vNormal;
// What the textured program reads besides (no tangents, no triangle records).
out vec2 vUV;
out vec4 vTangent;
flat out uint vStartTri;

void main() {
    vec3 p, n;
    if ((PreviewFlags & 1) != 0) {
        p = aAttr0;
        n = aAttr1;
    } else {
        const int v = loopVerts[gl_VertexID];
        p = vec3(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]);
        n = aAttr0;
    }
    gl_Position = WorldViewProj * vec4(p, 1.0);
    vWorld = p;
    // Unit corner normals, as the full upload stores them.
    const float d = dot(n, n);
    vNormal = d > 1e-24 ? n / sqrt(d) : n;
    vUV = aUV;
    vTangent = vec4(0.0);
    vStartTri = 0u;
}
