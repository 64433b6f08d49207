#pragma once
// Outline of one UV island: the UV edges not shared with a matching corner
// pair of the same island, chained into closed loops on the 1e7 grid.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/packing/clipper_adapter.h"

class SharedMesh;
class SelectionState;

namespace vesk_uv::packing {

// Appends the island's outline paths (grid = llround(scale * 1e7 * (uv - origin))).
// `tolerance` (may be null) is raised to the largest distance (grid units)
// the island's border may lie outside the appended paths after their point
// cap.
void ExtractIslandBoundaryPaths64(const SharedMesh& mesh, const SelectionState& selection,
                                  const std::vector<uint32_t>& polys, uint32_t islandId, double originU,
                                  double originV, double scale, const std::vector<uint8_t>& hiddenMask,
                                  bool useHiddenMask, Paths64& out, double* tolerance = nullptr);

struct BoundaryHalfEdge;

// Per-call cache of traced and united island outlines (origin 0, scale 1).
class IslandOutlineCache {
public:
    IslandOutlineCache(const SharedMesh& mesh, const SelectionState& selection, const std::vector<uint8_t>& hidden,
                       bool useHidden);

    // Computes the entry on first use (not thread-safe: fill serially).
    const Paths64& Get(uint32_t island);
    // Computes the entries of `islands` not yet computed, side by side (the
    // same entries Get would compute). `stopped` (may be empty) is polled
    // between pieces of work; once it says stop, entries may be left
    // uncomputed.
    void Fill(const std::vector<uint32_t>& islands, const std::function<bool()>& stopped);
    double AreaOf(uint32_t island) const { return island < area_.size() ? area_[island] : 0.0; }
    bool Computed(uint32_t island) const { return island < done_.size() && done_[island]; }
    // The cached outline mapped into a local frame (pivot, scale); false when
    // the entry was never computed.
    bool Reframed(uint32_t island, double pivotU, double pivotV, double scale, Paths64& out) const;
    // How far (grid units, scale 1) the island's border may lie outside the
    // cached outline after its point cap.
    double ToleranceOf(uint32_t island) const { return island < tol_.size() ? tol_[island] : 0.0; }

private:
    void Finish(uint32_t island, std::vector<BoundaryHalfEdge>& edges);

    const SharedMesh& mesh_;
    const SelectionState& selection_;
    const std::vector<uint8_t>& hidden_;
    bool useHidden_;
    std::vector<uint8_t> done_;
    std::vector<Paths64> paths_;
    std::vector<double> area_;
    std::vector<double> tol_;
};

}  // namespace vesk_uv::packing
