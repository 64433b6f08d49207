#pragma once
// The automatic mode's choice between the hard-surface and the organic
// seams. A small mesh runs hard-surface. A hard-surface model subdivided at
// its edges' midpoints keeps each coarse face as a flat patch of coplanar
// children and its planes as wider patches: counted by its patches it is as
// coarse as before, and keeps the coarse mesh's mode and ring scale.

#include <cstdint>

#include "core/seams/zidarozu/zidarozu_state.h"

namespace vadura_didaru {

// Below this many faces (or typical flat patches) the automatic mode runs
// hard-surface.
inline constexpr uint32_t kHardSurfaceShapeFaces = 25000;
// A flat patch of this many coarse faces is a plane of the model's own
// shape, not of its triangulation.
inline constexpr uint32_t kWideFlatPatches = 8;
// A surface with this share of its faces in such planes is a hard-surface
// model (a machined part, a plated shell) at any subdivision; an organic
// model subdivided keeps it near zero.
inline constexpr double kWideFlatShare = 0.25;

// The mode from the config and the active face count, before the smooth
// phase: sets hardSurfaceLike, shapeFaces = A, ringScale = 1, and
// measureFlatPatches where the flat patches may still make the run
// hard-surface-like (the automatic mode on a large mesh).
void StartZidarMode(ZidarState& s);

// The flat patches of a surface: faces joined across ordinary edges whose
// Newell normals agree within their rounding noise.
struct FlatPatches {
    // The face count of a typical patch: the size of the patches that hold
    // the first quarter of the faces, taken from the smallest; 1 on a mesh
    // with no coplanar neighbours.
    uint32_t typical = 1;
    // The share of the faces in patches of at least kWideFlatPatches
    // coarse faces (typical patches).
    double wideShare = 0.0;
};
FlatPatches MeasureFlatPatches(const ZidarState& s);

// After the Newell normals, where measureFlatPatches: with 4^k the largest
// power of four a typical patch holds, a mesh of fewer than
// kHardSurfaceShapeFaces * 4^k faces with at least kWideFlatShare of them
// in wide planes runs hard-surface, as its coarse mesh would, with
// shapeFaces A / 4^k and ringScale 2^k. Others keep their mode and A.
// Drops normalNoise.
void SettleZidarMode(ZidarState& s);

}  // namespace vadura_didaru
