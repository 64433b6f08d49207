#pragma once
// Working records of the foldover repair, shared by its own sources and its
// tests: the UV graph (triangles over canonical UV wedges, grouped into UV
// components) and the per-island evaluation.

#include <Eigen/Core>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/stored_float.h"

namespace vesk_uv {
struct UVWedgingApartPairs;
}

namespace vesk_uv::foldover {

struct GraphTri {
    uint32_t w0 = 0, w1 = 0, w2 = 0;
    uint32_t poly = 0;
    double rest_inv[4] = {1.0, 0.0, 0.0, 1.0};  // m00, m01, m10, m11
    double area3d = 0.0;
    double max_edge_sq = 0.0;
    uint8_t degenerate = 0;
};

struct MeshUVGraph {
    uint32_t wedge_count = 0;
    std::vector<uint32_t> wedge_vertex;
    std::vector<Eigen::Vector2d> wedge_uv;
    std::vector<uint8_t> wedge_fixed;
    std::vector<uint32_t> wedge_loop_offsets;
    std::vector<uint32_t> wedge_loops;
    std::vector<GraphTri> tris;
    std::vector<uint32_t> wedge_tri_offsets;
    std::vector<uint32_t> wedge_tris;
    std::vector<uint32_t> wedge_component;
    uint32_t component_count = 0;
    std::vector<std::vector<uint32_t>> component_tris;
    std::vector<std::vector<uint32_t>> component_wedges;
};

// The UV a wedge is measured at: its first loop's, a component that is not
// finite read as 0. The build and a prepared graph's refresh both read it
// here, so a refreshed graph measures what a fresh build would.
inline Eigen::Vector2d WedgeUV(const std::vector<float>& uvs, uint32_t firstLoop) {
    const double u = uvs[2ull * firstLoop], v = uvs[2ull * firstLoop + 1];
    return Eigen::Vector2d(std::isfinite(u) ? u : 0.0, std::isfinite(v) ? v : 0.0);
}

// With `reportProgress` the build reports its share done to the calling
// thread's span (compute_progress.h) as its phases end. With `apart`, the
// wedging's pairs kept apart by their UVs (uv_wedging.h): the graph depends
// on the UVs only through the wedging and `wedge_uv`.
bool BuildMeshUVGraph(const SharedMesh& mesh, const std::vector<uint32_t>* polys,
                      const UVConstraintManager* constraints, MeshUVGraph& graph,
                      bool build_adjacency, bool reportProgress = false, UVWedgingApartPairs* apart = nullptr);

// The whole-mesh figures of a built graph (EvaluateMeshDistortionAndFlips
// after its build): with `reportProgress`, from `graphShare` on.
FoldoverRepairResult MeasureMeshUVGraph(const MeshUVGraph& graph, bool reportProgress, double graphShare);

struct IslandEvalStats {
    double scale = 1.0;
    double energy_area_sum = 0.0;
    double area_sum = 0.0;
    double flipped_area = 0.0;
    double signed_uv_area = 0.0;
    double abs_uv_area = 0.0;
    uint32_t tri_count = 0;
    uint32_t flipped_count = 0;
    uint32_t pos_area_tris = 0;
    uint32_t neg_area_tris = 0;
};

// Whether the island's sums are made in one pass (else in runs side by side).
bool IslandEvaluatesInOneRun(const MeshUVGraph& graph, uint32_t island);
IslandEvalStats EvaluateIsland(const MeshUVGraph& graph, uint32_t island,
                               std::vector<uint32_t>* flipped_out);
bool IsStrictlyBetterStats(const IslandEvalStats& a, const IslandEvalStats& b);
bool IsCandidateUVValid(const std::vector<Eigen::Vector2d>& uvs, const IslandEvalStats& stats);
void AggregateIslandStatsToResult(const MeshUVGraph& graph,
                                  const std::vector<IslandEvalStats>& stats_per_island,
                                  const std::vector<std::vector<uint32_t>>* flipped_per_island,
                                  FoldoverRepairResult& result,
                                  std::vector<uint32_t>* flipped_tris_out);
double MeanDistortion(const IslandEvalStats& s);

using vesk_uv::StoredFloat;

// Singular values s1 >= s2 of [[p, q], [r, t]] in closed form.
inline void SingularValues2x2(double p, double q, double r, double t, double* s1, double* s2) {
    const double ax = (p + t) * 0.5, ay = (r - q) * 0.5, bx = (p - t) * 0.5, by = (r + q) * 0.5;
    const double Q = std::sqrt(ax * ax + ay * ay);
    const double R = std::sqrt(bx * bx + by * by);
    *s1 = Q + R;
    *s2 = std::abs(Q - R);
}

// Orientation of (a, b, c) judged on the coordinates rounded to float;
// -1 when one cannot be stored as a finite float.
double Orient2D_F32(const Eigen::Vector2d& a, const Eigen::Vector2d& b, const Eigen::Vector2d& c);

}  // namespace vesk_uv::foldover
