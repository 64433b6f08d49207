// Two right-hand sides, one symmetric positive definite matrix: a cached LDLT
// for small systems, the multigrid solver for large ones, Jacobi conjugate
// gradients for whatever is left. Caches belong to the caller so that a loop
// over one pattern pays only for the numbers.

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/compute/compute_cancel.h"
#include "core/solvers/elimination_row_patterns.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"
#include "core/solvers/untangle/untangle_internal.h"

namespace BijectiveUntangler::detail {

namespace {

constexpr int kDirectMaxRows = 12288;
constexpr int kMultigridMinRows = 512;
constexpr int kParallelRows = 4096;
// Factors of this many rows and up go by subtrees on a led team, in this
// many chunks (below it a factorization takes well under a millisecond).
constexpr int kSubtreeFactorRows = 2048;
constexpr int kSubtreeFactorChunks = 16;

bool AllFinite(const Vector& x) {
    for (Eigen::Index i = 0; i < x.size(); ++i)
        if (!IsFinite(x[i])) return false;
    return true;
}

bool HierarchyUsable(const SlimGalerkinMG& mg, int n) {
    return mg.built && mg.n == n && !mg.levels.empty();
}

// Diagonal entry index of every row (columns and rows coincide: symmetric,
// both triangles stored). False when a row has none.
bool FindDiagonal(const SparseMatrix& A, std::vector<int>& diag) {
    const int n = int(A.outerSize());
    diag.assign(size_t(n), -1);
    const int* outer = A.outerIndexPtr();
    const int* inner = A.innerIndexPtr();
    bool ok = true;
#pragma omp parallel for schedule(static) if (n >= kParallelRows) reduction(&& : ok)
    for (int i = 0; i < n; ++i) {
        const int* b = inner + outer[i];
        const int* e = inner + outer[i + 1];
        const int* p = std::lower_bound(b, e, i);
        if (p != e && *p == i) diag[size_t(i)] = int(p - inner);
        else ok = false;
    }
    return ok;
}

template <class F>
double RowSum(int n, F&& f) {
    return ChunkedSum(n, kParallelRows, [&](int64_t i) { return f(int(i)); });
}

// Product y = A x of the symmetric matrix (column form read as rows).
void MatVec(const SparseMatrix& A, const Vector& x, Vector& y) {
    const int n = int(A.outerSize());
    const int* outer = A.outerIndexPtr();
    const int* inner = A.innerIndexPtr();
    const double* val = A.valuePtr();
#pragma omp parallel for schedule(static) if (n >= kParallelRows)
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int k = outer[i]; k < outer[i + 1]; ++k) s += val[k] * x[inner[k]];
        y[i] = s;
    }
}

// One system by Jacobi conjugate gradients. False on a breakdown through a
// non-finite quantity or a non-finite result; a tiny p.Ap or rho ends the
// iteration with the iterate reached.
bool JacobiCG(const SparseMatrix& A, const Vector& d, const Vector& b, Vector& x, bool warm) {
    const int n = int(A.outerSize());
    Vector r(n), z(n), p(n), q(n);
    MatVec(A, x, q);
#pragma omp parallel for schedule(static) if (n >= kParallelRows)
    for (int i = 0; i < n; ++i) {
        r[i] = b[i] - q[i];
        z[i] = d[i] * r[i];
        p[i] = z[i];
    }
    double rho = RowSum(n, [&](int i) { return r[i] * z[i]; });
    double rr = RowSum(n, [&](int i) { return r[i] * r[i]; });
    const double bb = RowSum(n, [&](int i) { return b[i] * b[i]; });
    if (!IsFinite(rho) || !IsFinite(rr)) return false;
    if (rr <= 1e-30 || rho <= 1e-30) return true;
    double tol;
    int maxIter;
    if (warm) {
        tol = std::max(1e-6 * rr, 1e-30);
        maxIter = std::clamp(n / 1000 + 128, 128, 512);
    } else {
        tol = std::max(1e-16 * std::max(bb, rr), 1e-30);
        maxIter = std::clamp(n / 8 + 1000, 1000, 25000);
    }
    for (int it = 0; it < maxIter; ++it) {
        // The loop runs on the calling thread: its poll is the team's one
        // decision, and a cancelled job drops the iterate.
        if (vesk_uv::compute::ComputeCancelRequested()) return false;
        MatVec(A, p, q);
        const double pq = RowSum(n, [&](int i) { return p[i] * q[i]; });
        if (!IsFinite(pq)) return false;
        if (std::abs(pq) < 1e-30) break;
        const double alpha = rho / pq;
#pragma omp parallel for schedule(static) if (n >= kParallelRows)
        for (int i = 0; i < n; ++i) {
            x[i] += alpha * p[i];
            r[i] -= alpha * q[i];
            z[i] = d[i] * r[i];
        }
        const double rho2 = RowSum(n, [&](int i) { return r[i] * z[i]; });
        const double rr2 = RowSum(n, [&](int i) { return r[i] * r[i]; });
        if (!IsFinite(rho2)) return false;
        if (rr2 <= tol || std::abs(rho) < 1e-30) break;
        const double beta = rho2 / rho;
#pragma omp parallel for schedule(static) if (n >= kParallelRows)
        for (int i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
        rho = rho2;
    }
    return AllFinite(x);
}

}  // namespace

