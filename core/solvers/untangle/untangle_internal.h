#pragma once
// Building blocks of the untangler entry. They are not part of the public
// interface; they live in a named namespace so that the tests can reach them.
// Conventions shared by all of them:
//  - a triangle t has corners i0[t], i1[t], i2[t]; counter-clockwise is valid;
//  - J = [u1 - u0 | u2 - u0] * M with M the triangle's inverse rest matrix,
//    row 0 of M the gradient of corner 1's hat function, row 1 corner 2's;
//  - a routine that fails or accepts nothing leaves its layout unchanged.

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/LU>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "core/solvers/chunk_team.h"
#include "core/solvers/elimination_subtrees.h"
#include "core/solvers/untangle/bijective_untangler.h"
#include "core/solvers/svd_2x2.h"

class SlimGalerkinMG;

namespace BijectiveUntangler::detail {

using Tris = std::vector<uint32_t>;
using Edges = std::vector<BoundaryEdge>;
using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using Vector = Eigen::Matrix<double, Eigen::Dynamic, 1>;
// The sparse LDLT of a pattern factorized again and again with new values
// (the untangler's barrier steps): the copy of each new matrix in the
// factor's order reads the values through a map built once per pattern,
// where the plain factorization reorders the whole matrix every time (a
// tenth of a step's time). The copy holds the same numbers, so the factors
// and solutions are those of the plain factorization. A pattern factorized
// once (the scaffold's flips change it often) takes the plain way. From the
// second numeric factorization of one pattern on, each row's pattern in the
// factor (its walk up the elimination tree) is read from a list kept from the
// first instead of walked again: the same operations in the same order, so
// the same factor.
class Ldlt : public Eigen::SimplicialLDLT<SparseMatrix, Eigen::Lower, Eigen::AMDOrdering<int>> {
    using Base = Eigen::SimplicialLDLT<SparseMatrix, Eigen::Lower, Eigen::AMDOrdering<int>>;

public:
    Ldlt() = default;
    explicit Ldlt(const SparseMatrix& a) { compute(a); }
    Ldlt& compute(const SparseMatrix& a) {
        Base::compute(a);
        mapped_ = false;
        factorized_ = 1;
        rowsKnown_ = false;
        return *this;
    }
    void analyzePattern(const SparseMatrix& a) {
        if (symmetricPattern_) {
            AnalyzeSymmetricPattern(a);
            return;
        }
        Base::analyzePattern(a);
        mapped_ = false;
        factorized_ = 0;
        rowsKnown_ = false;
    }
    void factorize(const SparseMatrix& a);
    // Set where every matrix this factor is given stores both triangles of
    // a structurally symmetric pattern in sorted columns (a loop that
    // assembles its matrix from whole triangles, whose pattern changes a
    // few times and is factorized a few times each). The analysis then
    // orders that pattern as it stands, which is the pattern the plain
    // analysis orders after mirroring and summing two copies of it, and
    // works out the map into the factor's order at once: every
    // factorization, the first too, reads the values through it. The
    // ordering and the arithmetic are the plain ones.
    void SetSymmetricPattern(bool symmetric) { symmetricPattern_ = symmetric; }
    // x1 = solve(b1) and x2 = solve(b2), bit for bit, in one pass over the
    // factor for both: the two solves read the same rows, and the loops
    // went over them twice. For a factorization that succeeded.
    void SolveBoth(const Vector& b1, const Vector& b2, Vector& x1, Vector& x2) const;

    // A factorization and solve of another matrix of the kept pattern
    // beside this factor, into buffers of its own: several run at once on
    // as many threads, each row after row, and this factor is left as it
    // is. The numbers are factorize's and SolveBoth's, to the bit.
    struct Apart {
        std::vector<double> ordered, lx, diag, y;
        std::vector<int> li, count;
    };
    // Whether `a`'s pattern is the one factorized last, its map into the
    // factor's order and its rows' patterns kept.
    bool KeepsPatternOf(const SparseMatrix& a) const {
        return factorized_ == 1 && mapped_ && rowsKnown_ && inputNonZeros_ == a.nonZeros() && ordered_.rows() == a.rows();
    }
    // For a pattern kept (KeepsPatternOf): false at a zero pivot.
    bool FactorizeAndSolveApart(const double* values, const Vector& b1, const Vector& b2, Vector& x1, Vector& x2,
                                Apart& apart) const;

private:
    // SolveBoth along the given factor.
    void SolveBothWith(const double* lx, const int* li, const double* diag, const Vector& b1, const Vector& b2,
                       Vector& x1, Vector& x2) const;
    // The numeric factorization of `ordered_` along the kept row patterns.
    void FactorizeAlongKnownRows();
    void AnalyzeSymmetricPattern(const SparseMatrix& a);
    // Where each value of `ordered_` comes from in `a`.
    void MapIntoOrder(const SparseMatrix& a);

