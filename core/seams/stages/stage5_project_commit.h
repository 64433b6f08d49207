#pragma once
// Stage 5: carries the working mesh's charts back onto the full mesh and
// commits them as its seam flags. A direct working mesh transfers its seams
// edge by edge; a decimated proxy is projected onto the polygons as labels,
// cleaned of fragments, turned into seam candidates and pruned of loose ends.
// Both paths consolidate micro-islands, write the seam flags (kept entries
// outside the active part survive when asked), rebuild the selection's
// topology once and fill the result record.

#include <cstdint>
#include <vector>

#include "core/seams/auto_seam_config.h"
#include "core/seams/analysis/precomputed_high_mesh.h"
#include "core/seams/working_mesh/working_mesh.h"

class SharedMesh;
class SelectionState;

namespace vadura_didaru {

AutoSeamResult RunStage5_ProjectAndCommit(SharedMesh& mesh, SelectionState& selection, const PrecomputedHighMesh& pre,
                                          WorkingMesh& work, const AutoSeamConfig& config, uint32_t ribbon_collapses,
                                          uint32_t merged_small, uint32_t handle_cuts, uint32_t post_pass_cuts,
                                          uint32_t pruned_dead_ends, uint32_t snapped, bool keep_outside_seams,
                                          const std::vector<uint8_t>* protected_seam_edges,
                                          const std::vector<uint8_t>* straighten_edges,
                                          const std::vector<uint8_t>* straighten_extra);

// Writes `mask` into the mesh's seam flags: an edge with an active polygon
// is a seam when its mask entry or one of flag bits 1 to 3 is set; other
// edges keep their flags when `keep`, else lose them. A seam array of the
// wrong length is resized to one entry per edge keeping what it held.
void CommitSeamMask(SharedMesh& mesh, const PrecomputedHighMesh& pre, const std::vector<uint8_t>& mask, bool keep);

}  // namespace vadura_didaru