void Ldlt::factorize(const SparseMatrix& a) {
    if (factorized_ == 0) {
        factorized_ = 1;
        Base::factorize(a);
        return;
    }
    if (!mapped_ || inputNonZeros_ != a.nonZeros() || ordered_.rows() != a.rows()) MapIntoOrder(a);
    const double* in = a.valuePtr();
    double* out = ordered_.valuePtr();
    for (size_t k = 0; k < from_.size(); ++k) out[k] = in[from_[k]];
    FactorizeAlongKnownRows();
}

void Ldlt::MapIntoOrder(const SparseMatrix& a) {
    // The input's value indices, reordered as the plain factorization
    // reorders the values: where each value of the ordered copy comes from.
    SparseMatrix index = a;
    for (Eigen::Index k = 0; k < index.nonZeros(); ++k) index.valuePtr()[k] = double(k);
    ordered_.resize(a.rows(), a.cols());
    ordered_.template selfadjointView<Eigen::Upper>() = index.template selfadjointView<Eigen::Lower>().twistedBy(m_P);
    from_.resize(size_t(ordered_.nonZeros()));
    for (Eigen::Index k = 0; k < ordered_.nonZeros(); ++k) from_[size_t(k)] = int(ordered_.valuePtr()[k]);
    inputNonZeros_ = a.nonZeros();
    mapped_ = true;
    rowsKnown_ = false;
}

void Ldlt::AnalyzeSymmetricPattern(const SparseMatrix& a) {
    {
        // The ordering works in the matrix it is given.
        SparseMatrix pattern = a;
        Eigen::internal::minimum_degree_ordering(pattern, m_Pinv);
    }
    if (m_Pinv.size() > 0) m_P = m_Pinv.inverse();
    else m_P.resize(0);
    // The ordered copy's pattern is the one the plain analysis reads.
    MapIntoOrder(a);
    analyzePattern_preordered(ordered_, true);
    factorized_ = 1;
}

// The plain solve's steps, the two systems side by side: permuted, the unit
// lower factor forward column by column (a zero skips its column, as there),
// each entry times its pivot's inverse, the transpose backward row by row,
// permuted back.
void Ldlt::SolveBoth(const Vector& b1, const Vector& b2, Vector& x1, Vector& x2) const {
    SolveBothWith(m_matrix.valuePtr(), m_matrix.innerIndexPtr(), m_diag.size() > 0 ? m_diag.data() : nullptr, b1, b2,
                  x1, x2);
}

