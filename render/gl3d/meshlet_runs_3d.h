#pragma once
// Meshlet culling on the processor, drawn as runs: the visible meshlets that
// follow each other in the index list become one draw command. A software
// rasteriser pays a fixed setup for every indirect command, so one command
// per meshlet (zero counts included) cost more than drawing the whole mesh;
// a run per stretch of visible meshlets keeps only the triangles in view and
// a handful of draws.
#include <cstdint>
#include <vector>

#include "render/material_buckets.h"

namespace vesk_uv::render {

// The layout of one OpenGL DrawElementsIndirectCommand (20 bytes).
struct MeshletDrawCommand {
    uint32_t count = 0;
    uint32_t instanceCount = 0;
    uint32_t firstIndex = 0;
    int32_t baseVertex = 0;
    uint32_t baseInstance = 0;
};
static_assert(sizeof(MeshletDrawCommand) == 20);

// The cull shader's test: triangles, and the sphere touching or inside every
// plane (dot(n, c) + d >= -radius).
bool MeshletVisible(const float planes[6][4], const MeshletCullBounds& m);

// One command per run of visible meshlets whose indices and triangles follow
// on from the previous meshlet's (same base vertex): its count is the run's
// index count, its first index the run's first, and its base instance the
// run's first meshlet, whose first triangle the vertex stage reads. `out` is
// replaced; the result is in meshlet order.
void BuildVisibleMeshletRuns(const float planes[6][4], const MeshletCullBounds* meshlets, uint64_t count,
                             std::vector<MeshletDrawCommand>& out);

// The same runs of meshlets [first, last) only; without planes every meshlet
// that holds triangles is taken.
void BuildMeshletRunsInRange(const float (*planes)[4], const MeshletCullBounds* meshlets, uint64_t first,
                             uint64_t last, std::vector<MeshletDrawCommand>& out);

}  // namespace vesk_uv::render
