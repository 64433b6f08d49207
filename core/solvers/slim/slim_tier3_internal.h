#pragma once
// Helpers of the whole-selection (tier-3) solver shared by its source files.

#include <Eigen/Core>
#include <array>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "core/solvers/slim/slim_optimizer.h"

class UVConstraintManager;
class SharedMesh;

namespace slim_tier3 {

// Corners (loops) of triangle k of polygon p with n corners and first loop
// f: the quad's canonical diagonal, otherwise the fan from corner 0.
void TriangleLoops(const SharedMesh& mesh, uint32_t p, uint32_t f, uint32_t n, uint32_t k, uint32_t out[3]);

// A session's distortion as the optimiser reports it: finite, in [0, 100],
// and at least 0.1 while any triangle is flipped.
inline float ClampGpuDistortion(float d, uint32_t flips) {
    float r = std::isfinite(d) ? std::clamp(d, 0.0f, 100.0f) : 0.0f;
    if (flips > 0) r = std::max(r, 0.1f);
    return r;
}

inline float SanitizeUV(float x) { return std::abs(x) <= std::numeric_limits<float>::max() ? x : 0.0f; }

// The mean of a wedge's corner UVs in a per-loop array: loops past the array
// are skipped and non-finite entries read as 0. False when no corner could be
// read, so the caller keeps what the wedge had.
inline bool MeanWedgeCornerUV(const std::vector<uint32_t>& wedgeLoopOffsets, const std::vector<uint32_t>& wedgeLoops,
                              std::span<const float> uvs, uint32_t w, double& u, double& v) {
    double su = 0.0, sv = 0.0;
    int n = 0;
    for (uint32_t k = wedgeLoopOffsets[w]; k < wedgeLoopOffsets[w + 1]; ++k) {
        const uint64_t l = wedgeLoops[k];
        if (2 * l + 1 >= uvs.size()) continue;
        su += std::isfinite(uvs[2 * l]) ? uvs[2 * l] : 0.0f;
        sv += std::isfinite(uvs[2 * l + 1]) ? uvs[2 * l + 1] : 0.0f;
        ++n;
    }
    if (n == 0) return false;
    u = su / n;
    v = sv / n;
    return true;
}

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

// Twice the signed area of face t in the float working UVs, in double.
inline double FaceUVCross(const State& s, uint32_t t) {
    const uint32_t a = s.faceWedge0[t], b = s.faceWedge1[t], c = s.faceWedge2[t];
    return (double(s.wedgeUf[b]) - s.wedgeUf[a]) * (double(s.wedgeVf[c]) - s.wedgeVf[a]) -
           (double(s.wedgeVf[b]) - s.wedgeVf[a]) * (double(s.wedgeUf[c]) - s.wedgeUf[a]);
}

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

// Sums K values per element (triangle or wedge) into per-island totals.
// From 32,768 elements and with at most maxIslands islands, 64 fixed chunks
// of elements each sum into their own row and the rows are added in chunk
// order; otherwise one thread sums in element order. Neither form depends
// on the thread count. islandOf(e) returns the island (>= I: skipped);
// values(e, x) fills x[0..K).
template <int K, class IslandOf, class Values>
void ChunkedIslandSums(uint32_t n, uint32_t I, uint32_t maxIslands, IslandOf islandOf, Values values,
                       const std::array<std::vector<double>*, K>& out) {
    for (auto* o : out) o->assign(I, 0.0);
    if (n < 32768 || I > maxIslands || I == 0) {
        for (uint32_t e = 0; e < n; ++e) {
            const uint32_t i = islandOf(e);
            if (i >= I) continue;
            double x[K];
            values(e, x);
            for (int k = 0; k < K; ++k) (*out[k])[i] += x[k];
        }
        return;
    }
    constexpr int kChunks = 64;
    std::vector<double> table(size_t(kChunks) * I * K, 0.0);
#pragma omp parallel for schedule(static)
    for (int c = 0; c < kChunks; ++c) {
        const uint32_t b = uint32_t(uint64_t(n) * uint64_t(c) / kChunks);
        const uint32_t e1 = uint32_t(uint64_t(n) * uint64_t(c + 1) / kChunks);
        double* row = table.data() + size_t(c) * I * K;
        for (uint32_t e = b; e < e1; ++e) {
            const uint32_t i = islandOf(e);
            if (i >= I) continue;
            double x[K];
            values(e, x);
            for (int k = 0; k < K; ++k) row[size_t(i) * K + k] += x[k];
        }
    }
#pragma omp parallel for schedule(static) if (I >= 1024)
    for (int64_t ii = 0; ii < int64_t(I); ++ii) {
        for (int k = 0; k < K; ++k) {
            double sum = 0.0;
            for (int c = 0; c < kChunks; ++c) sum += table[(size_t(c) * I + size_t(ii)) * K + k];
            (*out[k])[size_t(ii)] = sum;
        }
    }
}

// Connected components of the triangles' wedges: every wedge gets the
// number of its set, sets numbered by their smallest wedge in wedge order.
// From 32,768 triangles the joins run in parallel without locks (path
// halving and linking by compare-and-swap, the larger root always under the
// smaller); the partition and numbering equal the serial form's.
uint32_t NumberTier3Islands(uint32_t W, uint32_t F, const uint32_t* f0, const uint32_t* f1, const uint32_t* f2,
                            std::vector<uint32_t>& wedgeIsland);

// Wedge-to-loop rows (loops ascending in each row) from the loop-to-wedge
// map; from 65,536 loops and 1,024 wedges built in parallel by atomic counts
// and scatters, each row sorted afterwards: the same rows as serially.
void BuildTier3WedgeLoopRows(uint32_t W, const std::vector<int32_t>& loopWedge, std::vector<uint32_t>& offsets,
                             std::vector<uint32_t>& loops, std::vector<uint32_t>& scratchCounts);

}  // namespace slim_tier3
