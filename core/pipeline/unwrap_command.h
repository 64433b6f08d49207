#pragma once
// The Unwrap command as the program runs it, whoever asks: the editor's job
// worker on its copy of the document, the benchmarks and the tests on
// theirs. It lays the target polygons (the selection when part of the mesh
// is selected, else all; never hidden ones or those of hidden or locked
// objects) out anew along the seams: charts that cannot lie flat (no border,
// or a handle) are cut open first, then every island is flattened, relaxed,
// checked and mended, and a whole-mesh unwrap is draft-packed into the tile.
// Polygons the caller keeps (locked islands) are neither cut nor flattened.
// Listed polygons may then be laid on rectangles. The report says what was
// cut, mended and measured; a stopped or failed command says why. Stopped
// or failed before the unwrap is done, it leaves the UVs and seams as they
// were; stopped after, it leaves the unwrap's layout.

#include <cstdint>
#include <vector>

#include "core/compute/compute_progress.h"
#include "core/pipeline/command_report.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"

class SharedMesh;
class SelectionState;
class HalfEdgeMesh;

namespace vesk_uv::pipeline {

// The relax settings of an unwrap: `base` with the untangling start, the
// anchored layouts and the unmirroring on, and the strict border guard as
// the "prevent self overlaps" preference says.
SlimHyperparameters UnwrapRelaxSettings(bool preventSelfOverlaps, SlimHyperparameters base = {});

struct UnwrapCommandOptions {
    // SLIM post-relax iterations asked of the unwrap (below 1: no relax).
    int relaxIterations = 32;
    // Texture size, padding and hole rule of the placement and the draft pack.
    SmartBleedConfig texture;
    // Settings of the relax (the caller's solver takes them for the call).
    SlimHyperparameters relaxSettings = UnwrapRelaxSettings(true);
    // One byte per polygon, 1 = left as it is (a locked island); empty: none.
    std::vector<uint8_t> keptPolygons;
    // Polygons laid on rectangles after the unwrap (a tube's walls); empty: none.
    std::vector<uint32_t> rectifyPolygons;
    // SLIM iterations of that rectify.
    int rectifyRelaxIterations = 18;
    // The rectify's corner pins and side slides stay as constraints.
    bool rectifyKeepConstraints = false;
};

// Runs the command on `mesh` and `selection` (whose island tables it
// rebuilds). Returns what it did; `error` is None only when it ran to its
// end. The bar goes 0.02 to 0.98 over the unwrap (to 0.84, then 0.88, with a
// rectify) and ends at 1.
CommandReport RunUnwrapCommand(SharedMesh& mesh, SelectionState& selection, const UnwrapCommandOptions& options,
                               const CommandLinks& links = {}, const CommandHooks& hooks = {});

// Cuts open the charts of the unwrap's targets that have no flat layout;
// returns the seam flags set. A chart with no border at all (a closed
// surface: a mesh that carries no seams) is cut into charts by the
// automatic seams, on its own polygons only, and `closedCharts` (when
// given) gets their count and polygons; one with a handle is opened with
// the seam tools' own post-pass. Charts that can lie flat cost one
// topology walk and keep every seam. With `halfEdges`, the walk reads the
// half-edges of the targets under the seams, built there for the
// flattening to take over; they are left empty when a cut made them stale
// (or no target was left). It reports its share done to the calling
// thread's span (compute_progress.h), the automatic seams to
// `closedChartsBar` when given.
struct ClosedChartCuts {
    uint32_t charts = 0;             // charts with no border cut by the automatic seams
    std::vector<uint32_t> polygons;  // theirs, in order
};
uint32_t OpenChartsWithNoFlatLayout(SharedMesh& mesh, const SelectionState& selection,
                                    const std::atomic<bool>* cancel, HalfEdgeMesh* halfEdges = nullptr,
                                    ClosedChartCuts* closedCharts = nullptr,
                                    const vesk_uv::compute::WorkSpan* closedChartsBar = nullptr);

}  // namespace vesk_uv::pipeline
