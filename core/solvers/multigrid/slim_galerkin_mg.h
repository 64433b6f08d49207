#pragma once
// Sparse solver for large symmetric positive definite systems given in
// compressed rows: flexible conjugate gradients preconditioned by an
// aggregation multigrid K-cycle.
//
// Matrix convention shared by every operation: n rows; rowPtr (n + 1 int32
// offsets); cols (int32 column of each entry, strictly ascending within a
// row); diagPos (absolute entry index of each row's diagonal, which every row
// holds); vals (double). Rows hold both triangles of the symmetric matrix.
// The finest matrix is never copied: every operation takes the caller's
// arrays again and they must carry the pattern the last Build saw.
//
// One object serves one caller and one thread at a time; parallelism is
// internal to each operation (OpenMP, contiguous row blocks, serial below
// 16384 rows or when the caller's parallel flag is false).

#include <Eigen/Core>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class SlimGalerkinMG {
public:
    using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
    using Ldlt = Eigen::SimplicialLDLT<SparseMatrix, Eigen::Lower, Eigen::AMDOrdering<int>>;

    // Loops over more rows than this run on the OpenMP team (when allowed).
    static constexpr int kSerialThreshold = 16383;
    // Levels at or below this size are not coarsened further.
    static constexpr int kCoarsestMaxRows = 512;
    static constexpr int kMaxLevels = 14;
    // Denominators at or below this are treated as zero.
    static constexpr double kTiny = 1e-300;

    struct Level {
        int32_t n = 0;
        int32_t numAggregates = 0;
        std::vector<int32_t> aggregate_of;     // next-level row of each row, -1 = none
        std::vector<int32_t> aggregate_start;  // numAggregates + 1 offsets into aggregate_rows
        std::vector<int32_t> aggregate_rows;   // members of each aggregate, ascending
        // Per entry of this level's matrix: position of its coarse entry from
        // the start of coarse row aggregate_of[row]; -1 = contributes nothing.
        std::vector<int32_t> galerkinMap;
        // This level's own matrix; empty on level 0 (the caller's arrays).
        std::vector<int32_t> row_ptr, col_idx, diag_pos;
        std::vector<double> values;
        // Coarsest level only: the exact solve.
        SparseMatrix coarsestMatrix;
        std::unique_ptr<Ldlt> ldlt;
        Eigen::VectorXd ldlt_x1, ldlt_x2;
        Eigen::VectorXd ldltPermuted;   // scratch of the permuted solve (first system)
        Eigen::VectorXd ldltPermuted2;  // the second system's, for the two solved side by side
        Eigen::VectorXd ldltDiag;      // D of L D L^T, kept after each factorisation
        bool has_ldlt = false;
        bool ldltDirectCopy = false;
        // K-cycle right-hand sides and results.
        std::vector<double> residual1, residual2, correction1, correction2;
        // Inner Krylov step of the K-cycle (levels 1 and deeper).
        std::vector<double> kc_first1, kc_first2, kc_av1, kc_av2, kc_w1, kc_w2, kc_aw1, kc_aw2;

        Level() = default;
        Level(Level&&) noexcept = default;
        Level& operator=(Level&&) noexcept = default;
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
    };

    // ---- state (a default-constructed object is the valid empty state) ----
    bool built = false;
    int32_t n = 0;
    uint64_t dirichletHash = 0;
    std::vector<Level> levels;
    std::vector<double> delta1, delta2;                 // corrections of systems 1 and 2
    std::vector<double> smooth_copy1, smooth_copy2;     // hybrid smoother copies
    std::vector<double> inv_diag;                       // smoother inverse diagonal
    // The second system's inverse diagonals on the levels below the serial
    // threshold, where a solve's team sweeps the two systems side by side.
    std::vector<double> inv_diag_second;
    std::array<std::vector<double>, 4> dir1, dir2;      // search-direction rings
    std::array<std::vector<double>, 4> adir1, adir2;    // A times each direction
    std::array<double, 4> dir_curv1{}, dir_curv2{};     // (p, A p) per slot
    // Number of entries of the finest pattern the hierarchy was built or last
    // refreshed for; a refresh with another count would index past the
    // Galerkin map, so the reuse protocol rebuilds instead.
    int64_t builtNnz = 0;
    // Fingerprint of the finest row offsets and columns the hierarchy was
    // built or last refreshed for. The Galerkin map stores positions inside
    // coarse rows, so values on another pattern with the same size and entry
    // count would be scattered into the wrong rows (or past their ends).
    uint64_t patternHash = 0;

    SlimGalerkinMG() = default;
    ~SlimGalerkinMG() = default;
    SlimGalerkinMG(const SlimGalerkinMG&) = delete;
    SlimGalerkinMG& operator=(const SlimGalerkinMG&) = delete;
    SlimGalerkinMG(SlimGalerkinMG&&) noexcept = default;
    SlimGalerkinMG& operator=(SlimGalerkinMG&&) noexcept = default;

    // ---- hierarchy ----
    // Builds the whole hierarchy for this matrix; n <= 0 resets the object.
    void Build(int32_t n, const int32_t* rowPtr, const int32_t* cols, const int32_t* diagPos,
               const double* vals, bool parallel);
    // Fingerprint of the set of Dirichlet rows (order independent).
    static uint64_t ComputeDirichletMaskHash(int32_t n, const int32_t* rowPtr, const int32_t* cols,
                                             const int32_t* diagPos, const double* vals);
    // Fingerprint of a pattern (row offsets and columns; order dependent,
    // independent of the thread count).
    static uint64_t ComputePatternHash(int32_t n, const int32_t* rowPtr, const int32_t* cols);
    // New values on the built pattern. Does nothing when not built. A pattern
    // other than the built one (another entry count or other columns) takes
    // the pattern refresh below instead, so the coarse operators are never
    // accumulated through a map made for other rows.
    void UpdateValues(const int32_t* rowPtr, const int32_t* cols, const double* vals, bool parallel);
    // New values in the finest rows listed (ascending) alone, on the built
    // pattern: the caller knows no other row changed since the last build or
    // update. Only the coarse rows over them are summed again, each as
    // UpdateValues sums it, so the hierarchy comes out with the bits
    // UpdateValues gives it. Does nothing when not built.
    void UpdateValuesOfRows(const int32_t* rowPtr, const int32_t* cols, const double* vals,
                            std::vector<int32_t> rows, bool parallel);
    // New finest pattern and values on the same n and aggregation. Does
    // nothing when not built.
    void UpdateValuesWithPatternRefresh(const int32_t* rowPtr, const int32_t* cols,
                                        const double* vals, bool parallel);
    // Reuse protocol for a sequence of systems: rebuilds when asked, when not
    // built, when n, the entry count, the pattern or the Dirichlet rows
    // changed; otherwise refreshes values. Returns true when it rebuilt.
    bool BuildOrUpdateValues(int32_t n, const int32_t* rowPtr, const int32_t* cols,
                             const int32_t* diagPos, const double* vals, bool parallel,
                             bool forceRebuild = false);

    // ---- one coarsening step ----
    // False where the level is not coarsened (too few rows would go); with
    // movesSpan it reports its parts into the calling thread's span and
    // also gives up (false) once the job is cancelled.
    static bool BuildDoublePairwiseLevel(Level& fine, const int32_t* rowPtr, const int32_t* cols,
                                         const int32_t* diagPos, const double* vals,
                                         bool firstLevel, Level& coarse, bool parallel,
                                         bool movesSpan = false);
    static void AccumulateGalerkinValues(const Level& fine, const int32_t* fineRowPtr,
                                         const double* fineVals, Level& coarse, bool parallel);
    // The coarse rows listed (ascending) alone, each by the sum the whole
    // accumulation gives it.
    static void AccumulateGalerkinRows(const Level& fine, const int32_t* fineRowPtr, const double* fineVals,
                                       Level& coarse, const std::vector<int32_t>& rows);

    // ---- coarsest level ----
    // The coarsest level's matrix and its ordering, then (with factorise)
    // its factorisation.
    void PrepareCoarsestLDLT(const int32_t* rowPtr, const int32_t* cols, const double* vals,
                             bool factorise = true);
    void FactorizeCoarsestLDLT(const int32_t* rowPtr, const int32_t* cols, const double* vals);

    // ---- smoothers ----
    static void SerialSGS1(int32_t n, const int32_t* rowPtr, const int32_t* cols,
                           const int32_t* diagPos, const double* vals, const double* b, double* x,
                           double* invDiag, bool zeroStart);
    // copyMade: the caller has already put the step's start x into the
    // smoother copies (smooth_copy1/2) for every row, as the prolongation
    // does where SmoothTakesCopy holds; the smoother then skips its own copy
    // and reads x only from it (x itself may hold anything: every row of it
    // is written before it is read).
    void SmoothHybridSGS1(const Level& level, const int32_t* rowPtr, const int32_t* cols,
                          const int32_t* diagPos, const double* vals, const double* b, double* x,
                          bool zeroStart, bool parallel, bool copyMade = false);
    // The same steps on nv = 1 or 2 vectors given by pointer arrays (copy:
    // each vector's smoother copy); each vector gets the bits it gets alone.
    // Where the step is the serial one the copy is its scratch (a step from
    // a given start keeps its forward sweep's partial sums there).
    static void SerialSGSN(int nv, int32_t n, const int32_t* rowPtr, const int32_t* cols,
                           const int32_t* diagPos, const double* vals, const double* const* b,
                           double* const* x, double* invDiag, bool zeroStart);
    static void SmoothHybridN(int nv, int32_t n, const int32_t* rowPtr, const int32_t* cols,
                              const int32_t* diagPos, const double* vals, const double* const* b,
                              double* const* x, double* const* copy, double* invDiag, bool zeroStart,
                              bool parallel, bool copyMade);
    // The zero-start step of SmoothHybridN with parallel set, which also
    // writes into residual b - A x of each row whose entries all lie in its
    // own hybrid block (mg_hybrid_rows.h); above the serial threshold as
    // each block's sweep ends, its rows still in the cache. The other rows'
    // residuals are left to the caller, once every block is swept.
    static void SmoothFromZeroWithResidual(int nv, int32_t n, const int32_t* rowPtr, const int32_t* cols,
                                           const int32_t* diagPos, const double* vals, const double* const* b,
                                           double* const* x, double* const* copy, double* invDiag,
                                           double* const* residual);
    // True where a smoothing step that does not start from zero sweeps the
    // hybrid blocks and so reads a copy of x from before the step.
    static bool SmoothTakesCopy(int32_t n, bool parallel) { return parallel && n > kSerialThreshold; }

    // ---- vector kernels ----
    static void MatVec1(int32_t n, const int32_t* rowPtr, const int32_t* cols, const double* vals,
                        const double* x, double* y, bool parallel);
    static void ComputeInitialResidual1(int32_t n, const int32_t* rowPtr, const int32_t* cols,
                                        const double* vals, const double* b, const double* x,
                                        double* r, bool parallel);
    static void ComputeInitialResidual2(int32_t n, const int32_t* rowPtr, const int32_t* cols,
                                        const double* vals, const double* b1, const double* b2,
                                        const double* x1, const double* x2, double* r1, double* r2,
                                        bool parallel);
    static double Dot1(int32_t n, const double* a, const double* b, bool parallel);
    static double Norm2(int32_t n, const double* x, bool parallel);
    static void Dot2(int32_t n, const double* a, const double* b, const double* c, const double* d,
                     double& ab, double& cd, bool parallel);
    static void DualDot1(int32_t n, const double* a, const double* b, const double* c, double& ab,
                         double& ac, bool parallel);
    static void MatVecAndDualDot2(int32_t n, const int32_t* rowPtr, const int32_t* cols,
                                  const double* vals, const double* p1, const double* p2,
                                  const double* r1, const double* r2, double* q1, double* q2,
                                  double& pq1, double& pr1, double& pq2, double& pr2,
                                  bool parallel);
    static void MatVecCopyAndDualDot2(int32_t n, const int32_t* rowPtr, const int32_t* cols,
                                      const double* vals, const double* x1, const double* x2,
                                      const double* r1, const double* r2, double* c1, double* c2,
                                      double* w1, double* w2, double& xw1, double& xr1,
                                      double& xw2, double& xr2, bool parallel);

    // ---- K-cycle ----
    // On the levels below the serial threshold the two systems of KCycle2
    // share no decision, so a solve's team runs them side by side (one
    // thread each); each system gets the bits KCycle1 gives it alone.
    void KCycle1(uint64_t level, const int32_t* rowPtr, const int32_t* cols, const int32_t* diagPos,
                 const double* vals, bool parallel);
    void KCycle2(uint64_t level, const int32_t* rowPtr, const int32_t* cols, const int32_t* diagPos,
                 const double* vals, bool parallel);
    // True when level l (not the coarsest) accelerates its coarse-grid
    // correction by inner Krylov steps on level l + 1.
    static bool LevelTakesKrylovStep(size_t level, size_t numLevels) {
        return level + 2 < numLevels && (level % 2) == 0;
    }

    // ---- solves ----
    // Result: -1 not built; 0 no step (converged at the start, maxIter <= 0,
    // or an immediate breakdown); 1 after the one-level direct solve;
    // otherwise the number of steps. A system stops once its residual is
    // below tol times its start residual, or below rhsTol times |b|: a
    // warm start that is already nearly right (the outer iterations of a
    // converging solve) is not refined a further tol down to its rounding.
    int SolveFCG1(const int32_t* rowPtr, const int32_t* cols, const int32_t* diagPos,
                  const double* vals, const double* b, double* x, int maxIter, double tol,
                  bool parallel, double* outResidual, double rhsTol = 0.0);
    int SolveFCG2(const int32_t* rowPtr, const int32_t* cols, const int32_t* diagPos,
                  const double* vals, const double* b1, const double* b2, double* x1, double* x2,
                  int maxIter, double tol, bool parallel, double* outResidual, double rhsTol = 0.0);
    // Correction solve A d = rhs to an absolute tolerance on the running
    // residual; rhs is copied into level 0's residual1 unless it is that buffer.
    int SolveFCG1Delta(const int32_t* rowPtr, const int32_t* cols, const int32_t* diagPos,
                       const double* vals, const double* rhs, double* x, int maxIter, double tol,
                       bool parallel, double* outResidual, bool zeroStart);

    // Bytes held by the hierarchy and the work vectors (capacity).
    size_t MemoryBytes() const;

    // The solves' steps move the calling thread's work span (step k of at
    // most maxIter stands at k / maxIter): for a caller that opened a span
    // for the solve alone. Off, the solves only poll the cancel.
    bool stepsMoveSpan = false;
    // The hierarchy's build moves the calling thread's span through its
    // parts (the hashes, each level's coarsening by its rows, the coarsest
    // factorisation, the work vectors) and looks for the job's cancel
    // between them; a cancelled build leaves the object empty, so the solve
    // after it returns -1 at once. For a caller that opened a span for the
    // build: on two million rows it runs over a second on a busy machine.
    // Off, the build neither reports nor stops. Reports never change the
    // hierarchy.
    bool buildMovesSpan = false;
    // A solve ends where it has stalled near its goal: kStallSpan steps
    // that left more than kStallGain of the residual, within kStallReach
    // times the threshold. For a caller whose next move is a
    // line search along what the solve gave (the steps of such a plateau
    // buy a digit the search does not use); off, a solve runs to its
    // tolerance or its step cap. The reach is two decades: an early solve
    // of the relax on a 4M-triangle mesh sat on a plateau some 30 times its
    // goal up to the 32-step cap, and ending such solves there (a fresh
    // hierarchy next) left a better layout (p99 E_SD 18.5 -> 16.1).
    bool stopOnStall = false;
    static constexpr double kStallGain = 0.7;
    static constexpr double kStallReach = 100.0;
    static constexpr int kStallSpan = 4;

