#pragma once
// Helpers of the whole-selection (tier-3) solver shared by its source files.

#include <Eigen/Core>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "core/solvers/slim/slim_optimizer.h"

class UVConstraintManager;
class SharedMesh;

namespace slim_tier3 {

inline float SanitizeUV(float x) { return std::abs(x) <= std::numeric_limits<float>::max() ? x : 0.0f; }

// What fixes tier-3 wedges besides their own corners' pins and constraints:
// the corners of unselected polygons (by vertex) for a partial selection.
struct Tier3PinSources {
    const UVConstraintManager* constraints = nullptr;
    bool anyConstraint = false, anyHeld = false;
    std::vector<uint32_t> outsideOffsets, outsideLoops;
};
// Start UV, pin kind, fixed axes and targets of one wedge.
struct Tier3WedgeRecord {
    uint32_t vertex = 0;
    float u = 0.0f, v = 0.0f, targetU = 0.0f, targetV = 0.0f;
    uint8_t kind = 0, axes = 0;
};

using State = SlimOptimizer::Tier3FineState;

// Inverse rest frame and area of face f, double set when present.
struct FaceRest {
    double r00, r01, r10, r11, area;
};
inline bool HasDoubleRest(const State& s) { return !s.faceRestInv0d.empty() && !s.faceRestAreaD.empty(); }
inline FaceRest GetRest(const State& s, bool dbl, uint32_t f) {
    if (dbl) return {s.faceRestInv0d[f], s.faceRestInv1d[f], s.faceRestInv2d[f], s.faceRestInv3d[f], s.faceRestAreaD[f]};
    return {s.faceRestInv0[f], s.faceRestInv1[f], s.faceRestInv2[f], s.faceRestInv3[f], s.faceRestArea[f]};
}

// Whether wedge w is fixed on the u (axis 0) or v (axis 1) axis. Wedges
// beyond the axis table count as fixed on both when they carry a pin kind.
inline bool FixedOn(const State& s, uint32_t w, int axis) {
    if (w < s.wedgeFixedAxes.size()) return (s.wedgeFixedAxes[w] & (axis == 0 ? 1 : 2)) != 0;
    return w < s.wedgePinKind.size() && s.wedgePinKind[w] != 0;
}

// Rest-weighted symmetric Dirichlet energy of the listed faces (null: faces
// 0..count-1) at positions u, v; faces with a rest area below
// relativeAreaThreshold times the mean are skipped. +inf (with at least one
// flip) when the layout is unusable.
double EvalTier3SubsetEnergy(const State& s, const uint32_t* faces, uint32_t count, const double* u,
                             const double* v, double relativeAreaThreshold, uint32_t& flips, double& area,
                             bool parallel = true);
// Fold-tolerant objective of the listed faces; +inf when unusable.
double EvalTier3SubsetFoldRecovery(const State& s, const uint32_t* faces, uint32_t count, const double* u,
                                   const double* v, bool parallel = true);
// True when the island's boundary crosses itself at u, v.
bool CheckTier3IslandBoundaryCross(const State& s, uint32_t island, const double* u, const double* v,
                                   std::vector<Eigen::Vector2d>& scratchPoints);

// One or two right-hand-side solve on the wedge system, keeping the solver
// in `slot` across calls: a full build when forced or when the size or the
// set of Dirichlet rows changed, otherwise a value refresh.
int SolveTier3MGSystem(std::unique_ptr<SlimGalerkinMG>& slot, bool forceRebuild, int n, const int32_t* rowPtr,
                       const int32_t* colIdx, const int32_t* diagPos, const double* values, const double* rhsU,
                       const double* rhsV, double* xU, double* xV, bool solveU, bool solveV, int maxIterations,
                       double tolerance, bool parallel, double& outResidual);

// polyMask empty: every polygon selected.
Tier3PinSources MakeTier3PinSources(const SharedMesh& mesh, const std::vector<uint8_t>& polyMask,
                                    const std::vector<uint32_t>& loopStart, const UVConstraintManager* cm);
Tier3WedgeRecord ComputeTier3WedgeRecord(const SharedMesh& mesh, const Tier3PinSources& ps,
                                         const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& loops,
                                         uint32_t w);

// Position of column c within row r of the pattern (-1 when absent).
inline int32_t FindInRow(const State& s, uint32_t r, uint32_t c) {
    const int32_t b = s.csrRowPtr[r], e = s.csrRowPtr[r + 1];
    if (e - b <= 24) {
        for (int32_t k = b; k < e; ++k)
            if (uint32_t(s.csrCols[k]) == c) return k - b;
        return -1;
    }
    int32_t lo = b, hi = e;
    while (lo < hi) {
        const int32_t m = (lo + hi) / 2;
        if (uint32_t(s.csrCols[m]) < c) lo = m + 1;
        else hi = m;
    }
    return (lo < e && uint32_t(s.csrCols[lo]) == c) ? lo - b : -1;
}

}  // namespace slim_tier3
