#pragma once
// The per-triangle UV distortion measures behind the 3D overlays. The
// surface shader evaluates the same formulas per fragment; this CPU copy is
// the reference the shader is tested against.

#include "render/mesh_gpu_records.h"

namespace vesk_uv::render {

struct TriUVMeasures {
    bool flipped = false;
    float shear = 0.0f;          // log2 of the singular value ratio, 0..2
    float texelRatio = 0.0f;     // UV length per unit of 3D length
    float stretch = 0.0f;        // -2..2, 0 at the island's average scale
    float combined = 0.0f;       // stretch, or the shear where it dominates
};

// uv0..uv2: the UVs of the record's corners l0, l1, l2; islandNorm: the
// island's 3D-to-UV area ratio.
TriUVMeasures ComputeTriUVMeasures(const TriGpuRestData& rest, const float uv0[2], const float uv1[2],
                                   const float uv2[2], float islandNorm);

}  // namespace vesk_uv::render
