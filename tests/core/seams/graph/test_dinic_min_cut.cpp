// The seam pipeline's minimum-cut solver.

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <random>

#include "core/seams/graph/dinic_min_cut.h"

namespace vd = vadura_didaru;

TEST(DinicMinCut, SmallCases) {
    vd::DinicMinCut g;
    g.Reserve(16, 16);
    // No path: flow 0, level marks what s reaches.
    g.Reset(4);
    g.AddDirectedEdge(0, 1, 1.0f);
    g.AddDirectedEdge(2, 3, 1.0f);
    EXPECT_EQ(g.ComputeMaxFlow(0, 3), 0.0f);
    EXPECT_EQ(g.level, (std::vector<int32_t>{0, 1, -1, -1}));
    // Parallel arcs add up; afterwards only s is on the source side.
    g.Reset(2);
    g.AddDirectedEdge(0, 1, 2.0f);
    g.AddDirectedEdge(0, 1, 3.0f);
    EXPECT_FLOAT_EQ(g.ComputeMaxFlow(0, 1), 5.0f);
    EXPECT_EQ(g.level, (std::vector<int32_t>{0, -1}));
    // An undirected unit edge between two terminal-bound nodes.
    g.Reset(4);
    g.AddDirectedEdge(0, 1, 1e6f);
    g.AddUndirectedEdge(1, 2, 1.0f);
    g.AddDirectedEdge(2, 3, 1e6f);
    EXPECT_FLOAT_EQ(g.ComputeMaxFlow(0, 3), 1.0f);
    EXPECT_GE(g.level[1], 0);
    EXPECT_EQ(g.level[2], -1);
    // A residual of 1e-8 is no arc at all.
    g.Reset(3);
    g.AddDirectedEdge(0, 1, 1e-8f);
    g.AddDirectedEdge(1, 2, 5.0f);
    EXPECT_EQ(g.ComputeMaxFlow(0, 2), 0.0f);
    EXPECT_EQ(g.level[1], -1);
    // Reset empties the graph.
    g.Reset(3);
    EXPECT_EQ(g.num_arcs, 0);
    EXPECT_TRUE(g.arc_to.empty());
    for (int32_t h : g.head) EXPECT_EQ(h, -1);
    EXPECT_THROW(g.Reserve(-1, 0), std::length_error);
}

TEST(DinicMinCut, MatchesBruteForceMinimumCut) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = 2 + int(rng() % 9);
        struct Arc {
            int u, v;
            float c;
            bool undirected;
        };
        std::vector<Arc> arcs;
        const int m = int(rng() % (3 * n));
        for (int k = 0; k < m; ++k) {
            const int u = int(rng() % n), v = int(rng() % n);
            if (u == v) continue;
            arcs.push_back({u, v, float(rng() % 1000) / 100.0f + 0.01f, (rng() & 1) != 0});
        }
        vd::DinicMinCut g;
        g.Reset(n);
        for (const Arc& a : arcs) {
            if (a.undirected) g.AddUndirectedEdge(a.u, a.v, a.c);
            else g.AddDirectedEdge(a.u, a.v, a.c);
        }
        const float flow = g.ComputeMaxFlow(0, n - 1);
        double best = 1e300;
        for (uint32_t mask = 0; mask < (1u << n); ++mask) {
            if (!(mask & 1u) || (mask >> (n - 1)) & 1u) continue;
            double cut = 0.0;
            for (const Arc& a : arcs) {
                const bool su = (mask >> a.u) & 1u, sv = (mask >> a.v) & 1u;
                if (su && !sv) cut += a.c;
                if (a.undirected && sv && !su) cut += a.c;
            }
            best = std::min(best, cut);
        }
        ASSERT_NEAR(flow, best, 1e-3 * (1.0 + best)) << "trial " << trial;
        // The source side is a minimum cut: its capacity equals the flow.
        double sideCut = 0.0;
        for (const Arc& a : arcs) {
            const bool su = g.level[a.u] >= 0, sv = g.level[a.v] >= 0;
            if (su && !sv) sideCut += a.c;
            if (a.undirected && sv && !su) sideCut += a.c;
        }
        EXPECT_GE(g.level[0], 0);
        EXPECT_EQ(g.level[n - 1], -1);
        EXPECT_NEAR(sideCut, best, 1e-3 * (1.0 + best));
    }
}

TEST(DinicMinCut, LongChainNeedsNoDeepStack) {
    const int n = 100000;
    vd::DinicMinCut g;
    g.Reset(n);
    for (int i = 0; i + 1 < n; ++i) g.AddUndirectedEdge(i, i + 1, i == n / 2 ? 0.5f : 2.0f);
    EXPECT_FLOAT_EQ(g.ComputeMaxFlow(0, n - 1), 0.5f);
    EXPECT_GE(g.level[n / 2], 0);
    EXPECT_EQ(g.level[n / 2 + 1], -1);
}

