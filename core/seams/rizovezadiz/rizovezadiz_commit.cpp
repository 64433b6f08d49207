/*
 * Writes the working seams to their source edges, rebuilds the selection topology and fills in the
 * result. The seams have to be written before BuildTopology, because the final island count is
 * read from what it builds.
 */
#include "core/seams/rizovezadiz/rizovezadiz_commit.h"

#include <algorithm>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {

AutoSeamResult CommitWorkingSeams(SharedMesh& mesh, SelectionState& selection, const WorkingMesh& working,
                                  const CommitCounters& counters) {
    AutoSeamResult r{};
    if (mesh.seams.size() != mesh.E) mesh.seams.resize(mesh.E, 0);
    for (uint32_t w = 0; w < working.num_edges; ++w) {
        const uint32_t s = w < working.edge_source_edge.size() ? working.edge_source_edge[w] : kNone;
        if (s >= mesh.E) continue;
        // An open border is an island border anyway, not a seam to record.
        const uint8_t flags = working.edge_flags[w];
        const bool seam = working.edge_seam[w] && !(flags & kEdgeOpenBorder);
        // The edges of the always-seam mask are recorded even when they are open borders.
        mesh.seams[s] = (seam || (flags & kEdgeAlwaysSeamMask)) ? 1 : 0;
    }
    int32_t charts = -1;
    // Starting from -1 makes a mesh without charts count 0 islands; otherwise the count is the
    // highest chart id plus one.
    for (int32_t c : working.face_chart) charts = std::max(charts, c);
    selection.BuildTopology(mesh, true);
    r.initialIslands = uint32_t(charts + 1);
    r.finalIslands = uint32_t(selection.island_polys.size());
    // Counts the whole mesh, including seams outside the working mesh.
    for (uint8_t s : mesh.seams) r.seamEdges += s != 0;
    r.workingFaces = working.num_faces;
    r.usedProxy = working.is_proxy;
    r.ribbonCollapses = counters.ribbons;
    r.mergedSmall = counters.merged;
    r.cutEdges = counters.handleEdges;
    r.diskCuts = counters.cuts;
    r.prunedDeadEnds = counters.pruned;
    r.snapped = counters.snapped;
    return r;
}

}  // namespace vadura_didaru
