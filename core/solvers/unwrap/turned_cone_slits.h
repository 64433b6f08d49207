#pragma once
// Large islands whose flattening, placed at its density and stored as
// floats, turns a few triangles over beside a cone: the flattening crushed
// the ground about that cone below what the floats keep apart, and the
// relax keeps every triangle on the side it starts on. Such an island gets
// its slit from the border to that cone here, before the relax, and is
// flattened again, so that the one relax it gets opens the cone. Found only
// after the relax, the same slit cost the island a second flattening and a
// second relax of its own in the check (a character's 653k-face island: 4.4
// s of the check's 4.5 s).

#include <cstdint>

#include "core/solvers/unwrap/crushed_cuts.h"

struct IslandWedgeScratch;

namespace vesk_uv {

// Islands of more than this many faces are looked at.
constexpr uint32_t kTurnedConeLeastFaces = 1u << 16;

// Looks at the islands of `hem` above kTurnedConeLeastFaces faces as their
// layout lies; each with two or more triangles turned over (no border
// crossing itself, not folded) is slit to its worst cone and flattened anew
// where it lies, or left as it was (seams and UVs) when that new layout
// fails. The report counts the islands tried, the ones slit and the seam
// flags set; the caller builds the islands again when any seam was set.
CrushedCutReport SlitTurnedCones(SharedMesh& mesh, const HalfEdgeMesh& hem, IslandWedgeScratch& scratch,
                                 uint32_t largeIslandWedges);

}  // namespace vesk_uv
