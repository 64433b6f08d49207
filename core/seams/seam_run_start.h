#pragma once
// The opening every seam strategy shares: cancel and progress access, the
// empty-mesh return, growing a short UV array, and the selection masks kept
// aside across the topology rebuild and given back at the end.

#include <atomic>
#include <cstdint>
#include <vector>

class SharedMesh;
class SelectionState;
struct AutoSeamConfig;

namespace vadura_didaru {

// A seam run's progress: `value` (0..1) into the caller's cell (may be
// null) and as the share done of the thread's job span (compute_progress.h).
void ReportSeamProgress(std::atomic<float>* progress, float value);

class SeamRunStart {
public:
    SeamRunStart(const std::atomic<bool>* cancel, std::atomic<float>* progress) : cancel_(cancel), progress_(progress) {}

    bool Cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }
    void Report(float value) const { ReportSeamProgress(progress_, value); }

    // Reports `startProgress`, grows the UV array, saves the selection masks
    // (selected-only with a selection), rebuilds the topology, reports
    // `topologyProgress` and gives the masks back when the rebuild dropped
    // the selection. False when the run must return the zero result (cancel
    // or an empty mesh); a cancel during the rebuild leaves the selection
    // as it was.
    bool Begin(SharedMesh& mesh, SelectionState& selection, const AutoSeamConfig& config, float startProgress,
               float topologyProgress);

    // Gives the saved masks back (nothing when none were saved).
    void RestoreSelection(SelectionState& selection, const SharedMesh& mesh) const;

    // The saved polygon mask, empty when nothing was saved (stage 0 reads it).
    std::vector<uint8_t>& SavedPolygons() { return savedPolys_; }
    bool Saved() const { return !savedPolys_.empty(); }

private:
    const std::atomic<bool>* cancel_;
    std::atomic<float>* progress_;
    std::vector<uint8_t> savedPolys_, savedEdges_, savedVerts_;
};

}  // namespace vadura_didaru
