// Hierarchy build, value refresh and the coarsest-level factorisation of the
// multigrid solver.

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/solvers/multigrid/mg_parallel.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"

#include <algorithm>
#include <cstring>

using namespace slim_mg_detail;

namespace {

template <typename V>
size_t Cap(const V& v) {
    return v.capacity() * sizeof(typename V::value_type);
}

uint64_t Mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Row i's share of the Dirichlet fingerprint: 0 for a row that is not one.
inline uint64_t DirichletRowTerm(int64_t i, const int32_t* rowPtr, const int32_t* cols, const int32_t* diagPos,
                                 const double* vals) {
    const double d = vals[diagPos[i]];
    double s = 0.0, m = 0.0;
    for (int32_t k = rowPtr[i]; k < rowPtr[i + 1]; ++k) {
        const double v = vals[k];
        s += v;
        if (cols[k] != i && v < 0.0) m += -v;
    }
    const bool dirichlet = d <= 0.0 || s > 1e6 * std::max({d - s, 0.0, m});
    return dirichlet ? Mix(uint64_t(i) + 1) : 0;
}

// Row i's share of the pattern fingerprint: its end and every (entry,
// column) pair mixed with its position.
inline uint64_t PatternRowTerm(int64_t i, const int32_t* rowPtr, const int32_t* cols) {
    uint64_t local = Mix((uint64_t(i) << 32) ^ uint64_t(uint32_t(rowPtr[i + 1])) ^ 0x8000000000000000ull);
    for (int32_t k = rowPtr[i]; k < rowPtr[i + 1]; ++k) local ^= Mix((uint64_t(uint32_t(k)) << 32) ^ uint64_t(uint32_t(cols[k])));
    return local;
}

uint64_t DirichletSeed(int32_t n) { return uint64_t(int64_t(n)) ^ 0x9e3779b97f4a7c15ull; }
uint64_t PatternSeed(int32_t n) { return Mix(uint64_t(int64_t(n)) ^ 0x51ed27a9c3f1e8b5ull); }

}  // namespace

void SlimGalerkinMG::ReleaseWork() {
    for (auto* v : {&delta1, &delta2, &smooth_copy1, &smooth_copy2, &inv_diag, &inv_diag_second})
        std::vector<double>().swap(*v);
    for (int s = 0; s < 4; ++s) {
        std::vector<double>().swap(dir1[s]);
        std::vector<double>().swap(dir2[s]);
        std::vector<double>().swap(adir1[s]);
        std::vector<double>().swap(adir2[s]);
    }
    dir_curv1.fill(0.0);
    dir_curv2.fill(0.0);
}

