#version 450 core
// Keeps the marked keys of a sorted list at their scanned places; with
// u_count_rows every kept key also counts one entry of its row (high key).
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer HiBuf { uint hi[]; };
layout(std430, binding = 1) readonly buffer LoBuf { uint lo[]; };
layout(std430, binding = 2) readonly buffer FlagBuf { uint flags[]; };
layout(std430, binding = 3) readonly buffer ScanBuf { uint scanned[]; };
layout(std430, binding = 4) writeonly buffer HiOut { uint hiOut[]; };
layout(std430, binding = 5) writeonly buffer LoOut { uint loOut[]; };
layout(std430, binding = 6) buffer RowCount { uint rowCount[]; };
uniform uint u_count;
uniform uint u_use_hi;
uniform uint u_count_rows;
uniform uint u_grid_stride_x;

void main() {
    uint i = (gl_WorkGroupID.x + gl_WorkGroupID.y * u_grid_stride_x) * 256u + gl_LocalInvocationID.x;
    if (i >= u_count || flags[i] == 0u) return;
    uint k = scanned[i];
    loOut[k] = lo[i];
    if (u_use_hi != 0u) {
        hiOut[k] = hi[i];
        if (u_count_rows != 0u) atomicAdd(rowCount[hi[i]], 1u);
    }
}
