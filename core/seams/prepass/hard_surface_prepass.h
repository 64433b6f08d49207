#pragma once
// What the hard-surface prepass learns about the full-resolution mesh: which
// shells are machined geometry, the planes, cylinders and free-form patches
// they are made of, and which edges between them must, may or must not
// become seams. The caller value-initialises the record.

#include <array>
#include <cstdint>
#include <vector>

#include "core/seams/auto_seam_config.h"

class SharedMesh;
class SelectionState;

namespace vadura_didaru {

using Vec3d = std::array<double, 3>;

struct SurfacePrimitive {
    uint8_t kind = 0;  // 1 plane, 2 cylinder, 3 free-form patch
    int32_t shell = 0;
    double area = 0.0;
    float width = 0.0f;  // planes only
    Vec3d normal{0.0, 0.0, 1.0};
    double plane_w = 0.0;  // plane: normal . x + plane_w = 0
    std::array<float, 3> axis{0.0f, 0.0f, 1.0f};
    std::array<float, 3> centroid{0.0f, 0.0f, 0.0f};
    float weight = 1.0f;
    uint8_t solid = 0;
};

struct HardSurfacePrepass {
    uint8_t has_hard_surface = 0;
    uint8_t has_rejected_shell = 0;
    uint64_t rejected_tri_count = 0;
    uint64_t freeform_tri_count = 0;
    std::vector<uint8_t> shell_is_hard;    // max(shell_count, 1)
    std::vector<uint8_t> shell_dense_tri;  // max(shell_count, 1)
    std::vector<Vec3d> poly_normal_exact;  // P, default (0, 0, 1)
    std::vector<float> poly_compactness;   // 4 pi area / perimeter^2 in [0, 1]
    std::vector<float> poly_thickness;     // altitude over the longest edge
    std::vector<uint8_t> poly_nonplanar;   // a corner triangle more than 6.5 deg off
    std::vector<int32_t> poly_primitive;   // index into primitives, -1 none
    std::vector<uint8_t> poly_primitive_core;
    std::vector<SurfacePrimitive> primitives;
    std::vector<uint8_t> edge_planar_interior;
    std::vector<uint8_t> edge_soft;       // must not become a seam
    std::vector<uint8_t> edge_hard;       // hard primitive boundary
    std::vector<uint8_t> edge_candidate;  // weak boundary, seam candidate
};

struct PrecomputedHighMesh;

// Fills `out` (reset first) for the active polygons of a stage-0 record:
// exact normals (written back into pre.poly_normal), the tolerant quad
// pairing (quadDiagonals extended, or replaced when not one byte per edge),
// which shells are hard-surface and, for those, the primitives, the polygon
// assignment and the edge classes. `hardEdges` and `materialEdges` hold one
// byte per edge. Running it twice gives the same record as once.
void RunHardSurfacePrimitiveAndBevelPrepass(const SharedMesh& mesh, const SelectionState& selection,
                                            const AutoSeamConfig& config, PrecomputedHighMesh& pre,
                                            const std::vector<uint8_t>& hardEdges,
                                            const std::vector<uint8_t>& materialEdges,
                                            std::vector<uint8_t>& quadDiagonals, HardSurfacePrepass& out);

}  // namespace vadura_didaru
