#include "core/solvers/elimination_row_patterns.h"

#include <cstring>

namespace vesk_uv {

void FindPatternRuns(int n, const int* parent, const std::vector<int>& rowStart, const std::vector<int>& rows,
                     std::vector<unsigned char>& runs) {
    std::vector<int> length(size_t(n), 0);
    for (int c : rows) ++length[size_t(c)];
    runs.clear();
    for (int k = 0; k < n; ++k) {
        const int end = rowStart[size_t(k) + 1];
        for (int r = rowStart[size_t(k)]; r < end;) {
            int w = 1;
            while (w < kMaxPatternRun && r + w < end) {
                const int a = rows[size_t(r + w - 1)], b = rows[size_t(r + w)];
                if (b != a + 1 || parent[a] != b || length[size_t(a)] != length[size_t(b)] + 1) break;
                ++w;
            }
            runs.push_back(static_cast<unsigned char>(w));
            r += w;
        }
    }
}

namespace {

// Two lanes of doubles: each lane's product and difference are the scalar
// ones, so a pair of rows gets the bits it gets one at a time.
typedef double Pair __attribute__((vector_size(16)));

inline Pair LoadPair(const double* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// y[J[t]] -= P[0][t] * b[0], then P[1][t] * b[1], ... for t < c: the
// shared rows of a run of W columns, each row's subtractions in the run's
// order.
template <int W>
void SubtractRun(const int* J, int c, const double* const* P, const double* b, double* y) {
    Pair bv[W];
    for (int q = 0; q < W; ++q) bv[q] = Pair{b[q], b[q]};
    int t = 0;
    for (; t + 1 < c; t += 2) {
        const int j0 = J[t], j1 = J[t + 1];
        Pair v = {y[j0], y[j1]};
        for (int q = 0; q < W; ++q) v -= LoadPair(P[q] + t) * bv[q];
        y[j0] = v[0];
        y[j1] = v[1];
    }
    if (t < c) {
        double v = y[J[t]];
        for (int q = 0; q < W; ++q) v -= P[q][t] * b[q];
        y[J[t]] = v;
    }
}

void SubtractRunOf(int w, const int* J, int c, const double* const* P, const double* b, double* y) {
    switch (w) {
    case 2: SubtractRun<2>(J, c, P, b, y); break;
    case 3: SubtractRun<3>(J, c, P, b, y); break;
    case 4: SubtractRun<4>(J, c, P, b, y); break;
    case 5: SubtractRun<5>(J, c, P, b, y); break;
    case 6: SubtractRun<6>(J, c, P, b, y); break;
    case 7: SubtractRun<7>(J, c, P, b, y); break;
    default: SubtractRun<8>(J, c, P, b, y); break;
    }
}

}  // namespace

bool FactorizeAlongRowPatterns(int n, const int* outer, const int* inner, const double* value,
                               const std::vector<int>& rowStart, const std::vector<int>& rows,
                               const std::vector<unsigned char>& runs, double shiftScale, double shiftOffset,
                               const int* Lp, int* Li, double* Lx, double* diag, int* count, double* y) {
    static_assert(kMaxPatternRun == 8);
    const unsigned char* run = runs.data();
    const double* P[kMaxPatternRun];
    double b[kMaxPatternRun];
    for (int k = 0; k < n; ++k) {
        y[k] = 0.0;
        count[k] = 0;
        for (int q = outer[k]; q < outer[k + 1]; ++q)
            if (inner[q] <= k) y[inner[q]] += value[q];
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
                const double lki = yi / diag[i];
                const int last = Lp[i] + count[i];
                for (int p = Lp[i]; p < last; ++p) y[Li[p]] -= Lx[p] * yi;
                d -= lki * yi;
                Li[last] = k;
                Lx[last] = lki;
                ++count[i];
                continue;
            }
            // Column first + q holds the run's later columns first (w - 1 -
            // q rows), then the rows the run's last column holds.
            const int e = first + w - 1;
            const int shared = count[e];
            for (int q = 0; q < w; ++q) {
                const int i = first + q;
                const double yi = y[i];
                y[i] = 0.0;
                const double lki = yi / diag[i];
                const int inRun = Lp[i] + (e - i);
                for (int p = Lp[i]; p < inRun; ++p) y[Li[p]] -= Lx[p] * yi;
                d -= lki * yi;
                P[q] = Lx + inRun;
                b[q] = yi;
                const int last = Lp[i] + count[i];
                Li[last] = k;
                Lx[last] = lki;
                ++count[i];
            }
            SubtractRunOf(w, Li + Lp[e], shared, P, b, y);
        }
        diag[k] = d;
        if (d == 0.0) return false;
    }
    return true;
}

}  // namespace vesk_uv
