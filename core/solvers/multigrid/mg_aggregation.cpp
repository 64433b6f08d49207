// One coarsening step of the multigrid hierarchy: double pairwise
// aggregation on the strength of negative couplings (unknowns into pairs,
// pairs into aggregates of up to four), the Galerkin coarse matrix of the
// piecewise-constant prolongation, and the per-entry map that turns every
// later value refresh into a scatter-add without searching.

#include "core/compute/compute_progress.h"
#include "core/solvers/multigrid/mg_parallel.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"
#include "platform/platform_out_of_memory.h"

#include <algorithm>

using namespace slim_mg_detail;

namespace {

// Stands in the second slot of a pair that holds one unknown. Row indices are non-negative int32_t
// values, so none can equal it.
constexpr uint32_t kNoPartner = 0xFFFFFFFFu;
// Counts 0 to 15 get a bucket each and everything from 16 up shares the last one, so this must
// stay one more than the cap of 16 in the std::min calls below.
constexpr int kBuckets = 17;

// A read-only view of the matrix that every matching block shares. It owns nothing, so the arrays
// must outlive the matching. maxNeg holds each row's largest negative coupling as a positive
// number, taken over the whole row and not just over the block.
struct MatchInput {
    const int32_t* rowPtr;
    const int32_t* cols;
    const double* vals;
    const uint8_t* excluded;
    const double* maxNeg;
};

// Two-pass matching of the rows [r0, r1), every neighbour test restricted to
// columns inside the range. Writes local aggregate ids into aggregateOf for
// the range's active rows (pairOf is scratch over the same rows) and appends
// the size of each local aggregate, in creation order, to sizes.
void MatchRange(const MatchInput& in, int32_t r0, int32_t r1, int32_t* aggregateOf,
                int32_t* pairOf, std::vector<uint8_t>& sizes) {
    const int32_t* rowPtr = in.rowPtr;
    const int32_t* cols = in.cols;
    const double* vals = in.vals;
    const uint8_t* excluded = in.excluded;
    // Keeps a block from reading or writing pairOf and aggregateOf outside its own rows, which is
    // what lets blocks run at the same time on the same arrays without locks.
    auto inRange = [&](int32_t c) { return c >= r0 && c < r1; };

    // Only sizes the reserve of the pair list below; the matching itself does not depend on it.
    int64_t active = 0;
    for (int32_t i = r0; i < r1; ++i) {
        // Excluded rows keep the -1 for good, and the second pass relies on that to pass over
        // couplings that lead to them.
        pairOf[i] = -1;
        if (!excluded[i]) ++active;
    }

    // First pass: pairs of unknowns, weakly connected unknowns first.
    std::vector<int32_t> buckets[kBuckets];
    for (int32_t i = r0; i < r1; ++i) {
        if (excluded[i]) continue;
        // A coupling counts as strong from a quarter of the row's largest: with maxNeg 8, entries
        // of -2 and below count. The count only picks the row's bucket and so its turn in the
        // matching.
        const double strong = 0.25 * in.maxNeg[i];
        int count = 0;
        for (int32_t k = rowPtr[i]; k < rowPtr[i + 1]; ++k) {
            const int32_t j = cols[k];
            if (j == i || !inRange(j) || excluded[j]) continue;
            if (-vals[k] >= strong) ++count;
        }
        buckets[std::min(count, 16)].push_back(i);
    }
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    pairs.reserve(size_t((active + 1) / 2 + 16));
    for (int bk = 0; bk < kBuckets; ++bk) {
        for (const int32_t i : buckets[bk]) {
            // An earlier row may already have taken this one as its partner.
            if (pairOf[i] >= 0) continue;
            // A partner must carry at least 15 per cent of the row's strongest coupling: with
            // maxNeg 4, an entry of -0.5 is too weak and -0.6 is about the limit. Since best
            // starts at zero and the test is strict, positive and zero entries never match, and of
            // equal couplings the first in the row wins.
            const double minCoupling = 0.15 * in.maxNeg[i];
            double best = 0.0;
            int32_t partner = -1;
            for (int32_t k = rowPtr[i]; k < rowPtr[i + 1]; ++k) {
                const int32_t j = cols[k];
                if (j == i || !inRange(j) || excluded[j] || pairOf[j] >= 0) continue;
                const double v = -vals[k];
                if (v > best && v >= minCoupling) {
                    best = v;
                    partner = j;
                }
            }
            // A row that finds no partner still becomes a pair, of one member, so after this pass
            // every active row of the range has a pair id.
            const int32_t id = int32_t(pairs.size());
            pairOf[i] = id;
            if (partner >= 0) pairOf[partner] = id;
            pairs.emplace_back(uint32_t(i), partner >= 0 ? uint32_t(partner) : kNoPartner);
        }
        // Swapping with an empty vector gives the memory back at once, where clear() would keep
        // the capacity.
        std::vector<int32_t>().swap(buckets[bk]);
    }

    // Second pass: pairs of pairs, pairs with short rows first.
    const int32_t P = int32_t(pairs.size());
    std::vector<int32_t> pairBuckets[kBuckets];
    for (int32_t p = 0; p < P; ++p) {
        const uint32_t a = pairs[p].first, b = pairs[p].second;
        int64_t len = rowPtr[a + 1] - rowPtr[a];
        if (b != kNoPartner) len += rowPtr[b + 1] - rowPtr[b];
        // The bucket is half the summed row length of the pair: 14 entries go to bucket 7, and 32
        // or more to the last.
        pairBuckets[std::min<int64_t>(len >> 1, 16)].push_back(p);
    }
    std::vector<int32_t> pairAggregate(size_t(P), -1);
    // Stamps a neighbour pair with the pair that last reached it, so coupling needs no clearing
    // between pairs: coupling[q] means something only while visitedBy[q] equals the current p. The
    // start value is no pair's index.
    std::vector<uint32_t> visitedBy(size_t(P), 0xFFFFFFFFu);
    std::vector<double> coupling(size_t(P), 0.0);
    std::vector<int32_t> candidates;
    candidates.reserve(32);
    int32_t numAgg = 0;
    for (int bk = 0; bk < kBuckets; ++bk) {
        for (const int32_t p : pairBuckets[bk]) {
            if (pairAggregate[p] >= 0) continue;
            double total = 0.0;
            candidates.clear();
            const uint32_t members[2] = {pairs[p].first, pairs[p].second};
            for (const uint32_t m : members) {
                if (m == kNoPartner) continue;
                for (int32_t k = rowPtr[m]; k < rowPtr[m + 1]; ++k) {
                    const int32_t c = cols[k];
                    if (!inRange(c)) continue;
                    const int32_t q = pairOf[c];
                    const double v = vals[k];
                    if (q < 0 || q == p || !(v < 0.0)) continue;
                    // Counted before the test for taken neighbours, so the threshold below is
                    // measured against all negative coupling that leaves the pair inside the
                    // range, and not just the part that is still free to join.
                    total += -v;
                    if (pairAggregate[q] >= 0) continue;
                    if (visitedBy[q] == uint32_t(p)) {
                        coupling[q] += -v;
                    } else {
                        visitedBy[q] = uint32_t(p);
                        coupling[q] = -v;
                        candidates.push_back(q);
                    }
                }
            }
            // A total of 10 asks for at least 0.5. If 9.8 of it leads to pairs already taken and
            // 0.2 to a free one, the pair stays an aggregate by itself.
            const double minCoupling = 0.05 * total;
            double best = 0.0;
            int32_t chosen = -1;
            for (const int32_t q : candidates) {
                if (coupling[q] > best && coupling[q] >= minCoupling) {
                    best = coupling[q];
                    chosen = q;
                }
            }
            // Ids are handed out densely in creation order, and one size is appended per id below,
            // so sizes[id] belongs to aggregate id.
            const int32_t id = numAgg++;
            int size = 0;
            const int32_t group[2] = {p, chosen};
            for (const int32_t g : group) {
                // The second slot is -1 when no neighbour pair was strong enough.
                if (g < 0) continue;
                pairAggregate[g] = id;
                aggregateOf[pairs[g].first] = id;
                ++size;
                if (pairs[g].second != kNoPartner) {
                    aggregateOf[pairs[g].second] = id;
                    ++size;
                }
            }
            sizes.push_back(uint8_t(size));
        }
    }
}

// Aggregate lists by counting: members ascending.
void BuildAggregateLists(int32_t n, int32_t nc, const int32_t* aggregateOf,
                         std::vector<int32_t>& ptr, std::vector<int32_t>& members) {
    // Counts go one slot beyond their aggregate so that the running sum turns them into start
    // positions. With aggregateOf {1, 0, -1, 1} and two aggregates, ptr goes from {0, 1, 2} to {0,
    // 1, 3} and members becomes {1, 0, 3}.
    ptr.assign(size_t(nc) + 1, 0);
    for (int32_t i = 0; i < n; ++i)
        if (aggregateOf[i] >= 0) ++ptr[size_t(aggregateOf[i]) + 1];
    for (int32_t a = 0; a < nc; ++a) ptr[size_t(a) + 1] += ptr[size_t(a)];
    members.assign(size_t(ptr[size_t(nc)]), 0);
    // A copy of the starts that moves on as members are placed, leaving ptr itself intact.
    std::vector<int32_t> cursor(ptr.begin(), ptr.end() - 1);
    for (int32_t i = 0; i < n; ++i)
        if (aggregateOf[i] >= 0) members[size_t(cursor[size_t(aggregateOf[i])]++)] = i;
}

// Returns the offset from the start of the row, not a position in the whole column array, or -1
// when the column is absent. Long rows are searched by bisection, so the columns must be
// ascending.
inline int32_t FindInRow(const int32_t* rowCols, int32_t len, int32_t col) {
    if (len > 24) {
        const int32_t* it = std::lower_bound(rowCols, rowCols + len, col);
        return (it != rowCols + len && *it == col) ? int32_t(it - rowCols) : -1;
    }
    for (int32_t t = 0; t < len; ++t)
        if (rowCols[t] == col) return t;
    return -1;
}

}  // namespace

