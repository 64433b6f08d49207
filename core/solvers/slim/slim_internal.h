#pragma once
// Helpers shared by the SLIM solver's source files; not part of its interface.

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "core/solvers/fixed_block_sum.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "platform/platform_large_buffer.h"

namespace slim_detail {

// `n` elements (value-initialised where new) of a table that set-up is
// about to fill. With `team` set, a block that must grow is reserved afresh
// and its pages are first written by the OpenMP team: at millions of
// triangles the kernel's clearing of new pages, done on the one thread that
// first writes them, cost more than the set-up itself.
template <class T>
void ResizeFresh(std::vector<T>& v, size_t n, bool team) {
    plyra::platform::ReserveFreshLarge(v, n, plyra::platform::TouchByTeamIf(team));
    v.resize(n);
}

// `n` copies of `value`, in a block as ResizeFresh reserves it.
template <class T>
void AssignFresh(std::vector<T>& v, size_t n, const T& value, bool team) {
    plyra::platform::AssignLarge(v, n, value, plyra::platform::TouchByTeamIf(team));
}

// The rest tables of `n` triangles (corners, inverse rest shapes, areas,
// degenerate flags), as ResizeFresh sizes them.
inline void ResizeTriangleTables(SlimOptimizer::TriangleSoA& T, size_t n, bool team) {
    for (auto* v : {&T.vert0, &T.vert1, &T.vert2}) ResizeFresh(*v, n, team);
    for (auto* v : {&T.restInv00, &T.restInv01, &T.restInv10, &T.restInv11, &T.restArea}) ResizeFresh(*v, n, team);
    ResizeFresh(T.degenerate3D, n, team);
}

using Vec2 = Eigen::Vector2d;
using BoundaryEdges = std::vector<std::pair<uint32_t, uint32_t>>;

// Where a step's trials stand in its span after `evaluations` of them: the
// first half way, each next one a smaller share of what is left. Halving
// what was left each time stood the bar still after a dozen trials (less
// than a float bar shows), where a boundary guard's corrections ran on for
// over a second on a million-triangle relax.
inline double StepTrialShare(int evaluations) {
    return evaluations <= 0 ? 0.0 : double(evaluations) / double(evaluations + 1);
}

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr uint32_t kNone = 0xFFFFFFFFu;

inline double Cross2(const Vec2& a, const Vec2& b) { return a.x() * b.y() - a.y() * b.x(); }

using vesk_uv::FixedBlockSum;
using vesk_uv::FixedBlockSum2;

// Signed doubled area of triangle t of an island at positions x.
inline double DoubledArea(const SlimOptimizer::TriangleSoA& T, size_t t, const std::vector<Vec2>& x) {
    const Vec2& p0 = x[T.vert0[t]];
    return Cross2(x[T.vert1[t]] - p0, x[T.vert2[t]] - p0);
}

// Jacobian of triangle t against its rest shape.
inline void TriangleJacobian(const SlimOptimizer::TriangleSoA& T, size_t t, const std::vector<Vec2>& x,
                             double& j00, double& j01, double& j10, double& j11) {
    const Vec2& p0 = x[T.vert0[t]];
    const Vec2 e1 = x[T.vert1[t]] - p0, e2 = x[T.vert2[t]] - p0;
    const double a = T.restInv00[t], b = T.restInv01[t], c = T.restInv10[t], d = T.restInv11[t];
    j00 = e1.x() * a + e2.x() * c;
    j01 = e1.x() * b + e2.x() * d;
    j10 = e1.y() * a + e2.y() * c;
    j11 = e1.y() * b + e2.y() * d;
}

// The island's own triangles (its other quad cuts follow them).
inline size_t MeshTriangleCount(const SlimOptimizer::Island& is) {
    const size_t F = is.tris.vert0.size();
    return is.meshTriangles > 0 && is.meshTriangles < F ? is.meshTriangles : F;
}

// Signed area of the island's triangles and their absolute sum.
inline void IslandUVAreas(const SlimOptimizer::Island& is, const std::vector<Vec2>& x, bool parallel,
                          double& signedSum, double& absSum) {
    const int64_t F = static_cast<int64_t>(MeshTriangleCount(is));
    signedSum = 0.5 * FixedBlockSum(F, parallel, [&](int64_t t) { return DoubledArea(is.tris, t, x); });
    absSum = 0.5 * FixedBlockSum(F, parallel,
                                 [&](int64_t t) { return std::abs(DoubledArea(is.tris, t, x)); });
}

// Largest side of the bounding box of x (0 for none or non-finite).
inline double LayoutExtent(const std::vector<Vec2>& x) {
    double lo[2] = {kInf, kInf}, hi[2] = {-kInf, -kInf};
    for (const Vec2& p : x) {
        if (!p.allFinite()) continue;
        for (int k = 0; k < 2; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    if (!(hi[0] >= lo[0])) return 0.0;
    return std::max(hi[0] - lo[0], hi[1] - lo[1]);
}

// The line of an island's worst percent by count, in its own triangles'
// excess over the isometric energy at the scale that gives its UV area its
// rest area (TriangleExcess; a folded triangle above its cap), and how many
// of those triangles lie above a line (with `above`, those above the line
// found; with `folded`, also how many are folded). The same on any team.
double IslandTailLine(const SlimOptimizer::Island& is, bool parallel, uint64_t* above = nullptr,
                      uint64_t* folded = nullptr);
uint64_t IslandTrianglesAbove(const SlimOptimizer::Island& is, double line, bool parallel,
                              uint64_t* folded = nullptr);

// Passes in a row that may take less than the share asked off an island's
// worst triangles, after one that took it: the border guard may hold a
// pass to a sliver of its step where two border sides come close, and the
// next pass goes on (a 107k-vertex island of a million-triangle body held
// 1,256 triangles above its line for one pass, then took 200 off).
constexpr int kTailMisses = 1;

// Stored (single-precision) form of x + s, mirrored islands rounded in the
// mesh's frame.
void StoragePositions(const SlimOptimizer::Island& is, const std::vector<Vec2>& x, const Vec2& shift,
                      std::vector<Vec2>& out, bool parallel);
// Triangles folded once rounded to single precision.
int CountStorageFlips(const SlimOptimizer::Island& is, const std::vector<Vec2>& stored, bool parallel);
// Triangles of [begin, end) whose doubled area at the stored positions s is
// not above zero, those at or past `own` (other cuts) only where their rest
// area is above zero; four at a time where the processor allows.
int64_t StoredTurnedTriangles(const SlimOptimizer::TriangleSoA& T, const std::vector<Vec2>& s, int64_t own,
                              int64_t begin, int64_t end);

// Widths of the lanes in which a team of `team` threads takes `islands`
// islands that each run with threads inside: none below four threads or
// for one island, else lanes of about three threads, at most one an island.
std::vector<int> IslandLaneWidths(size_t islands, int team);
// The same for islands of the given sizes (vertices, largest first, lane i
// starting on island i): where every island has a lane of its own, the
// widths follow the sizes (each at least one thread), so that the lanes of
// a pass end about together; otherwise as above.
std::vector<int> IslandLaneWidths(const std::vector<uint64_t>& sizes, int team);
// The widths for a relax pass's islands of the given sizes (vertices,
// largest first): where every island has a lane of its own, thread by
// thread to the lane whose island would take longest, an island's time
// taken as its size over the square root of its lane's width (the
// solves scale about so: 2x on four threads, 1.4x on three); otherwise as
// above.
std::vector<int> SolveLaneWidths(const std::vector<uint64_t>& sizes, int team);
// Two lanes for a pass with one large island still relaxing and small ones
// (sizes in vertices): the large island on the first, the small ones one a
// thread on the second, {} where that would not end the pass sooner than
// the small ones on the whole team and then the large one. Times are taken
// as SolveLaneWidths takes them, a small island's as its size on one thread.
std::vector<int> BesideSmallWidths(uint64_t large, const std::vector<uint64_t>& small, int team);
// Lanes for a pass with several large islands still relaxing (sizes in
// vertices, largest first) and small ones, the largest of which has
// `largestSmall` vertices: the large islands' lanes as SolveLaneWidths
// makes them with one more lane, last, where the small ones start at the
// pass's start; {} where that would not end the pass a tenth sooner than
// the small ones taken by whichever lane comes free first. Times are taken
// as BesideSmallWidths takes them.
std::vector<int> WithSmallLaneWidths(const std::vector<uint64_t>& large, uint64_t largestSmall, int team);

// Vertex-to-triangle incidence in compressed rows (ascending triangle,
// then corner), the same for the serial and the parallel form.
void BuildVertexTriCSR(uint32_t vertexCount, uint32_t triCount, const uint32_t* i0, const uint32_t* i1,
                       const uint32_t* i2, std::vector<uint32_t>& offsets,
                       std::vector<SlimOptimizer::TriRHSContrib>& entries, bool parallel);

// Rest-stiffness entry (r, c) of triangle t.
inline double Stiffness(const SlimOptimizer::TriangleSoA& T, size_t t, int r, int c) {
    if (r > c) std::swap(r, c);
    if (r == 0) return c == 0 ? T.stiff00[t] : (c == 1 ? T.stiff01[t] : T.stiff02[t]);
    if (r == 1) return c == 1 ? T.stiff11[t] : T.stiff12[t];
    return T.stiff22[t];
}

// Rest shape of one triangle: the inverse of its rest edge matrix (base edge
// chosen away from short edges, height clamped to minHeightRatio of the
// longest edge) and its area.
struct TempRestTri {
    uint32_t v[3];
    double inv[4];
    double area;
    uint8_t flags;  // 1 coincident, 2 regularised, 4 degenerate in 3D
};
TempRestTri MakeRestTri(const Eigen::Vector3d p[3], double minHeightRatio);

// Share of its rest area an other quad cut weighs while it runs
// counter-clockwise: enough to push a quad away from bending, too little to
// move the island's own optimum.
inline constexpr double kOtherCutWeight = 0.05;

// Appends the other quad cuts `cuts` (rest shapes at full area) to the
// island's rest tables after its own triangles.
void AppendOtherCuts(SlimOptimizer::Island& is, const std::vector<TempRestTri>& cuts);
// Gives every other quad cut of the island its weight for the positions it
// now has (kOtherCutWeight of its area when counter-clockwise, else none),
// with the gradients and stiffness that go with it. True when any weight
// changed.
bool ArmOtherCuts(SlimOptimizer::Island& is);
// The island's other quad cuts taken out of its rest tables for as long as
// it lives (for the steps that treat the tables as the island's mesh), and
// put back after.
class OtherCutsSetAside {
public:
    explicit OtherCutsSetAside(SlimOptimizer::Island& is);
    ~OtherCutsSetAside();
    OtherCutsSetAside(const OtherCutsSetAside&) = delete;
    OtherCutsSetAside& operator=(const OtherCutsSetAside&) = delete;

private:
    SlimOptimizer::Island& is_;
    SlimOptimizer::TriangleSoA kept_;
};


// Distortion excess 1/4 (s1^2 + s2^2 + 1/s1^2 + 1/s2^2) - 1 of a valid
// Jacobian, singular values clamped to [1e-4, 1e4], capped to [0, 50].
inline double TriangleExcess(double j00, double j01, double j10, double j11) {
    const double Lc = std::sqrt(0.25 * (j00 + j11) * (j00 + j11) + 0.25 * (j10 - j01) * (j10 - j01));
    const double K = std::sqrt(0.25 * (j00 - j11) * (j00 - j11) + 0.25 * (j01 + j10) * (j01 + j10));
    const double s1 = std::clamp(Lc + K, 1e-4, 1e4), s2 = std::clamp(std::abs(Lc - K), 1e-4, 1e4);
    const double x = 0.25 * (s1 * s1 + s2 * s2 + 1.0 / (s1 * s1) + 1.0 / (s2 * s2)) - 1.0;
    return std::isfinite(x) ? std::clamp(x, 0.0, 50.0) : 50.0;
}

// The distortion percentage of an excess sum H over weight Tw, with the
// flipped weight Wf of `flips` flipped triangles (never below 0.1 with flips).
inline double DistortionFigure(double H, double Tw, double Wf, uint32_t flips) {
    double P = 0.0;
    if (std::isfinite(H) && std::isfinite(Tw) && Tw > 1e-18) {
        const double E = std::min(std::max(H / Tw, 0.0), 50.0);
        P = 100.0 * (1.0 - 1.0 / std::sqrt(1.0 + E));
        P = std::isfinite(P) ? std::clamp(P, 0.0, 100.0) : 0.0;
    }
    if (flips == 0) return P;
    double D = 0.1;
    if (std::isfinite(Wf) && std::isfinite(Tw) && Tw > 1e-18) {
        const double q = 100.0 * Wf / Tw;
        if (std::isfinite(q) && q > 0.1) D = q;
    }
    return std::min(100.0, std::max(P, D));
}

inline uint32_t Corner(const SlimOptimizer::TriangleSoA& T, size_t t, int c) {
    return c == 0 ? T.vert0[t] : (c == 1 ? T.vert1[t] : T.vert2[t]);
}

}  // namespace slim_detail

// Turns an assembled cotangent matrix into a positive M-matrix: off-diagonals
// clamped into [-100, -0.02], each diagonal the sum of its row's magnitudes
// (1 when that is not positive). Returns the sum of the diagonals.
double ConvertCotanCSRToPositiveMMatrix(int n, const int* rowPtr, const int* colIdx, const int* diagPos,
                                        double* values, double* diagonalOut, bool parallel);

// One directed 2D boundary edge (indices into the u, v arrays).
struct BndEdge2D {
    uint32_t a = 0;
    uint32_t b = 0;
};

// Proper crossings among boundary edges (grid of 128 x 128 plus a sweep for
// long edges). Without a vertex mask it stops at the first crossing. With
// `pairTests` it also counts the edge pairs it compared (for the scaling
// tests).
uint32_t DetectIslandBoundaryCrossings(const std::vector<BndEdge2D>& edges, uint32_t vertexCount,
                                       const std::vector<double>& u, const std::vector<double>& v,
                                       double uMin, double uMax, double vMin, double vMax,
                                       std::vector<uint32_t>& cellCounts, std::vector<uint32_t>& cellStart,
                                       std::vector<uint8_t>* crossingVertices, uint64_t* pairTests = nullptr);

// True when the directed edges form one simple, counter-clockwise convex loop.
bool IsDirectedBoundaryConvex(const std::vector<std::pair<uint32_t, uint32_t>>& edges, uint32_t vertexCount,
                              const std::function<double(uint32_t)>& getU,
                              const std::function<double(uint32_t)>& getV);

// Fold-tolerant distortion objective of a layout that may still hold folds.
double ComputeFoldRecoveryObjective(size_t F, const std::vector<uint32_t>& v0, const std::vector<uint32_t>& v1,
                                    const std::vector<uint32_t>& v2, const std::vector<double>& r00,
                                    const std::vector<double>& r01, const std::vector<double>& r10,
                                    const std::vector<double>& r11, const std::vector<double>& restArea,
                                    const std::vector<Eigen::Vector2d>& x, bool allowParallel);

namespace slim_detail {

// What the global solve selection reports for the iteration's log line.
struct SolveReport {
    const char* name = "none";
    int iterations = 0;
    // A PCG on the last factor ran (it converged where name is "FPCG").
    bool staleFactorTried = false;
    double relativeResidual = std::numeric_limits<double>::quiet_NaN();
};

// Multigrid, factor-preconditioned CG or a direct refactorisation, chosen by
// the island's path and the state of its factorisation. A multigrid solve
// stops below `tolerance` times its start residual or below `rhsTolerance`
// times its right-hand side, whichever comes first (the latter for a start
// carried over from a like system).
void RunGlobalSolve(const SlimOptimizer& opt, SlimOptimizer::Island& is, bool solveU, bool solveV,
                    bool allowParallel, bool reuseAllowed, bool anisotropic, bool keepHierarchy,
                    double tolerance, SolveReport& report, double rhsTolerance = 0.0);

// Adds d[i] to every diagonal value of the island's matrix (scaled by s).
void AddToDiagonal(SlimOptimizer::Island& is, const std::vector<double>& d, double s, bool parallel);

}  // namespace slim_detail

namespace slim_detail {

// State of one per-island iteration that the step selection reads.
struct StepContext {
    const SlimOptimizer* opt = nullptr;
    SlimOptimizer::Island* is = nullptr;
    double E = 0.0;
    int flips = 0;
    double tau = 0.0;
    bool parTri = false;
    bool parVert = false;
    bool allowParallel = false;
    int uCount = 0;
    int vCount = 0;
    SlimAxisMode axisMode = SlimAxisMode::Both;
    int iteration = 0;
    bool continuous = false;
    bool anisotropic = false;
    bool solveU = true;
    bool solveV = true;
    double meanDiag = 0.0;
    double frac = 0.65;
    // Boundary guard state (fixed for one call, except alreadyCrossing).
    bool storageClean = false;
    bool guardActive = false;
    bool alreadyCrossing = false;
    // The border's spikes (the corners of sides that fold straight back,
    // ascending) in the layout the call started from, where its border
    // holds no other fault: the guard takes them as they lie and holds
    // every other side. A slit's dead end flattened shut lies so, and a
    // border seen crossing from its first step on let the relax push the
    // slit's sides through each other (a 3,859-face island: three
    // crossings, and the check's untangler then cuts).
    std::vector<uint32_t> startSpikes;
};

struct StepResult {
    bool accepted = false;
    std::vector<Vec2> positions;
    double E = 0.0;
    int flips = 0;
    double t = 0.0;
    int evaluations = 0;
    const char* label = "REJECTED";
    Vec2 shift = Vec2::Zero();
    double maxStepForLog = kInf;
    // The job's cancel came before a trial: no step is chosen, and the
    // search gives no verdict on the direction.
    bool cancelled = false;
};

// Largest step along d from x for which no positive triangle degenerates.
double FlipFreeMaxStep(const SlimOptimizer::TriangleSoA& T, const std::vector<Vec2>& x,
                       const std::vector<Vec2>& d, bool parallel);
// Smallest positive root of triangle t's area along the step (or +inf).
double TriangleStepRoot(const SlimOptimizer::TriangleSoA& T, size_t t, const std::vector<Vec2>& x,
                        const std::vector<Vec2>& d);
// The least TriangleStepRoot over triangles [begin, end) (or +inf): four at
// a time where the processor allows, each root by the same operations.
double LeastStepRoot(const SlimOptimizer::TriangleSoA& T, const std::vector<Vec2>& x, const std::vector<Vec2>& d,
                     int64_t begin, int64_t end);

// Cosine below which two consecutive boundary edges count as folded back.
constexpr double kBoundaryCosThreshold = -0.99999999;

// x + t d, vertex by vertex.
void TrialPositions(const std::vector<Vec2>& x, const std::vector<Vec2>& d, double t, std::vector<Vec2>& out,
                    bool parallel);
// The shift that brings X's centroid back to the island's centre on the
// axes that no constraint holds (zero when both are held).
Vec2 RecentringShift(const StepContext& ctx, const std::vector<Vec2>& X);
// Acceptance of a candidate layout X with energy Ep and flipsP flips against
// the reference objective O; writes the re-centring shift and whether a
// boundary crossing (not the energy or orientation) refused it.
bool AcceptCandidate(StepContext& ctx, const std::vector<Vec2>& X, double Ep, int flipsP, double O, Vec2& shift,
                     bool& boundaryHit);
// When boundary crossings alone blocked the line search at failT: pins the
// crossing vertices so each group moves rigidly, re-solves for a corrected
// direction and searches along it, up to six passes. Accepts the best guarded
// step ("ls-bnd-guard"), else the fallback ("ls"); false when neither exists.
bool RunBoundaryGuard(StepContext& ctx, double failT, const StepResult* fallback, double O, StepResult& out);

// Step selection of one iteration: flip-free maximum step, direction
// repair, line search with the boundary guard, Jacobi fallback.
void SelectStep(StepContext& ctx, StepResult& out);

// Arms the boundary guard for one OptimizeIsland call.
void ArmBoundaryGuard(StepContext& ctx);
// Before each line search: does the current boundary cross already?
void BoundaryStartCheck(StepContext& ctx);

}  // namespace slim_detail
