// The host-built aggregation structure of the OpenGL session's multigrid
// hierarchy on generated graphs: shrinking levels, maps and member lists
// that agree, coarse graphs that are the contraction of the finer ones,
// proper colourings in node order, and the same result on every build.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "tests/core/compute/mg_host_reference.h"

using namespace vesk_uv::compute::gl;

namespace {

// A w x h grid with both diagonals of every cell (degree up to 8).
MgGraph Grid(uint32_t w, uint32_t h) {
    // Sets keep each neighbour list ascending and free of duplicates, the row order that
    // ExpectProperColouring checks for.
    std::vector<std::set<uint32_t>> nb(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // Signed, so that a step off the left or top edge gives -1 and is rejected;
                    // unsigned arithmetic would wrap round.
                    const int X = int(x) + dx, Y = int(y) + dy;
                    if ((dx || dy) && X >= 0 && Y >= 0 && X < int(w) && Y < int(h))
                        nb[y * w + x].insert(uint32_t(Y) * w + uint32_t(X));
                }
    MgGraph g;
    g.n = w * h;
    for (auto& row : nb) {
        g.col.insert(g.col.end(), row.begin(), row.end());
        // Only the end of each row is added. The row start for node 0 has to be in the offsets of
        // a new MgGraph already, so that n nodes end up with n + 1 entries.
        g.off.push_back(uint32_t(g.col.size()));
    }
    return g;
}

// The graph put into colour order, as the session's upload does.
MgGraph Ordered(const MgGraph& g, std::vector<uint32_t>& colours) {
    std::vector<uint32_t> perm;
    EXPECT_TRUE(ColourOrder(g, 256, perm, colours));
    std::vector<uint32_t> inv(g.n);
    // perm leads from old number to new, inv from new to old. The loop below walks the new numbers
    // and needs inv to find each one's old row.
    for (uint32_t u = 0; u < g.n; ++u) inv[perm[u]] = u;
    MgGraph o;
    o.n = g.n;
    for (uint32_t s = 0; s < g.n; ++s) {
        std::vector<uint32_t> row;
        // The neighbours are renumbered as well as the rows. That breaks their ascending order,
        // hence the sort that follows.
        for (uint32_t e = g.off[inv[s]]; e < g.off[inv[s] + 1]; ++e) row.push_back(perm[g.col[e]]);
        std::sort(row.begin(), row.end());
        o.col.insert(o.col.end(), row.begin(), row.end());
        o.off.push_back(uint32_t(o.col.size()));
    }
    return o;
}

void ExpectProperColouring(const MgGraph& g, const std::vector<uint32_t>& colours) {
    // The class list holds offsets: {0, 3, 5} means that class 0 is nodes 0 to 2 and class 1 nodes
    // 3 and 4. The last offset has to be n, or the loop below would leave nodes without a class or
    // write past the end.
    ASSERT_EQ(colours.back(), g.n);
    std::vector<uint32_t> of(g.n);
    for (uint32_t c = 0; c + 1 < colours.size(); ++c)
        for (uint32_t i = colours[c]; i < colours[c + 1]; ++i) of[i] = c;
    for (uint32_t u = 0; u < g.n; ++u)
        for (uint32_t e = g.off[u]; e < g.off[u + 1]; ++e) {
            EXPECT_NE(of[g.col[e]], of[u]);
            // The first entry of a row has no predecessor to be compared with.
            if (e > g.off[u]) {
                EXPECT_LT(g.col[e - 1], g.col[e]);
            }
            EXPECT_NE(g.col[e], u);
        }
}

}  // namespace

