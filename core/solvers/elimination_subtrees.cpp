#include "core/solvers/elimination_subtrees.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <queue>
#include <utility>

#include "core/solvers/chunk_team.h"
#include "core/solvers/elimination_row_patterns.h"

namespace vesk_uv {

namespace {

// Heaviest first, the lower node first among equals.
using Item = std::pair<int64_t, int>;
struct Lighter {
    bool operator()(const Item& a, const Item& b) const {
        return a.first < b.first || (a.first == b.first && a.second > b.second);
    }
};

// Appends one wave: the groups (`group` of each row, -1 for none, numbered
// [0, groups)) of the given work, heaviest first each to the chunk with the
// least work so far, the rows of each chunk in order.
void AppendWave(int n, const std::vector<int>& group, const std::vector<int64_t>& groupWork, int chunks,
                EliminationSubtrees& out) {
    const int groups = int(groupWork.size());
    if (groups == 0) return;
    chunks = std::min(chunks, groups);
    std::priority_queue<Item, std::vector<Item>, Lighter> heavy;
    for (int g = 0; g < groups; ++g) heavy.push({groupWork[size_t(g)], g});
    std::vector<int> chunkOf(size_t(groups), 0);
    std::vector<int64_t> load(size_t(chunks), 0);
    while (!heavy.empty()) {
        const int g = heavy.top().second;
        heavy.pop();
        const int c = int(std::min_element(load.begin(), load.end()) - load.begin());
        load[size_t(c)] += groupWork[size_t(g)];
        chunkOf[size_t(g)] = c;
    }
    std::vector<int> size(size_t(chunks), 0);
    for (int k = 0; k < n; ++k)
        if (group[size_t(k)] >= 0) ++size[size_t(chunkOf[size_t(group[size_t(k)])])];
    std::vector<int> fill(size_t(chunks), 0);
    for (int c = 0; c < chunks; ++c) {
        fill[size_t(c)] = out.chunkStart.back();
        out.chunkStart.push_back(out.chunkStart.back() + size[size_t(c)]);
    }
    out.chunkRows.resize(size_t(out.chunkStart.back()));
    for (int k = 0; k < n; ++k)
        if (group[size_t(k)] >= 0) out.chunkRows[size_t(fill[size_t(chunkOf[size_t(group[size_t(k)])])]++)] = k;
    out.waveStart.push_back(int(out.chunkStart.size()) - 1);
}

}  // namespace

void FindEliminationSubtrees(int n, const int* parent, const std::vector<int>& rowStart, const std::vector<int>& rows,
                             const std::vector<unsigned char>& runs, int chunks, EliminationSubtrees& out) {
    chunks = std::clamp(chunks, 1, kMaxTeamChunks);
    out.runStart.assign(size_t(n) + 1, 0);
    {
        int idx = 0;
        for (int k = 0; k < n; ++k) {
            out.runStart[size_t(k)] = idx;
            for (int r = rowStart[size_t(k)]; r < rowStart[size_t(k) + 1]; r += runs[size_t(idx++)]) {
            }
        }
        out.runStart[size_t(n)] = idx;
    }
    std::vector<int64_t> column(size_t(n), 0), own(size_t(n), 0), work(size_t(n), 0);
    for (int c : rows) ++column[size_t(c)];
    for (int k = 0; k < n; ++k) {
        int64_t w = 1;
        for (int r = rowStart[size_t(k)]; r < rowStart[size_t(k) + 1]; ++r) w += column[size_t(rows[size_t(r)])];
        own[size_t(k)] = w;
        work[size_t(k)] += w;
        if (parent[k] >= 0) work[size_t(parent[k])] += work[size_t(k)];
    }
    std::vector<std::vector<int>> children(static_cast<size_t>(n));
    int64_t total = 0;
    std::priority_queue<Item, std::vector<Item>, Lighter> open;
    for (int k = 0; k < n; ++k) {
        if (parent[k] >= 0) {
            children[size_t(parent[k])].push_back(k);
        } else {
            total += work[size_t(k)];
            open.push({work[size_t(k)], k});
        }
    }
    // Nodes above the subtrees, split until each subtree left holds at most
    // its chunk's share.
    const int64_t most = std::max<int64_t>(total / chunks, 1);
    std::vector<uint8_t> top(size_t(n), 0);
    while (!open.empty() && open.top().first > most) {
        const int k = open.top().second;
        open.pop();
        top[size_t(k)] = 1;
        for (int c : children[size_t(k)]) open.push({work[size_t(c)], c});
    }
    out.waveStart.assign(1, 0);
    out.chunkStart.assign(1, 0);
    out.chunkRows.clear();
    // Wave 0: each subtree a group, named by its root; its rows take the
    // root's group from the top down.
    std::vector<int> group(size_t(n), -1);
    std::vector<int64_t> groupWork;
    while (!open.empty()) {
        const int k = open.top().second;
        open.pop();
        group[size_t(k)] = int(groupWork.size());
        groupWork.push_back(work[size_t(k)]);
    }
    for (int k = n - 1; k >= 0; --k)
        if (group[size_t(k)] < 0 && !top[size_t(k)] && parent[k] >= 0) group[size_t(k)] = group[size_t(parent[k])];
    AppendWave(n, group, groupWork, chunks, out);
    // The nodes above: a node with one child above the subtrees goes on
    // with that child's chain, any other starts a chain one wave past the
    // highest below it (children come before their parents).
    std::vector<int> chain(size_t(n), -1), wave(size_t(n), 0);
    std::vector<int> chainWave;
    std::vector<int64_t> chainWork;
    int waves = 0;
    for (int k = 0; k < n; ++k) {
        if (!top[size_t(k)]) continue;
        int above = 0, only = -1, highest = 0;
        for (int c : children[size_t(k)])
            if (top[size_t(c)]) {
                ++above;
                only = c;
                highest = std::max(highest, wave[size_t(c)]);
            }
        if (above == 1) {
            chain[size_t(k)] = chain[size_t(only)];
            wave[size_t(k)] = wave[size_t(only)];
        } else {
            chain[size_t(k)] = int(chainWork.size());
            wave[size_t(k)] = highest + 1;
            chainWave.push_back(highest + 1);
            chainWork.push_back(0);
        }
        chainWork[size_t(chain[size_t(k)])] += own[size_t(k)];
        waves = std::max(waves, wave[size_t(k)]);
    }
    for (int w = 1; w <= waves; ++w) {
        // The chains of wave w, numbered from 0 among themselves.
        std::vector<int> number(chainWork.size(), -1);
        std::vector<int64_t> waveWork;
        for (size_t c = 0; c < chainWork.size(); ++c)
            if (chainWave[c] == w) {
                number[c] = int(waveWork.size());
                waveWork.push_back(chainWork[c]);
            }
        for (int k = 0; k < n; ++k)
            group[size_t(k)] = top[size_t(k)] && wave[size_t(k)] == w ? number[size_t(chain[size_t(k)])] : -1;
        AppendWave(n, group, waveWork, chunks, out);
    }
}

bool FactorizeSubtreesAlongRowPatterns(const EliminationSubtrees& share, const int* outer, const int* inner,
                                       const double* value, const std::vector<int>& rowStart,
                                       const std::vector<int>& rows, const std::vector<unsigned char>& runs,
                                       double shiftScale, double shiftOffset, const int* Lp, int* Li, double* Lx,
                                       double* diag, int* count, double* y) {
    // A row touches only the scatter entries, columns and pivots of its own
    // subtree: the chunks of a wave share `y` and the factor without meeting.
    std::atomic<bool> zero{false};
    for (size_t w = 0; w + 1 < share.waveStart.size(); ++w) {
        const int from = share.waveStart[w];
        ChunkFor(share.waveStart[w + 1] - from, [&](int c) {
            for (int q = share.chunkStart[size_t(from + c)]; q < share.chunkStart[size_t(from + c) + 1]; ++q) {
                const int k = share.chunkRows[size_t(q)];
                const unsigned char* run = runs.data() + share.runStart[size_t(k)];
                const double d = FactorizeRowAlongPattern(k, outer, inner, value, rowStart, rows, run, shiftScale,
                                                          shiftOffset, Lp, Li, Lx, diag, count, y);
                diag[k] = d;
                if (d == 0.0) {
                    zero.store(true, std::memory_order_relaxed);
                    return;
                }
            }
        });
        if (zero.load(std::memory_order_relaxed)) return false;
    }
    return true;
}

}  // namespace vesk_uv
