/*
 * Builds a multigrid hierarchy from graph connectivity alone, using integer steps with a fixed
 * outcome for a given input. Each coarsening step pairs neighbouring nodes, contracts the pairs
 * into a smaller graph, colours that graph and renumbers its nodes by colour. BuildMgStructure
 * drives the loop and stores the fine-to-coarse maps on the finer level, while the other functions
 * each do one stage and hold no state between calls. The stages must run in that order, because
 * the stored maps refer to the colour-ordered numbering of the next level.
 */
#include "tests/core/compute/mg_host_reference.h"

#include <algorithm>
#include <cstddef>

namespace vesk_uv::compute::gl {

namespace {

// Marks an unmatched node, a missing candidate or an uncoloured node. It is larger than any valid
// node index.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kMatchRounds = 3;
// The second pass of a step runs only on graphs still larger than this.
constexpr uint32_t kSecondPassMin = 64;

// Each step is invertible modulo 2^32, so different keys never give the same hash.
uint32_t Fmix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

}  // namespace

// Runs a fixed number of propose and accept rounds. Nodes still unmatched afterwards become
// aggregates of one, so every node gets a coarse index.
uint32_t MatchPairs(const MgGraph& g, std::vector<uint32_t>& map) {
    const uint32_t n = g.n;
    std::vector<uint32_t> partner(n, kNone), prop(n);
    for (uint32_t round = 0; round < kMatchRounds; ++round) {
        // Propose: the unmatched neighbour with the largest hash (all
        // weights are 1, so the hash alone decides).
        for (uint32_t u = 0; u < n; ++u) {
            if (partner[u] != kNone) {
                prop[u] = u;
                continue;
            }
            uint32_t best = kNone, bestHash = 0;
            for (uint32_t e = g.off[u]; e < g.off[u + 1]; ++e) {
                const uint32_t v = g.col[e];
                if (v >= n || v == u || partner[v] != kNone) continue;
                // The key uses the smaller and larger index, so both ends of an edge compute the
                // same hash. Without that symmetry, two nodes could rank their shared edge
                // differently and mutual proposals would be rarer.
                const uint32_t h = Fmix32(std::min(u, v) ^ (std::max(u, v) * 0x9E3779B9u));
                // The kNone test lets a first candidate with hash 0 in. On equal hashes the strict
                // comparison keeps the earlier column.
                if (best == kNone || h > bestHash) best = v, bestHash = h;
            }
            prop[u] = best == kNone ? u : best;
        }
        // Accept: a node without candidates stays alone, mutual proposals
        // pair. The test reads proposals only, so the order is free.
        for (uint32_t u = 0; u < n; ++u) {
            // Both ends of a pair store the smaller index: if 3 and 5 propose to each other, each
            // gets partner 3.
            if (partner[u] != kNone) continue;
            const uint32_t p = prop[u];
            if (p == u)
                partner[u] = u;
            else if (prop[p] == u)
                partner[u] = std::min(u, p);
        }
    }
    uint32_t count = 0;
    std::vector<uint32_t> rank(n, kNone);
    for (uint32_t u = 0; u < n; ++u) {
        // Representatives are the nodes that are their own partner, ranked in index order.
        // Partners {0, 0, 2, 2} give ranks 0 and 1 and the map {0, 0, 1, 1}.
        if (partner[u] == kNone) partner[u] = u;
        if (partner[u] == u) rank[u] = count++;
    }
    map.assign(n, 0);
    for (uint32_t u = 0; u < n; ++u) map[u] = rank[partner[u]];
    return count;
}

MgGraph ContractGraph(const MgGraph& g, const std::vector<uint32_t>& map, uint32_t coarseCount) {
    std::vector<uint64_t> pairs;
    pairs.reserve(g.col.size());
    for (uint32_t u = 0; u < g.n; ++u)
        for (uint32_t e = g.off[u]; e < g.off[u + 1]; ++e) {
            const uint32_t v = g.col[e];
            if (v >= g.n) continue;
            const uint32_t a = map[u], b = map[v];
            // The row goes in the high word, so a plain integer sort orders by row and then by
            // column. Edges inside one aggregate are dropped, which keeps the diagonal out.
            if (a != b) pairs.push_back((uint64_t(a) << 32) | b);
        }
    std::sort(pairs.begin(), pairs.end());
    // Several fine edges may join the same two aggregates, and only one coarse edge may remain.
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    MgGraph out;
    out.n = coarseCount;
    out.off.assign(size_t(coarseCount) + 1, 0);
    out.col.resize(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        // Counts go one slot late, so the prefix sum below turns them into row starts. Every map
        // entry must be below coarseCount.
        ++out.off[(pairs[i] >> 32) + 1];
        out.col[i] = uint32_t(pairs[i]);
    }
    for (uint32_t c = 0; c < coarseCount; ++c) out.off[c + 1] += out.off[c];
    return out;
}

bool ColourOrder(const MgGraph& g, uint32_t maxColours, std::vector<uint32_t>& perm,
                 std::vector<uint32_t>& colorOffsets) {
    const uint32_t n = g.n;
    // seenAt[c] holds the last node that saw colour c on a neighbour, so nothing needs clearing
    // between nodes. Uncoloured neighbours yield kNone, which fails the range test.
    std::vector<uint32_t> colour(n, kNone), seenAt(size_t(maxColours) + 1, kNone);
    uint32_t numColours = 0;
    for (uint32_t u = 0; u < n; ++u) {
        for (uint32_t e = g.off[u]; e < g.off[u + 1]; ++e) {
            const uint32_t c = g.col[e] < n ? colour[g.col[e]] : kNone;
            if (c < seenAt.size()) seenAt[c] = u;
        }
        uint32_t c = 0;
        while (c < seenAt.size() && seenAt[c] == u) ++c;
        // Returns before either output is written, so the caller's vectors keep their contents on
        // failure.
        if (c >= maxColours) return false;
        colour[u] = c;
        numColours = std::max(numColours, c + 1);
    }
    colorOffsets.assign(size_t(numColours) + 1, 0);
    for (uint32_t u = 0; u < n; ++u) ++colorOffsets[colour[u] + 1];
    for (uint32_t c = 0; c < numColours; ++c) colorOffsets[c + 1] += colorOffsets[c];
    // A stable counting sort: colours {0, 1, 0} give offsets {0, 2, 3} and perm {0, 2, 1}, with
    // index order kept inside each class.
    std::vector<uint32_t> cursor(colorOffsets.begin(), colorOffsets.end() - 1);
    perm.assign(n, 0);
    for (uint32_t u = 0; u < n; ++u) perm[u] = cursor[colour[u]]++;
    return true;
}

namespace {

// `perm` must be a bijection on the nodes and every column must be below n, since both are used as
// indices unchecked.
MgGraph Permute(const MgGraph& g, const std::vector<uint32_t>& perm) {
    std::vector<uint32_t> inv(g.n);
    for (uint32_t u = 0; u < g.n; ++u) inv[perm[u]] = u;
    MgGraph out;
    out.n = g.n;
    out.off.assign(size_t(g.n) + 1, 0);
    out.col.reserve(g.col.size());
    for (uint32_t s = 0; s < g.n; ++s) {
        const uint32_t u = inv[s];
        const size_t beg = out.col.size();
        for (uint32_t e = g.off[u]; e < g.off[u + 1]; ++e) out.col.push_back(perm[g.col[e]]);
        // Renumbering breaks the ascending order of a row, so each row is sorted again.
        std::sort(out.col.begin() + std::ptrdiff_t(beg), out.col.end());
        out.off[s + 1] = uint32_t(out.col.size());
    }
    return out;
}

}  // namespace

std::vector<MgLevelStructure> BuildMgStructure(const MgGraph& level0, const std::vector<uint32_t>& colorOffsets0,
                                               uint32_t maxColours) {
    std::vector<MgLevelStructure> levels(1);
    levels[0].colorOffsets = colorOffsets0;
    if (level0.n <= kMgCoarsestNodes) return levels;
    const MgGraph* fine = &level0;
    for (uint32_t step = 0; step < kMgMaxSteps; ++step) {
        const uint32_t n = fine->n;
        std::vector<uint32_t> map1;
        const uint32_t n1 = MatchPairs(*fine, map1);
        // Without a smaller graph, further steps would repeat the same result, so coarsening ends
        // here.
        if (n1 == 0 || n1 >= n) break;
        MgGraph coarse = ContractGraph(*fine, map1, n1);
        std::vector<uint32_t> map = std::move(map1);
        // Pairing the pairs makes aggregates of up to four nodes in one step.
        if (n1 > kSecondPassMin) {
            std::vector<uint32_t> map2;
            const uint32_t n2 = MatchPairs(coarse, map2);
            if (n2 > 0 && n2 < n1) {
                coarse = ContractGraph(coarse, map2, n2);
                // Composes the two passes, so `map` leads straight from a fine node to its final
                // aggregate.
                for (uint32_t& m : map) m = map2[m];
            }
        }
        std::vector<uint32_t> perm, colours;
        // A coarse graph that needs more colour classes than the smoother
        // sweeps ends the coarsening with the levels so far.
        if (!ColourOrder(coarse, maxColours, perm, colours)) break;
        MgLevelStructure next;
        next.graph = Permute(coarse, perm);
        next.colorOffsets = std::move(colours);
        MgLevelStructure& cur = levels.back();
        const uint32_t nc = next.graph.n;
        cur.agg.resize(n);
        cur.cnodesOff.assign(size_t(nc) + 1, 0);
        for (uint32_t f = 0; f < n; ++f) {
            // `map` uses the numbering before colouring, and `perm` converts it to the node's
            // place in the stored coarse graph.
            cur.agg[f] = perm[map[f]];
            ++cur.cnodesOff[cur.agg[f] + 1];
        }
        for (uint32_t c = 0; c < nc; ++c) cur.cnodesOff[c + 1] += cur.cnodesOff[c];
        std::vector<uint32_t> cursor(cur.cnodesOff.begin(), cur.cnodesOff.end() - 1);
        cur.cnodesIdx.resize(n);
        for (uint32_t f = 0; f < n; ++f) cur.cnodesIdx[cursor[cur.agg[f]]++] = f;
        // May reallocate the vector, so `cur` must not be used after this, and `fine` is pointed
        // at the new last level next.
        levels.push_back(std::move(next));
        fine = &levels.back().graph;
        if (nc <= kMgCoarseTargetNodes) break;
    }
    return levels;
}

}  // namespace vesk_uv::compute::gl