TEST(DinicMinCut, SearchTreesGiveTheSameFlowAndCut) {
    // Random small graphs against the brute-force minimum, then a large
    // grid with terminal bands like the chart bisection's: the same flow
    // and the same source side as the level-graph phases.
    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        const int n = 2 + int(rng() % 9);
        vd::DinicMinCut a, b;
        a.Reset(n);
        const int m = int(rng() % (3 * n));
        for (int k = 0; k < m; ++k) {
            const int u = int(rng() % n), v = int(rng() % n);
            if (u == v) continue;
            const float c = float(rng() % 1000) / 100.0f + 0.01f;
            if (rng() & 1) a.AddUndirectedEdge(u, v, c);
            else a.AddDirectedEdge(u, v, c);
        }
        b = a;
        const float fa = a.ComputeMaxFlow(0, n - 1), fb = b.ComputeMaxFlowSearchTrees(0, n - 1);
        ASSERT_NEAR(fa, fb, 1e-4 * (1.0 + fa)) << "trial " << trial;
        ASSERT_EQ(a.level.size(), b.level.size());
        for (int v = 0; v < n; ++v) EXPECT_EQ(a.level[v] >= 0, b.level[v] >= 0) << "trial " << trial << " node " << v;
    }
    const int w = 120, h = 90, n = w * h;
    vd::DinicMinCut a;
    a.Reset(n + 2);
    const int src = n, snk = n + 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = y * w + x;
            if (x < 10) a.AddDirectedEdge(src, v, 1e20f);
            if (x >= w - 10) a.AddDirectedEdge(v, snk, 1e20f);
            const float c = 0.05f + float(rng() % 1000) / 1000.0f;
            if (x + 1 < w) a.AddUndirectedEdge(v, v + 1, c);
            if (y + 1 < h) a.AddUndirectedEdge(v, v + w, 1.1f - c);
        }
    vd::DinicMinCut b = a;
    const float fa = a.ComputeMaxFlow(src, snk), fb = b.ComputeMaxFlowSearchTrees(src, snk);
    EXPECT_NEAR(fa, fb, 1e-4 * fa);
    int differ = 0;
    for (int v = 0; v < n + 2; ++v) differ += (a.level[v] >= 0) != (b.level[v] >= 0);
    EXPECT_EQ(differ, 0);
}

// Capacities from overflowing lengths: infinite arcs never saturate, so the
// search would push the same path for ever. Both solvers end, with the total
// flow at the cap and a cut through the finite arcs where there is one.
TEST(DinicMinCut, InfiniteAndNaNCapacitiesEnd) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (bool trees : {false, true}) {
        SCOPED_TRACE(trees ? "search trees" : "level graph");
        vd::DinicMinCut g;
        g.Reserve(8, 8);
        auto flow = [&](int s, int t) { return trees ? g.ComputeMaxFlowSearchTrees(s, t) : g.ComputeMaxFlow(s, t); };
        // Only infinite arcs: the flow stops at the cap.
        g.Reset(3);
        g.AddUndirectedEdge(0, 1, inf);
        g.AddUndirectedEdge(1, 2, inf);
        EXPECT_EQ(flow(0, 2), 1e30f);
        // An infinite arc in series with a finite one: the finite one is cut.
        g.Reset(4);
        g.AddDirectedEdge(0, 1, inf);
        g.AddUndirectedEdge(1, 2, 2.0f);
        g.AddDirectedEdge(2, 3, inf);
        g.AddDirectedEdge(0, 3, nan);  // no arc at all
        EXPECT_FLOAT_EQ(flow(0, 3), 2.0f);
        EXPECT_GE(g.level[1], 0);
        EXPECT_EQ(g.level[2], -1);
    }
}

// A set cancel flag ends the flow loops early.
TEST(DinicMinCut, CancelEndsTheFlow) {
    std::atomic<bool> cancel{true};
    for (bool trees : {false, true}) {
        vd::DinicMinCut g;
        g.cancel = &cancel;
        const int n = 4000;
        g.Reserve(n, 2 * n);
        g.Reset(n);
        for (int i = 1; i + 1 < n; ++i) {  // n - 2 disjoint paths of one unit
            g.AddDirectedEdge(0, i, 1.0f);
            g.AddDirectedEdge(i, n - 1, 1.0f);
        }
        const float f = trees ? g.ComputeMaxFlowSearchTrees(0, n - 1) : g.ComputeMaxFlow(0, n - 1);
        EXPECT_LT(f, float(n - 2) / 2) << trees;
    }
}
