#version 450 core
// One draw command per meshlet: its triangles when its sphere touches the
// view frustum, zero counts when it lies outside.
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform CullBlock {
    vec4 FrustumPlanes[6];
    uint MeshletCount;
    uint Pad0;
    uint Pad1;
    uint Pad2;
};
struct Meshlet {
    float cx;
    float cy;
    float cz;
    float radius;
    uint index_count;
    uint start_index_loc;
    int base_vertex_loc;
    uint start_tri_offset;
    uint material_id;
    uint mat_meshlet_offset;
    uint pad0;
    uint pad1;
};
layout(std430, binding = 0) readonly buffer MeshletsBuf { Meshlet meshlets[]; };
struct DrawCommand {
    uint count;
    uint instanceCount;
    uint firstIndex;
    int baseVertex;
    uint baseInstance;
};
layout(std430, binding = 1) writeonly buffer IndirectArgsBuf { DrawCommand commands[]; };

void main() {
    uint i = gl_GlobalInvocationID.x + 65536u * gl_GlobalInvocationID.y;
    if (i >= MeshletCount) return;
    Meshlet m = meshlets[i];
    bool visible = m.index_count > 0u;
    vec3 c = vec3(m.cx, m.cy, m.cz);
    for (int k = 0; k < 6 && visible; ++k)
        visible = dot(FrustumPlanes[k].xyz, c) + FrustumPlanes[k].w >= -m.radius;
    DrawCommand cmd;
    cmd.count = visible ? m.index_count : 0u;
    cmd.instanceCount = visible ? 1u : 0u;
    cmd.firstIndex = m.start_index_loc;
    cmd.baseVertex = m.base_vertex_loc;
    cmd.baseInstance = i;
    commands[i] = cmd;
}
