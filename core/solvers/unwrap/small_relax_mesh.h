#pragma once
// A small island's triangles as a mesh of their own, for the relax to take
// whole: a coarse island's layout (a few thousand corners) is relaxed so,
// where walking the whole mesh's polygons for it would cost more than the
// relax itself.

#include <array>
#include <cstdint>
#include <vector>

#include "core/mesh/shared_mesh.h"

namespace vesk_uv {

// The mesh of triangles `tris` over `n` corners (3 doubles each in
// `points`), every corner laid out at (u[i], v[i]), with no seams.
SharedMesh SmallRelaxMesh(uint32_t n, const std::vector<double>& points,
                          const std::vector<std::array<uint32_t, 3>>& tris, const std::vector<double>& u,
                          const std::vector<double>& v);

// The layout on such a mesh, per corner, into u and v (n each).
void SmallRelaxMeshLayout(const SharedMesh& m, uint32_t n, std::vector<double>& u, std::vector<double>& v);

}  // namespace vesk_uv
