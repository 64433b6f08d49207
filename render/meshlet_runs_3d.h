#pragma once
// The 3D surface's meshlet cull on the CPU, as a few draw commands: every
// meshlet the cull shader would keep, in index order, with neighbours that
// follow one another in the index list drawn by one command. The software
// rasteriser pays a fixed cost per indirect command, so tens of thousands of
// one-meshlet commands cost more than the triangles they draw.

#include <cstdint>
#include <vector>

#include "render/material_buckets.h"

namespace vesk_uv::render {

// The layout of one indirect indexed draw (five 32-bit words).
struct DrawElementsCommand {
    uint32_t count = 0;
    uint32_t instanceCount = 0;
    uint32_t firstIndex = 0;
    int32_t baseVertex = 0;
    uint32_t baseInstance = 0;
};
static_assert(sizeof(DrawElementsCommand) == 20);

// A superset of what the cull shader keeps: a meshlet is dropped only when
// its sphere lies behind some plane by more than the rounding of the
// shader's single-precision test. A run may bridge up to `bridge` dropped
// meshlets between two kept ones: they lie wholly outside the frustum and
// clip away, so the pixels stay those of the per-meshlet commands. Each
// command's base instance is its first meshlet, whose first triangle plus
// the primitive index then names every triangle of the run, as long as the
// run's meshlets follow one another in the index list and the triangle
// order; a meshlet that does not starts a new command.
void BuildMeshletRuns(const float planes[6][4], const MeshletCullBounds* meshlets, uint64_t count,
                      uint32_t bridge, std::vector<DrawElementsCommand>& out);

// True when the cull shader could keep the meshlet (the test above).
bool MeshletMayBeVisible(const float planes[6][4], const MeshletCullBounds& m);

}  // namespace vesk_uv::render