private:
    // The poll before a solve's next step (`done` taken of at most maxIter):
    // true when the job was cancelled.
    bool StopBeforeStep(int done, int maxIter) const;

    // The pattern's and the Dirichlet rows' fingerprints of one matrix in
    // one pass over it: the same two values as ComputePatternHash and
    // ComputeDirichletMaskHash.
    static void ComputeReuseHashes(int32_t n, const int32_t* rowPtr, const int32_t* cols, const int32_t* diagPos,
                                   const double* vals, uint64_t& pattern, uint64_t& dirichlet);
    // UpdateValues past its pattern check: the values of every coarse level
    // again through the stored maps, then the coarsest factorisation.
    void AccumulateAllLevels(const int32_t* rowPtr, const int32_t* cols, const double* vals, bool parallel);
    // Level 0..L-2: position of each fine entry's coarse entry (-1 = none).
    static void FillGalerkinMap(Level& fine, const int32_t* rowPtr, const int32_t* cols,
                                const Level& coarse, bool parallel);
    // Coarsest solve of one or two right-hand sides into the level's
    // ldlt_x1 / ldlt_x2; false when the factorisation is not usable or a
    // result entry is not finite.
    bool SolveCoarsestDirect(Level& level, const double* b1, const double* b2);
    // One right-hand side of it into out with its own scratch.
    static bool SolveCoarsestOne(Level& level, const double* b, Eigen::VectorXd& out,
                                 Eigen::VectorXd& scratch);
    // The K-cycle on the systems sys (0 = residual1/correction1..., 1 = the
    // second set), NV of them, with invDiag the smoothers' inverse
    // diagonals; CycleOn runs level `level`, KrylovOn the accelerated
    // correction on coarse level `level` for its fine level's res0.
    template <int NV>
    void CycleOn(uint64_t level, const std::array<int, NV>& sys, double* invDiag, const int32_t* rowPtr,
                 const int32_t* cols, const int32_t* diagPos, const double* vals, bool parallel);
    template <int NV>
    void KrylovOn(uint64_t level, const std::array<int, NV>& sys, double* invDiag, const double* res0,
                  const int32_t* rowPtr, const int32_t* cols, const int32_t* diagPos, const double* vals,
                  bool parallel);
    void ReleaseWork();
};