TEST(GlMgAggregation, LevelsShrinkAndRestrictConsistently) {
    std::vector<uint32_t> colours;
    const MgGraph g0 = Ordered(Grid(90, 70), colours);
    const std::vector<MgLevelStructure> levels = BuildMgStructure(g0, colours, 256);
    ASSERT_GE(levels.size(), 3u);
    // Each step leads from one level to the next, so there is one more level than steps.
    EXPECT_LE(levels.size(), size_t(kMgMaxSteps) + 1);
    EXPECT_LE(levels.back().graph.n, kMgCoarsestNodes);
    // The last level has nothing coarser to map to, so its map is empty; the loop below stops one
    // level short for that reason.
    EXPECT_TRUE(levels.back().agg.empty());
    for (size_t L = 0; L + 1 < levels.size(); ++L) {
        // The finest graph is the caller's own input, so it is taken from there and not from the
        // first level.
        const MgGraph& fine = L == 0 ? g0 : levels[L].graph;
        const MgGraph& coarse = levels[L + 1].graph;
        const MgLevelStructure& st = levels[L];
        ASSERT_EQ(st.agg.size(), fine.n);
        EXPECT_LT(coarse.n, fine.n);
        // A double pairwise pass: at most four fine nodes per aggregate.
        ASSERT_EQ(st.cnodesOff.size(), size_t(coarse.n) + 1);
        std::vector<uint32_t> seen(fine.n, 0);
        // The member lists and the map describe the same grouping from two sides. Every listed
        // node must map back to its aggregate, and the counts in `seen` prove that no fine node is
        // left out or listed twice.
        for (uint32_t c = 0; c < coarse.n; ++c) {
            const uint32_t size = st.cnodesOff[c + 1] - st.cnodesOff[c];
            EXPECT_GE(size, 1u);
            EXPECT_LE(size, 4u);
            for (uint32_t k = st.cnodesOff[c]; k < st.cnodesOff[c + 1]; ++k) {
                EXPECT_EQ(st.agg[st.cnodesIdx[k]], c);
                ++seen[st.cnodesIdx[k]];
            }
        }
        for (uint32_t f = 0; f < fine.n; ++f) EXPECT_EQ(seen[f], 1u);
        // The coarse graph is exactly the contraction of the fine one.
        std::set<std::pair<uint32_t, uint32_t>> want, got;
        // An edge inside one aggregate disappears, and parallel edges between two aggregates merge
        // into one entry of the set.
        for (uint32_t u = 0; u < fine.n; ++u)
            for (uint32_t e = fine.off[u]; e < fine.off[u + 1]; ++e)
                if (st.agg[u] != st.agg[fine.col[e]]) want.insert({st.agg[u], st.agg[fine.col[e]]});
        for (uint32_t c = 0; c < coarse.n; ++c)
            for (uint32_t e = coarse.off[c]; e < coarse.off[c + 1]; ++e) got.insert({c, coarse.col[e]});
        EXPECT_EQ(got, want);
        ExpectProperColouring(coarse, levels[L + 1].colorOffsets);
    }
    // The matching depends on the graph alone.
    const std::vector<MgLevelStructure> again = BuildMgStructure(g0, colours, 256);
    ASSERT_EQ(again.size(), levels.size());
    for (size_t L = 0; L < levels.size(); ++L) {
        EXPECT_EQ(again[L].agg, levels[L].agg);
        EXPECT_EQ(again[L].graph.col, levels[L].graph.col);
    }
}

TEST(GlMgAggregation, SmallOrEdgelessGraphsKeepOneLevel) {
    struct Case {
        const char* name;
        MgGraph graph;
    };
    MgGraph edgeless;
    // Far more nodes than the small grid's 1,024, so here it is the lack of edges, not the size,
    // that stops the coarsening: there is nothing to pair.
    edgeless.n = 5000;
    edgeless.off.assign(5001, 0);
    std::vector<Case> cases = {{"small grid", Grid(32, 32)}, {"edgeless", edgeless}};
    for (const Case& c : cases) {
        std::vector<uint32_t> colours;
        const MgGraph g = Ordered(c.graph, colours);
        const std::vector<MgLevelStructure> levels = BuildMgStructure(g, colours, 256);
        EXPECT_EQ(levels.size(), 1u) << c.name;
        EXPECT_TRUE(levels[0].agg.empty()) << c.name;
    }
}

TEST(GlMgAggregation, MatchingPairsNeighboursAndLeavesIsolatedNodesAlone) {
    // A path 0-1-2-3-4 and an isolated node 5.
    MgGraph g;
    g.n = 6;
    g.col = {1, 0, 2, 1, 3, 2, 4, 3};
    // Row u runs from off[u] to off[u + 1]: node 1 has entries 1 and 2, its neighbours 0 and 2.
    // The repeated 8 at the end gives node 5 an empty row.
    g.off = {0, 1, 3, 5, 7, 8, 8};
    std::vector<uint32_t> map;
    const uint32_t n = MatchPairs(g, map);
    EXPECT_LT(n, 6u);
    // Groups of at most two cannot bring six nodes below three. Staying under six shows that at
    // least one pair was made.
    EXPECT_GE(n, 3u);
    std::vector<std::vector<uint32_t>> members(n);
    for (uint32_t u = 0; u < 6; ++u) {
        ASSERT_LT(map[u], n);
        // Nodes are added in ascending order, so in a pair the first member is the smaller. On
        // this path neighbours differ by exactly 1, which the check below relies on.
        members[map[u]].push_back(u);
    }
    for (auto& m : members) {
        ASSERT_LE(m.size(), 2u);
        if (m.size() == 2) {
            EXPECT_EQ(m[1], m[0] + 1);  // pairs are neighbours
        }
    }
    // Needed on its own: 4 and 5 also differ by 1, so the pair check would not notice the isolated
    // node being joined to the end of the path.
    EXPECT_EQ(members[map[5]].size(), 1u);
}

TEST(GlMgAggregation, ColouringRefusesMoreClassesThanTheSmootherSweeps) {
    // A complete graph on 9 nodes needs 9 colours.
    MgGraph g;
    g.n = 9;
    for (uint32_t u = 0; u < 9; ++u) {
        for (uint32_t v = 0; v < 9; ++v)
            if (v != u) g.col.push_back(v);
        g.off.push_back(uint32_t(g.col.size()));
    }
    std::vector<uint32_t> perm, colours;
    EXPECT_FALSE(ColourOrder(g, 8, perm, colours));
    // The same vectors are used again after the refusal, so whatever it left in them must not
    // affect this call.
    ASSERT_TRUE(ColourOrder(g, 9, perm, colours));
    // Nine classes need ten offsets, the last being the end of the final class.
    EXPECT_EQ(colours.size(), 10u);
}
