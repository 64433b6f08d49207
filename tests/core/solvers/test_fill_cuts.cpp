// Cuts for fill: an island that would leave most of a square tile empty (a
// long strip, two equal strips) is cut into parts whose boxes pack at a
// larger scale; the parts keep their UVs bit for bit and pass the unwrap's
// check; a compact island is left whole; and an unwrap along the user's own
// seams never cuts for fill. The cuts report their work done as they go.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/base/width_thread.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/selection/selection_state.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/fill_cuts.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

// Flat grids of nx x ny unit quads, each two triangles, laid out in UV as
// they lie (scaled by 1/32), the k-th one `k * (ny + 2)` higher up in both;
// beside them `squares` lone squares of side `side`, in a row below. With
// `bump` the inner rows' corners move up in UV by up to that share of a
// quad, more the farther along the row: their triangles are sheared, each
// by its own amount, the last column's most.
SharedMesh Grids(int nx, int ny, int count, int squares = 0, float side = 1.0f, float bump = 0.0f) {
    Builder b;
    for (int k = 0; k < squares; ++k) {
        const float x = 2.0f * float(k), y = -2.0f;
        const int32_t a = b.AddVertex(x, y, 0.0f), c = b.AddVertex(x + side, y, 0.0f);
        const int32_t d = b.AddVertex(x + side, y + side, 0.0f), e = b.AddVertex(x, y + side, 0.0f);
        b.polys.push_back({a, c, d});
        b.polys.push_back({a, d, e});
    }
    for (int k = 0; k < count; ++k) {
        const int32_t base = int32_t(b.pos.size() / 3);
        const float dy = float(k * (ny + 2));
        for (int y = 0; y <= ny; ++y)
            for (int x = 0; x <= nx; ++x) b.AddVertex(float(x), float(y) + dy, 0.0f);
        auto id = [&](int x, int y) { return base + int32_t(y * (nx + 1) + x); };
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                b.polys.push_back({id(x, y), id(x + 1, y), id(x + 1, y + 1)});
                b.polys.push_back({id(x, y), id(x + 1, y + 1), id(x, y + 1)});
            }
    }
    for (const auto& poly : b.polys)
        for (int32_t v : poly) {
            const float x = b.pos[3 * size_t(v)], y = b.pos[3 * size_t(v) + 1];
            const int row = int(std::lround(y)) % (ny + 2);
            const float up = row > 0 && row < ny ? bump * (x / float(nx)) * (x / float(nx)) : 0.0f;
            b.uvs.push_back(x / 32.0f);
            b.uvs.push_back((y + up) / 32.0f);
        }
    return Finish(b);
}

HalfEdgeMesh Islands(const SharedMesh& m) {
    HalfEdgeMesh hem;
    EXPECT_TRUE(hem.Build(m, {}, false, 0.001f));
    return hem;
}

uint32_t SeamCount(const SharedMesh& m) {
    uint32_t n = 0;
    for (uint8_t s : m.seams) n += s != 0;
    return n;
}

struct CutCase {
    const char* name;
    int nx, ny, count;
    bool cut;
    int squares = 0;
    float side = 1.0f;
};

}  // namespace

