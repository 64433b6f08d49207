// Surface of the 3D view: one vertex per face corner. Compiled twice: in
// full (solid_3d.vert) and, with PLAIN_SURFACE defined, without textures,
// normal map or heatmaps (solid_plain_3d.vert), where only the position,
// normal and selection code reach the fragments. Needs frame_3d.glsl and
// solid_3d_io.glsl (as outputs) before it.

layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNorm;
#ifndef PLAIN_SURFACE
layout(location = 2) in vec2 aUV;
#endif
layout(location = 3) in float aIsSelected;
#if !defined(PLAIN_SURFACE) || defined(SELECTED_BAND) || defined(SURFACE_IDS)
layout(location = 4) in uint aStartTriOffset;
#endif
#ifndef PLAIN_SURFACE
layout(location = 5) in vec4 aTangent;
#endif

void main() {
    gl_Position = WorldViewProj * vec4(aPos, 1.0);
    vWorld = aPos;
    vNormal = aNorm;
    vSel = aIsSelected;
#ifndef PLAIN_SURFACE
    vUV = aUV;
    vTangent = aTangent;
#endif
#if !defined(PLAIN_SURFACE) || defined(SELECTED_BAND) || defined(SURFACE_IDS)
    vStartTri = aStartTriOffset;
#endif
}