// Gives each fine entry (i, j) the offset, within coarse row agg[i], of column agg[j]. It needs
// the final aggregate ids and the finished coarse pattern, and the map stays good for new values
// as long as neither changes. Entries whose row or column belongs to no aggregate keep -1 and are
// left out of the sums.
void SlimGalerkinMG::FillGalerkinMap(Level& fine, const int32_t* rowPtr, const int32_t* cols,
                                     const Level& coarse, bool parallel) {
    const int32_t n = fine.n;
    // Filled by the team below: its fresh pages are cleared on the team too.
    AssignLarge(fine.galerkinMap, size_t(rowPtr[n]), int32_t(-1),
                plyra::platform::TouchByTeamIf(UseTeam(n, parallel) && OwnForkFree(parallel)));
    const int32_t* agg = fine.aggregate_of.data();
    const int32_t* cRowPtr = coarse.row_ptr.data();
    const int32_t* cCols = coarse.col_idx.data();
    int32_t* map = fine.galerkinMap.data();
    // Each thread writes only the map entries of its own fine rows, so no two threads touch the
    // same one.
    Region(UseTeam(n, parallel), [&] {
        const Range rg = ThisThreadBlock(n);
        for (int64_t i = rg.begin; i < rg.end; ++i) {
            const int32_t I = agg[i];
            if (I < 0) continue;
            const int32_t* rowCols = cCols + cRowPtr[I];
            const int32_t len = cRowPtr[I + 1] - cRowPtr[I];
            for (int32_t k = rowPtr[i]; k < rowPtr[i + 1]; ++k) {
                const int32_t J = agg[cols[k]];
                if (J < 0) continue;
                map[k] = FindInRow(rowCols, len, J);
            }
        }
    });
}

