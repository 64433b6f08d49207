#version 450 core
// The fill as it was before its own wire, put back where the stencil counted
// two or more layers: the wire is drawn only where one layer or none is.
layout(binding = 1) uniform sampler2D uPlain;
layout(location = 0) out vec4 outColor;

void main() { outColor = texelFetch(uPlain, ivec2(gl_FragCoord.xy), 0); }
