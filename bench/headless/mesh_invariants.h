#pragma once
// The yardstick of the headless harnesses: non-finite UV values, flipped
// fan triangles in double and in single precision (the second also shows
// triangles that only 32-bit storage flattens or flips), and the
// area-weighted symmetric Dirichlet energy after one global scale that makes
// the UV area equal to the 3D area (4 for an isometric layout).

#include <cstdint>

class SharedMesh;

namespace vesk_uv {

struct MeshInvariants {
    uint32_t tris = 0;
    uint32_t flips_fp64 = 0;
    uint32_t flips_fp32 = 0;
    uint32_t nan_inf_count = 0;  // per float of the UV array
    double area_3d = 0.0;
    double area_uv = 0.0;
    double sym_dirichlet = 0.0;  // 0 when it cannot be computed
};

// Reads positions, polygons and active UVs only; safe on any mesh.
MeshInvariants EvaluateMeshInvariants(const SharedMesh& mesh);

}  // namespace vesk_uv
