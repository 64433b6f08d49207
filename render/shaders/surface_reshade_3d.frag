#version 450 core
// The plain surface shaded again, pixel by pixel, from an image's stored
// triangle, interpolated position and normal (which the lanes' merge keeps
// beside its colour and depth) with the frame constants, selection codes
// and band bits as they are now: when only the shading changed, the pixels
// a draw of the whole surface from the same camera gives, for one pass over
// the target instead of a million triangles' setup. Pixels no triangle
// covered are left as the target's clear has them.
#define PLAIN_SURFACE 1
#define SELECTED_BAND 1
#define SURFACE_RESHADE 1
#include "frame_3d.glsl"
#include "solid_3d_frag.glsl"

layout(binding = 2) uniform usampler2D uSurfaceIds;
layout(binding = 3) uniform sampler2D uSurfaceNormals;
layout(binding = 4) uniform sampler2D uSurfaceDepth;
// The corners' selection codes and the index list the surface was drawn from.
layout(std430, binding = 9) readonly buffer ReshadeCodes3DBuf { float reshadeCodes[]; };
layout(std430, binding = 10) readonly buffer ReshadeIndices3DBuf { uint reshadeIndices[]; };

void main() {
    const ivec2 p = ivec2(gl_FragCoord.xy);
    const float depth = texelFetch(uSurfaceDepth, p, 0).r;
    if (!(depth < 1.0)) discard;
    const uvec4 ids = texelFetch(uSurfaceIds, p, 0);
    const uint tri = ids.x;
    // The code a draw's fragment gets: its triangle's last corner's.
    if (tri >= uint(reshadeIndices.length()) / 3u) discard;
    const uint corner = reshadeIndices[3u * tri + 2u];
    if (corner >= uint(reshadeCodes.length())) discard;
    const float sel = reshadeCodes[corner];
    if (sel < -0.5) discard;
    const vec3 world = uintBitsToFloat(ids.yzw);
    const vec3 normal = texelFetch(uSurfaceNormals, p, 0).xyz;
    oColor = vec4(ShadeSurface(world, normal, sel, tri), 1.0);
    gl_FragDepth = depth;
}
