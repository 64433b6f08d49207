// The UV view's border, halo and overlay preparation, without a GPU:
// segment acceptance and joins, the border quads, halo chains with their
// simplification and emission, and the selection and constraint overlays.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "render/uv2d/island_border_edges_2d.h"
#include "core/history/uv_constraint_manager.h"
#include "core/selection/selection_state.h"
#include "mesh_builders.h"
#include "render/mask_bits.h"
#include "render/uv2d/border_quads_2d.h"
#include "render/uv2d/border_segments_2d.h"
#include "render/uv2d/island_halo_2d.h"
#include "render/uv2d/overlay_buffers_2d.h"
#include "render/uv2d/selected_side_bits_2d.h"
#include "render/uv2d/twin_on_end_bits_2d.h"
#include "render/uv2d/wire_sides_2d.h"
#include "core/mesh/poly_first_loops.h"

using namespace vesk_uv::render;
using plyra::test::MakeGrid;

namespace {

// A bare mesh of n loops with the given UVs: enough for the segment build.
SharedMesh LoopsWithUVs(const std::vector<float>& uvs) {
    SharedMesh m;
    m.L = uint32_t(uvs.size() / 2);
    m.uvs = uvs;
    return m;
}

// A chain of n edges over n + 1 loops (closed: n loops, the last edge back
// to loop 0) along the given points.
struct Chain {
    SharedMesh mesh;
    std::vector<BorderLoopEdge> edges;
};
Chain MakeChain(const std::vector<float>& pts, bool closed) {
    Chain c;
    c.mesh = LoopsWithUVs(pts);
    const uint32_t n = c.mesh.L;
    const uint32_t edges = closed ? n : n - 1;
    for (uint32_t i = 0; i < edges; ++i) c.edges.push_back({i, (i + 1) % n, 0});
    return c;
}

std::vector<BorderSegment2D> Segments(const SharedMesh& m, const std::vector<BorderLoopEdge>& e,
                                      const SelectionState* sel = nullptr, size_t limit = kBorderJoinLimitGL) {
    std::vector<BorderSegment2D> s;
    BuildBorderSegments2D(m, sel, e, {}, s);
    JoinBorderSegments2D(s, limit);
    return s;
}

std::vector<float> Circle(uint32_t n, float r = 0.4f, float wobble = 0.0f) {
    std::vector<float> p;
    for (uint32_t i = 0; i < n; ++i) {
        const double a = 2.0 * std::numbers::pi * i / n;
        const double rr = r + wobble * std::sin(37.0 * a);
        p.push_back(float(0.5 + rr * std::cos(a)));
        p.push_back(float(0.5 + rr * std::sin(a)));
    }
    return p;
}

}  // namespace

TEST(BorderSegments, AcceptanceIslandAndKind) {
    SharedMesh m = MakeGrid(2, 1);
    SelectionState sel;
    sel.BuildTopology(m, false);
    std::vector<BorderLoopEdge> edges = {
        {0, 1, 1},          // kept: a mesh hole
        {4, 5, 0},          // kept: an island border
        {m.L, 1, 0},        // start beyond the mesh
        {0, m.L + 3, 0},    // end beyond the mesh
    };
    std::vector<BorderSegment2D> s;
    BuildBorderSegments2D(m, &sel, edges, {}, s);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_FLOAT_EQ(s[0].lightAndFlags, 8.9f);
    EXPECT_FLOAT_EQ(s[1].lightAndFlags, 4.9f);
    EXPECT_EQ(s[1].startLoop, 4u);
    EXPECT_FLOAT_EQ(IslandDepth2D(0), 0.46939802f);
    EXPECT_FLOAT_EQ(s[0].islandDepth, IslandDepth2D(sel.GetPolyIsland(0)));
    // Loops without UVs, and a hidden polygon, drop their edges.
    SharedMesh shortUV = m;
    shortUV.uvs.resize(2 * 4 + 1);
    BuildBorderSegments2D(shortUV, &sel, edges, {}, s);
    EXPECT_EQ(s.size(), 1u);
    std::vector<uint8_t> hidden(m.P, 0);
    hidden[sel.loop_poly[4]] = 1;
    BuildBorderSegments2D(m, &sel, edges, hidden, s);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].startLoop, 0u);
    // Without a selection everything is island 0 and hidden through polygon 0.
    BuildBorderSegments2D(m, nullptr, edges, hidden, s);
    EXPECT_EQ(s.size(), 2u);
    hidden[0] = 1;
    BuildBorderSegments2D(m, nullptr, edges, hidden, s);
    EXPECT_TRUE(s.empty());
}

TEST(BorderSegments, ClosedLoopLinksCyclicallyAndOpenChainEndsFree) {
    for (bool closed : {true, false}) {
        Chain c = MakeChain(Circle(12), closed);
        auto s = Segments(c.mesh, c.edges);
        const size_t k = s.size();
        ASSERT_EQ(k, closed ? 12u : 11u);
        for (size_t i = 0; i < k; ++i) {
            const bool last = i + 1 == k, first = i == 0;
            EXPECT_EQ(s[i].next, (closed || !last) ? int32_t((i + 1) % k) : -1) << i;
            EXPECT_EQ(s[i].prev, (closed || !first) ? int32_t((i + k - 1) % k) : -1) << i;
        }
        std::vector<BorderQuadVertex> v;
        EmitBorderQuads2D(s, v);
        ASSERT_EQ(v.size(), 6 * k);
        // Quad 0: start corners carry the previous segment's start, end
        // corners the next segment's end.
        EXPECT_EQ(v[0].lAdj, closed ? s[k - 1].startLoop : kNoLoop2D);
        EXPECT_EQ(v[1].lAdj, s[1].endLoop);
        const float sides[6] = {1, 1, -1, 1, -1, -1}, ends[6] = {1, -1, -1, 1, -1, 1};
        for (int j = 0; j < 6; ++j) {
            EXPECT_EQ(v[j].side, sides[j]);
            EXPECT_EQ(v[j].endSign, ends[j]);
            EXPECT_EQ(v[j].lCurr, ends[j] > 0 ? s[0].startLoop : s[0].endLoop);
        }
    }
}

