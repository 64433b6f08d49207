#pragma once
// The disk phase of ZidarOZU: the region labels become charts of a direct
// working mesh whose chart borders are seams, and every chart is cut until
// it is a topological disk: a closed chart gets its cheapest edge, a chart
// with several boundary loops gets its smallest loop joined to another by
// the cheapest interior path, a chart with handles gets its cheapest handle
// loop. At least 12 repairs per chart (more for charts with many handles), each
// verified by the chart evaluation.

#include <functional>

#include "core/seams/working_mesh/working_mesh.h"
#include "core/seams/zidarozu/zidarozu_state.h"

namespace vadura_didaru {

// Rewrites the record's crease, feature, cut-cost and crossing-cost edge
// fields from the region weights (cheap where the faces differ).
void WriteZidarEdgeCosts(ZidarState& s);

// Where the disk phase and the commit after it stand on their share of the
// bar once each step is done (after their time on four million triangles):
// the edge costs, the working mesh, the charts' repairs, the seams written
// back, the selection topology rebuilt over them.
inline constexpr double kDiskShareCosts = 0.1;
inline constexpr double kDiskShareWorkingMesh = 0.4;
inline constexpr double kDiskShareCharts = 0.65;
inline constexpr double kDiskShareSeamsWritten = 0.68;
inline constexpr double kDiskShareTopology = 0.95;

// The smoothing's snapshots and hard-normal flags, which only its edge
// weights read, given back once they are made.
void DropSmoothingOnlyTables(ZidarState& s);
// The components' flood rows and labels, growth costs, seed affinities,
// face lists and buckets, given back once every component has its regions:
// the label passes read none of them. (The disk phase gives back every
// label table that is left.)
void DropComponentOnlyTables(ZidarState& s);
// The growth costs, once BuildZidarFloodSlots has put them into rows for
// every face: the components' floods then read the rows alone (the state
// keeps the emptied table, which names the costs the rows carry).
void DropCostsTheRowsCarry(ZidarState& s);

// Writes the edge costs and builds `working` (value-initialised by the
// caller) from the mesh, the precompute and the smoothing's edge weights
// alone: nothing the components or the label passes write, so it may run
// beside them. `stepDone` (may be empty) gets the build's share done. A
// cancel leaves `working` unfinished (the caller checks the flag).
void BuildZidarWorkingMesh(ZidarState& s, WorkingMesh& working, const std::function<void(double)>& stepDone);

// Builds `working` (value-initialised by the caller) unless `built` says
// BuildZidarWorkingMesh has, and cuts its charts into disks. Counts
// `s.diskCuts` and `s.handleLoops`. False when the cancel flag was seen.
bool RunZidarDiskPhase(ZidarState& s, WorkingMesh& working, bool built);

// The repairs of one chart of a working mesh whose `face_chart` and
// `edge_seam` are set; `chartFaces` ascending. Returns the successful repairs.
uint32_t MakeChartDisk(WorkingMesh& working, int32_t chart, const std::vector<uint32_t>& chartFaces,
                       const std::atomic<bool>* cancel, uint32_t* handleLoops, bool* cancelled);

}  // namespace vadura_didaru