    std::vector<int> rowStart_;  // per row of the factor, where its pattern starts in rowCols_
    std::vector<int> rowCols_;   // each row's columns in the order the elimination visits them
    std::vector<unsigned char> runs_;  // rowCols_ cut into runs of one supernode's columns
    // The rows shared out by subtrees, for a factorization on a led team
    // (empty until one is asked for the kept patterns).
    vesk_uv::EliminationSubtrees subtrees_;
    std::vector<double> scatter_;
    bool rowsKnown_ = false;
    SparseMatrix ordered_;      // the matrix in the factor's order, upper triangle
    std::vector<int> from_;     // per value of `ordered_`, its value's index in the input
    Eigen::Index inputNonZeros_ = -1;
    bool mapped_ = false;
    int factorized_ = 0;        // 1 once the analysed pattern was factorized
    bool symmetricPattern_ = false;
};

constexpr uint32_t kNone = 0xFFFFFFFFu;

inline bool IsFinite(double x) { return std::abs(x) <= 1.7976931348623157e308; }
inline bool IsFinite(const Eigen::Vector2d& p) { return IsFinite(p.x()) && IsFinite(p.y()); }
inline double Cross2(const Eigen::Vector2d& a, const Eigen::Vector2d& b) {
    return a.x() * b.y() - a.y() * b.x();
}

// Sum of f(i) over [0, count) in 64 fixed chunks added in chunk order, so the
// result does not depend on the thread count. Parallel from `threshold` on.
template <class F>
double ChunkedSum(int64_t count, int64_t threshold, F&& f) {
    constexpr int kChunks = 64;
    double part[kChunks] = {};
    auto chunk = [&](int c) {
        const int64_t b = count * c / kChunks, e = count * (c + 1) / kChunks;
        double s = 0.0;
        for (int64_t i = b; i < e; ++i) s += f(i);
        part[c] = s;
    };
    // Below the threshold the same chunks in turn, without a team of one;
    // on the chunk team this thread leads, as its chunks.
    if (count >= threshold && vesk_uv::LeadingTeam() != nullptr) {
        vesk_uv::ChunkFor(kChunks, chunk);
    } else if (count >= threshold) {
#pragma omp parallel for schedule(static)
        for (int c = 0; c < kChunks; ++c) chunk(c);
    } else {
        for (int c = 0; c < kChunks; ++c) chunk(c);
    }
    double s = 0.0;
    for (double v : part) s += v;
    return s;
}

// Smallest of `start` and f(i) over [0, count), the way a serial loop of
// `if (f(i) < m) m = f(i)` finds it (a NaN never wins), in 64 fixed chunks:
// a minimum does not depend on the order, so neither does the result.
// Parallel from `threshold` on.
template <class F>
double ChunkedMin(int64_t count, int64_t threshold, double start, F&& f) {
    constexpr int kChunks = 64;
    double part[kChunks];
    auto chunk = [&](int c) {
        const int64_t b = count * c / kChunks, e = count * (c + 1) / kChunks;
        double m = start;
        for (int64_t i = b; i < e; ++i) {
            const double x = f(i);
            if (x < m) m = x;
        }
        part[c] = m;
    };
    if (count >= threshold && vesk_uv::LeadingTeam() != nullptr) {
        vesk_uv::ChunkFor(kChunks, chunk);
    } else if (count >= threshold) {
#pragma omp parallel for schedule(static)
        for (int c = 0; c < kChunks; ++c) chunk(c);
    } else {
        for (int c = 0; c < kChunks; ++c) chunk(c);
    }
    double m = start;
    for (double v : part)
        if (v < m) m = v;
    return m;
}

// ---- sparse symmetric positive definite solves, two right-hand sides ----

// Direct LDLT up to 12288 rows, then the multigrid solver (from 512 rows),
// then Jacobi conjugate gradients. True when both solutions are finite and no
// system broke down on a non-finite quantity.
bool SolveLinearSPDMatrix(const SparseMatrix& A, const Vector& rhs1, const Vector& rhs2,
                          Vector& x1, Vector& x2, const Vector* warm1, const Vector* warm2,
                          bool forceIterative, Ldlt* ldlt, bool* ldltAnalyzed, SlimGalerkinMG* mg,
                          bool* mgBuilt, bool* mgPatternChanged, const std::vector<int>* diagPos);

// Assembles the n x n matrix from triplets (duplicates summed; both triangles
// given) and solves it as above.
bool SolveLinearSPD(const std::vector<Eigen::Triplet<double, int>>& triplets, int n,
                    const Vector& rhs1, const Vector& rhs2, Vector& x1, Vector& x2,
                    const Vector* warm1, const Vector* warm2, bool forceIterative, Ldlt* ldlt,
                    bool* ldltAnalyzed, SlimGalerkinMG* mg, bool* mgBuilt);

// ---- planar frames and normalisation ----

void Compute3DPCABasis(const std::vector<Eigen::Vector3d>& points, Eigen::Vector3d& centroid,
                       Eigen::Vector3d& axis1, Eigen::Vector3d& axis2);

// Scales the first n points about their finite centroid to the target area
// and places them at `center` (useCenter) or keeps the centroid. Non-finite
// points are put at the resulting centre.
void NormalizeUVLayout(uint32_t n, Layout& uv, const Tris& i0, const Tris& i1, const Tris& i2,
                       double targetArea, const Eigen::Vector2d& center, bool useCenter);

// ---- rest data and the single-precision check ----

struct ScaledRestData {
    std::vector<double> restInv00, restInv01, restInv10, restInv11, restArea;
    std::vector<double> grad0X, grad0Y, grad1X, grad1Y, grad2X, grad2Y;
    double totalRestArea = 1.0;
    double targetArea = 1.0;
    double meanTargetArea = 1e-4;
    double restScale = 1.0;
    double scaledDiagonal = 0.0;
    Eigen::Vector2d uvCentroid{0.5, 0.5};
    bool uvAreaUsable = false;
};

void BuildScaledRestData(uint32_t vertexCount, const std::vector<Eigen::Vector3d>& positions,
                         const Tris& i0, const Tris& i1, const Tris& i2,
                         const std::vector<double>* givenInv00,
                         const std::vector<double>* givenInv01,
                         const std::vector<double>* givenInv10,
                         const std::vector<double>* givenInv11,
                         const std::vector<double>* givenArea, const Layout& uv,
                         const UntangleConfig& config, ScaledRestData& out);

void EvaluateFloat32Layout(uint32_t n, const Layout& uv, const Tris& i0, const Tris& i1,
                           const Tris& i2, const Edges& boundaryEdges, Layout& rounded,
                           uint32_t& badTriangleCount, bool& boundaryBad);

// Closed-form signed 2x2 SVD J = U diag(s1, s2) V^T with rotations U, V and
// s2 < 0 for a flipped triangle, from J's conformal and anticonformal parts.
struct SignedSvd {
    double s1, s2;
    double conformal, anticonformal;  // |conformal part|, |anticonformal part|
    Eigen::Matrix2d U, V;
};

inline SignedSvd SignedSingularValues(const Eigen::Matrix2d& J) {
    const vesk_uv::ConformalParts2x2 p = vesk_uv::SplitConformal2x2(J(0, 0), J(0, 1), J(1, 0), J(1, 1));
    const vesk_uv::SignedSvd2x2 d = vesk_uv::SignedSvdFromParts(p);
    SignedSvd r;
    r.s1 = d.s1;
    r.s2 = d.s2;
    r.conformal = p.conformal;
    r.anticonformal = p.anticonformal;
    r.V << d.cosV, -d.sinV, d.sinV, d.cosV;
    r.U << d.cosU, -d.sinU, d.sinU, d.cosU;
    return r;
}

// The values and rotations of SignedSingularValues alone.
inline vesk_uv::SignedSvd2x2 SignedSvdOf(const Eigen::Matrix2d& J) {
    return vesk_uv::SignedSvdFromParts(vesk_uv::SplitConformal2x2(J(0, 0), J(0, 1), J(1, 0), J(1, 1)));
}

inline bool Finite4(const Eigen::Matrix2d& J) {
    return IsFinite(J(0, 0)) && IsFinite(J(0, 1)) && IsFinite(J(1, 0)) && IsFinite(J(1, 1));
}

// Jacobian of triangle t of the rest data at the layout.
inline Eigen::Matrix2d TriJacobian(const ScaledRestData& r, size_t t, const Eigen::Vector2d& p0,
                                   const Eigen::Vector2d& p1, const Eigen::Vector2d& p2) {
    const Eigen::Vector2d e1 = p1 - p0, e2 = p2 - p0;
    Eigen::Matrix2d J;
    J(0, 0) = e1.x() * r.restInv00[t] + e2.x() * r.restInv10[t];
    J(0, 1) = e1.x() * r.restInv01[t] + e2.x() * r.restInv11[t];
    J(1, 0) = e1.y() * r.restInv00[t] + e2.y() * r.restInv10[t];
    J(1, 1) = e1.y() * r.restInv01[t] + e2.y() * r.restInv11[t];
    return J;
}

// ---- relaxations ----

// Fraction of the step (corners p + d) at which the triangle's signed area
// first reaches zero, capped at 1; 0 for a triangle not strictly
// counter-clockwise now or non-finite data.
// Defined here, always inlined: the step bounds' per-triangle loops call it
// for every triangle on every step and pass, where a call of its own costs
// a tenth of it.
[[gnu::always_inline]] inline double MaxStepToFlip(const Eigen::Vector2d& p0, const Eigen::Vector2d& p1,
                                                   const Eigen::Vector2d& p2, const Eigen::Vector2d& d0,
                                                   const Eigen::Vector2d& d1, const Eigen::Vector2d& d2) {
    const Eigen::Vector2d e1 = p1 - p0, e2 = p2 - p0;
    const double A0 = e1.x() * e2.y() - e1.y() * e2.x();
    if (!IsFinite(A0) || A0 <= 0.0) return 0.0;
    const Eigen::Vector2d f1 = d1 - d0, f2 = d2 - d0;
    const double r = f1.squaredNorm() + f2.squaredNorm();
    if (!IsFinite(r)) return 0.0;
    if (r == 0.0) return 1.0;
    const double C = f1.x() * f2.y() - f1.y() * f2.x();
    const double B = (e1.x() * f2.y() - e1.y() * f2.x()) + (f1.x() * e2.y() - f1.y() * e2.x());
    if (!IsFinite(B) || !IsFinite(C)) return 0.0;
    double t;
    if (B * B * 1e-14 >= A0 * std::abs(C) || std::abs(C) <= 1e-14 * r) {
        if (B >= 0.0) return 1.0;
        t = -A0 / B;
    } else {
        const double D = B * B - 4.0 * C * A0;
        if (!IsFinite(D) || D < 0.0) return 1.0;
        const double q = std::sqrt(D);
        if (B > 0.0) {
            if (C >= 0.0) return 1.0;
            t = -0.5 * (B + q) / C;
        } else if (B < 0.0) {
            const double h = -0.5 * (B - q);
            if (h <= 0.0) return 1.0;
            t = A0 / h;
        } else {
            if (C >= 0.0) return 1.0;
            t = std::sqrt(-A0 / C);
        }
    }
    if (!IsFinite(t) || t <= 0.0) return 1.0;
    return std::min(t, 1.0);
}


bool RelaxMixedOrientationLoop(uint32_t n, const Tris& i0, const Tris& i1, const Tris& i2,
                               const ScaledRestData& rest, Layout& uv, int iterations);

// A factor of an island's rest pattern (each triangle's corner pairs both
// ways and every diagonal, every vertex free), analysed and factorized once,
// with the pattern it was analysed on. The ARAP warm start factors that
// pattern, and the barrier on the Tutte layout after it factors the same
// one: handed over, the barrier's first step skips the ordering and the
// rows' walks, the same factors as its own analysis gives.
struct KeptRestFactor {
    Ldlt ldlt;
    std::vector<int> outer, inner;
    bool ready = false;
    // Whether `a`'s pattern is the one the factor was analysed on.
    bool Fits(const SparseMatrix& a) const;
};

// The ARAP warm start factors its matrix up to this many rows, above it
// builds the multigrid hierarchy (whose loops want the caller's team).
constexpr uint32_t kArapFactorMaxRows = 12288;

// The ARAP warm start's system: its matrix, factor or hierarchy and each
// vertex's triangle corners, all from the rest shape and the triangles
// alone. Worked out apart, it can be made while the layout the warm start
// relaxes is still being solved for (on a 9,100-face part the two took
// 4-5 ms each, one after the other).
struct ArapRestSystem {
    enum class Kind { Ldlt, Multigrid, None };
    SparseMatrix L;
    std::vector<int> diagPos;
    double eps = 0.0;
    Kind kind = Kind::None;
    Ldlt own;
    // The factor in use: `own`, or the kept one's.
    Ldlt* ldlt = &own;
    std::unique_ptr<SlimGalerkinMG> mg;
    // Every vertex's triangle corners in triangle order, (t << 2) | corner.
    std::vector<uint32_t> cornerFrom, corners;
    bool ready = false;

