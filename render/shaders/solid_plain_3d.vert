#version 450 core
// Surface of the 3D view without textures, normal map or heatmaps: only the
// position, normal and selection code reach the fragments.
#include "frame_3d.glsl"

layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNorm;
layout(location = 3) in float aIsSelected;

out vec3 vWorld;
out vec3 vNormal;
flat out float vSel;

void main() {
    gl_Position = WorldViewProj * vec4(aPos, 1.0);
    vWorld = aPos;
    vNormal = aNorm;
    vSel = aIsSelected;
}
