#pragma once
// The working mesh as the active polygons themselves: one face per active
// polygon with the same corners, one working edge per mesh edge that touches
// an active polygon, the whole vertex array, and the feature fields copied
// from the analysis record.

#include <atomic>
#include <functional>

#include "core/seams/analysis/precomputed_high_mesh.h"
#include "core/seams/stages/seam_stage_tuning.h"
#include "core/seams/working_mesh/working_mesh.h"

class SharedMesh;
class SelectionState;

namespace vadura_didaru {

// Which of the analysis record's fields the working mesh takes.
enum class WorkingMeshFields : uint8_t {
    All,
    // Left empty: the fields that only the clustering, dissolving, waist,
    // ribbon, proxy and organic stages read (vertex normals, signed
    // curvature and feature; the faces' smoothed normal, largest feature,
    // visibility, component and seam component; the edges' barrier weight
    // and visibility), none of which a run that only makes its charts discs
    // reads. Such a run holds about 50 bytes a triangle less at its peak.
    ChartRepairs,
};

// `out` starts value-initialised (with the three presets); afterwards it is
// complete (but for the fields `fields` leaves out), with `face_chart` all
// -1 and kept seams and irregular edges already seams. The selection's
// topology caches must be current. `stepDone`, when given, is called on the
// calling thread with the share of the build done after each of its passes
// (a job's progress bar). When `cancel` is raised, the build stops after
// the pass it is in and `out` is left unfinished: the caller drops it.
void BuildDirectWorkingMesh(const SharedMesh& mesh, const SelectionState& selection, const PrecomputedHighMesh& pre,
                            WorkingMesh& out, const std::function<void(double)>& stepDone = {},
                            WorkingMeshFields fields = WorkingMeshFields::All,
                            const std::atomic<bool>* cancel = nullptr);

// The tuning the chart stages read, from the run's effective parameters.
SeamStageTuning StageTuningOf(const EffectiveParams& params);

}  // namespace vadura_didaru