    ArapRestSystem();
    ~ArapRestSystem();
    ArapRestSystem(const ArapRestSystem&) = delete;
    ArapRestSystem& operator=(const ArapRestSystem&) = delete;
};

// Makes `system` for the triangles' rest shape; with `kept`, a factor it
// works out by the plain sparse LDLT is left there. False (and not ready)
// on input the warm start refuses.
bool PrepareArapRestSystem(uint32_t n, const Tris& i0, const Tris& i1, const Tris& i2,
                           const ScaledRestData& rest, ArapRestSystem& system, KeptRestFactor* kept = nullptr);

// With `kept`, a factor it works out by the plain sparse LDLT is left there.
// With `prepared` ready (made for the same triangles and rest shape, with
// the same `kept`), its system is used instead of one made here.
int RunFreeBoundaryArapWarmStart(uint32_t n, const Tris& i0, const Tris& i1, const Tris& i2,
                                 const ScaledRestData& rest, const Edges& boundaryEdges,
                                 Layout& uv, int iterations, KeptRestFactor* kept = nullptr,
                                 ArapRestSystem* prepared = nullptr);

// ---- scaffold ----

struct ScaffoldTri {
    std::array<uint32_t, 3> verts{0, 0, 0};
    std::array<uint32_t, 3> adj{kNone, kNone, kNone};
    std::array<uint8_t, 3> adjEdge{0, 0, 0};
    double restInv00 = 1.0, restInv01 = 0.0, restInv10 = 0.0, restInv11 = 1.0;
    double weight = 1.0;
};

inline uint64_t EdgeKey(uint32_t a, uint32_t b) {
    const uint64_t lo = a < b ? a : b, hi = a < b ? b : a;
    return (lo << 32) | hi;
}

void LinkScaffoldAdjacency(std::vector<ScaffoldTri>& tris,
                           const std::unordered_set<uint64_t>& lockedEdges);
bool LawsonFlipScaffold(std::vector<ScaffoldTri>& tris, const Layout& uv,
                        const std::vector<uint8_t>& protectedMask, double areaScale);

// The scaffold around a clean Tutte layout: combined layout, masks, locked
// edges and triangles (not yet linked).
struct ScaffoldBuild {
    Layout combined;
    std::vector<uint8_t> fixedMask, protectedMask;
    std::unordered_set<uint64_t> lockedEdges;
    std::vector<ScaffoldTri> tris;
};
void BuildScaffold(uint32_t n, const Layout& islandLayout, const TutteBuildInfo& info,
                   double scaledDiagonal, double scaffoldRadiusScale, size_t boundaryEdgeCount,
                   ScaffoldBuild& out);

double ComputeBarrierTriTarget(const Eigen::Vector2d& p0, const Eigen::Vector2d& p1,
                               const Eigen::Vector2d& p2, double m00, double m01, double m10,
                               double m11, double weight, Eigen::Matrix2d& target, double shift);
// The same from the Jacobian's signed SVD, with a positive finite weight and
// a shift of at least 0.
double BarrierTriTargetFromSvd(const vesk_uv::SignedSvd2x2& s, double weight, double shift, Eigen::Matrix2d& target);

// Observations of one barrier loop call, for tests.
struct BarrierTrace {
    std::vector<double> dampingAfterReject;  // damping after each iteration without a step
    int acceptedAtConvergence = 0;           // accepted count when it ended by convergence
    // Each iteration's layout as it starts and the smallest signed singular
    // value it found there (which sets the barrier's shift).
    std::vector<Layout> starts;
    std::vector<double> smallestSingular;
};

// Pulls the step `dir` back about the island triangles that block it (a
// fold within half the step, or a flip bound below 0.6): eight passes that
// select their corners, shorten the strong blockers' from the fourth pass
// on, and smooth the selection and its ring in place. nbrList[nbrFrom[v],
// nbrFrom[v + 1]) holds island corner v's neighbours (sorted, once each),
// `cornerOffsets`/`cornerList` each corner's triangles as (id << 2) | corner
// (ids from T on are not the island's).
// True when the first pass found a blocker.
bool PullBackBlockedSteps(uint32_t vertexCount, const Tris& i0, const Tris& i1, const Tris& i2,
                          const std::vector<uint32_t>& nbrFrom, const std::vector<uint32_t>& nbrList,
                          const std::vector<int>& freeIdx, const std::vector<uint32_t>& cornerOffsets,
                          const std::vector<uint32_t>& cornerList, const Layout& uv, Layout& dir);

int RunBarrierSlimLoop(uint32_t vertexCount, const Tris& i0, const Tris& i1, const Tris& i2,
                       const ScaledRestData& rest, const Edges& boundaryEdges,
                       std::vector<ScaffoldTri>& scaffold, const std::vector<uint8_t>& fixedMask,
                       const std::vector<uint8_t>& protectedMask, Layout& uv, int maxIterations,
                       int blockIterations, double barrierWeight, bool guardBoundary,
                       BarrierTrace* trace = nullptr, KeptRestFactor* kept = nullptr);

// ---- components ----

bool TrySolveMultiComponentUntangle(uint32_t n, const std::vector<Eigen::Vector3d>& positions,
                                    const Tris& i0, const Tris& i1, const Tris& i2,
                                    const Edges& boundaryEdges, Layout& uv,
                                    const UntangleConfig& config, const ScaledRestData& rest);

// The repair rung's decisions: whether the incoming layout is repaired at
// all (no crossing, usable and mostly counter-clockwise area, at most a tenth
// of the triangles bad, no planar start), and whether a repaired layout that
// folds `floatBad` triangles in single precision is still taken.
bool RepairRungEligible(const TriangleAnalysis& a, uint32_t triangles, bool crossing,
                        const UntangleConfig& config);
bool RepairRungToleratesFloatFlips(uint32_t triangles, uint32_t floatBad, int acceptedSteps,
                                   double excessDistortion);

// Observations of one ladder run, for tests of its decisions.
struct LadderTrace {
    bool lscmTried = false;           // the free-boundary LSCM ran
    bool tutteClean = false;          // the Tutte layout was clean and rescaled
    bool tutteHasHoles = false;
    bool arapGood = false;            // the ARAP warm start of the Tutte layout was clean
    bool tutteBarrierRun = false;     // plain barrier relaxation of a hole-free Tutte layout
    bool scaffoldRun = false;
    bool scaffoldStartIsArap = false; // the scaffold was built around the ARAP result
    Layout scaffoldStart;             // the island layout the scaffold was built around
    bool refinementRun = false;       // ARAP and barrier relaxation after the scaffold loop
};

// The ladder itself; the public entry runs it without a trace.
bool RunUntangleLadder(uint32_t n, const std::vector<Eigen::Vector3d>& positions, const Tris& i0,
                       const Tris& i1, const Tris& i2, const std::vector<double>* rest00,
                       const std::vector<double>* rest01, const std::vector<double>* rest10,
                       const std::vector<double>* rest11, const std::vector<double>* restArea,
                       const Edges& boundaryEdges, Layout& uv, const UntangleConfig& config,
                       LadderTrace* trace, Layout* touching = nullptr);

// Clean: no negative or degenerate triangle, usable area, no boundary
// crossing (edges already clean).
bool IsCleanLayout(const Layout& uv, const Tris& i0, const Tris& i1, const Tris& i2,
                   const Edges& boundary);

}  // namespace BijectiveUntangler::detail