void SlimGalerkinMG::Build(int32_t nIn, const int32_t* rowPtr, const int32_t* cols,
                           const int32_t* diagPos, const double* vals, bool parallel) {
    // Shares of the span, about the parts' times in the first build of a
    // whole-selection relax of four million triangles (1.9M rows, 2.2 s on a
    // busy machine): the hashes, the levels (by their rows: each coarser one
    // about a quarter of the one above), the coarsest ordering and
    // factorisation, the work vectors.
    constexpr double kHashed = 0.03, kCoarsened = 0.45, kFactorised = 0.7;
    auto going = [&](double done) { return !buildMovesSpan || vesk_uv::compute::ReportWorkDone(done); };
    auto cancelled = [&] { return buildMovesSpan && vesk_uv::compute::ComputeCancelRequested(); };
    if (nIn <= 0) {
        built = false;
        n = 0;
        dirichletHash = 0;
        builtNnz = 0;
        patternHash = 0;
        std::vector<Level>().swap(levels);
        ReleaseWork();
        return;
    }
    built = false;
    levels.clear();
    if (levels.capacity() < 8) levels.reserve(8);

    n = nIn;
    builtNnz = rowPtr[n];
    ComputeReuseHashes(n, rowPtr, cols, diagPos, vals, patternHash, dirichletHash);

    levels.emplace_back();
    levels[0].n = n;
    // A cancelled build lets everything go: a hierarchy cut short would
    // take a huge level for its coarsest and factorise it.
    auto stop = [&] { Build(0, rowPtr, cols, diagPos, vals, parallel); };
    if (!going(kHashed)) return stop();

    if (n > kCoarsestMaxRows) {
        const double rowsAll = double(n) * 4.0 / 3.0;
        double rowsDone = 0.0;
        const int32_t* cRowPtr = rowPtr;
        const int32_t* cCols = cols;
        const int32_t* cDiag = diagPos;
        const double* cVals = vals;
        for (size_t i = 0;; ++i) {
            Level coarse;
            bool coarsened = false;
            {
                auto at = [&](double rows) { return kHashed + (kCoarsened - kHashed) * std::min(rows / rowsAll, 1.0); };
                const double rows = double(levels[i].n);
                const vesk_uv::compute::ScopedWorkSpan level(at(rowsDone), at(rowsDone + rows));
                rowsDone += rows;
                coarsened = BuildDoublePairwiseLevel(levels[i], cRowPtr, cCols, cDiag, cVals, i == 0, coarse,
                                                     parallel, buildMovesSpan);
            }
            if (cancelled()) return stop();
            if (!coarsened) break;
            levels.push_back(std::move(coarse));
            const Level& added = levels.back();
            if (levels.size() >= size_t(kMaxLevels) || added.n <= kCoarsestMaxRows) break;
            cRowPtr = added.row_ptr.data();
            cCols = added.col_idx.data();
            cDiag = added.diag_pos.data();
            cVals = added.values.data();
        }
    }

    if (!going(kCoarsened)) return stop();
    // Where the levels stop coarsening early the coarsest can hold a hundred
    // thousand rows and more (175k of the 1.9M above): its ordering and its
    // factorisation then take tenths of a second each.
    PrepareCoarsestLDLT(rowPtr, cols, vals, false);
    if (!going((kCoarsened + kFactorised) / 2.0)) return stop();
    FactorizeCoarsestLDLT(rowPtr, cols, vals);
    if (!going(kFactorised)) return stop();

    // Some thirty vectors of the finest rows and a dozen a coarse level,
    // most of them fresh on the first build: cleared page by page on one
    // thread they cost more than the whole coarsening (0.47 of 0.63 s on a
    // grid of two million rows), so where the rows would take the team and
    // no lane's team runs on this thread, its threads clear the fresh pages
    // first, then write the zeros a vector a thread (no vector grows there).
    struct Fresh {
        std::vector<double>* v;
        size_t rows;
    };
    std::vector<Fresh> fresh;
    fresh.reserve(16 * levels.size() + 24);
    for (size_t l = 0; l < levels.size(); ++l) {
        Level& L = levels[l];
        const size_t ln = size_t(L.n);
        for (auto* v : {&L.residual1, &L.residual2, &L.correction1, &L.correction2}) fresh.push_back({v, ln});
        if (l > 0) {
            for (auto* v : {&L.kc_first1, &L.kc_first2, &L.kc_av1, &L.kc_av2, &L.kc_w1, &L.kc_w2,
                            &L.kc_aw1, &L.kc_aw2})
                fresh.push_back({v, ln});
        }
    }
    for (auto* v : {&delta1, &delta2, &smooth_copy1, &smooth_copy2, &inv_diag}) fresh.push_back({v, size_t(n)});
    fresh.push_back({&inv_diag_second, size_t(std::min(n, kSerialThreshold))});
    for (int s = 0; s < 4; ++s)
        for (auto* v : {&dir1[s], &dir2[s], &adir1[s], &adir2[s]}) fresh.push_back({v, size_t(n)});
    const bool team = UseTeam(n, parallel) && OwnForkFree(parallel);
    for (const Fresh& f : fresh)
        plyra::platform::ReserveFreshLarge(*f.v, f.rows,
                                           plyra::platform::TouchByTeamIf(team && UseTeam(int64_t(f.rows), true)),
                                           plyra::platform::kCopyTouchMinBytes);
    if (!going((kFactorised + 1.0) / 2.0)) return stop();
    const int64_t count = int64_t(fresh.size());
#pragma omp parallel for schedule(dynamic, 1) if (team)
    for (int64_t k = 0; k < count; ++k) fresh[size_t(k)].v->assign(fresh[size_t(k)].rows, 0.0);
    dir_curv1.fill(0.0);
    dir_curv2.fill(0.0);
    if (!going(1.0)) return stop();
    built = true;
}