void Ldlt::SolveBothWith(const double* lx, const int* li, const double* diag, const Vector& b1, const Vector& b2,
                         Vector& x1, Vector& x2) const {
    const Eigen::Index n = m_matrix.rows();
    Vector y1(n), y2(n);
    if (m_P.size() > 0) {
        const int* p = m_P.indices().data();
        for (Eigen::Index i = 0; i < n; ++i) {
            y1[p[i]] = b1[i];
            y2[p[i]] = b2[i];
        }
    } else {
        y1 = b1;
        y2 = b2;
    }
    const int* lp = m_matrix.outerIndexPtr();
    const int* lnz = m_matrix.innerNonZeroPtr();
    auto end = [&](Eigen::Index c) { return lnz ? lp[c] + lnz[c] : lp[c + 1]; };
    if (m_matrix.nonZeros() > 0) {
        for (Eigen::Index c = 0; c < n; ++c) {
            const double t1 = y1[c], t2 = y2[c];
            int k = lp[c];
            const int e = end(c);
            while (k < e && li[k] < c) ++k;
            if (k < e && li[k] == c) ++k;
            if (t1 != 0.0 && t2 != 0.0) {
                for (; k < e; ++k) {
                    y1[li[k]] -= t1 * lx[k];
                    y2[li[k]] -= t2 * lx[k];
                }
            } else if (t1 != 0.0) {
                for (; k < e; ++k) y1[li[k]] -= t1 * lx[k];
            } else if (t2 != 0.0) {
                for (; k < e; ++k) y2[li[k]] -= t2 * lx[k];
            }
        }
    }
    if (diag != nullptr) {
        for (Eigen::Index i = 0; i < n; ++i) {
            const double inv = 1.0 / diag[i];
            y1[i] = inv * y1[i];
            y2[i] = inv * y2[i];
        }
    }
    if (m_matrix.nonZeros() > 0) {
        for (Eigen::Index r = n - 1; r >= 0; --r) {
            double t1 = y1[r], t2 = y2[r];
            int k = lp[r];
            const int e = end(r);
            while (k < e && li[k] < r) ++k;
            if (k < e && li[k] == r) ++k;
            for (; k < e; ++k) {
                t1 -= lx[k] * y1[li[k]];
                t2 -= lx[k] * y2[li[k]];
            }
            y1[r] = t1;
            y2[r] = t2;
        }
    }
    x1.resize(n);
    x2.resize(n);
    if (m_P.size() > 0) {
        const int* q = m_Pinv.indices().data();
        for (Eigen::Index i = 0; i < n; ++i) {
            x1[q[i]] = y1[i];
            x2[q[i]] = y2[i];
        }
    } else {
        x1.swap(y1);
        x2.swap(y2);
    }
}

bool Ldlt::FactorizeAndSolveApart(const double* values, const Vector& b1, const Vector& b2, Vector& x1, Vector& x2,
                                  Apart& apart) const {
    const int size = int(ordered_.rows());
    // As SolveLinearSPDMatrix's direct way: a right-hand side or a solution
    // not finite is not its answer.
    if (b1.size() != size || b2.size() != size || !AllFinite(b1) || !AllFinite(b2)) return false;
    apart.ordered.resize(from_.size());
    for (size_t k = 0; k < from_.size(); ++k) apart.ordered[k] = values[from_[k]];
    const size_t entries = size_t(m_matrix.outerIndexPtr()[size]);
    apart.lx.resize(entries);
    apart.li.resize(entries);
    apart.diag.resize(size_t(size));
    apart.count.resize(size_t(size));
    apart.y.assign(size_t(size), 0.0);
    if (!vesk_uv::FactorizeAlongRowPatterns(size, ordered_.outerIndexPtr(), ordered_.innerIndexPtr(),
                                            apart.ordered.data(), rowStart_, rowCols_, runs_, m_shiftScale,
                                            m_shiftOffset, m_matrix.outerIndexPtr(), apart.li.data(), apart.lx.data(),
                                            apart.diag.data(), apart.count.data(), apart.y.data()))
        return false;
    SolveBothWith(apart.lx.data(), apart.li.data(), size > 0 ? apart.diag.data() : nullptr, b1, b2, x1, x2);
    return x1.size() == size && x2.size() == size && AllFinite(x1) && AllFinite(x2);
}

