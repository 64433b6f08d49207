#pragma once
// Each row's pattern of the LDLT factor of a sparse symmetric matrix, as
// the up-looking factorisation finds it: from each entry of the row's upper
// part, the walk up the elimination tree to the first node the row has
// reached, each walk's nodes put in front of the ones before (the order in
// which the row is eliminated). The patterns depend on the structure
// alone, so a factorisation of many matrices of one structure finds them
// once, and factorises along them.

#include <cstddef>
#include <vector>

namespace vesk_uv {

// `outer` and `inner`: the n compressed columns of the matrix (the entries
// above the diagonal are read); `parent`: its elimination tree. Row k's
// pattern is rows[rowStart[k], rowStart[k + 1]); `expected` entries are
// made room for first.
inline void FindEliminationRowPatterns(int n, const int* outer, const int* inner, const int* parent,
                                       std::vector<int>& rowStart, std::vector<int>& rows, size_t expected = 0) {
    std::vector<int> tags(size_t(n), -1);
    std::vector<int> path(size_t(n), 0);
    std::vector<int> stack(size_t(n), 0);
    rowStart.assign(size_t(n) + 1, 0);
    rows.clear();
    rows.reserve(expected);
    for (int k = 0; k < n; ++k) {
        int top = n;
        tags[size_t(k)] = k;
        for (int q = outer[k]; q < outer[k + 1]; ++q) {
            int i = inner[q];
            if (i > k) continue;
            int len = 0;
            for (; tags[size_t(i)] != k; i = parent[i]) {
                path[size_t(len++)] = i;
                tags[size_t(i)] = k;
            }
            while (len > 0) stack[size_t(--top)] = path[size_t(--len)];
        }
        rows.insert(rows.end(), stack.begin() + top, stack.end());
        rowStart[size_t(k) + 1] = int(rows.size());
    }
}

// Each row's pattern cut into runs for the factorisation below: a run is
// entries in a row of consecutive columns c, c + 1, ... each the parent of
// the one before in the elimination tree and holding its rows less that
// parent (the columns of a supernode). Such columns share their rows below
// the run, so a row takes them together. runs[j] is the width of the j-th
// run, rows after rows, at most kMaxPatternRun. Depends on the structure
// alone, as the patterns do.
inline constexpr int kMaxPatternRun = 8;
void FindPatternRuns(int n, const int* parent, const std::vector<int>& rowStart, const std::vector<int>& rows,
                     std::vector<unsigned char>& runs);

// The up-looking LDLT of the matrix of those columns (`value` their
// entries) along the patterns and runs found above, the plain
// factorisation's numbers operation for operation without its walks: a
// row's dense entries are gathered, each entry of its pattern taken and
// cleared in the walk's order, the columns before it subtracted, and the
// factor's entry appended to its column (Lp its columns' starts, Li and Lx
// their rows and values, count their entries so far). A run's columns are
// subtracted from each row they share one row at a time, in the run's
// order: each entry gets the same subtractions in the same order as column
// after column. `y` holds n zeros and is left so: every entry a row gathers
// lies in its pattern. False at a zero pivot, where the factorisation ends.
// Row k of that factorisation, its runs read from `run` on (left after
// them): returns its pivot, which the caller stores. The rows its pattern
// names are done.
double FactorizeRowAlongPattern(int k, const int* outer, const int* inner, const double* value,
                                const std::vector<int>& rowStart, const std::vector<int>& rows,
                                const unsigned char*& run, double shiftScale, double shiftOffset, const int* Lp,
                                int* Li, double* Lx, const double* diag, int* count, double* y);
bool FactorizeAlongRowPatterns(int n, const int* outer, const int* inner, const double* value,
                               const std::vector<int>& rowStart, const std::vector<int>& rows,
                               const std::vector<unsigned char>& runs, double shiftScale, double shiftOffset,
                               const int* Lp, int* Li, double* Lx, double* diag, int* count, double* y);

}  // namespace vesk_uv
