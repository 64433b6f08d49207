#pragma once
// Loop subdivision for the scale benchmarks: a smooth surface of four times
// the triangles per level, so one model gives the same shape at 250k, 1M and
// 4M triangles. Polygons of more than three corners are fanned first.

#include "core/mesh/shared_mesh.h"

namespace plyra::bench {

// One level of Loop's scheme: new edge points at 3/8 of the edge's ends and
// 1/8 of the two opposite corners, old points moved by Loop's weights. Border
// edges and edges of more than two triangles are creases (the curve rule:
// midpoints, 3/4 and 1/8 on the crease); a point on other than two crease
// edges stays where it is. No UVs and no seams come out.
SharedMesh LoopSubdivide(const SharedMesh& mesh);

}  // namespace plyra::bench