TEST(FillCuts, LongIslandsAreCutIntoPartsThatFillTheTileAndCompactOnesAreLeftWhole) {
    const CutCase cases[] = {
        {"one strip 24 x 2", 24, 2, 1, true},
        // Cutting one of two equal strips gains nothing while the other is
        // as long: both are cut.
        {"two strips 24 x 2", 24, 2, 2, true},
        {"square 8 x 8", 8, 8, 1, false},
        // Many islands already give the pack pieces to fill the tile's gaps
        // with, unless the boxes leave most of the tile empty even so;
        // specks a cut parted off fill none and leave the strip's cut as
        // it was.
        {"one strip 12 x 2 beside 60 unit squares", 12, 2, 1, false, 60, 1.0f},
        {"one strip 24 x 2 beside 60 unit squares", 24, 2, 1, true, 60, 1.0f},
        {"one strip 24 x 2 beside 60 specks", 24, 2, 1, true, 60, 0.05f},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        SharedMesh m = Grids(c.nx, c.ny, c.count, c.squares, c.side);
        const std::vector<float> uvs = m.uvs;
        const HalfEdgeMesh before = Islands(m);
        ASSERT_EQ(before.islandCount, uint32_t(c.count + c.squares));
        const double fillBefore = vesk_uv::EstimateBoxFill(m, before);
        vesk_uv::FillCutReport r = vesk_uv::CutIslandsForFill(m, before, vesk_uv::FillCutOptions{}, nullptr);
        // The parts are checked in the islands built again with the cuts.
        EXPECT_FALSE(vesk_uv::TakeBackFailedFillCuts(m, Islands(m), r));
        // No corner moves, cut or not.
        ASSERT_EQ(m.uvs.size(), uvs.size());
        EXPECT_EQ(std::memcmp(m.uvs.data(), uvs.data(), uvs.size() * sizeof(float)), 0);
        if (!c.cut) {
            EXPECT_FALSE(r.seamsChanged);
            EXPECT_EQ(SeamCount(m), 0u);
            continue;
        }
        EXPECT_TRUE(r.seamsChanged);
        EXPECT_EQ(r.islands, uint32_t(c.count));
        EXPECT_EQ(SeamCount(m), r.seamEdges);
        const HalfEdgeMesh after = Islands(m);
        EXPECT_GE(after.islandCount, uint32_t(2 * c.count + c.squares));
        for (uint32_t i = 0; i < after.islandCount; ++i)
            EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, after, i, false, vesk_uv::kStoredLayoutMargin).Valid());
        // The parts pack at least twice as full, along short cuts: a cut
        // across a strip is about its width, a few edges.
        const double fillAfter = vesk_uv::EstimateBoxFill(m, after);
        EXPECT_GT(fillAfter, 2.0 * fillBefore) << fillBefore << " -> " << fillAfter;
        EXPECT_NEAR(fillAfter, r.estimateAfter, 1e-9);
        EXPECT_LE(r.seamEdges, (after.islandCount - uint32_t(c.count + c.squares)) * uint32_t(2 * c.ny + 2));
    }
}

// A cut short of the gain asked is still taken, for a smaller one, when
// it parts the piece that holds the layout's worst stretched faces; a piece
// stretched nowhere more than elsewhere, or one whose parts fill no better,
// is left whole.
TEST(FillCuts, APieceHoldingTheWorstStretchIsCutForALesserGain) {
    struct TailCase {
        const char* name;
        int nx, ny;
        float bump;
        bool cut;
    };
    const TailCase cases[] = {
        {"a bumpy strip 24 x 2", 24, 2, 0.3f, true},
        {"an even strip 24 x 2", 24, 2, 0.0f, false},
        {"a bumpy square 8 x 8", 8, 8, 0.3f, false},
    };
    vesk_uv::FillCutOptions options;
    // No cut gains this much: only the stretched piece's lesser gain cuts.
    options.minGain = 10.0;
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.name);
        SharedMesh m = Grids(c.nx, c.ny, 1, 0, 1.0f, c.bump);
        const std::vector<float> uvs = m.uvs;
        const HalfEdgeMesh before = Islands(m);
        ASSERT_EQ(before.islandCount, 1u);
        const double fillBefore = vesk_uv::EstimateBoxFill(m, before);
        vesk_uv::FillCutReport r = vesk_uv::CutIslandsForFill(m, before, options, nullptr);
        EXPECT_FALSE(vesk_uv::TakeBackFailedFillCuts(m, Islands(m), r));
        ASSERT_EQ(m.uvs.size(), uvs.size());
        EXPECT_EQ(std::memcmp(m.uvs.data(), uvs.data(), uvs.size() * sizeof(float)), 0);
        EXPECT_EQ(r.seamsChanged, c.cut);
        EXPECT_EQ(SeamCount(m), r.seamEdges);
        if (!c.cut) continue;
        const HalfEdgeMesh after = Islands(m);
        EXPECT_GE(after.islandCount, 2u);
        for (uint32_t i = 0; i < after.islandCount; ++i)
            EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, after, i, false, vesk_uv::kStoredLayoutMargin).Valid());
        EXPECT_GT(vesk_uv::EstimateBoxFill(m, after), (1.0 + options.tailMinGain) * fillBefore);
    }
}

TEST(FillCuts, OnlyAnUnwrapThatAsksCutsForFill) {
    for (const bool ask : {false, true}) {
        SCOPED_TRACE(ask ? "asked" : "along the user's seams");
        SharedMesh m = Grids(24, 2, 1);
        SelectionState sel;
        sel.BuildTopology(m, false);
        SmartBleedConfig bleed;
        bleed.paddingPx = 2;
        bleed.cutForFill = ask;
        UnwrapReport report;
        ASSERT_TRUE(ConformalUnwrapper::Unwrap(m, sel, 10, bleed, nullptr, nullptr, nullptr, nullptr, nullptr, &report));
        EXPECT_EQ(report.invalidIslands, 0u);
        if (ask) {
            EXPECT_EQ(report.fillCutIslands, 1u);
            EXPECT_EQ(SeamCount(m), report.fillCutEdges);
            EXPECT_GE(sel.island_polys.size(), 2u);
        } else {
            EXPECT_EQ(report.fillCutIslands, 0u);
            EXPECT_EQ(SeamCount(m), 0u);
            EXPECT_EQ(sel.island_polys.size(), 1u);
        }
    }
}