uint64_t SlimGalerkinMG::ComputeDirichletMaskHash(int32_t n, const int32_t* rowPtr,
                                                  const int32_t* cols, const int32_t* diagPos,
                                                  const double* vals) {
    uint64_t h = DirichletSeed(n);
    if (n <= 0) return h;
    Region(n > kSerialThreshold, [&] {
        const Range rg = ThisThreadBlock(n);
        uint64_t local = 0;
        for (int64_t i = rg.begin; i < rg.end; ++i) local ^= DirichletRowTerm(i, rowPtr, cols, diagPos, vals);
#pragma omp atomic
        h ^= local;
    });
    return h;
}

uint64_t SlimGalerkinMG::ComputePatternHash(int32_t n, const int32_t* rowPtr,
                                            const int32_t* cols) {
    // Every row end and every (entry, column) pair is mixed with its position
    // and combined by xor, so the blocks of the threads may be merged in any
    // order while a column moved to another row or entry still changes it.
    uint64_t h = PatternSeed(n);
    if (n <= 0) return h;
    Region(n > kSerialThreshold, [&] {
        const Range rg = ThisThreadBlock(n);
        uint64_t local = 0;
        for (int64_t i = rg.begin; i < rg.end; ++i) local ^= PatternRowTerm(i, rowPtr, cols);
#pragma omp atomic
        h ^= local;
    });
    return h;
}

void SlimGalerkinMG::ComputeReuseHashes(int32_t n, const int32_t* rowPtr, const int32_t* cols,
                                        const int32_t* diagPos, const double* vals, uint64_t& pattern,
                                        uint64_t& dirichlet) {
    // Each row's terms as the two fingerprints take them, while the row is
    // in the cache once: a system of a sequence paid three passes over its
    // matrix before its refresh (both fingerprints, then the pattern's again).
    uint64_t hp = PatternSeed(n), hd = DirichletSeed(n);
    if (n > 0) {
        Region(n > kSerialThreshold, [&] {
            const Range rg = ThisThreadBlock(n);
            uint64_t lp = 0, ld = 0;
            for (int64_t i = rg.begin; i < rg.end; ++i) {
                lp ^= PatternRowTerm(i, rowPtr, cols);
                ld ^= DirichletRowTerm(i, rowPtr, cols, diagPos, vals);
            }
#pragma omp atomic
            hp ^= lp;
#pragma omp atomic
            hd ^= ld;
        });
    }
    pattern = hp;
    dirichlet = hd;
}

void SlimGalerkinMG::UpdateValues(const int32_t* rowPtr, const int32_t* cols, const double* vals,
                                  bool parallel) {
    if (!built || levels.empty()) return;
    // Another pattern cannot go through the stored Galerkin map: its
    // positions belong to other rows. Map it again on the same aggregation.
    bool samePattern = int64_t(rowPtr[levels[0].n]) == builtNnz;
    if (samePattern) OnLedTeam([&] { samePattern = ComputePatternHash(levels[0].n, rowPtr, cols) == patternHash; });
    if (!samePattern) {
        UpdateValuesWithPatternRefresh(rowPtr, cols, vals, parallel);
        return;
    }
    AccumulateAllLevels(rowPtr, cols, vals, parallel);
}

