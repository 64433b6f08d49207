#pragma once
// Generated meshes of the headless harnesses. Every generator is
// deterministic: two calls give identical meshes. All polygons are
// triangles; grid quads split into (v00, v01, v11) and (v00, v11, v10), so
// the triangles are counter-clockwise in UV where the UVs follow the grid.

#include <cstdint>
#include <vector>

#include "core/mesh/shared_mesh.h"

namespace vesk_uv {

// 500 islands of 4 x 5 quads on a bumpy cap, each with its own rectangle in
// a 20 x 25 grid of UV cells; island borders are seams (mesh id 101).
SharedMesh SynthesizeHemisphere500Islands();
// One wavy 500 x 500-quad island four times longer than wide, with mildly
// sheared flip-free UVs (mesh id 102).
SharedMesh SynthesizeAnisotropicGrid();
// A 160 x 160-quad grid with three nearly flat rows of slivers; `inverted`
// shifts a 5 x 5 vertex patch so that the triangles beside it fold
// (mesh id 103).
SharedMesh SynthesizeSliverInvertedStress(bool inverted);

}  // namespace vesk_uv