TEST(BorderSegments, JoinNeedsOneCellOneIslandOneKindAndNearness) {
    // Segment 0 ends at E; segment 1 starts near E. Cases move segment 1's
    // start or change its kind.
    struct Case {
        const char* what;
        float du, dv;
        uint8_t hole;
        bool joined;
    };
    const float cell = 1.0f / 2000.0f;
    const float e0 = 0.3f + 0.25f * cell;  // a quarter cell into the cell
    const Case cases[] = {
        {"same point", 0, 0, 0, true},
        {"inside the cell", 0.2f * cell, 0.0f, 0, true},
        {"across the cell boundary", 0.3f * cell, 0.0f, 0, false},
        {"other kind", 0, 0, 1, false},
    };
    for (const Case& c : cases) {
        SharedMesh m = LoopsWithUVs({0.1f, 0.1f, e0, 0.3f, e0 + c.du, 0.3f + c.dv, 0.5f, 0.5f});
        std::vector<BorderLoopEdge> e = {{0, 1, 0}, {2, 3, c.hole}};
        auto s = Segments(m, e);
        EXPECT_EQ(s[0].next == 1, c.joined) << c.what;
        EXPECT_EQ(s[1].prev == 0, c.joined) << c.what;
    }
    // d^2 must stay strictly below 9e-6 even inside one cell: a coarse cell
    // can't arise at 1/2000, so check the bound on the key itself instead.
    uint64_t a = 0, b = 0;
    ASSERT_TRUE(BorderJoinKey2D(0.5f, 0.5f, a));
    ASSERT_TRUE(BorderJoinKey2D(0.5f + 0.4f * cell, 0.5f, b));
    EXPECT_EQ(a, b);
    // Far coordinates get no key at all rather than an undefined conversion.
    EXPECT_TRUE(BorderJoinKey2D(1e6f, -1e6f, a));
    EXPECT_FALSE(BorderJoinKey2D(1.5e6f, 0.0f, a));
    EXPECT_FALSE(BorderJoinKey2D(0.0f, -3e9f, a));
    EXPECT_FALSE(BorderJoinKey2D(NAN, 0.0f, a));
    SharedMesh far = LoopsWithUVs({0, 0, 2e6f, 0, 2e6f, 0, 0, 1});
    auto s = Segments(far, {{0, 1, 0}, {2, 3, 0}});
    EXPECT_EQ(s[0].next, -1);
}

TEST(BorderSegments, JoinsStayWithinTheIslandAndTakeTheLowestPredecessor) {
    // Two grids side by side in UV share the boundary column's UVs but lie on
    // different islands: no join across them.
    plyra::test::Builder b;
    plyra::test::AddGrid(b, 1, 1, 0, 0, 1, 0.5, 0, 0);
    plyra::test::AddGrid(b, 1, 1, 2, 0, 1, 0.5, -0.5, 0);
    SharedMesh m = plyra::test::Finish(b);
    SelectionState sel;
    sel.BuildTopology(m, false);
    ASSERT_EQ(sel.island_polys.size(), 2u);
    auto edges = BuildIslandBorderEdges2D(m, sel);
    ASSERT_EQ(edges.size(), 8u);
    auto s = Segments(m, edges, &sel);
    for (const BorderSegment2D& x : s) {
        ASSERT_GE(x.next, 0);
        EXPECT_EQ(s[size_t(x.next)].island, x.island);
    }
    // Three segments ending where two start: each start takes one
    // predecessor, the lower-index one first.
    SharedMesh y = LoopsWithUVs({0, 0, 0.5f, 0.5f, 0, 1, 0.5f, 0.5f, 0.5f, 0.5f, 1, 1});
    std::vector<BorderLoopEdge> e = {{0, 1, 0}, {2, 3, 0}, {4, 5, 0}};
    auto t = Segments(y, e);
    // 0 and 1 both end at (0.5, 0.5) where segment 2 starts.
    EXPECT_EQ(t[0].next, 2);
    EXPECT_EQ(t[1].next, -1);
    EXPECT_EQ(t[2].prev, 0);
    // Above the limit nothing is joined.
    Chain c = MakeChain(Circle(8), true);
    auto u = Segments(c.mesh, c.edges, nullptr, 7);
    for (const BorderSegment2D& x : u) EXPECT_TRUE(x.prev == -1 && x.next == -1);
}

TEST(BorderSegments, SameResultOnOneAndEightThreads) {
    Chain c = MakeChain(Circle(20000, 0.4f, 0.01f), true);
    const int before = omp_get_max_threads();
    omp_set_num_threads(1);
    auto one = Segments(c.mesh, c.edges);
    omp_set_num_threads(8);
    auto eight = Segments(c.mesh, c.edges);
    omp_set_num_threads(before);
    ASSERT_EQ(one.size(), eight.size());
    for (size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].startLoop, eight[i].startLoop);
        EXPECT_EQ(one[i].next, eight[i].next);
        EXPECT_EQ(one[i].prev, eight[i].prev);
    }
}