void SlimGalerkinMG::UpdateValuesOfRows(const int32_t* rowPtr, const int32_t* cols, const double* vals,
                                        std::vector<int32_t> rows, bool parallel) {
    if (!built || levels.empty()) return;
    for (size_t i = 0; i + 1 < levels.size(); ++i)
        if (levels[i].aggregate_of.size() != size_t(levels[i].n)) {
            AccumulateAllLevels(rowPtr, cols, vals, parallel);
            return;
        }
    std::vector<int32_t> coarseRows;
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
        const Level& fine = levels[i];
        // A changed row changes the coarse row of its aggregate alone.
        coarseRows.clear();
        for (int32_t r : rows)
            if (r >= 0 && r < fine.n && fine.aggregate_of[size_t(r)] >= 0)
                coarseRows.push_back(fine.aggregate_of[size_t(r)]);
        std::sort(coarseRows.begin(), coarseRows.end());
        coarseRows.erase(std::unique(coarseRows.begin(), coarseRows.end()), coarseRows.end());
        const int32_t* rp = i == 0 ? rowPtr : fine.row_ptr.data();
        const double* v = i == 0 ? vals : fine.values.data();
        AccumulateGalerkinRows(fine, rp, v, levels[i + 1], coarseRows);
        rows.swap(coarseRows);
    }
    FactorizeCoarsestLDLT(rowPtr, cols, vals);
}

void SlimGalerkinMG::AccumulateAllLevels(const int32_t* rowPtr, const int32_t* cols, const double* vals,
                                         bool parallel) {
    OnLedTeam([&] {
        for (size_t i = 0; i + 1 < levels.size(); ++i) {
            const int32_t* rp = i == 0 ? rowPtr : levels[i].row_ptr.data();
            const double* v = i == 0 ? vals : levels[i].values.data();
            AccumulateGalerkinValues(levels[i], rp, v, levels[i + 1], parallel);
        }
    });
    FactorizeCoarsestLDLT(rowPtr, cols, vals);
}

void SlimGalerkinMG::UpdateValuesWithPatternRefresh(const int32_t* rowPtr, const int32_t* cols,
                                                    const double* vals, bool parallel) {
    // An unbuilt object has no levels to refresh.
    if (!built || levels.empty()) return;
    builtNnz = rowPtr[levels[0].n];
    patternHash = ComputePatternHash(levels[0].n, rowPtr, cols);
    if (levels.size() == 1) {
        PrepareCoarsestLDLT(rowPtr, cols, vals);
        return;
    }
    FillGalerkinMap(levels[0], rowPtr, cols, levels[1], parallel);
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
        const int32_t* rp = i == 0 ? rowPtr : levels[i].row_ptr.data();
        const double* v = i == 0 ? vals : levels[i].values.data();
        AccumulateGalerkinValues(levels[i], rp, v, levels[i + 1], parallel);
    }
    FactorizeCoarsestLDLT(rowPtr, cols, vals);
}

bool SlimGalerkinMG::BuildOrUpdateValues(int32_t nIn, const int32_t* rowPtr, const int32_t* cols,
                                         const int32_t* diagPos, const double* vals,
                                         bool parallel, bool forceRebuild) {
    bool rebuild = forceRebuild || !built || n != nIn || levels.empty();
    // A changed entry count means a changed pattern: the stored aggregation
    // maps cannot serve it.
    if (!rebuild && nIn > 0 && int64_t(rowPtr[nIn]) != builtNnz) rebuild = true;
    if (!rebuild) {
        uint64_t pattern = 0, dirichlet = 0;
        OnLedTeam([&] { ComputeReuseHashes(nIn, rowPtr, cols, diagPos, vals, pattern, dirichlet); });
        rebuild = pattern != patternHash || dirichlet != dirichletHash;
    }
    if (rebuild) {
        Build(nIn, rowPtr, cols, diagPos, vals, parallel);
        return true;
    }
    // Built, with this n, entry count and pattern: what UpdateValues would
    // check again.
    AccumulateAllLevels(rowPtr, cols, vals, parallel);
    return false;
}

