#pragma once
// The repair tiers of the foldover repair: one patch around a cluster of
// flips, the ring-grown local tier over an island's flips, and the
// whole-island fallbacks. All edit the UV graph only; the driver decides
// what reaches the mesh.

#include <Eigen/Core>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/solvers/foldover/foldover_patch.h"

class SharedMesh;

namespace vesk_uv::foldover {

inline uint64_t WedgeEdgeKey(uint32_t a, uint32_t b) {
    return a < b ? (uint64_t(a) << 32) | b : (uint64_t(b) << 32) | a;
}

// Repairs the triangles `patch` of the graph; true when the repaired UVs,
// rounded to float, were written into the graph's wedge UVs.
bool RepairSinglePatch(const SharedMesh& mesh, MeshUVGraph& graph, const std::vector<uint32_t>& patch,
                       const std::vector<uint8_t>& on_boundary, const std::vector<uint8_t>& ring_level,
                       const std::unordered_map<uint64_t, uint32_t>& edge_use, double rest_scale, Deadline deadline,
                       uint8_t outer_level, bool allow_inflation, bool* inflation_applied, bool quick,
                       bool* inflation_tried, uint64_t* inf_s1, uint64_t* inf_s2);

// Run-wide counters and flags of one repair call.
struct RepairRunState {
    int tier = 0;
    uint64_t clusters = 0, inflate_tried = 0, patch_tris = 0;
    uint64_t inflated = 0, inf_s1 = 0, inf_s2 = 0;
    bool budget_hit = false, skipped_too_many = false, stalled = false;
};

// Per-island counts held until the driver accepts the island.
struct IslandPending {
    uint64_t inflated = 0, inf_s1 = 0, inf_s2 = 0;
};

// Work arrays shared by every tier of a call, clean between tiers.
struct PatchTierScratch {
    std::vector<uint8_t> ring_level;   // per wedge
    std::vector<uint8_t> on_boundary;  // per wedge
    std::vector<int32_t> local;        // per wedge, -1 none
    std::vector<uint8_t> tag;          // per triangle
    std::vector<uint8_t> visited;      // per triangle
    void Reset(const MeshUVGraph& graph);
};

// One local tier with ring count R on an island whose flipped triangles are
// `flipped`; returns true when it refreshed the flipped list (something was
// written). Updates `stats.flipped_count`.
bool RunPatchTier(const SharedMesh& mesh, MeshUVGraph& graph, PatchTierScratch& scratch,
                  std::vector<uint32_t>& flipped, IslandEvalStats& stats, int R, bool allow_inflation, bool quick,
                  Deadline deadline, RepairRunState& run, IslandPending& pending);

// Still flipped by raw orientation, in double or as stored floats.
bool RawFlipped(const MeshUVGraph& graph, uint32_t tri);

using IslandNumbering = std::unordered_map<uint32_t, uint32_t>;

bool BuildWholeIslandPatchTris(const MeshUVGraph& graph, const std::vector<uint32_t>& tris,
                               const IslandNumbering& numbering, const std::vector<Eigen::Vector2d>& uvs,
                               std::vector<PatchTri>& out);
void AlignFreeIslandUVs(const Eigen::Vector2d& target_centroid, double target_area, const MeshUVGraph& graph,
                        const std::vector<uint32_t>& tris, const IslandNumbering& numbering,
                        std::vector<Eigen::Vector2d>& uvs);
bool RunWholeIslandGaranzhaAndSLIM(const MeshUVGraph& graph, const std::vector<uint32_t>& tris,
                                   const IslandNumbering& numbering, const std::vector<uint8_t>& fixed,
                                   uint32_t fixed_count, const Eigen::Vector2d& target_centroid, double target_area,
                                   std::vector<Eigen::Vector2d>& uvs, Deadline deadline, bool* stall);
bool SolveFreeBoundaryIslandLSCM(const SharedMesh& mesh, const MeshUVGraph& graph,
                                 const std::vector<uint32_t>& wedges, const std::vector<uint32_t>& tris,
                                 const IslandNumbering& numbering, const std::vector<uint8_t>& fixed,
                                 uint32_t fixed_count, uint32_t first_fixed, const Eigen::Vector2d& target_centroid,
                                 double target_area, double scale, std::vector<Eigen::Vector2d>& uvs);
// Free wedges above this count are solved iteratively.
constexpr size_t kLSCMDirectLimit = 8192;

// Each coordinate rounded to float and back; false when one is not finite
// before or after.
bool RoundToStoredPrecision(std::vector<Eigen::Vector2d>& uvs);

// Rounds an island candidate (one UV per island wedge) to the floats the mesh
// will hold, puts it into the graph and evaluates it there; false when it
// cannot be stored or is not a valid layout.
bool JudgeIslandCandidate(MeshUVGraph& graph, uint32_t island, std::vector<Eigen::Vector2d>& uvs,
                          std::vector<uint32_t>* flipped_out, IslandEvalStats* stats);

}  // namespace vesk_uv::foldover
