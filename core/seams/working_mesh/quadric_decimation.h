#pragma once
// Quadric edge-collapse decimation of the active triangles, in the
// normalised frame of the working-mesh builder: a lock-free parallel phase
// of independent collapses per pass down to an upper target, then a serial
// priority-queue phase down to the lower target. Results never depend on the
// number of threads: edge keys are unique and selection compares them only.

#include <cstdint>
#include <vector>

#include "core/seams/analysis/precomputed_high_mesh.h"
#include "core/seams/geometry/sym_quadric.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

struct DecimationState {
    // Per full-mesh vertex: set by the caller (position normalised; class
    // bytes from the full edges touching an active polygon; parent = self).
    std::vector<Vec3f> position, normal;
    std::vector<float> curvature, feature;
    std::vector<uint8_t> used, boundary, seam, locked;
    std::vector<uint32_t> parent;
    std::vector<SymQuadric> quadric;

    // Triangles: three vertex ids each, source polygon, component and seam
    // component; the vertex ids become proxy ids after the parallel phase.
    std::vector<uint32_t> tri_verts;
    std::vector<uint32_t> tri_poly;
    std::vector<int32_t> tri_component, tri_seam_component;
    std::vector<uint8_t> tri_alive;
    uint32_t num_components = 1;

    // Filled by the decimation: full vertex -> proxy vertex (kNone unused),
    // and per proxy vertex the serial phase's state.
    std::vector<uint32_t> proxy_of;
    std::vector<Vec3f> p_position, p_normal;
    std::vector<float> p_curvature, p_feature;
    std::vector<uint8_t> p_boundary, p_seam, p_locked, p_alive;
    std::vector<uint32_t> p_parent;
};

// Builds the vertex quadrics of the used vertices from the triangles and
// the constraint planes of border, seam and feature edges.
void BuildVertexQuadrics(DecimationState& s, const PrecomputedHighMesh& pre, const std::vector<int32_t>& edgeVerts);

// Runs both phases; afterwards the alive triangles hold proxy vertex ids.
// `featureWeight` scales the feature term of the collapse cost.
void DecimateTriangles(DecimationState& s, const std::vector<int32_t>& edgeVerts, const PrecomputedHighMesh& pre,
                       uint64_t tA, uint64_t tB, double featureWeight);

}  // namespace vadura_didaru
