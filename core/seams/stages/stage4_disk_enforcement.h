#pragma once
// Makes every chart of the working mesh a topological disk (one boundary
// loop, genus 0) so that it can be flattened: derives the charts from the
// seams, and adds seam edges to the charts that are not disks — paths that
// join surplus boundary loops, cut graphs that open handles, minimum cuts or
// short slits of closed charts. Ends by relabelling the charts from the seams
// and eating back seam chains that end loose inside a chart.

#include <cstdint>

#include "core/seams/auto_seam_config.h"
#include "core/seams/graph/dinic_min_cut.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

// Returns the number of cuts made. When the mesh has faces, writes the number
// of seam edges added by handle cut graphs and the number of seam edges the
// final pruning removed through the pointers that are not null. `cut` is the
// run's solver, already reserved; it is reset for every closed chart tried.
uint32_t RunStage4_EnforceTopologicalDisks(WorkingMesh& mesh, DinicMinCut& cut, const AutoSeamConfig& config,
                                           uint32_t* handle_edges, uint32_t* pruned_seams, bool keep_seams);

}  // namespace vadura_didaru
