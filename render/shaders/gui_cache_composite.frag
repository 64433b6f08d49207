#version 450 core
// A GUI window's cached picture, texel for texel: the picture is as large as
// the target, so the fragment's own position addresses it. Premultiplied:
// blended with (1, 1 - alpha).
layout(binding = 0) uniform sampler2D picture;
layout(location = 0) out vec4 frag_color;
void main() { frag_color = texelFetch(picture, ivec2(gl_FragCoord.xy), 0); }
