#pragma once
// The rows of an up-looking LDLT shared out along its elimination tree. A
// row's pattern names only rows below it in the tree, and a column gets its
// entries only from the rows above it: the rows of disjoint subtrees are
// factorised at once, each subtree's rows in their order. The rows above
// those subtrees go in waves of chains between the tree's branchings, a
// chain's wave one past the highest of the chains below it, so no chain of
// a wave lies above another of it. Each entry then gets the same
// operations in the same order as row after row (every column's entries
// are appended in row order still), so the factor is the same bits on any
// team. The share-out depends on the structure alone.

#include <vector>

namespace vesk_uv {

struct EliminationSubtrees {
    // Wave w runs the chunks [waveStart[w], waveStart[w + 1]) at once, after
    // the waves before it; chunk c factorises rows[chunkStart[c],
    // chunkStart[c + 1]) in order.
    std::vector<int> waveStart, chunkStart, chunkRows;
    // Each row's first run in the runs of FindPatternRuns.
    std::vector<int> runStart;
};

// The first wave: subtrees of at most 1/`chunks` of the estimated work
// each (a row's cost taken as the lengths of the columns its pattern
// names), dealt out to `chunks` chunks, the heaviest first to the
// lightest chunk; each later wave's chains dealt out so too.
void FindEliminationSubtrees(int n, const int* parent, const std::vector<int>& rowStart, const std::vector<int>& rows,
                             const std::vector<unsigned char>& runs, int chunks, EliminationSubtrees& out);

// FactorizeAlongRowPatterns (elimination_row_patterns.h) along the share-out:
// each wave's chunks on the team the calling thread leads (ChunkFor). Same
// arguments, same result; false at a zero pivot.
bool FactorizeSubtreesAlongRowPatterns(const EliminationSubtrees& share, const int* outer, const int* inner,
                                       const double* value, const std::vector<int>& rowStart,
                                       const std::vector<int>& rows, const std::vector<unsigned char>& runs,
                                       double shiftScale, double shiftOffset, const int* Lp, int* Li, double* Lx,
                                       double* diag, int* count, double* y);

}  // namespace vesk_uv