// The up-looking LDLT of the ordered copy, row by row: scatter the row of the
// matrix, then eliminate it against the earlier rows its pattern names, in
// the topological order the elimination tree gives. The walk that finds each
// row's pattern depends on the structure only, so it is done once per
// pattern and kept; the arithmetic is the plain factorization's, term for
// term.
void Ldlt::FactorizeAlongKnownRows() {
    const int size = int(ordered_.rows());
    const int* ap = ordered_.outerIndexPtr();
    const int* ai = ordered_.innerIndexPtr();
    const double* ax = ordered_.valuePtr();
    if (!rowsKnown_) {
        vesk_uv::FindEliminationRowPatterns(size, ap, ai, m_parent.data(), rowStart_, rowCols_);
        vesk_uv::FindPatternRuns(size, m_parent.data(), rowStart_, rowCols_, runs_);
        scatter_.assign(size_t(size), 0.0);
        subtrees_.runStart.clear();
        rowsKnown_ = true;
    }
    // Every entry a row scatters is in its pattern and cleared as it is
    // eliminated, so the scatter row is all zeros between rows (and after a
    // zero pivot ends the factorization).
    m_diag.resize(size);
    // On a team this thread leads (a barrier's loops on a part's spare
    // threads) the rows go by subtrees, the same bits: on a 4,800-vertex
    // part the factorization was half of each barrier step.
    const bool bySubtrees = size >= kSubtreeFactorRows && vesk_uv::LeadingTeam() != nullptr;
    if (bySubtrees && subtrees_.runStart.empty())
        vesk_uv::FindEliminationSubtrees(size, m_parent.data(), rowStart_, rowCols_, runs_, kSubtreeFactorChunks,
                                         subtrees_);
    const bool ok =
        bySubtrees ? vesk_uv::FactorizeSubtreesAlongRowPatterns(
                         subtrees_, ap, ai, ax, rowStart_, rowCols_, runs_, m_shiftScale, m_shiftOffset,
                         m_matrix.outerIndexPtr(), m_matrix.innerIndexPtr(), m_matrix.valuePtr(), m_diag.data(),
                         m_nonZerosPerCol.data(), scatter_.data())
                   : vesk_uv::FactorizeAlongRowPatterns(size, ap, ai, ax, rowStart_, rowCols_, runs_, m_shiftScale,
                                                        m_shiftOffset, m_matrix.outerIndexPtr(),
                                                        m_matrix.innerIndexPtr(), m_matrix.valuePtr(), m_diag.data(),
                                                        m_nonZerosPerCol.data(), scatter_.data());
    m_info = ok ? Eigen::Success : Eigen::NumericalIssue;
    m_factorizationIsOk = true;
}