// Classifies the rows, matches them into aggregates, then builds the coarse pattern, the map and
// the first coarse values. It returns false when there is too little to coarsen or the progress
// report asks to stop. After a late stop, fine and coarse can already be partly filled, so a
// caller must not use the coarse level unless the result is true.
bool SlimGalerkinMG::BuildDoublePairwiseLevel(Level& fine, const int32_t* rowPtr,
                                              const int32_t* cols, const int32_t* diagPos,
                                              const double* vals, bool firstLevel, Level& coarse,
                                              bool parallel, bool movesSpan) {
    const int32_t n = fine.n;
    if (n <= 0) return false;
    // The parts' shares of the span follow their times on two million rows.
    auto going = [&](double done) { return !movesSpan || vesk_uv::compute::ReportWorkDone(done); };

    // Row classification.
    std::vector<uint8_t> excluded(size_t(n), 0);
    std::vector<double> maxNeg;
    AssignLarge(maxNeg, size_t(n), 0.0);
    int64_t activeCount = 0;
    Region(UseTeam(n, parallel), [&] {
        const Range rg = ThisThreadBlock(n);
        int64_t localActive = 0;
        for (int64_t i = rg.begin; i < rg.end; ++i) {
            const int32_t rb = rowPtr[i], re = rowPtr[i + 1];
            // An empty row is settled before its diagonal position is read.
            if (rb == re) {
                excluded[i] = 1;
                continue;
            }
            const double d = vals[diagPos[i]];
            // s is the full row sum with the diagonal, t the sum of off-diagonal magnitudes, m the
            // sum of the negative couplings as positive numbers, and g the largest of those.
            double s = 0.0, t = 0.0, m = 0.0, g = 0.0;
            for (int32_t k = rb; k < re; ++k) {
                const double v = vals[k];
                s += v;
                if (cols[k] == i) continue;
                t += std::fabs(v);
                if (v < 0.0) {
                    m += -v;
                    g = std::max(g, -v);
                }
            }
            // A row without a positive diagonal, or with no coupling at all, takes no part in the
            // aggregation.
            bool ex = d <= 0.0 || t <= 0.0;
            // On the first level, a row whose sum dwarfs its couplings is left out too. With six
            // couplings of -1 and a diagonal of 1e9, s is about 1e9 against a limit of 6e6, so the
            // row is excluded; with a diagonal of 6, s is 0 and it stays. A row with only positive
            // couplings has a limit of 0 and is excluded as well.
            if (!ex && firstLevel && s > 1e6 * std::max({d - s, 0.0, m})) ex = true;
            if (ex) {
                excluded[i] = 1;
            } else {
                maxNeg[i] = g;
                ++localActive;
            }
        }
#pragma omp atomic
        activeCount += localActive;
    });
    // A single active unknown has nothing to be paired with.
    if (activeCount <= 1) return false;
    if (!going(0.05)) return false;

    // Excluded rows are never written by the matching, so their -1 remains and marks them as
    // members of no aggregate in all that follows.
    AssignLarge(fine.aggregate_of, size_t(n), int32_t(-1));
    int32_t* agg = fine.aggregate_of.data();
    std::vector<int32_t> pairOf;
    AssignLarge(pairOf, size_t(n), int32_t(-1));
    const MatchInput in{rowPtr, cols, vals, excluded.data(), maxNeg.data()};

    const bool blockMatching = activeCount > kSerialThreshold && parallel;
    int64_t nc = 0;
    std::vector<uint8_t> sizes;  // current size of each aggregate, global order
    int B = 1;
    int blockTeam = 1;
    std::vector<int64_t> blockOffset;
    // Reads B by reference, so it follows the count set further down. The product is taken in 64
    // bits, and b equal to B gives exactly n, so the blocks meet without gaps: ten rows in three
    // blocks begin at 0, 3 and 6 and end at 10.
    auto blockBegin = [&](int b) { return int32_t(int64_t(n) * b / B); };
    if (!blockMatching) {
        MatchRange(in, 0, n, agg, pairOf.data(), sizes);
        nc = int64_t(sizes.size());
    } else {
        // One block per 4096 rows up to sixteen: 20480 rows give 5 blocks, and from 65536 rows on
        // the count stays at 16.
        B = int(std::min<int64_t>(n / 4096, 16));
        // The blocks are fixed by the size alone, so the matching is the same
        // on any team; the team is the calling thread's width at most. A lane
        // of one thread would otherwise make B threads of its own, beside the
        // other lanes' teams, and near a memory limit the runtime could not.
        blockTeam = std::max(1, std::min(B, omp_get_max_threads()));
        std::vector<std::vector<uint8_t>> blockSizes(static_cast<size_t>(B));
        plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel num_threads(blockTeam)
        {
            // The stride is the team actually granted, which may be smaller than asked for, so
            // every block is still matched once. With five blocks and two threads, one takes
            // blocks 0, 2 and 4 and the other 1 and 3.
            const int T = omp_get_num_threads();
            for (int b = omp_get_thread_num(); b < B; b += T)
                outOfMemory.Run([&] {
                    MatchRange(in, blockBegin(b), blockBegin(b + 1), agg, pairOf.data(), blockSizes[size_t(b)]);
                });
        }
        outOfMemory.ThrowIfRanOut();
        // Aggregate ids are local to their block until these offsets are added. Blocks with 3 and
        // 5 aggregates give offsets 0, 3 and 8, so local id 2 of the second block becomes 5.
        blockOffset.assign(size_t(B) + 1, 0);
        for (int b = 0; b < B; ++b)
            blockOffset[size_t(b) + 1] = blockOffset[size_t(b)] + int64_t(blockSizes[size_t(b)].size());
        nc = blockOffset[size_t(B)];
        sizes.reserve(size_t(nc));
        for (int b = 0; b < B; ++b)
            sizes.insert(sizes.end(), blockSizes[size_t(b)].begin(), blockSizes[size_t(b)].end());
    }
    std::vector<int32_t>().swap(pairOf);
    if (!going(0.35)) {
        // Drops the aggregation so that the fine level is not left with one that has no coarse
        // level behind it.
        std::vector<int32_t>().swap(fine.aggregate_of);
        return false;
    }

    // Acceptance: the coarse level must drop below 85 per cent of the active
    // unknowns (64-bit: the product overflows 32 bits on huge systems).
    if (nc == 0 || nc >= (17 * activeCount) / 20) {
        // For example, 1000 active unknowns are refused at 850 aggregates and accepted at 849.
        std::vector<int32_t>().swap(fine.aggregate_of);
        return false;
    }

    std::vector<int32_t>& aptr = fine.aggregate_start;
    std::vector<int32_t>& amem = fine.aggregate_rows;
    if (!blockMatching) {
        BuildAggregateLists(n, int32_t(nc), agg, aptr, amem);
    } else {
        aptr.assign(size_t(nc) + 1, 0);
        // The matching already reported the sizes, so the starts need no counting pass over the
        // rows.
        for (int64_t a = 0; a < nc; ++a) aptr[size_t(a) + 1] = aptr[size_t(a)] + sizes[size_t(a)];
        amem.assign(size_t(aptr[size_t(nc)]), 0);
        // Shared by the threads without locks: before the merge below no aggregate reaches over a
        // block border, so each cursor is moved by one thread only.
        std::vector<int32_t> cursor(aptr.begin(), aptr.end() - 1);
#pragma omp parallel num_threads(blockTeam)
        {
            const int T = omp_get_num_threads();
            for (int b = omp_get_thread_num(); b < B; b += T) {
                const int32_t off = int32_t(blockOffset[size_t(b)]);
                for (int32_t i = blockBegin(b); i < blockBegin(b + 1); ++i) {
                    if (agg[i] < 0) continue;
                    // From here on the id is global, which the cursor lookup on the next line
                    // needs.
                    agg[i] += off;
                    amem[size_t(cursor[size_t(agg[i])]++)] = i;
                }
            }
        }
        // Singleton merge: a lone unknown joins its most strongly coupled
        // neighbouring aggregate of size 1 to 3 (block borders leave many).
        bool moved = false;
        // Runs on one thread in ascending order, because each merge changes the sizes that later
        // ones test. An emptied aggregate has size 0 and is never a target again, and a singleton
        // that others have joined no longer has size 1 and stays put. So size 1 here still means
        // the untouched single member in the old list.
        for (int64_t I = 0; I < nc; ++I) {
            if (sizes[size_t(I)] != 1) continue;
            const int32_t u = amem[size_t(aptr[size_t(I)])];
            double best = 0.0;
            int32_t target = -1;
            for (int32_t k = rowPtr[u]; k < rowPtr[u + 1]; ++k) {
                const int32_t c = cols[k];
                if (c == u || excluded[size_t(c)]) continue;
                const int32_t J = agg[c];
                // A target holds three members at most, so the limit of four per aggregate
                // survives the merge. Neighbours from other blocks are allowed here, unlike in the
                // matching.
                if (J < 0 || J == I || sizes[size_t(J)] < 1 || sizes[size_t(J)] > 3) continue;
                const double v = -vals[k];
                if (v > best) {
                    best = v;
                    target = J;
                }
            }
            if (target >= 0) {
                sizes[size_t(I)] = 0;
                ++sizes[size_t(target)];
                agg[u] = target;
                moved = true;
            }
        }
        if (moved) {
            // Closes the gaps left by emptied aggregates: sizes 2, 0, 3 give the new ids 0, -1, 1.
            // No row still refers to an emptied one, so the -1 is never handed out.
            std::vector<int32_t> renumber(size_t(nc), -1);
            int32_t next = 0;
            for (int64_t a = 0; a < nc; ++a)
                if (sizes[size_t(a)] > 0) renumber[size_t(a)] = next++;
            for (int32_t i = 0; i < n; ++i)
                if (agg[i] >= 0) agg[i] = renumber[size_t(agg[i])];
            nc = next;
            // The lists still describe the state before the merge and carry the old numbering, so
            // they are made again.
            BuildAggregateLists(n, int32_t(nc), agg, aptr, amem);
        }
    }
    // Set together with coarse.n, since the value refreshes do nothing when the two differ.
    fine.numAggregates = int32_t(nc);
    coarse.n = int32_t(nc);
    if (!going(0.4)) return false;

    // Coarse pattern: per aggregate the sorted set of neighbouring aggregates.
    const int32_t ncI = int32_t(nc);
    coarse.row_ptr.assign(size_t(nc) + 1, 0);
    const bool coarseTeam = UseTeam(nc, parallel);
    const int maxT = coarseTeam ? std::max(1, omp_get_max_threads()) : 1;
    std::vector<std::vector<int32_t>> buffers(static_cast<size_t>(maxT));
    // The first coarse row of each thread's block, which tells the copy below where that thread's
    // buffer belongs.
    std::vector<int64_t> chunkFirst(size_t(maxT), 0);
    // A thread's lists are its allocations: one that runs out ends the
    // pattern's build (and the job, whose stop flag the failure raised).
    plyra::platform::TeamAllocationFailure patternOutOfMemory;
    RegionN(coarseTeam, maxT, [&] { patternOutOfMemory.Run([&] {
        const int t = RegionThread();
        const Range rg = ThisThreadBlock(ncI);
        chunkFirst[size_t(t)] = rg.begin;
        std::vector<int32_t>& buf = buffers[size_t(t)];
        buf.reserve(size_t(8 * (rg.end - rg.begin) + 32));
        std::vector<int32_t> list;
        list.reserve(32);
        for (int64_t I = rg.begin; I < rg.end; ++I) {
            list.clear();
            // The diagonal is put in whatever the fine entries say, so the later search for it
            // always finds it.
            list.push_back(int32_t(I));
            for (int32_t a = aptr[size_t(I)]; a < aptr[size_t(I) + 1]; ++a) {
                const int32_t i = amem[size_t(a)];
                for (int32_t k = rowPtr[i]; k < rowPtr[i + 1]; ++k) {
                    const int32_t J = agg[cols[k]];
                    if (J >= 0) list.push_back(J);
                }
            }
            // Ascending columns are required by the bisection in FindInRow and by the diagonal
            // search below.
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
            coarse.row_ptr[size_t(I) + 1] = int32_t(list.size());
            buf.insert(buf.end(), list.begin(), list.end());
        }
    }); });
    // Checked before the lengths are summed, as a thread that ran out leaves its rows incomplete.
    if (patternOutOfMemory.RanOut()) {
        patternOutOfMemory.ThrowIfRanOut();
        return false;
    }
    for (int64_t I = 0; I < nc; ++I) coarse.row_ptr[size_t(I) + 1] += coarse.row_ptr[size_t(I)];
    const int32_t cnnz = coarse.row_ptr[size_t(nc)];
    AssignLarge(coarse.col_idx, size_t(cnnz), int32_t(0));
    coarse.diag_pos.assign(size_t(nc), 0);
    // Run with the same team arguments as the pattern pass, because each filled buffer is copied
    // by the thread of its index. A buffer covers consecutive rows, so a single copy places it; a
    // thread that had no rows has nothing to place.
    RegionN(coarseTeam, maxT, [&] {
        const int t = RegionThread();
        const std::vector<int32_t>& buf = buffers[size_t(t)];
        if (!buf.empty())
            std::copy(buf.begin(), buf.end(),
                      coarse.col_idx.begin() + coarse.row_ptr[size_t(chunkFirst[size_t(t)])]);
    });
    std::vector<std::vector<int32_t>>().swap(buffers);
    for (int64_t I = 0; I < nc; ++I) {
        const int32_t* b = coarse.col_idx.data() + coarse.row_ptr[size_t(I)];
        const int32_t* e = coarse.col_idx.data() + coarse.row_ptr[size_t(I) + 1];
        // Unlike the map's offsets, this is a position in the whole col_idx array.
        coarse.diag_pos[size_t(I)] = int32_t(std::lower_bound(b, e, int32_t(I)) - coarse.col_idx.data());
    }
    AssignLarge(coarse.values, size_t(cnnz), 0.0, plyra::platform::TouchByTeamIf(coarseTeam && OwnForkFree(parallel)));
    if (!going(0.7)) return false;

    // The map needs the finished pattern, and the accumulation after it needs both the map and the
    // allocated values.
    FillGalerkinMap(fine, rowPtr, cols, coarse, parallel);
    if (!going(0.9)) return false;
    AccumulateGalerkinValues(fine, rowPtr, vals, coarse, parallel);
    return true;
}

