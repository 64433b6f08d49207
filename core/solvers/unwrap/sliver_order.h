#pragma once
// Whether a layout turns a 3D sliver's corners round along its length.

#include <cstdint>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"

namespace vesk_uv {

// A triangle this thin in 3D (2 x area over its longest side squared) is a
// sliver whose corners lie in an order along one line.
inline constexpr double kSliverShape = 1e-3;

// Whether the triangle with corners `p` is such a sliver (a triangle with
// no length is not).
bool IsSliver3D(const double (&p)[3][3]);

// Whether a sliver's corner order along its line is swapped in UV: it has
// another longest side than in 3D, its apex moved past an end of its long
// side. Such a layout can stay counter-clockwise and valid, yet its shape
// ratio is of the order of the sliver's sides over its height (4.5e7 and an
// energy of 1e13 on a part of collinear slivers whose corners were put out
// of order along the strip, where a layout keeping the order had 1.9).
bool SwapsCornerOrder(const double (&p)[3][3], const double (&t)[3][2]);

// How many triangles of island `j` of `hem` have their order swapped so.
uint32_t CountSwappedSlivers(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t j);

}  // namespace vesk_uv