bool SolveLinearSPDMatrix(const SparseMatrix& A, const Vector& rhs1, const Vector& rhs2,
                          Vector& x1, Vector& x2, const Vector* warm1, const Vector* warm2,
                          bool forceIterative, Ldlt* ldlt, bool* ldltAnalyzed, SlimGalerkinMG* mg,
                          bool* mgBuilt, bool* mgPatternChanged, const std::vector<int>* diagPos) {
    const int n = int(A.rows());
    if (n <= 0) return true;
    // No solver turns a non-finite right-hand side into a meaningful solution.
    if (rhs1.size() != n || rhs2.size() != n || !AllFinite(rhs1) || !AllFinite(rhs2)) return false;

    if (!forceIterative && n <= kDirectMaxRows) {
        std::unique_ptr<Ldlt> temp;
        Ldlt* f = ldlt;
        if (!f) {
            temp = std::make_unique<Ldlt>();
            f = temp.get();
        }
        bool factored = false;
        if (!ldlt || !ldltAnalyzed) {
            f->compute(A);
            factored = f->info() == Eigen::Success;
        } else {
            bool analysed = *ldltAnalyzed;
            if (!analysed) {
                f->analyzePattern(A);
                analysed = f->info() == Eigen::Success;
                *ldltAnalyzed = analysed;
                // A scaffold's relax stopped beside a barrier that held went
                // on from a new pattern's ordering to its factorization, a
                // few milliseconds the barrier's answer waited for.
                if (vesk_uv::compute::ComputeCancelRequested()) return false;
            }
            if (analysed) {
                f->factorize(A);
                factored = f->info() == Eigen::Success;
            }
        }
        if (factored) {
            f->SolveBoth(rhs1, rhs2, x1, x2);
            if (x1.size() == n && x2.size() == n && AllFinite(x1) && AllFinite(x2)) return true;
        }
    }

    const bool warm = warm1 && warm2 && warm1->size() == n && warm2->size() == n;
    auto startVectors = [&]() {
        if (warm) {
            x1 = *warm1;
            x2 = *warm2;
        } else {
            x1 = Vector::Zero(n);
            x2 = Vector::Zero(n);
        }
    };

    std::vector<int> ownDiag;
    const std::vector<int>* diag = (diagPos && int(diagPos->size()) == n) ? diagPos : nullptr;
    if (n >= kMultigridMinRows) {
        bool haveDiag = diag != nullptr;
        if (!haveDiag) {
            haveDiag = FindDiagonal(A, ownDiag);
            if (haveDiag) diag = &ownDiag;
        }
        if (haveDiag) {
            const bool parallel = n >= kParallelRows;
            const int* rowPtr = A.outerIndexPtr();
            const int* cols = A.innerIndexPtr();
            const double* vals = A.valuePtr();
            const int* dp = diag->data();
            std::unique_ptr<SlimGalerkinMG> tempMg;
            SlimGalerkinMG* h = mg;
            auto refreshCoarse = [&]() {
                for (size_t k = 0; k + 1 < h->levels.size(); ++k) {
                    const int32_t* fr = k == 0 ? rowPtr : h->levels[k].row_ptr.data();
                    const double* fv = k == 0 ? vals : h->levels[k].values.data();
                    SlimGalerkinMG::AccumulateGalerkinValues(h->levels[k], fr, fv, h->levels[k + 1],
                                                             parallel);
                }
                h->FactorizeCoarsestLDLT(rowPtr, cols, vals);
            };
            if (!h) {
                tempMg = std::make_unique<SlimGalerkinMG>();
                h = tempMg.get();
                h->Build(n, rowPtr, cols, dp, vals, parallel);
            } else if (!mgBuilt) {
                h->Build(n, rowPtr, cols, dp, vals, parallel);
            } else if (*mgBuilt && HierarchyUsable(*h, n)) {
                if (!mgPatternChanged || !*mgPatternChanged) {
                    refreshCoarse();
                } else {
                    if (h->levels.size() == 1) {
                        h->PrepareCoarsestLDLT(rowPtr, cols, vals);
                    } else {
                        h->UpdateValuesWithPatternRefresh(rowPtr, cols, vals, parallel);
                        if (HierarchyUsable(*h, n)) refreshCoarse();
                    }
                    *mgPatternChanged = false;
                }
            } else {
                h->Build(n, rowPtr, cols, dp, vals, parallel);
                *mgBuilt = HierarchyUsable(*h, n);
                if (mgPatternChanged) *mgPatternChanged = false;
            }
            if (HierarchyUsable(*h, n)) {
                startVectors();
                double residual = 1.0;
                const int maxIter = warm ? 48 : 96;
                const double tol = warm ? 1e-5 : 1e-8;
                const double accepted = warm ? 1e-3 : 1e-4;
                const int rc = h->SolveFCG2(rowPtr, cols, dp, vals, rhs1.data(), rhs2.data(),
                                            x1.data(), x2.data(), maxIter, tol, parallel, &residual);
                // A solve cut short by a cancel is no solution, and the
                // fallback below would only spend more time on it.
                if (vesk_uv::compute::ComputeCancelRequested()) return false;
                if (rc != -1 && residual <= accepted && AllFinite(x1) && AllFinite(x2)) return true;
            }
        }
    }

    // Jacobi preconditioner from the diagonal.
    Vector d = Vector::Ones(n);
    {
        const int* outer = A.outerIndexPtr();
        const int* inner = A.innerIndexPtr();
        const double* val = A.valuePtr();
        for (int i = 0; i < n; ++i) {
            double aii = 0.0;
            bool has = false;
            if (diag && (*diag)[size_t(i)] >= 0) {
                aii = val[(*diag)[size_t(i)]];
                has = true;
            } else {
                const int* b = inner + outer[i];
                const int* e = inner + outer[i + 1];
                const int* p = std::lower_bound(b, e, i);
                if (p != e && *p == i) {
                    aii = val[p - inner];
                    has = true;
                }
            }
            if (has && aii > 1e-18) d[i] = 1.0 / aii;
        }
    }
    startVectors();
    if (!JacobiCG(A, d, rhs1, x1, warm)) return false;
    if (!JacobiCG(A, d, rhs2, x2, warm)) return false;
    return true;
}

bool SolveLinearSPD(const std::vector<Eigen::Triplet<double, int>>& triplets, int n,
                    const Vector& rhs1, const Vector& rhs2, Vector& x1, Vector& x2,
                    const Vector* warm1, const Vector* warm2, bool forceIterative, Ldlt* ldlt,
                    bool* ldltAnalyzed, SlimGalerkinMG* mg, bool* mgBuilt) {
    if (n <= 0) return true;
    SparseMatrix A(n, n);
    A.setFromTriplets(triplets.begin(), triplets.end());
    A.makeCompressed();
    return SolveLinearSPDMatrix(A, rhs1, rhs2, x1, x2, warm1, warm2, forceIterative, ldlt,
                                ldltAnalyzed, mg, mgBuilt, nullptr, nullptr);
}

}  // namespace BijectiveUntangler::detail
