#pragma once
// Local foldover repair and the one UV-quality figure of the program: the
// distortion percentage and flipped-triangle count of a mesh's active UVs.

#include <Eigen/Core>
#include <atomic>
#include <cstdint>
#include <vector>

class SharedMesh;
class UVConstraintManager;

namespace vesk_uv {

struct RepairBudget {
    uint32_t max_island_flips = 0;  // base cap of flipped triangles per island
    double time_ms = 0.0;           // values below 1 count as 1
    bool per_island_time = false;   // each island its own deadline
};

struct FoldoverRepairResult {
    float distortion_pct = 0.0f;
    uint32_t flips_before = 0;
    uint32_t flips_after = 0;
    uint32_t islands_improved = 0;
    uint32_t islands_mirrored = 0;
    uint32_t islands_reflattened = 0;
    uint64_t total_tris = 0;
    uint64_t pos_area_tris = 0;
    uint64_t neg_area_tris = 0;
    uint64_t inverted_islands = 0;
    uint64_t island_count = 0;
    bool uvs_changed = false;
    std::vector<uint32_t> flipped_polys;
};

// Repairs flipped UV triangles of `polys` (null = all) in place without
// moving pinned or constrained corners. `allow_global` enables the mirror of
// wholly inverted islands and the re-flattening; `full_repair` the three
// local tiers and the whole-island fallbacks. `cancel`, when set, stops the
// run between islands, tiers and fallbacks; islands already accepted are
// still written back.
FoldoverRepairResult RepairLocalFoldovers(SharedMesh& mesh, const std::vector<uint32_t>* polys,
                                          const UVConstraintManager* constraints,
                                          bool allow_global, bool full_repair,
                                          RepairBudget budget,
                                          const std::atomic<bool>* cancel = nullptr);

// Distortion and flips of the active UVs of `polys` (null or empty = all).
// With `reportProgress` the measure reports its share done to the calling
// thread's span (a job's last step: at four million triangles it takes
// about a second).
FoldoverRepairResult EvaluateMeshDistortionAndFlips(const SharedMesh& mesh,
                                                    const std::vector<uint32_t>* polys,
                                                    bool reportProgress = false);

// Degenerate 3D triangle: non-finite, collapsed, below 1e-10 of ref_area
// (when ref_area > 0), or a needle whose height is tiny against its longest
// edge.
bool IsDegenerate3DTri(const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                       const Eigen::Vector3d& c, double ref_area);

}  // namespace vesk_uv
