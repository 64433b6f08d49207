/*
 * Factorizes a sparse symmetric matrix into L, a diagonal and L's transpose, one row at a time,
 * along row patterns worked out beforehand. FindPatternRuns first cuts each row's column list into
 * runs of neighbouring columns with matching structure. FactorizeAlongRowPatterns then walks the
 * rows in order with one cursor over those runs, and each row appends its entries to the columns
 * of L that later rows read. The runs must therefore come from the same rowStart and rows that the
 * factorization gets.
 */
#include "core/solvers/elimination_row_patterns.h"

#include "core/solvers/double_pair.h"

#include <cstring>

namespace vesk_uv {

void FindPatternRuns(int n, const int* parent, const std::vector<int>& rowStart, const std::vector<int>& rows,
                     std::vector<unsigned char>& runs) {
    // Counts how many rows name each column, which is that column's final entry count in L.
    std::vector<int> length(size_t(n), 0);
    for (int c : rows) ++length[size_t(c)];
    runs.clear();
    for (int k = 0; k < n; ++k) {
        const int end = rowStart[size_t(k) + 1];
        for (int r = rowStart[size_t(k)]; r < end;) {
            int w = 1;
            while (w < kMaxPatternRun && r + w < end) {
                const int a = rows[size_t(r + w - 1)], b = rows[size_t(r + w)];
                // Column a joins b when b is its parent and a has exactly one more entry: a's rows
                // are then b itself followed by b's rows. Columns 4, 5, 6 with lengths 5, 4, 3 and
                // parents 5 and 6 make one run of 3.
                if (b != a + 1 || parent[a] != b || length[size_t(a)] != length[size_t(b)] + 1) break;
                ++w;
            }
            runs.push_back(static_cast<unsigned char>(w));
            r += w;
        }
    }
}

namespace {

// A pair of rows side by side gets the bits each gets one at a time.
using Pair = DoublePair;

// Row k takes the run of W columns first, first + 1, ...: each column's
// entry is taken and appended as one column at a time would (the run's
// later entries kept in registers meanwhile, each subtracted from in the
// columns' order), then the rows the run's columns share are subtracted
// from two at a time, each row's subtractions in the columns' order.
template <int W>
void EliminateRun(int k, int first, const int* Lp, int* Li, double* Lx, const double* diag, int* count, double* y,
                  double& d) {
    const int e = first + W - 1;
    // Read before row k is appended below, so the shared rows are those already stored and leave
    // out k itself.
    const int shared = count[e];
    double yr[W];
#pragma GCC unroll 8
    for (int q = 0; q < W; ++q) {
        yr[q] = y[first + q];
        y[first + q] = 0.0;
    }
    const double* P[W];
#pragma GCC unroll 8
    for (int q = 0; q < W; ++q) {
        const int i = first + q;
        const double yi = yr[q];
        const double lki = yi / diag[i];
        // Column i holds rows i + 1 ... e first.
        const double* col = Lx + Lp[i];
#pragma GCC unroll 8
        for (int r = q + 1; r < W; ++r) yr[r] -= col[r - q - 1] * yi;
        d -= lki * yi;
        // Skips the rows inside the run, so that P[q][t] is the same row for every q. With W = 3
        // the three columns skip 2, 1 and 0 entries.
        P[q] = col + (W - 1 - q);
        const int last = Lp[i] + count[i];
        Li[last] = k;
        Lx[last] = lki;
        ++count[i];
    }
    const int* J = Li + Lp[e];
    Pair bv[W];
#pragma GCC unroll 8
    for (int q = 0; q < W; ++q) bv[q] = Pair{yr[q], yr[q]};
    int t = 0;
    for (; t + 1 < shared; t += 2) {
        const int j0 = J[t], j1 = J[t + 1];
        Pair v = {y[j0], y[j1]};
#pragma GCC unroll 8
        for (int q = 0; q < W; ++q) v -= LoadPair(P[q] + t) * bv[q];
        y[j0] = v[0];
        y[j1] = v[1];
    }
    // An odd count leaves one row over: 5 shared rows go as two pairs, then row 4 alone.
    if (t < shared) {
        double v = y[J[t]];
#pragma GCC unroll 8
        for (int q = 0; q < W; ++q) v -= P[q][t] * yr[q];
        y[J[t]] = v;
    }
}

void EliminateRunOf(int w, int k, int first, const int* Lp, int* Li, double* Lx, const double* diag, int* count,
                    double* y, double& d) {
    switch (w) {
    case 2: EliminateRun<2>(k, first, Lp, Li, Lx, diag, count, y, d); break;
    case 3: EliminateRun<3>(k, first, Lp, Li, Lx, diag, count, y, d); break;
    case 4: EliminateRun<4>(k, first, Lp, Li, Lx, diag, count, y, d); break;
    case 5: EliminateRun<5>(k, first, Lp, Li, Lx, diag, count, y, d); break;
    case 6: EliminateRun<6>(k, first, Lp, Li, Lx, diag, count, y, d); break;
    case 7: EliminateRun<7>(k, first, Lp, Li, Lx, diag, count, y, d); break;
    // Only a width of 8 gets here, since the caller handles 1 itself and runs stop at
    // kMaxPatternRun.
    default: EliminateRun<8>(k, first, Lp, Li, Lx, diag, count, y, d); break;
    }
}

}  // namespace

double FactorizeRowAlongPattern(int k, const int* outer, const int* inner, const double* value,
                                const std::vector<int>& rowStart, const std::vector<int>& rows,
                                const unsigned char*& run, double shiftScale, double shiftOffset, const int* Lp,
                                int* Li, double* Lx, const double* diag, int* count, double* y) {
    // Row k touches no y beyond k and zeroes each entry as its column is taken, so y needs no
    // clearing by the caller.
    y[k] = 0.0;
    count[k] = 0;
    for (int q = outer[k]; q < outer[k + 1]; ++q)
        if (inner[q] <= k) y[inner[q]] += value[q];
    // The shift changes the diagonal alone: 4 with scale 1.5 and offset 0.5 starts as 6.5.
    double d = y[k] * shiftScale + shiftOffset;
    y[k] = 0.0;
    const int end = rowStart[size_t(k) + 1];
    for (int r = rowStart[size_t(k)]; r < end;) {
        const int w = *run++;
        const int first = rows[size_t(r)];
        r += w;
        if (w == 1) {
            const int i = first;
            const double yi = y[i];
            y[i] = 0.0;
            // With yi = 2 and a pivot of 4 the entry is 0.5, and d drops by 0.5 * 2 = 1.
            const double lki = yi / diag[i];
            const int last = Lp[i] + count[i];
            for (int p = Lp[i]; p < last; ++p) y[Li[p]] -= Lx[p] * yi;
            d -= lki * yi;
            Li[last] = k;
            Lx[last] = lki;
            ++count[i];
            continue;
        }
        EliminateRunOf(w, k, first, Lp, Li, Lx, diag, count, y, d);
    }
    return d;
}

bool FactorizeAlongRowPatterns(int n, const int* outer, const int* inner, const double* value,
                               const std::vector<int>& rowStart, const std::vector<int>& rows,
                               const std::vector<unsigned char>& runs, double shiftScale, double shiftOffset,
                               const int* Lp, int* Li, double* Lx, double* diag, int* count, double* y) {
    static_assert(kMaxPatternRun == 8);
    const unsigned char* run = runs.data();
    for (int k = 0; k < n; ++k) {
        const double d = FactorizeRowAlongPattern(k, outer, inner, value, rowStart, rows, run, shiftScale,
                                                  shiftOffset, Lp, Li, Lx, diag, count, y);
        diag[k] = d;
        // Later rows divide by this pivot, so an exact zero ends the work with the rows so far
        // written; a negative pivot is accepted.
        if (d == 0.0) return false;
    }
    return true;
}

}  // namespace vesk_uv
