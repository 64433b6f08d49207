#pragma once
// The end of a RizovezAdiz run: the working seams written to the mesh's seam
// flags, with the selection topology rebuilt and the run's counters.

#include <cstdint>

#include "core/seams/auto_seam_config.h"
#include "core/seams/working_mesh.h"

class SharedMesh;
class SelectionState;

namespace vadura_didaru {

struct CommitCounters {
    uint32_t ribbons = 0, merged = 0, handleEdges = 0, cuts = 0, pruned = 0, snapped = 0;
};

// Each working edge's seam byte goes to its source edge (the seam array is
// first grown to the edge count, keeping its entries); edges outside the
// working mesh keep theirs. Rebuilds the selection topology and returns the
// counters with the island and seam counts.
AutoSeamResult CommitWorkingSeams(SharedMesh& mesh, SelectionState& selection, const WorkingMesh& working,
                                  const CommitCounters& counters);

}  // namespace vadura_didaru
