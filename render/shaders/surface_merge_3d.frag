#version 450 core
// The lanes' images of the surface merged by depth: the nearest fragment,
// and of equal depths the one of the later lane, as one draw of the whole
// list in order with LEQUAL keeps. Pixels no lane covered are left as the
// target's clear has them. The winning fragment's triangle, position and
// normal go with its colour where the target keeps them (outputs 1 and 2).
layout(binding = 8) uniform sampler2D uLaneColour[4];
layout(binding = 12) uniform sampler2D uLaneDepth[4];
layout(binding = 16) uniform usampler2D uLaneIds[4];
layout(binding = 20) uniform sampler2D uLaneNormals[4];
uniform int uLanes;
layout(location = 0) out vec4 outColour;
layout(location = 1) out uvec4 outIds;
layout(location = 2) out vec4 outNormal;

void main() {
    const ivec2 p = ivec2(gl_FragCoord.xy);
    float best = 1.0;
    vec4 colour = vec4(0.0);
    uvec4 ids = uvec4(0u);
    vec4 normal = vec4(0.0);
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        if (i >= uLanes) break;
        const float d = texelFetch(uLaneDepth[i], p, 0).r;
        if (d < 1.0 && d <= best) {
            best = d;
            colour = texelFetch(uLaneColour[i], p, 0);
            ids = texelFetch(uLaneIds[i], p, 0);
            normal = texelFetch(uLaneNormals[i], p, 0);
            any = true;
        }
    }
    if (!any) discard;
    outColour = colour;
    outIds = ids;
    outNormal = normal;
    gl_FragDepth = best;
}