// A cut whose part fails the unwrap's check, or whose parts could not be
// built, is given back whole: the island's seam flags are as before and the
// report counts it as taken back.
TEST(FillCuts, AnIslandWhosePartFailsTheCheckGetsItsCutsBack) {
    for (const bool built : {true, false}) {
        SCOPED_TRACE(built ? "a part turned over" : "the parts not built");
        SharedMesh m = Grids(24, 2, 1);
        const HalfEdgeMesh before = Islands(m);
        vesk_uv::FillCutReport r = vesk_uv::CutIslandsForFill(m, before, vesk_uv::FillCutOptions{}, nullptr);
        ASSERT_TRUE(r.seamsChanged);
        ASSERT_EQ(r.islands, 1u);
        // The strip's first corner moved across the side its triangles face.
        for (size_t c = 0; c + 1 < m.uvs.size(); c += 2)
            if (m.uvs[c] == 0.0f && m.uvs[c + 1] == 0.0f) {
                m.uvs[c] = 3.0f / 32.0f;
                m.uvs[c + 1] = 0.5f / 32.0f;
            }
        const HalfEdgeMesh parts = built ? Islands(m) : HalfEdgeMesh{};
        EXPECT_TRUE(vesk_uv::TakeBackFailedFillCuts(m, parts, r));
        EXPECT_EQ(SeamCount(m), 0u);
        EXPECT_FALSE(r.seamsChanged);
        EXPECT_EQ(r.islands, 0u);
        EXPECT_EQ(r.seamEdges, 0u);
        EXPECT_EQ(r.takenBack, 1u);
    }
}

// Of two islands cut, only the one whose part fails gets its cuts back,
// whatever the team its parts are checked on: the other keeps its seams.
TEST(FillCuts, OnlyTheIslandWhosePartFailsGetsItsCutsBackOnAnyTeam) {
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const vesk_uv::ScopedOmpWidth width(threads);
        SharedMesh m = Grids(24, 2, 2);
        const HalfEdgeMesh before = Islands(m);
        vesk_uv::FillCutReport r = vesk_uv::CutIslandsForFill(m, before, vesk_uv::FillCutOptions{}, nullptr);
        ASSERT_EQ(r.islands, 2u);
        ASSERT_EQ(r.pending.size(), 2u);
        // The first strip's first corner moved across the side its
        // triangles face; the second strip lies from y = 4 up.
        std::vector<uint32_t> kept, given;
        for (const vesk_uv::FillCutReport::Cut& c : r.pending) {
            const uint32_t f = c.faces.front();
            const bool first = before.faces[f].island == before.faces[0].island;
            (first ? given : kept).insert((first ? given : kept).end(), c.edges.begin(), c.edges.end());
        }
        ASSERT_FALSE(kept.empty());
        ASSERT_FALSE(given.empty());
        for (size_t c = 0; c + 1 < m.uvs.size(); c += 2)
            if (m.uvs[c] == 0.0f && m.uvs[c + 1] == 0.0f) {
                m.uvs[c] = 3.0f / 32.0f;
                m.uvs[c + 1] = 0.5f / 32.0f;
            }
        const uint32_t all = r.seamEdges;
        EXPECT_TRUE(vesk_uv::TakeBackFailedFillCuts(m, Islands(m), r));
        EXPECT_EQ(r.takenBack, 1u);
        EXPECT_EQ(r.islands, 1u);
        EXPECT_EQ(r.seamEdges, all - uint32_t(given.size()));
        EXPECT_TRUE(r.seamsChanged);
        for (uint32_t e : kept) EXPECT_EQ(m.seams[e], 1u) << e;
        for (uint32_t e : given) EXPECT_EQ(m.seams[e], 0u) << e;
    }
}