void SlimGalerkinMG::PrepareCoarsestLDLT(const int32_t* rowPtrArg, const int32_t* colsArg,
                                         const double* valsArg, bool factorise) {
    if (levels.empty()) return;
    Level& L = levels.back();
    const int32_t ln = L.n;
    if (ln <= 0) return;
    const bool oneLevel = levels.size() == 1;
    const int32_t* rowPtr = oneLevel ? rowPtrArg : L.row_ptr.data();
    const int32_t* cols = oneLevel ? colsArg : L.col_idx.data();
    const double* vals = oneLevel ? valsArg : L.values.data();
    const int32_t nnz = rowPtr[ln];

    bool ascending = true;
    for (int32_t i = 0; i < ln && ascending; ++i)
        for (int32_t k = rowPtr[i] + 1; k < rowPtr[i + 1]; ++k)
            if (!(cols[k - 1] < cols[k])) {
                ascending = false;
                break;
            }
    if (ascending) {
        L.coarsestMatrix = Eigen::Map<const SparseMatrix>(ln, ln, nnz, rowPtr, cols, vals);
        L.ldltDirectCopy = true;
    } else {
        L.coarsestMatrix.resize(ln, ln);
        std::vector<Eigen::Triplet<double, int>> triplets;
        triplets.reserve(size_t(nnz));
        for (int32_t i = 0; i < ln; ++i)
            for (int32_t k = rowPtr[i]; k < rowPtr[i + 1]; ++k) triplets.emplace_back(cols[k], i, vals[k]);
        L.coarsestMatrix.setFromTriplets(triplets.begin(), triplets.end());
        L.coarsestMatrix.makeCompressed();
        bool same = L.coarsestMatrix.nonZeros() == nnz;
        for (int32_t j = 0; same && j <= ln; ++j) same = L.coarsestMatrix.outerIndexPtr()[j] == rowPtr[j];
        for (int32_t k = 0; same && k < nnz; ++k) same = L.coarsestMatrix.innerIndexPtr()[k] == cols[k];
        L.ldltDirectCopy = same;
    }
    L.ldlt_x1.resize(ln);
    L.ldlt_x2.resize(ln);
    L.ldltPermuted.resize(ln);
    L.ldltPermuted2.resize(ln);
    L.ldlt = std::make_unique<Ldlt>();
    L.ldlt->analyzePattern(L.coarsestMatrix);
    if (factorise) FactorizeCoarsestLDLT(rowPtrArg, colsArg, valsArg);
}

void SlimGalerkinMG::FactorizeCoarsestLDLT(const int32_t* rowPtrArg, const int32_t* colsArg,
                                           const double* valsArg) {
    if (levels.empty()) return;
    Level& L = levels.back();
    const int32_t ln = L.n;
    if (!L.ldlt || ln <= 0) return;
    const bool oneLevel = levels.size() == 1;
    const int32_t* rowPtr = oneLevel ? rowPtrArg : L.row_ptr.data();
    const int32_t* cols = oneLevel ? colsArg : L.col_idx.data();
    const double* vals = oneLevel ? valsArg : L.values.data();

    SparseMatrix& M = L.coarsestMatrix;
    double* mv = M.valuePtr();
    // A block copy is only sound for the entry count the matrix was made for.
    if (L.ldltDirectCopy && int64_t(rowPtr[ln]) == int64_t(M.nonZeros())) {
        std::memcpy(mv, vals, sizeof(double) * size_t(rowPtr[ln]));
    } else {
        const int* outer = M.outerIndexPtr();
        const int* inner = M.innerIndexPtr();
        for (int32_t j = 0; j < ln; ++j) {
            int32_t cur = rowPtr[j];
            const int32_t end = rowPtr[j + 1];
            for (int p = outer[j]; p < outer[j + 1]; ++p) {
                const int c = inner[p];
                while (cur < end && cols[cur] < c) ++cur;
                mv[p] = (cur < end && cols[cur] == c) ? vals[cur] : 0.0;
            }
        }
    }
    L.ldlt->factorize(M);
    L.has_ldlt = L.ldlt->info() == Eigen::Success;
    if (L.has_ldlt) L.ldltDiag = L.ldlt->vectorD();
}

