#include "core/seams/seam_run_start.h"

#include "core/compute/compute_progress.h"
#include "core/mesh/shared_mesh.h"
#include "core/seams/auto_seam_config.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {

void ReportSeamProgress(std::atomic<float>* progress, float value) {
    if (progress) progress->store(value, std::memory_order_relaxed);
    vesk_uv::compute::ReportWorkDone(value);
}

bool SeamRunStart::Begin(SharedMesh& mesh, SelectionState& selection, const AutoSeamConfig& config,
                         float startProgress, float topologyProgress) {
    if (Cancelled()) return false;
    Report(startProgress);
    if (mesh.V == 0 || mesh.L == 0 || mesh.P == 0 || mesh.E == 0) return false;
    // A short UV array grows with zeros; the UVs it held stay.
    if (mesh.uvs.size() < 2 * size_t(mesh.L)) mesh.uvs.resize(2 * size_t(mesh.L), 0.0f);

    // The rebuild resets the selection masks to the element counts.
    if (config.selectedOnly && selection.selected_poly_count != 0) {
        savedPolys_ = selection.poly_selected;
        savedEdges_ = selection.edge_selected;
        savedVerts_ = selection.vert_selected;
    }
    // Looked at between the rebuild's passes: a cancel during it leaves the
    // selection as the run found it, never half rebuilt.
    if (!selection.BuildTopologyUnlessStopped(
            mesh, true, true,
            [&](double share) {
                vesk_uv::compute::ReportWorkDone(startProgress + (topologyProgress - startProgress) * share);
            },
            [&] { return Cancelled(); }))
        return false;
    if (Saved() && selection.selected_poly_count == 0) RestoreSelection(selection, mesh);
    if (Cancelled()) return false;
    Report(topologyProgress);
    return true;
}

void SeamRunStart::RestoreSelection(SelectionState& selection, const SharedMesh& mesh) const {
    if (Saved()) selection.RestoreSelection(savedPolys_, savedEdges_, savedVerts_, mesh);
}

}  // namespace vadura_didaru
