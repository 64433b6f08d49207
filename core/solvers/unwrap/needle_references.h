#pragma once
// A needle (a triangle far longer than it is high) lower than the check's
// margin at its island's size cannot be laid out as thin as it is in 3D:
// the check counts it collapsed, a move of the island could turn it over,
// and a fan of such needles about a sharp tip (a cone subdivided until its
// ring of corners crowds its point) sends a right island to the cuts. Their
// parts, laid out anew, came out crushed (a Loop-subdivided spider's teeth:
// islands of 9,000 faces at a mean distortion of 34). The flattening takes
// such needles as a few margins high instead: the fans open where the
// conformal map lays them out, at no cost to the triangles about them.

#include <cstddef>
#include <vector>

#include "core/solvers/unwrap/conformal_unwrapper.h"

namespace vesk_uv {

// Raises every triangle of `tris` whose height above its longest side lies
// below a few of the check's margins of the island (the square root of its
// summed 3D area) to that height, when that side is longer than four such
// heights and the triangle has some 3D area (`points`: three doubles a
// corner, as the triangles number them). Only an island that holds a
// triangle with no 3D area is raised so, unless `anyIsland` (the parts of
// an island the check found needles in, laid out anew by its cuts). Returns how many
// it raised; the others keep their bits.
size_t RaiseNeedleReferences(std::vector<LocalRefTri>& tris, const std::vector<double>& points, bool anyIsland = false);

}  // namespace vesk_uv