// A large mesh's cuts for fill stood the bar for seconds: the islands'
// measures, the cuts tried and the parts' check move the calling thread's
// span as they go, at 1 and 4 threads, and cut what they cut unreported.
TEST(FillCuts, TheCutsAndTheirCheckMoveTheSpanAsTheyGoAndCutTheSame) {
    struct Recorded {
        std::mutex mutex;
        std::vector<double> values;
        vesk_uv::compute::WorkSpan Span() {
            vesk_uv::compute::WorkSpan s;
            s.sink = [](void* context, double value) {
                auto* r = static_cast<Recorded*>(context);
                const std::lock_guard<std::mutex> lock(r->mutex);
                r->values.push_back(value);
            };
            s.context = this;
            s.span = 1.0;
            return s;
        }
    };
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const vesk_uv::ScopedOmpWidth width(threads);
        SharedMesh quietMesh = Grids(240, 20, 1), toldMesh = Grids(240, 20, 1);
        const HalfEdgeMesh quietHem = Islands(quietMesh), toldHem = Islands(toldMesh);
        vesk_uv::FillCutReport quiet = vesk_uv::CutIslandsForFill(quietMesh, quietHem, vesk_uv::FillCutOptions{}, nullptr);
        Recorded cuts, check;
        vesk_uv::FillCutReport told;
        {
            const vesk_uv::compute::ScopedWorkSpan span(cuts.Span());
            told = vesk_uv::CutIslandsForFill(toldMesh, toldHem, vesk_uv::FillCutOptions{}, nullptr);
        }
        ASSERT_TRUE(quiet.seamsChanged);
        EXPECT_EQ(told.seamEdges, quiet.seamEdges);
        EXPECT_EQ(told.islands, quiet.islands);
        EXPECT_EQ(told.estimateAfter, quiet.estimateAfter);
        EXPECT_EQ(toldMesh.seams, quietMesh.seams);
        std::vector<double> inside;
        for (double v : cuts.values) {
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, 1.0);
            if (v > 0.0 && v < 1.0) inside.push_back(v);
        }
        std::sort(inside.begin(), inside.end());
        inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
        EXPECT_GE(inside.size(), 4u) << "the faces measured, the islands framed and the rounds of cuts";

        EXPECT_FALSE(vesk_uv::TakeBackFailedFillCuts(quietMesh, Islands(quietMesh), quiet));
        {
            const vesk_uv::compute::ScopedWorkSpan span(check.Span());
            EXPECT_FALSE(vesk_uv::TakeBackFailedFillCuts(toldMesh, Islands(toldMesh), told));
        }
        EXPECT_EQ(toldMesh.seams, quietMesh.seams);
        ASSERT_FALSE(check.values.empty());
        EXPECT_DOUBLE_EQ(*std::max_element(check.values.begin(), check.values.end()), 1.0);
    }
}

// An island of many thousand faces has its sides read in runs of its faces
// side by side: long strips of one to three runs, alone or two, are cut
// across, in short cuts, the same at 1 and 4 threads, and every part passes
// the check.
TEST(FillCuts, LongIslandsOfManyFacesAreCutTheSameOnAnyTeam) {
    struct Strip {
        const char* name;
        int nx, ny, count;
    };
    const Strip strips[] = {{"9,600 faces", 240, 20, 1},
                            {"40,000 faces", 1000, 20, 1},
                            {"68,000 faces", 1700, 20, 1},
                            {"two of 40,000 faces", 1000, 20, 2}};
    for (const Strip& s : strips) {
        SCOPED_TRACE(s.name);
        std::vector<uint8_t> seamsAtOne;
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            const vesk_uv::ScopedOmpWidth width(threads);
            SharedMesh m = Grids(s.nx, s.ny, s.count);
            const HalfEdgeMesh before = Islands(m);
            vesk_uv::FillCutReport r = vesk_uv::CutIslandsForFill(m, before, vesk_uv::FillCutOptions{}, nullptr);
            ASSERT_TRUE(r.seamsChanged);
            EXPECT_EQ(r.islands, uint32_t(s.count));
            EXPECT_EQ(SeamCount(m), r.seamEdges);
            EXPECT_FALSE(vesk_uv::TakeBackFailedFillCuts(m, Islands(m), r));
            const HalfEdgeMesh after = Islands(m);
            ASSERT_GE(after.islandCount, 2u * uint32_t(s.count));
            for (uint32_t i = 0; i < after.islandCount; ++i)
                EXPECT_TRUE(vesk_uv::CheckStoredIsland(m, after, i, false, vesk_uv::kStoredLayoutMargin).Valid());
            // Each cut runs across the strip: about its width in edges.
            EXPECT_LE(r.seamEdges, (after.islandCount - uint32_t(s.count)) * uint32_t(2 * s.ny + 2));
            if (threads == 1)
                seamsAtOne = m.seams;
            else
                EXPECT_EQ(m.seams, seamsAtOne);
        }
    }
}