bool SlimGalerkinMG::SolveCoarsestOne(Level& L, const double* b, Eigen::VectorXd& out,
                                      Eigen::VectorXd& y) {
    if (!L.has_ldlt || !L.ldlt || L.ldlt->info() != Eigen::Success) return false;
    const Ldlt& f = *L.ldlt;
    const int32_t ln = L.n;
    const auto& P = f.permutationP().indices();
    const auto& Pinv = f.permutationPinv().indices();
    const bool permuted = f.permutationP().size() > 0;
    const Eigen::VectorXd& D = L.ldltDiag;
    if (D.size() != ln || y.size() != ln || out.size() != ln) return false;
    // The steps of the factorisation's own solve, on buffers sized once.
    if (permuted) {
        for (int32_t i = 0; i < ln; ++i) y[P[i]] = b[i];
    } else {
        for (int32_t i = 0; i < ln; ++i) y[i] = b[i];
    }
    f.matrixL().solveInPlace(y);
    for (int32_t i = 0; i < ln; ++i) y[i] = y[i] / D[i];
    f.matrixU().solveInPlace(y);
    if (permuted) {
        for (int32_t i = 0; i < ln; ++i) out[Pinv[i]] = y[i];
    } else {
        for (int32_t i = 0; i < ln; ++i) out[i] = y[i];
    }
    bool finite = true;
    for (int32_t i = 0; i < ln; ++i) finite = finite && IsFinite(out[i]);
    return finite;
}

bool SlimGalerkinMG::SolveCoarsestDirect(Level& L, const double* b1, const double* b2) {
    bool finite = SolveCoarsestOne(L, b1, L.ldlt_x1, L.ldltPermuted);
    if (b2 != nullptr) finite = SolveCoarsestOne(L, b2, L.ldlt_x2, L.ldltPermuted2) && finite;
    return finite;
}

size_t SlimGalerkinMG::MemoryBytes() const {
    size_t bytes = levels.capacity() * sizeof(Level);
    for (const Level& L : levels) {
        bytes += Cap(L.aggregate_of) + Cap(L.aggregate_start) + Cap(L.aggregate_rows) +
                 Cap(L.galerkinMap) + Cap(L.row_ptr) + Cap(L.col_idx) + Cap(L.diag_pos) +
                 Cap(L.values);
        for (const auto* v : {&L.residual1, &L.residual2, &L.correction1, &L.correction2,
                              &L.kc_first1, &L.kc_first2, &L.kc_av1, &L.kc_av2, &L.kc_w1, &L.kc_w2,
                              &L.kc_aw1, &L.kc_aw2})
            bytes += Cap(*v);
        bytes += size_t(L.coarsestMatrix.nonZeros()) * (sizeof(double) + sizeof(int)) +
                 size_t(L.coarsestMatrix.outerSize() + 1) * sizeof(int);
        if (L.ldlt) {
            const auto lm = L.ldlt->matrixL().nestedExpression();
            bytes += size_t(lm.nonZeros()) * (sizeof(double) + sizeof(int)) + size_t(L.n) * 4 * sizeof(double);
        }
        bytes += size_t(L.ldlt_x1.size() + L.ldlt_x2.size() + L.ldltPermuted.size() + L.ldltPermuted2.size() +
                                L.ldltDiag.size()) * sizeof(double);
    }
    for (const auto* v : {&delta1, &delta2, &smooth_copy1, &smooth_copy2, &inv_diag, &inv_diag_second})
        bytes += Cap(*v);
    for (int s = 0; s < 4; ++s) bytes += Cap(dir1[s]) + Cap(dir2[s]) + Cap(adir1[s]) + Cap(adir2[s]);
    return bytes;
}