namespace {

// Coarse row I as the sum of its aggregate's fine rows, in member and entry
// order: the one sum every refresh of a coarse row takes.
inline void SumCoarseRow(const SlimGalerkinMG::Level& fine, const int32_t* fineRowPtr, const double* fineVals,
                         SlimGalerkinMG::Level& coarse, int64_t I) {
    const int32_t* aptr = fine.aggregate_start.data();
    const int32_t* amem = fine.aggregate_rows.data();
    const int32_t* map = fine.galerkinMap.data();
    const int32_t* cRowPtr = coarse.row_ptr.data();
    double* cv = coarse.values.data();
    double* row = cv + cRowPtr[I];
    // Cleared first, so the same row can be summed again at any time without adding to its old
    // values.
    std::fill(row, cv + cRowPtr[I + 1], 0.0);
    for (int32_t a = aptr[I]; a < aptr[I + 1]; ++a) {
        const int32_t i = amem[a];
        for (int32_t k = fineRowPtr[i]; k < fineRowPtr[i + 1]; ++k) {
            const int32_t pos = map[k];
            // Fine entries between members of one aggregate end up on the coarse diagonal: the 2
            // by 2 block 2, -1, -1, 2 sums to 2.
            if (pos >= 0) row[pos] += fineVals[k];
        }
    }
}

}  // namespace