namespace {

// Separate quads with their own vertices: each one an island. UVs per
// layout: every quad on the unit square (stacked cards), every corner at
// (0, 0) (collapsed, as a mesh imported without UVs), or one connected
// grid collapsed to a point (one island whose corners share one cell).
enum class Coincident { Stacked, Collapsed, OneIslandAtAPoint };
SharedMesh CoincidentQuads(uint32_t quads, Coincident layout) {
    if (layout == Coincident::OneIslandAtAPoint) {
        const uint32_t side = uint32_t(std::ceil(std::sqrt(double(quads))));
        SharedMesh m = MakeGrid(side, side);
        std::fill(m.uvs.begin(), m.uvs.end(), 0.0f);
        return m;
    }
    plyra::test::Builder b;
    const float square[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    for (uint32_t q = 0; q < quads; ++q) {
        std::vector<int32_t> poly;
        for (int k = 0; k < 4; ++k) {
            poly.push_back(b.AddVertex(2.0 * q + square[2 * k], square[2 * k + 1], 0));
            b.uvs.push_back(layout == Coincident::Stacked ? square[2 * k] : 0.0f);
            b.uvs.push_back(layout == Coincident::Stacked ? square[2 * k + 1] : 0.0f);
        }
        b.polys.push_back(std::move(poly));
    }
    return plyra::test::Finish(b);
}

// The join as first written: every start of the cell compared, the
// nearest strictly within the bound, ties to the lowest index.
void ReferenceJoin(std::vector<BorderSegment2D>& s) {
    const size_t n = s.size();
    std::vector<int32_t> cand(n, -1);
    std::vector<uint64_t> startKey(n);
    std::vector<uint8_t> hasKey(n);
    for (size_t j = 0; j < n; ++j) hasKey[j] = BorderJoinKey2D(s[j].startUV[0], s[j].startUV[1], startKey[j]);
    for (size_t i = 0; i < n; ++i) {
        s[i].prev = s[i].next = -1;
        uint64_t ke = 0;
        if (!BorderJoinKey2D(s[i].endUV[0], s[i].endUV[1], ke)) continue;
        float best = 9e-6f;
        for (size_t j = 0; j < n; ++j) {
            if (j == i || !hasKey[j] || startKey[j] != ke) continue;
            if (s[j].island != s[i].island || s[j].hole != s[i].hole) continue;
            const float du = s[j].startUV[0] - s[i].endUV[0], dv = s[j].startUV[1] - s[i].endUV[1];
            const float d2 = du * du + dv * dv;
            if (d2 < best) {
                best = d2;
                cand[i] = int32_t(j);
            }
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (cand[i] >= 0 && s[size_t(cand[i])].prev < 0) {
            s[i].next = cand[i];
            s[size_t(cand[i])].prev = int32_t(i);
        }
}

// The segments of a mesh's island borders, as the renderer builds them.
std::vector<BorderSegment2D> IslandBorderSegments(const SharedMesh& m) {
    SelectionState sel;
    sel.BuildTopology(m, false);
    const auto edges = BuildIslandBorderEdges2D(m, sel);
    std::vector<BorderSegment2D> s;
    BuildBorderSegments2D(m, &sel, edges, {}, s);
    return s;
}

// The quickest of three joins of a copy of s, in seconds, on one thread
// (what is timed is the join's own work, not a team's start on a busy
// machine).
double QuickestJoinSeconds(const std::vector<BorderSegment2D>& s) {
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    double best = 1e30;
    for (int k = 0; k < 3; ++k) {
        std::vector<BorderSegment2D> c = s;
        const auto t0 = std::chrono::steady_clock::now();
        JoinBorderSegments2D(c, kHaloJoinLimit);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    omp_set_num_threads(threads);
    return best;
}

}  // namespace

// 20,000 islands on one spot put 20,000 starts in each corner's cell. The
// join compares a bounded number of starts per segment, takes about as long
// as for the same islands side by side (a join that walks the whole cell
// takes seconds here, the side-by-side layout milliseconds), and each
// stacked square still closes into its own loop.
TEST(BorderSegments, CoincidentIslandsJoinInBoundedTime) {
    struct Case {
        const char* what;
        Coincident layout;
        uint64_t perSegment;  // starts compared per segment, at most
    };
    const Case cases[] = {
        {"20,000 stacked squares", Coincident::Stacked, 1},
        {"20,000 quads collapsed to (0, 0)", Coincident::Collapsed, 3},
        {"one island collapsed to a point", Coincident::OneIslandAtAPoint, kBorderJoinWalkLimit},
    };
    double apartSeconds = 0;
    for (const Case& c : cases) {
        std::vector<BorderSegment2D> s = IslandBorderSegments(CoincidentQuads(20000, c.layout));
        ASSERT_FALSE(s.empty()) << c.what;
        if (c.layout == Coincident::Stacked) {
            // The same squares side by side, one per island.
            std::vector<BorderSegment2D> apart = s;
            for (BorderSegment2D& x : apart) {
                x.startUV[0] += 2.0f * float(x.island);
                x.endUV[0] += 2.0f * float(x.island);
            }
            apartSeconds = QuickestJoinSeconds(apart);
        }
        // Loose enough for a loaded machine: a quadratic join is hundreds
        // of times slower.
        EXPECT_LT(QuickestJoinSeconds(s), 10.0 * apartSeconds + 0.05) << c.what << ", side by side " << apartSeconds;
        const size_t examined = JoinBorderSegments2D(s, kHaloJoinLimit);
        EXPECT_LE(examined, c.perSegment * s.size()) << c.what;
        size_t linked = 0;
        for (const BorderSegment2D& x : s) {
            if (x.next < 0) continue;
            ++linked;
            EXPECT_EQ(s[size_t(x.next)].island, x.island) << c.what;
            EXPECT_EQ(s[size_t(x.next)].prev, int32_t(&x - s.data())) << c.what;
        }
        EXPECT_GT(linked, 0u) << c.what;
        if (c.layout != Coincident::Stacked) continue;
        ASSERT_EQ(s.size(), 80000u);
        for (const BorderSegment2D& x : s) {
            ASSERT_GE(x.next, 0);
            // Four steps around the square come back to the start.
            int32_t at = int32_t(&x - s.data());
            for (int k = 0; k < 4; ++k) at = s[size_t(at)].next;
            EXPECT_EQ(at, int32_t(&x - s.data()));
        }
    }
}

// Random segments on few cells, seven islands and both kinds, many ends
// exactly on other starts and others a little beside them: the bounded
// lookup links exactly as comparing every start of the cell does.
TEST(BorderSegments, JoinLinksAsComparingEveryStartOfTheCell) {
    std::mt19937 rng(7);
    const float cell = 1.0f / 2000.0f;
    std::uniform_int_distribution<int> cellOf(0, 9), islandOf(0, 6), kindOf(0, 3);
    std::uniform_real_distribution<float> inCell(-0.45f * cell, 0.45f * cell);
    for (int round = 0; round < 4; ++round) {
        std::vector<BorderSegment2D> s(2000);
        auto point = [&](float* p) {
            p[0] = 0.25f + cellOf(rng) * cell + inCell(rng);
            p[1] = 0.5f + cellOf(rng) * cell + inCell(rng);
        };
        for (BorderSegment2D& x : s) {
            x.island = uint32_t(islandOf(rng));
            x.hole = kindOf(rng) == 0 ? 1 : 0;
            point(x.startUV);
            point(x.endUV);
        }
        // Every third end sits exactly on an earlier start.
        for (size_t i = 3; i < s.size(); i += 3) std::copy_n(s[(i * 7919) % i].startUV, 2, s[i].endUV);
        std::vector<BorderSegment2D> want = s;
        ReferenceJoin(want);
        JoinBorderSegments2D(s, kHaloJoinLimit);
        size_t links = 0;
        for (const BorderSegment2D& x : want) links += x.next >= 0;
        EXPECT_GT(links, s.size() / 4) << "round " << round;
        for (size_t i = 0; i < s.size(); ++i) {
            ASSERT_EQ(s[i].next, want[i].next) << "round " << round << " segment " << i;
            ASSERT_EQ(s[i].prev, want[i].prev) << "round " << round << " segment " << i;
        }
    }
}

// Small meshes walk the polygons on the calling thread, large ones on the
// team: either way the list is the same, in polygon order, whatever the
// team size.
TEST(IslandBorderEdges, SameListOnEveryTeamSizeBelowAndAboveTheSerialSize) {
    for (uint32_t side : {20u, 128u, 130u}) {
        SCOPED_TRACE(side);
        plyra::test::GridOptions opt;
        opt.seamLoop = true;
        SharedMesh m = MakeGrid(side, side, opt);
        SelectionState sel;
        sel.BuildTopology(m, false);
        ASSERT_EQ(sel.island_polys.size(), 2u);
        const int before = omp_get_max_threads();
        omp_set_num_threads(1);
        const auto one = BuildIslandBorderEdges2D(m, sel);
        omp_set_num_threads(7);
        const auto seven = BuildIslandBorderEdges2D(m, sel);
        omp_set_num_threads(before);
        // The outer border and both sides of the seam loop.
        const auto loop = plyra::test::GridSeamLoopOf(side, side);
        const size_t seamEdges = 2 * size_t(loop.hiX - loop.lo) + 2 * size_t(loop.hiY - loop.lo);
        ASSERT_EQ(one.size(), 4 * size_t(side) + 2 * seamEdges);
        ASSERT_EQ(one.size(), seven.size());
        for (size_t i = 0; i < one.size(); ++i) {
            EXPECT_EQ(one[i].loopStart, seven[i].loopStart);
            EXPECT_EQ(one[i].loopEnd, seven[i].loopEnd);
            EXPECT_EQ(one[i].hole, seven[i].hole);
        }
        for (size_t i = 1; i < one.size(); ++i) ASSERT_LT(one[i - 1].loopStart, one[i].loopStart);
    }
}

TEST(IslandHalo, ChainsUpTo512AreExactLongerOnesSimplified) {
    struct Case {
        const char* what;
        uint32_t points;
        bool closed;
        float wobble;
        size_t minEntries, maxEntries;
    };
    const Case cases[] = {
        {"closed 512: exact", 512, true, 0.0f, 512, 512},
        {"open 512 edges: exact", 513, false, 0.0f, 512, 512},
        {"closed 513 circle: simplified, at least 3 points", 513, true, 0.0f, 3, 512},
        {"noisy closed 5000: at most 768 points", 5000, true, 0.02f, 3, kHaloMaxPoints},
    };
    for (const Case& c : cases) {
        Chain ch = MakeChain(Circle(c.points, 0.4f, c.wobble), c.closed);
        auto s = Segments(ch.mesh, ch.edges);
        std::vector<HaloSegOut2D> out;
        BuildHaloEntries2D(s, 0.002f, out);
        EXPECT_GE(out.size(), c.minEntries) << c.what;
        EXPECT_LE(out.size(), c.maxEntries) << c.what;
        if (c.closed)
            for (size_t j = 0; j < out.size(); ++j) {
                // A closed chain stays closed: each entry's end is the next one's start.
                EXPECT_EQ(out[j].endLoop, out[(j + 1) % out.size()].startLoop) << c.what;
                EXPECT_GE(out[j].prevLoop, 0);
                EXPECT_GE(out[j].nextLoop, 0);
            }
    }
    // A straight open chain of 600 edges within tolerance keeps its ends only.
    std::vector<float> line;
    for (int i = 0; i <= 600; ++i) {
        line.push_back(0.1f + 0.8f * float(i) / 600.0f);
        line.push_back(0.5f);
    }
    Chain ch = MakeChain(line, false);
    auto s = Segments(ch.mesh, ch.edges);
    std::vector<HaloSegOut2D> out;
    BuildHaloEntries2D(s, 0.002f, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].startLoop, 0u);
    EXPECT_EQ(out[0].endLoop, 600u);
    EXPECT_EQ(out[0].prevLoop, -1);
    EXPECT_EQ(out[0].nextLoop, -1);
    // A closed square of 1000 edges: straight sides, yet a loop keeps three points.
    std::vector<float> sq;
    for (int i = 0; i < 1000; ++i) {
        const float t = float(i % 250) / 250.0f;
        const int side = i / 250;
        const float p[4][2] = {{t, 0}, {1, t}, {1 - t, 1}, {0, 1 - t}};
        sq.push_back(p[side][0]);
        sq.push_back(p[side][1]);
    }
    Chain q = MakeChain(sq, true);
    BuildHaloEntries2D(Segments(q.mesh, q.edges), 0.002f, out);
    EXPECT_GE(out.size(), 3u);
    EXPECT_LE(out.size(), 5u);
}

TEST(IslandHalo, EmissionAndIslandOrder) {
    std::vector<HaloSegOut2D> e = {{0, 1, -1, 2, 5, 0.5f}, {1, 2, 0, -1, 3, 0.25f}};
    std::vector<HaloVertex> v;
    EmitHaloVertices2D(e, v);
    ASSERT_EQ(v.size(), 12u + 18u);
    EXPECT_EQ(v[0].primKind, 0u);
    EXPECT_EQ(v[0].lAdj, kNoLoop2D);
    EXPECT_EQ(v[6].primKind, 1u);
    EXPECT_EQ(v[6].lAdj, kNoLoop2D);  // an open start: the corner quad is its cap
    EXPECT_EQ(v[18].lAdj, 0u);
    EXPECT_EQ(v[24].lA, 2u);          // the cap at the open end
    EXPECT_EQ(v[24].lB, 1u);
    EXPECT_FLOAT_EQ(v[29].islandZ, 0.25f);
    // Entries come out sorted by island, chain order kept inside one.
    plyra::test::Builder b;
    plyra::test::AddGrid(b, 2, 1, 0, 0, 1, 0.2, 0.5, 0);
    plyra::test::AddGrid(b, 2, 1, 5, 0, 1, 0.2, -1.0, 0);
    SharedMesh m = plyra::test::Finish(b);
    SelectionState sel;
    sel.BuildTopology(m, false);
    std::vector<BorderSegment2D> s;
    BuildBorderSegments2D(m, &sel, BuildIslandBorderEdges2D(m, sel), {}, s);
    JoinBorderSegments2D(s, kHaloJoinLimit);
    std::vector<HaloSegOut2D> out;
    BuildHaloEntries2D(s, 0.01f, out);
    ASSERT_EQ(out.size(), 12u);
    for (size_t i = 1; i < out.size(); ++i) EXPECT_LE(out[i - 1].island, out[i].island);
}

TEST(IslandHalo, ToleranceFollowsMarginAndSize) {
    EXPECT_FLOAT_EQ(HaloChainTolerance2({0, 0, 0, 0}, 0.01f), 1e-10f);
    const float big = HaloChainTolerance2({0, 0, 1, 1}, 0.001f);  // min(4e-5, 1.7e-3)
    EXPECT_NEAR(std::sqrt(big), 0.001f * 0.04f, 1e-9);
    const float noMargin = HaloChainTolerance2({0, 0, 1, 1}, 0.0f);
    EXPECT_NEAR(std::sqrt(noMargin), 5e-4f, 1e-9);
    EXPECT_FLOAT_EQ(HaloChainTolerance2({0, 0, 1e-3f, 0}, 0.01f), 1e-10f);  // 1.2e-6 is below 1e-5
}

// --- overlays ---------------------------------------------------------------

namespace {

struct OverlayRun {
    OverlayEdgeList edges;
    std::vector<OverlayMarkerVertex> markers;
    OverlayDedup2D dedup;
    size_t Markers(uint32_t style) const {
        size_t n = 0;
        for (size_t i = 0; i < markers.size(); i += 6) n += markers[i].style == style;
        return n;
    }
    void Run(const SharedMesh& m, const SelectionState* sel, const UVConstraintManager* c, bool suppress = false,
             const float* rect = nullptr) {
        BuildOverlayLists2D(m, sel, c, suppress, rect, {0x11, 0x22, 0x33}, dedup, edges, markers);
    }
};

// Edge mode, four edges in five selected, polygons 5000 to 8999 hidden.
void SelectFourEdgesInFiveAndHideABand(const SharedMesh& m, SelectionState& sel) {
    sel.BuildTopology(m, false);
    sel.SetElementMode(SelectionElement::Edge, true);
    for (uint32_t e = 0; e < m.E; ++e)
        if (e % 5 != 0) sel.SelectEdge(e, true);
    sel.poly_hidden.assign(m.P, 0);
    for (uint32_t p = 5000; p < 9000; ++p) sel.poly_hidden[p] = 1;
    sel.hidden_poly_count = 4000;
}

}  // namespace

TEST(Overlays, ColourPacking) {
    const float c[4] = {-0.5f, 0.5f, 1.5f, 0.999f};
    EXPECT_EQ(PackColorRGBA8(c), (0u) | (128u << 8) | (255u << 16) | (255u << 24));
    const float d[4] = {0.1f, 0.0f, 1.0f, 0.002f};
    EXPECT_EQ(PackColorRGBA8(d), 26u | (0u << 8) | (255u << 16) | (1u << 24));
}

TEST(Overlays, SelectedSeamEdgeDrawsOneSegmentPerSide) {
    SharedMesh m = MakeGrid(2, 1);
    // Split the middle column in UV: the shared edge becomes a seam.
    for (uint32_t l = 4; l < 8; ++l) m.uvs[2 * l] += 0.2f;
    SelectionState sel;
    sel.BuildTopology(m, false);
    sel.SetElementMode(SelectionElement::Edge, true);
    const uint32_t mid = plyra::test::GridVEdge(2, 1, 1, 0);
    sel.SelectEdge(mid, true);
    OverlayRun r;
    r.Run(m, &sel, nullptr);
    ASSERT_EQ(r.edges.size(), 2u);
    EXPECT_NE(r.edges[0].a, r.edges[1].a);
    EXPECT_EQ(r.edges[0].colorRGBA8, 0x11u);
    EXPECT_FLOAT_EQ(r.edges[0].widthScale, 1.0f);
    // Hiding one side's polygon drops that side.
    sel.poly_hidden.assign(m.P, 0);
    sel.poly_hidden[0] = 1;
    sel.hidden_poly_count = 1;
    r.Run(m, &sel, nullptr);
    EXPECT_EQ(r.edges.size(), 1u);
}

TEST(Overlays, BigEdgeSelectionGivesTheSameSegmentsAtAnyThreadCount) {
    // 140 x 140 quads (about 39,500 edges), four edges in five selected and
    // a band of polygons hidden: the chunked build on the team gives, at 1 and
    // at 4 threads, each selected side's segment in edge order, as one walk
    // of the edges does.
    SharedMesh m = MakeGrid(140, 140);
    SelectionState sel;
    SelectFourEdgesInFiveAndHideABand(m, sel);
    ASSERT_GT(sel.GetSelectedEdgeIndices().size(), 16384u) << "at least two chunks";
    std::vector<std::pair<uint32_t, uint32_t>> want;
    for (uint32_t e : sel.GetSelectedEdgeIndices())
        for (uint32_t c : sel.GetEdgeLoops(e)) {
            if (!sel.IsLoopEdgeSelected(c) || sel.poly_hidden[sel.loop_poly[c]] != 0) continue;
            want.emplace_back(c, sel.loop_next[c]);
        }
    const int threads = omp_get_max_threads();
    for (int t : {1, 4}) {
        omp_set_num_threads(t);
        OverlayRun r;
        r.Run(m, &sel, nullptr, true);
        ASSERT_EQ(r.edges.size(), want.size()) << t << " threads";
        for (size_t i = 0; i < want.size(); ++i) {
            const OverlayEdgeRecord& q = r.edges[i];
            ASSERT_EQ(q.a, want[i].first) << i;
            ASSERT_EQ(q.b, want[i].second) << i;
            ASSERT_EQ(q.widthScale, 1.0f);
            ASSERT_EQ(q.colorRGBA8, 0x11u);
        }
    }
    omp_set_num_threads(threads);
}

TEST(Overlays, ADenseRunsBitsAndLoneSidesAreItsListedSegments) {
    // 140 x 140 quads, four edges in five selected, a band of polygons
    // hidden and a column of loops moved apart (a seam inside the grid):
    // the bits taken from the selection name exactly the listed segments'
    // starts, the lone ones are the listed segments whose twin is not
    // selected or not on them, the records made back from the bits are the
    // listed ones in loop order, and all of it is the same at 1 and 4
    // threads.
    SharedMesh m = MakeGrid(140, 140);
    for (uint32_t p = 0; p < m.P; ++p)
        if (p % 140 >= 70)
            for (uint32_t l = 4 * p; l < 4 * p + 4; ++l) m.uvs[2 * l] += 0.01f;
    SelectionState sel;
    SelectFourEdgesInFiveAndHideABand(m, sel);
    std::vector<uint32_t> scratch;
    const std::span<const uint32_t> first = vesk_uv::PolyFirstLoops(m, scratch);
    vesk_uv::FreshArray<uint32_t> sides;
    ASSERT_TRUE(BuildWireSides2D(m, &sel, first, sides));
    const std::span<const uint32_t> words(sides.data(), sides.size());
    OverlayRun listed;
    listed.Run(m, &sel, nullptr, true);
    std::vector<OverlayEdgeRecord> want(listed.edges.data(), listed.edges.data() + listed.edges.size());
    std::sort(want.begin(), want.end(), [](const auto& x, const auto& y) { return x.a < y.a; });
    std::set<uint32_t> starts;
    for (const OverlayEdgeRecord& r : want) starts.insert(r.a);
    std::vector<std::pair<uint32_t, uint32_t>> lone;
    for (const OverlayEdgeRecord& r : want) {
        const uint32_t t = sides[r.a] & kWireSideTwinMask;
        const bool twinned = t < m.L && starts.count(t) != 0 && m.uvs[2 * t] == m.uvs[2 * r.b] &&
                             m.uvs[2 * t + 1] == m.uvs[2 * r.b + 1];
        if (!twinned) lone.emplace_back(r.a, r.b);
    }
    ASSERT_GT(lone.size(), 100u) << "the seam and the hidden band leave sides alone";
    ASSERT_LT(lone.size(), want.size() / 2);
    const int threads = omp_get_max_threads();
    for (int t : {1, 4}) {
        omp_set_num_threads(t);
        std::vector<uint32_t> bits;
        OverlayEdgeList alone, back;
        uint64_t count = 0;
        ASSERT_TRUE(BuildSelectedSideBits2D(m, sel, words, 0x11u, bits, alone, count)) << t;
        EXPECT_EQ(count, want.size()) << t;
        // The same lists from the twin bits made ahead as from the UVs.
        TwinOnEndBits2D ahead;
        ASSERT_TRUE(ahead.Start(m, words));
        while (!ahead.Advance(words, 20000)) {
        }
        const std::span<const uint32_t> twins = ahead.BitsFor(m, words);
        ASSERT_EQ(twins.size(), bits.size());
        std::vector<uint32_t> bitsAhead;
        OverlayEdgeList aloneAhead;
        uint64_t countAhead = 0;
        ASSERT_TRUE(BuildSelectedSideBits2D(m, sel, words, 0x11u, bitsAhead, aloneAhead, countAhead, twins)) << t;
        EXPECT_EQ(countAhead, count);
        EXPECT_EQ(bitsAhead, bits);
        ASSERT_EQ(aloneAhead.size(), alone.size()) << t;
        for (size_t i = 0; i < alone.size(); ++i) {
            ASSERT_EQ(aloneAhead[i].a, alone[i].a) << i;
            ASSERT_EQ(aloneAhead[i].b, alone[i].b) << i;
        }
        ASSERT_EQ(bits.size(), (m.L + 31) / 32);
        for (uint32_t l = 0; l < m.L; ++l)
            ASSERT_EQ(((bits[l >> 5] >> (l & 31)) & 1u) != 0, starts.count(l) != 0) << l << " at " << t;
        ASSERT_EQ(alone.size(), lone.size()) << t;
        for (size_t i = 0; i < lone.size(); ++i) {
            ASSERT_EQ(alone[i].a, lone[i].first) << i;
            ASSERT_EQ(alone[i].b, lone[i].second) << i;
            ASSERT_EQ(alone[i].colorRGBA8, 0x11u);
            ASSERT_EQ(alone[i].widthScale, 1.0f);
        }
        SelectedSideRecords2D(bits, words, 0x11u, back);
        ASSERT_EQ(back.size(), want.size()) << t;
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(back[i].a, want[i].a) << i;
            ASSERT_EQ(back[i].b, want[i].b) << i;
            ASSERT_EQ(back[i].colorRGBA8, 0x11u);
        }
    }
    omp_set_num_threads(threads);
    // Not in edge mode's topology for this mesh: nothing, and false.
    SelectionState bare;
    std::vector<uint32_t> bits{1, 2};
    OverlayEdgeList alone;
    uint64_t count = 7;
    EXPECT_FALSE(BuildSelectedSideBits2D(m, bare, words, 0x11u, bits, alone, count));
    EXPECT_TRUE(bits.empty());
    EXPECT_EQ(count, 0u);
}

TEST(Overlays, TwinBitsMadeAheadAreTheUVsAnswerAndStandOnlyForThoseUVs) {
    // 140 x 140 quads, half of the columns moved apart (sides whose twin
    // is off their end): every loop's bit, made in slices of any size at 1
    // and 4 threads, is whether its twin starts on its end (the polygon's
    // next corner, the first after the last) in UV; before the last slice,
    // after any UV byte changed (0 to -0 too) or for other side words they
    // are not given.
    SharedMesh m = MakeGrid(140, 140);
    for (uint32_t p = 0; p < m.P; ++p)
        if (p % 140 >= 70)
            for (uint32_t l = 4 * p; l < 4 * p + 4; ++l) m.uvs[2 * l] += 0.01f;
    SelectionState sel;
    sel.BuildTopology(m, false);
    std::vector<uint32_t> scratch;
    const std::span<const uint32_t> first = vesk_uv::PolyFirstLoops(m, scratch);
    vesk_uv::FreshArray<uint32_t> sides;
    ASSERT_TRUE(BuildWireSides2D(m, &sel, first, sides));
    const std::span<const uint32_t> words(sides.data(), sides.size());
    auto want = [&](uint32_t l) {
        const uint32_t t = words[l] & kWireSideTwinMask;
        if (t >= m.L) return false;
        const uint32_t b = sel.loop_next[l];
        return m.uvs[2 * t] == m.uvs[2 * b] && m.uvs[2 * t + 1] == m.uvs[2 * b + 1];
    };
    uint64_t on = 0, off = 0;
    for (uint32_t l = 0; l < m.L; ++l) (want(l) ? on : off) += 1;
    ASSERT_GT(off, 400u) << "the column's sides and the borders";
    ASSERT_GT(on, m.L / 2);
    const int threads = omp_get_max_threads();
    for (int t : {1, 4})
        for (uint64_t slice : {uint64_t(1), uint64_t(40000), uint64_t(1) << 20}) {
            omp_set_num_threads(t);
            TwinOnEndBits2D ahead;
            EXPECT_TRUE(ahead.BitsFor(m, words).empty());
            ASSERT_TRUE(ahead.Start(m, words));
            int steps = 0;
            while (!ahead.Advance(words, slice)) {
                EXPECT_TRUE(ahead.BitsFor(m, words).empty()) << "incomplete";
                ASSERT_LT(++steps, 100);
            }
            const std::span<const uint32_t> bits = ahead.BitsFor(m, words);
            ASSERT_EQ(bits.size(), (m.L + 31) / 32);
            for (uint32_t l = 0; l < m.L; ++l)
                ASSERT_EQ(((bits[l >> 5] >> (l & 31)) & 1u) != 0, want(l)) << l << " slice " << slice << " at " << t;
        }
    omp_set_num_threads(threads);
    TwinOnEndBits2D ahead;
    ASSERT_TRUE(ahead.Start(m, words));
    ASSERT_TRUE(ahead.Advance(words, m.L));
    ASSERT_FALSE(ahead.BitsFor(m, words).empty());
    // Another loop count's side words.
    EXPECT_TRUE(ahead.BitsFor(m, words.first(words.size() - 4)).empty());
    // One UV of the last loop moved, then put back: not given, then given.
    const float keep = m.uvs[2 * m.L - 1];
    m.uvs[2 * m.L - 1] = keep + 1.0f;
    EXPECT_TRUE(ahead.BitsFor(m, words).empty());
    m.uvs[2 * m.L - 1] = keep;
    EXPECT_FALSE(ahead.BitsFor(m, words).empty());
    // A zero made negative compares equal but is another byte.
    uint32_t zero = 0;
    while (zero < 2 * m.L && m.uvs[zero] != 0.0f) ++zero;
    ASSERT_LT(zero, 2 * m.L);
    m.uvs[zero] = -0.0f;
    EXPECT_TRUE(ahead.BitsFor(m, words).empty());
    m.uvs[zero] = 0.0f;
    ahead.Clear();
    EXPECT_FALSE(ahead.Started());
    EXPECT_TRUE(ahead.BitsFor(m, words).empty());
}

// A smaller mesh's start after a large one's lets the large copy go (it
// stayed for the session after a large job and a small import) and gives
// the small mesh's bits as a fresh start does; a large one again fits.
TEST(Overlays, TwinBitsOfASmallMeshAfterALargeOneLetTheLargeCopyGo) {
    struct Made {
        SharedMesh mesh;
        SelectionState sel;
        vesk_uv::FreshArray<uint32_t> sides;
        std::span<const uint32_t> Words() const { return {sides.data(), sides.size()}; }
    };
    const auto make = [](uint32_t n, Made& out) {
        out.mesh = MakeGrid(n, n);
        for (uint32_t p = 0; p < out.mesh.P; ++p)
            if (p % n >= n / 2)
                for (uint32_t l = 4 * p; l < 4 * p + 4; ++l) out.mesh.uvs[2 * l] += 0.01f;
        out.sel.BuildTopology(out.mesh, false);
        std::vector<uint32_t> scratch;
        const std::span<const uint32_t> first = vesk_uv::PolyFirstLoops(out.mesh, scratch);
        return BuildWireSides2D(out.mesh, &out.sel, first, out.sides);
    };
    Made large, small;
    ASSERT_TRUE(make(600, large));  // 1.44M loops: an 11.5 MB copy
    ASSERT_TRUE(make(40, small));
    TwinOnEndBits2D ahead, fresh;
    ASSERT_TRUE(ahead.Start(large.mesh, large.Words()));
    const size_t largeBytes = ahead.HeldBytesForTesting();
    ASSERT_GE(largeBytes, size_t(2) * large.mesh.L * sizeof(float));
    ASSERT_TRUE(ahead.Start(small.mesh, small.Words()));
    EXPECT_LT(ahead.HeldBytesForTesting(), largeBytes / 10);
    ASSERT_TRUE(ahead.Advance(small.Words(), small.mesh.L));
    ASSERT_TRUE(fresh.Start(small.mesh, small.Words()));
    ASSERT_TRUE(fresh.Advance(small.Words(), small.mesh.L));
    const std::span<const uint32_t> a = ahead.BitsFor(small.mesh, small.Words()), b = fresh.BitsFor(small.mesh, small.Words());
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
    ASSERT_TRUE(ahead.Start(large.mesh, large.Words()));
    ASSERT_TRUE(ahead.Advance(large.Words(), large.mesh.L));
    EXPECT_FALSE(ahead.BitsFor(large.mesh, large.Words()).empty());
}

TEST(MaskBits, EachBitIsItsBytesFlagAtAnyThreadCount) {
    // Lengths about a word and about the team's runs, bytes of 0, 1 and
    // other values: bit i is byte i's flag, the words past the end are 0,
    // the same at 1 and 4 threads, over a longer list packed before.
    std::mt19937 rng(7);
    const int threads = omp_get_max_threads();
    for (size_t n : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(65), size_t(2048 * 64 * 5 + 17)}) {
        std::vector<uint8_t> mask(n);
        for (uint8_t& b : mask) b = (rng() % 3 == 0) ? 0 : uint8_t(1 + rng() % 255);
        for (int t : {1, 4}) {
            omp_set_num_threads(t);
            std::vector<uint64_t> words(9999, ~uint64_t(0));
            PackMaskBits(mask, words);
            ASSERT_EQ(words.size(), (n + 63) / 64) << n;
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(MaskBit(words, i), mask[i] != 0) << i << " of " << n;
            for (size_t i = n; i < 64 * words.size(); ++i) ASSERT_FALSE(MaskBit(words, i)) << i;
            EXPECT_FALSE(MaskBit(words, 64 * words.size() + 3));
        }
    }
    omp_set_num_threads(threads);
}

TEST(Overlays, ConstraintLinesByPairTable) {
    struct Case {
        UVConstraintType at, next;
        uint32_t color;  // 0: no line
    };
    using T = UVConstraintType;
    const Case cases[] = {
        {T::HorizontalSlide, T::HardPin, 0x22}, {T::HorizontalSlide, T::HorizontalSlide, 0x22},
        {T::HardPin, T::HorizontalSlide, 0x22}, {T::HardPin, T::VerticalSlide, 0x33},
        {T::VerticalSlide, T::HardPin, 0x33},   {T::VerticalSlide, T::VerticalSlide, 0x33},
        {T::HardPin, T::HardPin, 0},            {T::SoftPin, T::SoftPin, 0},
        {T::HorizontalSlide, T::VerticalSlide, 0},
    };
    SharedMesh m = MakeGrid(1, 1);
    SelectionState sel;
    sel.BuildTopology(m, false);
    sel.SetElementMode(SelectionElement::Face, true);
    for (const Case& c : cases) {
        UVConstraintManager k;
        auto set = [&](uint32_t loop, T t) {
            if (t == T::HardPin) k.SetHardPin(loop, 0, 0);
            if (t == T::SoftPin) k.SetSoftPin(loop, 0, 0, 1);
            if (t == T::HorizontalSlide) k.SetHorizontalSlide(loop, 0, 100);
            if (t == T::VerticalSlide) k.SetVerticalSlide(loop, 0, 100);
        };
        set(0, c.at);
        set(1, c.next);
        OverlayRun r;
        r.Run(m, &sel, &k);
        // Loop 1's successor (2) has no constraint, so at most the 0 -> 1 line.
        if (c.color == 0) {
            EXPECT_TRUE(r.edges.empty()) << int(c.at) << " " << int(c.next);
        } else {
            ASSERT_EQ(r.edges.size(), 1u) << int(c.at) << " " << int(c.next);
            EXPECT_EQ(r.edges[0].colorRGBA8, c.color);
            EXPECT_FLOAT_EQ(r.edges[0].widthScale, 0.92f);
        }
        // Two constraint markers, of style type + 1.
        EXPECT_EQ(r.markers.size(), 12u);
        EXPECT_EQ(r.markers[0].style, uint32_t(c.at) + 1);
        EXPECT_FLOAT_EQ(r.markers[0].radiusPx, 3.5f);
        // Island and element modes: no lines, no markers.
        r.Run(m, &sel, &k, true);
        EXPECT_TRUE(r.edges.empty());
        EXPECT_TRUE(r.markers.empty());
    }
}

TEST(Overlays, CornerDotsUpTo25000LoopsThenSelectedOnly) {
    for (uint32_t quads : {6250u, 6251u}) {  // 25,000 and 25,004 loops
        SharedMesh m = MakeGrid(quads, 1);
        SelectionState sel;
        sel.BuildTopology(m, false);
        sel.SetElementMode(SelectionElement::Vertex, true);
        sel.SelectLoop(5, true);
        OverlayRun r;
        r.Run(m, &sel, nullptr);
        if (m.L <= kOverlayAllDotsMaxLoops) {
            EXPECT_EQ(r.markers.size(), 6u * m.L);
            EXPECT_EQ(r.Markers(kMarkerSelectedCorner), 1u);
            EXPECT_FLOAT_EQ(r.markers[0].radiusPx, 2.0f);
        } else {
            EXPECT_EQ(r.Markers(kMarkerCornerDot), 0u);
            EXPECT_GE(r.Markers(kMarkerSelectedCorner), 1u);
            // With a view rectangle the visible dots come back, one per vertex
            // and UV point, at a fixed size.
            const float rect[4] = {0.0f, 0.01f, 0.0f, 1.0f};
            r.Run(m, &sel, nullptr, false, rect);
            const size_t dots = r.Markers(kMarkerCornerDot);
            EXPECT_GT(dots, 0u);
            EXPECT_LT(dots, 6u * 8u * 4u);
            EXPECT_FLOAT_EQ(r.markers[0].radiusPx, -2.0f);
            std::set<uint32_t> verts;
            for (size_t i = 0; i < r.markers.size(); i += 6)
                if (r.markers[i].style == kMarkerCornerDot) verts.insert(uint32_t((*m.loop_verts)[r.markers[i].loop]));
            EXPECT_EQ(verts.size(), dots);
            // Past 25,000 visible dots none are drawn.
            SharedMesh big = MakeGrid(200, 130);  // 26,331 vertices
            SelectionState bs;
            bs.BuildTopology(big, false);
            bs.SetElementMode(SelectionElement::Vertex, true);
            const float all[4] = {-1, 2, -1, 2};
            r.Run(big, &bs, nullptr, false, all);
            EXPECT_EQ(r.Markers(kMarkerCornerDot), 0u);
            const float most[4] = {-1, 0.9f, -1, 2};  // 181 of 201 columns: 23,711 vertices
            r.Run(big, &bs, nullptr, false, most);
            EXPECT_EQ(r.Markers(kMarkerCornerDot), 181u * 131u);
        }
    }
}

// A whole selection of a big mesh: in vertex mode its selected corners'
// dots stop near kOverlaySelectedWalkMax (the last vertex's corners
// complete); in edge mode, where every selected side keeps its segment, so
// many draw none.
TEST(Overlays, SelectedCornerDotsOfABigSelectionAreBounded) {
    SharedMesh m = MakeGrid(130, 130);  // 67,600 corners
    ASSERT_GT(m.L, kOverlaySelectedWalkMax);
    for (const SelectionElement mode : {SelectionElement::Vertex, SelectionElement::Edge}) {
        SCOPED_TRACE(int(mode));
        SelectionState sel;
        sel.BuildTopology(m, false);
        sel.SetElementMode(mode, true);
        sel.SelectAll(m);
        ASSERT_GT(sel.selected_vert_count, 0u);
        OverlayRun r;
        r.Run(m, &sel, nullptr);
        const size_t dots = r.Markers(kMarkerSelectedCorner);
        if (mode == SelectionElement::Vertex) {
            EXPECT_GE(dots, size_t(kOverlaySelectedWalkMax));
            EXPECT_LT(dots, size_t(kOverlaySelectedWalkMax) + 8);
        } else {
            EXPECT_EQ(dots, 0u);
            EXPECT_EQ(r.edges.size(), size_t(m.L)) << "every side's segment";
        }
    }
}

TEST(Overlays, NullSelectionAndHiddenPolygons) {
    SharedMesh m = MakeGrid(2, 1);
    UVConstraintManager k;
    k.SetHardPin(0, 0, 0);
    k.SetSoftPin(5, 0, 0, 1);
    OverlayRun r;
    r.Run(m, nullptr, &k);
    EXPECT_TRUE(r.edges.empty());
    EXPECT_EQ(r.markers.size(), 12u);
    EXPECT_EQ(r.Markers(kMarkerHardPin), 1u);
    EXPECT_EQ(r.Markers(kMarkerSoftPin), 1u);
    SelectionState sel;
    sel.BuildTopology(m, false);
    sel.SetElementMode(SelectionElement::Vertex, true);
    sel.poly_hidden.assign(m.P, 0);
    sel.poly_hidden[0] = 1;
    sel.hidden_poly_count = 1;
    r.Run(m, &sel, &k);
    EXPECT_EQ(r.Markers(kMarkerCornerDot), 4u);  // polygon 1's corners only
    EXPECT_EQ(r.Markers(kMarkerHardPin), 1u);    // pins ignore hiding
}
