#pragma once
// The procedural meshes of the automatic-seam suite. Each builder resets the
// target, creates vertices and polygons in a fixed order (welding coincident
// points), leaves all UVs 0, rebuilds the edges without seams and creates no
// objects unless it says otherwise. Two calls give identical meshes.

#include <cstdint>

#include "core/mesh/shared_mesh.h"

namespace vesk_uv {

// A box of 6 n^2 quads with sharp 90-degree edges, X +-1.2, Y +-1.0,
// Z +-0.8; n = 0 leaves the mesh empty.
void BuildSharpSubdividedBox(SharedMesh& mesh, uint32_t n);

// A box whose edges are quarter cylinders of radius r and whose corners are
// sphere octants: n x n flat panels on each face, `segs` bevel segments,
// inner half extents (hx, hy, hz); quads become two triangles when
// `triangulate` is set. Every polygon faces away from the origin.
void BuildBeveledBox(SharedMesh& mesh, uint32_t n, uint32_t segs, double hx, double hy, double hz, double r,
                     bool triangulate);

// An L-shaped profile with 45-degree chamfers, extruded along Y through seven
// stations and capped: 86 vertices, 72 quads, 24 triangles.
void BuildChamferedLBracket(SharedMesh& mesh);

// A cylinder of radius 0.85 along Z (-1.15 .. 1.15) with flat annular caps
// and rims rounded by `bevel_segs` segments: `sectors` around, `wall_segs`
// along the wall, wall cells as quads or as two triangles.
void BuildCylinderWithBeveledCaps(SharedMesh& mesh, uint32_t sectors, uint32_t wall_segs, uint32_t bevel_segs,
                                  bool quad_walls);

// A 3 x 2 plate in Z = 0 with a hole of radius 0.35: a quad annulus, or
// (skinny) triangles with 250:1 rings along the hole and the border.
void BuildFlatPlateWithCircularHole(SharedMesh& mesh, bool skinny);

// One closed mesh of a base slab, a revolved ram stack with a hexagonal nut
// and a small valve stack with its own hexagon: 620 vertices, 660 polygons.
void BuildHydraulicBottleJackAssembly(SharedMesh& mesh);

// A cube-mapped sphere of 12 n^2 triangles whose radius carries four ridges,
// four valleys and an equatorial groove; the first `spikes` vertices whose
// index is a multiple of 64 stand out as scan noise.
void BuildSmoothGroovedSphere(SharedMesh& mesh, uint32_t n, float radius, uint32_t spikes);

// Two objects: a body mirror-symmetric about X = 0 with an asymmetric prop,
// and a hidden, locked box whose edges (from `hidden_first_edge` on) carry
// manual seams on every third edge; body polygons high on +Y/+Z get group 1.
void BuildSymmetricCharWithPropAndHiddenObj(SharedMesh& mesh, uint32_t& hidden_first_edge);

// A torus of 96 x 48 quads whose tube has three ridges and three grooves and
// swells three times around the ring.
void BuildCreasedOrganicTorus(SharedMesh& mesh);

// An ellipsoidal rock of 12 N^2 triangles cut by 18 chisel planes, with
// jitter and fine noise; with `split_normals` loop normals averaged only
// across creases gentler than 35 degrees.
void BuildChiseledSculptedRockHighPoly(SharedMesh& mesh, uint32_t resolution, bool split_normals);

}  // namespace vesk_uv