// Goes by coarse rows, so each thread writes only its own and no atomics are needed. A row is
// summed by one thread in a fixed order, so the team's size does not alter the result. When the
// two levels do not belong together, the coarse values are left as they are.
void SlimGalerkinMG::AccumulateGalerkinValues(const Level& fine, const int32_t* fineRowPtr,
                                              const double* fineVals, Level& coarse,
                                              bool parallel) {
    const int32_t nc = coarse.n;
    if (nc <= 0 || fine.numAggregates != nc) return;
    Region(UseTeam(nc, parallel), [&] {
        const Range rg = ThisThreadBlock(nc);
        for (int64_t I = rg.begin; I < rg.end; ++I) SumCoarseRow(fine, fineRowPtr, fineVals, coarse, I);
    });
}

// Refreshes only the listed coarse rows, on the calling thread, with the same sum as the full
// refresh and so the same bits. Rows outside the level are ignored, and a row listed twice is
// merely computed twice.
void SlimGalerkinMG::AccumulateGalerkinRows(const Level& fine, const int32_t* fineRowPtr, const double* fineVals,
                                            Level& coarse, const std::vector<int32_t>& rows) {
    const int32_t nc = coarse.n;
    if (nc <= 0 || fine.numAggregates != nc) return;
    for (int32_t I : rows)
        if (I >= 0 && I < nc) SumCoarseRow(fine, fineRowPtr, fineVals, coarse, I);
}
