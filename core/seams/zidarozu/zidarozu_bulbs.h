#pragma once
// A disc chart may hold a bulb: a small, nearly closed knob (its normals
// point every way) on a wide surface. Flattened with the chart, the knob's
// faces are crushed together and the whole chart comes out stretched, which
// the later stages then spend their time cutting. Found by the geometry
// alone (normals over geodesic balls measured against the chart's size),
// the knob is parted off as its own chart, so that both flatten on their
// own whatever the tessellation.

#include <cstdint>
#include <vector>

#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

// Per-lane tables, sized on first use for one working mesh.
struct BulbScratch {
    std::vector<int32_t> local;  // per face, -1 between calls
    std::vector<double> dist;
    std::vector<uint32_t> settled;
    std::vector<uint8_t> taken;
    void Init(const WorkingMesh& w);
};

// A piece whose area-weighted mean normal is shorter than this faces every
// way: a knob, not a part of the surface bent once.
constexpr double kBulbFacingEveryWay = 0.25;

// The faces (ascending) of the chart's first bulb that no earlier call has
// returned (`d.taken`, reset when `first`), or none. `chartFaces` ascending,
// the chart's border edges seams. Into `neck` when given: those of them
// (ascending) on the path that joins the knob to the chart's border. The
// bulb grows from its seed while it still faces every way, its mean normal
// shorter than `facingEveryWay`.
std::vector<uint32_t> FindChartBulb(const WorkingMesh& w, const std::vector<uint32_t>& chartFaces, BulbScratch& d,
                                    bool first, std::vector<uint32_t>* neck = nullptr,
                                    double facingEveryWay = kBulbFacingEveryWay);

// The faces of `bulb`, a call's answer, given back (a later call may return
// them again), or with `taken` marked returned once more.
void GiveBackBulb(BulbScratch& d, const std::vector<uint32_t>& bulb, bool taken = false);

}  // namespace vadura_didaru
